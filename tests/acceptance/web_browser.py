"""Starts Debian's Chromium for the page's tests, its benchmark and its
screenshot, through chromedriver and selenium: headless, as root, with a
profile of its own and no traffic of its own.

    from web_browser import start_chromium
    browser = start_chromium(profile, "--window-size=800,600", console=True)

Needs Debian's /usr/bin/python3 with python3-selenium, chromium and
chromium-driver.
"""

import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Only what a headless browser as root needs (no sandbox: root), and nothing
# that calls home or makes traffic of its own. The address bar's popup,
# which a headless browser never shows, is not made in advance (it took
# half of the browser's start, and costs processor time at each load).
FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup"]


def start_chromium(profile, *flags, chromium=CHROMIUM, chromedriver=CHROMEDRIVER, console=False,
                   wait_s=None, configure=None):
    """A Chromium with the profile folder `profile` and `flags` besides the
    common ones; `console` keeps the page's console for get_log("browser");
    `wait_s` bounds its scripts and page loads; `configure(options)` adds
    what else a caller needs. chromedriver's process is browser.service.process."""
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in [*FLAGS, f"--user-data-dir={profile}", *flags]:
        options.add_argument(flag)
    if console:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if configure is not None:
        configure(options)
    browser = webdriver.Chrome(service=Service(chromedriver, log_path=os.devnull), options=options)
    if wait_s is not None:
        browser.set_script_timeout(wait_s)
        browser.set_page_load_timeout(wait_s)
    return browser
