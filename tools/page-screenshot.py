#!/usr/bin/python3
"""Opens the page in headless Chromium, waits until the program's window is
shown (the page's root element says data-state="running") and its face is
loaded, and saves a screenshot of the view.

Usage: page-screenshot.py URL OUTPUT.png [--size WIDTH,HEIGHT] [--limit SECONDS]
(the view's size in CSS pixels, 800,600 if not given)

Exits 1, with what the browser's console said, when the program does not
show its window within the limit or ends before. Needs chromium,
chromium-driver and python3-selenium (Debian's /usr/bin/python3).
"""

import argparse
import shutil
import sys
import tempfile
from pathlib import Path

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "acceptance"))
from web_browser import start_chromium  # noqa: E402

STATE = "return document.documentElement.dataset.state || ''"
# The text of a dialog the page shows, as an error before the window is.
DIALOG = "var d = document.querySelector('dialog[open]'); return d ? d.innerText : null"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("url")
    parser.add_argument("output")
    parser.add_argument("--size", default="800,600")
    parser.add_argument("--limit", type=float, default=60)
    arguments = parser.parse_args()

    profile = tempfile.mkdtemp(prefix="teiler-chromium-")
    driver = None
    try:
        driver = start_chromium(profile, f"--window-size={arguments.size}", console=True)
        # The view itself of that size (the window's is the view and the
        # browser's own bars).
        width, height = (int(number) for number in arguments.size.split(","))
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        driver.get(arguments.url)
        try:
            WebDriverWait(driver, arguments.limit, poll_frequency=0.1).until(
                lambda d: d.execute_script(STATE) not in ("", "loading") or d.execute_script(DIALOG))
        except TimeoutException:
            pass
        state = driver.execute_script(STATE)
        if state != "running":
            print(f"page-screenshot: the page says {state or 'nothing'!r}, not 'running', "
                  f"after up to {arguments.limit:.0f} s", file=sys.stderr)
            dialog = driver.execute_script(DIALOG)
            if dialog:
                print("  it shows a dialog:\n    " + dialog.replace("\n", "\n    "), file=sys.stderr)
            for entry in driver.get_log("browser"):
                print(f"  console {entry['level']}: {entry['message']}", file=sys.stderr)
            driver.save_screenshot(arguments.output)
            return 1
        driver.execute_async_script("document.fonts.ready.then(arguments[arguments.length - 1])")
        # Two frames, so that what the program last changed is painted.
        driver.execute_async_script("var done = arguments[arguments.length - 1];"
                                    "requestAnimationFrame(function () { requestAnimationFrame(done); });")
        if not driver.save_screenshot(arguments.output):
            print(f"page-screenshot: could not write {arguments.output}", file=sys.stderr)
            return 1
        return 0
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
