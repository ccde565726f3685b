#!/usr/bin/python3
"""The program on small screens, at every scale, and beside a panel.

For each screen of SCREENS this starts a private desktop of that size and
scale (tools/desktop-session.sh, with a panel along the bottom where the row
has one) and runs the real program in it, Linux or Windows (under Wine),
driven as in the acceptance test. Checked from outside, on the X server:

- the window's frame, title bar included, and every control lie inside the
  work area the window manager announces (_NET_WORKAREA): the screen less
  the panel;
- the frame, as the platform reckons it (the X frame on Linux; on Windows
  the window's rectangle, in whose place the window manager draws its own
  frame under Wine), is at the layout's place, scaled, where it fits there,
  and else moved left and up just enough to fit (its top left at the work
  area's, if it is larger than the work area);
- the error dialog for a bad entry lies inside the work area with both its
  buttons, frame and all, and over the window; OK closes it;
- a click on Close ends the program with exit code 0.

Screenshots of each screen, with and without the dialog, go to the
screenshot folder as small-screen-WxH[-panel]-window-DPIdpi.png and
...-dialog-DPIdpi.png.

    tests/acceptance/small_screens.py linux --program build/linux/src/app/teiler
    tests/acceptance/small_screens.py windows --program build/windows/src/app/teiler.exe \\
        --driver build/windows/tests/acceptance/win32/wine_driver.exe \\
        --wine-run tools/wine-run.sh --prefix build/windows/wineprefix-screens

Needs what the acceptance tests need; run it without a display: each screen
gets a desktop of its own.
"""

import argparse
import math
import shutil
import subprocess
import sys
import time
from pathlib import Path

from scenarios import (DIALOG_TITLE, Failure, dialog_text, expect, expect_equal, frame_extents,
                       inside, rounding_slack, screenshot_of, wait_for)
import xdesktop  # the work area on the X server

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent

# width, height, dpi, the panel's height along the bottom
SCREENS = [
    (800, 600, 96, 0),     # a virtual machine's first screen
    (1280, 720, 120, 0),
    (1366, 768, 144, 0),
    (1920, 1080, 192, 0),  # a laptop at 200 %
    (1280, 800, 120, 60),  # a task bar along the bottom
]
DESIGN_PLACE = (656, 265)  # the window's place in the layout, at 96 dpi
SESSION_S = 600  # one screen's whole run: only a hang of the tools reaches it


def screen_name(width, height, panel):
    return f"{width}x{height}" + (f"-panel{panel}" if panel else "")


def work_area():
    """(x, y, w, h) of the work area the window manager announces."""
    area = xdesktop.work_area()
    expect(area is not None, "the window manager announces no work area (_NET_WORKAREA)")
    return area


def kept_on(area, frame):
    """Where the window's frame belongs on the work area: at its place where
    it fits, else moved just enough, and never past the area's top left."""
    ax, ay, aw, ah = area
    x, y, w, h = frame
    return (max(ax, min(x, ax + aw - w)), max(ay, min(y, ay + ah - h)))


def check_screen(run, name):
    program = run.start()
    area = work_area()
    frame = frame_extents(program.window_id)
    expect(inside(frame, area), f"the window's frame {frame} is not inside the work area {area}")
    # Placed by the platform's own idea of the frame.
    placed = program.frame_box()
    s = run.scale
    at_design = (round(DESIGN_PLACE[0] * s), round(DESIGN_PLACE[1] * s), placed[2], placed[3])
    expected = kept_on(area, at_design)
    # A platform that places windows in logical pixels places them s device
    # pixels apart: at 2x an odd place is a pixel off. And the window manager
    # may put a window a pixel from where it was asked (seen under Wine at 96
    # dpi: a pixel higher, and so still on the work area).
    slack = max(rounding_slack(s), math.ceil(s) - 1, 1)
    expect(inside(placed, area), f"the window's frame {placed} as the platform reckons it is not "
                                 f"inside the work area {area}")
    expect(all(abs(a - e) <= slack for a, e in zip(placed[:2], expected)),
           f"the window's frame is at {placed[:2]}; on the work area {area} a frame of "
           f"{placed[2]} x {placed[3]} from the layout's place {at_design[:2]} belongs at {expected}")
    controls = {"the close button": program.close_button, "the entry": program.entry,
                "the list": program.list, "Berechnen": program.compute_button}
    controls.update({f"label {text!r}": label
                     for text, label in zip(program.label_texts(), program.labels())})
    for what, control in controls.items():
        box = program.control_box(control)
        expect(inside(box, area), f"{what} at {box} is not inside the work area {area}")
    screenshot_of(run, f"small-screen-{name}-window", [program.window_id])

    program.set_entry("abc")
    dialog = program.compute_to_dialog()
    expect_equal(dialog.text(), dialog_text("abc", run.newline), "the dialog's text")

    def placed(seen):
        box, buttons = seen
        return inside(box, area) and all(inside(b, box) for _, b in buttons)

    wait_for(lambda: (dialog.box(), dialog.button_boxes()), placed,
             f"the dialog with both buttons inside it, within the work area {area}")
    dialog_ids = program.x_windows(DIALOG_TITLE)
    expect_equal(len(dialog_ids), 1, f"visible X windows titled {DIALOG_TITLE!r}")
    dialog_frame = frame_extents(dialog_ids[0])
    expect(inside(dialog_frame, area),
           f"the dialog's frame {dialog_frame} is not inside the work area {area}")
    # Over the window it belongs to, as far as the work area lets it be.
    cx, cy = dialog_frame[0] + dialog_frame[2] // 2, dialog_frame[1] + dialog_frame[3] // 2
    window_frame = frame_extents(program.window_id)
    expect(inside((cx, cy, 0, 0), window_frame),
           f"the dialog's frame {dialog_frame} is not over the window's {window_frame}")
    screenshot_of(run, f"small-screen-{name}-dialog", [program.window_id, dialog_ids[0]])
    program.click(dialog.button("OK"))
    program.wait_dialog_gone()

    program.click(program.close_button)
    expect_equal(program.wait_exit(), 0, "exit code after a click on Close")


def inside_session(args):
    """One screen, in the desktop this runs in."""
    width, height, dpi, panel = args.screen
    name = screen_name(width, height, panel)
    if args.platform == "linux":
        import linux_acceptance as platform
    else:
        import wine_acceptance as platform
    args.dpi = dpi
    if args.platform == "windows":
        # A prefix is made at one dpi; each screen has its own, so that no
        # prefix is used by a second desktop (seen once under load: the
        # second desktop's first Wine call, on the two screens at 120 dpi,
        # hung for minutes).
        args.prefix = f"{args.prefix}-{name}"
    run = platform.Run(args)
    started = time.monotonic()
    problem = None
    try:
        if args.platform == "windows":
            run.prepare_prefix()
        check_screen(run, name)
    except Failure as error:
        problem = str(error)
    except Exception as error:  # a fault of the test or its tools: still a failure
        problem = f"{type(error).__name__}: {error}"
    finally:
        for program in run.programs:
            program.kill()
        if args.platform == "windows":
            run.stop_server()
        shutil.rmtree(run.work, ignore_errors=True)
    took = time.monotonic() - started
    label = f"{name} at {dpi} dpi: window, controls and dialog on the work area, Close ends it"
    if problem is None:
        print(f"PASS  {label} ({took:.1f} s)", flush=True)
        return 0
    print(f"FAIL  {label} ({took:.1f} s): {problem}", flush=True)
    for program in run.programs:
        for line in program.log_tail():
            print(f"      program output: {line}", flush=True)
    return 1


def every_screen(argv):
    """Each screen in a desktop of its own, one after the other."""
    failed = 0
    for width, height, dpi, panel in SCREENS:
        command = ["bash", str(REPO / "tools" / "desktop-session.sh"), "--a11y", "--dpi", str(dpi),
                   "--screen", f"{width}x{height}", "--panel", str(panel), "--",
                   sys.executable, str(Path(__file__).resolve()), *argv,
                   "--screen", f"{width},{height},{dpi},{panel}"]
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, timeout=SESSION_S)
            code = done.returncode
        except subprocess.TimeoutExpired:
            print(f"FAIL  {screen_name(width, height, panel)} at {dpi} dpi: no end within "
                  f"{SESSION_S} s", flush=True)
            code = 1
        failed += code != 0
    print(f"{len(SCREENS) - failed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("platform", choices=("linux", "windows"))
    parser.add_argument("--program", required=True, help="the built program")
    parser.add_argument("--driver", help="windows: the built wine_driver.exe")
    parser.add_argument("--wine-run", help="windows: tools/wine-run.sh")
    parser.add_argument("--prefix", help="windows: the Wine prefixes of this test, PREFIX-SCREEN, one per "
                                         "screen (made on first use)")
    parser.add_argument("--screenshots", help="folder for the screenshots "
                        "(default build/linux/screenshots or build/windows/screenshots)")
    parser.add_argument("--screen", type=lambda text: tuple(map(int, text.split(","))),
                        help=argparse.SUPPRESS)  # set for the run inside one desktop
    args = parser.parse_args()
    if args.platform == "windows" and not (args.driver and args.wine_run and args.prefix):
        parser.error("windows needs --driver, --wine-run and --prefix")
    if args.screenshots is None:
        args.screenshots = str(REPO / "build" / args.platform / "screenshots")
    if args.screen is not None:
        return inside_session(args)
    return every_screen(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
