#!/usr/bin/python3
"""The program on small screens, at every scale, and beside a panel.

For each screen of SCREENS this starts a private desktop of that size and
scale (tools/desktop-session.sh, with a panel along the bottom where the row
has one) and runs the real program in it, Linux or Windows (under Wine),
driven as in the acceptance test. Checked from outside, on the X server:

- the window's frame, title bar included, and every control lie inside the
  work area the window manager announces (_NET_WORKAREA): the screen less
  the panel; a window larger than the work area starts at its top or left
  edge, and only the controls in its part past the far edge are cut;
- the frame, as the platform reckons it (the X frame on Linux; on Windows
  the window's rectangle, in whose place the window manager draws its own
  frame under Wine), is at the layout's place, scaled, where it fits there,
  and else moved left and up just enough to fit; across or down, where it is
  larger than the work area, it starts at the work area's left or top edge,
  so that the title bar is in reach. Each screen says which of these it
  tries each way, and fails if the window no longer tries that there;
- the error dialog for a bad entry lies inside the work area with both its
  buttons, frame and all, over the window and above it in the window
  manager's stacking order (_NET_CLIENT_LIST_STACKING); OK closes it;
- a click on Close ends the program with exit code 0; where the window is
  too tall for Close to show whole, a click on the close box of its title
  bar; where it is too wide for that box to show as well, Alt+F4.

Every frame and place is read until it holds still (xdesktop.settled_frame).

Screenshots of each screen, with and without the dialog, go to the
screenshot folder as small-screen-WxH[-panel]-window-DPIdpi.png and
...-dialog-DPIdpi.png.

    tests/acceptance/small_screens.py linux --program build/linux/src/app/teiler
    tests/acceptance/small_screens.py windows --program build/windows/src/app/teiler.exe \\
        --driver build/windows/tests/acceptance/win32/wine_driver.exe \\
        --wine-run tools/wine-run.sh --prefix build/windows/wineprefix-screens

Needs what the acceptance tests need; run it without a display: each screen
gets a desktop of its own, and an equal share of the time the whole run may
take (--timeout, the test's own limit), so that a screen that hangs is
stopped with a line of its own before the test is.
"""

import argparse
import math
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from scenarios import (DIALOG_TITLE, WAIT_S, WINDOW_TITLE, click_close_box, dialog_text, expect, expect_equal,
                       frame_extents, inside, print_outcome, problem_of, rounding_slack, screenshot_of,
                       wait_for)
import xdesktop  # the work area on the X server

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent

# How the window's frame lies on the work area, across and down.
AT_PLACE = "at its layout place"
MOVED = "moved just enough to fit"
AT_EDGE = "larger than the work area: at its edge"

# width, height, dpi, the panel's height along the bottom, and how the
# window's frame lies on the work area across and down
SCREENS = [
    (800, 600, 96, 0, MOVED, MOVED),         # a virtual machine's first screen
    (1280, 720, 120, 0, AT_PLACE, MOVED),
    (1366, 768, 144, 0, MOVED, MOVED),
    (1920, 1080, 192, 0, MOVED, MOVED),      # a laptop at 200 %
    (1280, 800, 120, 60, AT_PLACE, MOVED),   # a task bar along the bottom
    (1920, 1080, 120, 0, AT_PLACE, AT_PLACE),
    (1024, 600, 192, 0, MOVED, AT_EDGE),     # a small netbook at 200 %
    (640, 480, 192, 0, AT_EDGE, AT_EDGE),    # larger both ways: its top left corner
]
DESIGN_PLACE = (656, 265)  # the window's place in the layout, at 96 dpi
# The test's own limit when none is given: that of its ctest TIMEOUT.
TIMEOUT_S = 600
# Of the test's limit, what is kept for stopping a screen that hangs (its
# desktop's teardown) and for the summary: the rest is shared by the screens.
KEPT_S = 20
# How long a screen that has run out of time has to tear its desktop down.
TEARDOWN_S = 10


def screen_name(width, height, panel):
    return f"{width}x{height}" + (f"-panel{panel}" if panel else "")


def work_area():
    """(x, y, w, h) of the work area the window manager announces."""
    area = xdesktop.work_area()
    expect(area is not None, "the window manager announces no work area (_NET_WORKAREA)")
    return area


AXES = ("across", "down")


def kept_on(area, frame):
    """Where the window's frame belongs on the work area: at its place where
    it fits, else moved just enough, and never past the area's top left."""
    ax, ay, aw, ah = area
    x, y, w, h = frame
    return (max(ax, min(x, ax + aw - w)), max(ay, min(y, ay + ah - h)))


def lie(area, frame):
    """How a frame at its layout place lies on the work area, each way."""
    found = []
    for axis in (0, 1):
        start, length = frame[axis], frame[axis + 2]
        area_start, area_length = area[axis], area[axis + 2]
        if length > area_length:
            found.append(AT_EDGE)
        elif area_start <= start and start + length <= area_start + area_length:
            found.append(AT_PLACE)
        else:
            found.append(MOVED)
    return tuple(found)


def on_work_area(frame, area, axes=(0, 1)):
    """What of the frame is not on the work area, the given ways (0 across, 1
    down), in words: where it fits, it must lie inside; where it is larger,
    it must start at the area's left or top edge (and so run past the right
    or bottom one)."""
    wrong = []
    for axis in axes:
        way = AXES[axis]
        start, length = frame[axis], frame[axis + 2]
        area_start, area_length = area[axis], area[axis + 2]
        if length > area_length:
            if start != area_start:
                wrong.append(f"{way} it is larger than the work area and starts at {start}, not at "
                             f"the area's edge {area_start}")
        elif not (area_start <= start and start + length <= area_start + area_length):
            wrong.append(f"{way} it runs from {start} to {start + length}, outside the work area's "
                         f"{area_start} to {area_start + area_length}")
    return wrong


def overlap(one, other):
    """The box two boxes share, or None."""
    left, top = max(one[0], other[0]), max(one[1], other[1])
    right = min(one[0] + one[2], other[0] + other[2])
    bottom = min(one[1] + one[3], other[1] + other[3])
    return (left, top, right - left, bottom - top) if left < right and top < bottom else None


def platform_placed(platform, ways):
    """The ways (0 across, 1 down) in which the platform's own idea of the
    frame shows where the program placed it.

    Under Wine not the way the window is larger than the work area. There the
    window is made to fit the screen (Windows makes a window no larger than
    the screen and its borders, and openbox keeps a window it may resize
    within the work area), openbox moves a window that a program put partly
    off the screen back onto it, and Wine then reckons the window's rectangle
    from where openbox put it, with Windows' caption and borders, taller than
    openbox's title bar and borders: at 192 dpi on a screen 600 high the
    rectangle starts 10 pixels above the screen whether the program put the
    window at the top or at the bottom. That way the frame openbox draws is
    checked alone."""
    if platform == "linux":
        return (0, 1)
    return tuple(axis for axis in (0, 1) if ways[axis] != AT_EDGE)


def check_screen(run, platform, name, ways):
    program = run.start()
    area = work_area()
    frame = frame_extents(program.window_id)
    wrong = on_work_area(frame, area)
    expect(not wrong, f"the window's frame {frame} on the work area {area}: " + "; ".join(wrong))
    # Placed by the platform's own idea of the frame.
    placed = program.frame_box()
    s = run.scale
    at_design = (round(DESIGN_PLACE[0] * s), round(DESIGN_PLACE[1] * s), placed[2], placed[3])
    tried = lie(area, at_design)
    expect(tried == ways, f"this screen is to try the window {ways[0]} across and {ways[1]} down; a frame "
                          f"of {placed[2]} x {placed[3]} from the layout's place {at_design[:2]} on the "
                          f"work area {area} is {tried[0]} across and {tried[1]} down")
    expected = kept_on(area, at_design)
    # A platform that places windows in logical pixels places them s device
    # pixels apart: at 2x an odd place is a pixel off. And the window manager
    # may put a window a pixel from where it was asked (seen under Wine at 96
    # dpi: a pixel higher, and so still on the work area).
    slack = max(rounding_slack(s), math.ceil(s) - 1, 1)
    axes = platform_placed(platform, ways)
    wrong = on_work_area(placed, area, axes)
    expect(not wrong, f"the window's frame {placed} as the platform reckons it, on the work area "
                      f"{area}: " + "; ".join(wrong))
    expect(all(abs(placed[axis] - expected[axis]) <= slack for axis in axes),
           f"the window's frame is at {placed[:2]}; on the work area {area} a frame of "
           f"{placed[2]} x {placed[3]} from the layout's place {at_design[:2]} belongs at {expected} "
           f"({ways[0]} across, {ways[1]} down)")
    # Every control on the work area; in a window larger than the work area
    # those in its part past the work area's far edge are cut, as the window
    # is (or, where the platform has made the window fit, by the window's own
    # edge).
    shown_part = overlap(frame, area)
    larger = AT_EDGE in ways
    controls = {"the close button": program.close_button, "the entry": program.entry,
                "the list": program.list, "Berechnen": program.compute_button}
    controls.update({f"label {text!r}": label
                     for text, label in zip(program.label_texts(), program.labels())})
    cut = set()
    for what, control in controls.items():
        box = program.control_box(control)
        if larger and not inside(box, shown_part):
            # Only past the right or bottom edge, and only the way the window is larger.
            beyond = [axis for axis in (0, 1)
                      if box[axis] + box[axis + 2] > shown_part[axis] + shown_part[axis + 2]]
            expect(box[0] >= shown_part[0] and box[1] >= shown_part[1]
                   and all(ways[axis] == AT_EDGE for axis in beyond),
                   f"{what} at {box} is not inside the part {shown_part} of the window's frame "
                   f"{frame} on the work area {area}, nor past its edge where the window is larger "
                   f"than the work area")
            cut.add(what)
        else:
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
    # Over the part of the window the work area shows, as far as the work
    # area lets it be: its centre there ...
    cx, cy = dialog_frame[0] + dialog_frame[2] // 2, dialog_frame[1] + dialog_frame[3] // 2
    window_frame = frame_extents(program.window_id)
    window_shown = overlap(window_frame, area)
    expect(window_shown is not None and inside((cx, cy, 0, 0), window_shown),
           f"the dialog's frame {dialog_frame} is not over the part {window_shown} of the window's "
           f"frame {window_frame} on the work area {area}")
    # ... and above it, as the window manager stacks them.
    def both(order):
        return order is not None and program.window_id in order and dialog_ids[0] in order

    order = wait_for(lambda: xdesktop.settled(xdesktop.stacking, WAIT_S, "_NET_CLIENT_LIST_STACKING"),
                     both, "the window and the dialog in _NET_CLIENT_LIST_STACKING")
    expect(order.index(dialog_ids[0]) > order.index(program.window_id),
           f"the dialog 0x{dialog_ids[0]:x} is stacked below the window 0x{program.window_id:x} "
           f"(_NET_CLIENT_LIST_STACKING, bottom first: {', '.join(f'0x{w:x}' for w in order)})")
    screenshot_of(run, f"small-screen-{name}-dialog", [program.window_id, dialog_ids[0]])
    program.click(dialog.button("OK"))
    program.wait_dialog_gone()

    if "the close button" in cut and ways[0] == AT_EDGE:
        # Close and the title bar's close box are both past the work area's
        # right edge: the keys are what a user has left, once the window has
        # the keyboard back from the dialog.
        wait_for(program.active_title, lambda title: title == WINDOW_TITLE,
                 f"active window titled {WINDOW_TITLE!r}")
        program.key("alt+F4")
        expect_equal(program.wait_exit(), 0, "exit code after Alt+F4")
    elif "the close button" in cut:
        # Close is past the work area's edge: the title bar's close box is in reach.
        click_close_box(program.window_id)
        expect_equal(program.wait_exit(), 0, "exit code after a click on the title bar's close box")
    else:
        program.click(program.close_button)
        expect_equal(program.wait_exit(), 0, "exit code after a click on Close")


def inside_session(args):
    """One screen, in the desktop this runs in."""
    width, height, dpi, panel = args.screen
    name = screen_name(width, height, panel)
    ways = next(row[4:] for row in SCREENS if row[:4] == args.screen)
    if args.platform == "linux":
        import linux_acceptance as platform
    else:
        import wine_acceptance as platform
    args.dpi = dpi
    if args.platform == "windows":
        # A prefix is made at one dpi; each screen (size and dpi) has its
        # own, so that no prefix is used by a second desktop (seen once under load: the
        # second desktop's first Wine call, on the two screens at 120 dpi,
        # hung for minutes).
        args.prefix = f"{args.prefix}-{name}-{dpi}dpi"
    run = platform.Run(args)
    started = time.monotonic()

    def prepared_and_checked(run):
        if args.platform == "windows":
            run.prepare_prefix()
        check_screen(run, args.platform, name, ways)

    try:
        problem = problem_of(prepared_and_checked, run)
    finally:
        for program in run.programs:
            program.kill()
        if args.platform == "windows":
            run.stop_server()
        shutil.rmtree(run.work, ignore_errors=True)
    label = f"{name} at {dpi} dpi: window, controls and dialog on the work area, Close ends it"
    return 0 if print_outcome(label, time.monotonic() - started, problem, run.programs) else 1


def run_session(command, limit):
    """Runs a screen's desktop session; its exit code, or None if it did not
    end within `limit` seconds. Then it is stopped, with time to tear its
    desktop down (its X server, window manager and what ran in it) before it
    is killed."""
    session = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    try:
        return session.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        session.send_signal(signal.SIGTERM)
        try:
            session.wait(timeout=TEARDOWN_S)
        except subprocess.TimeoutExpired:
            session.kill()
            session.wait()
        return None


def every_screen(argv, timeout):
    """Each screen in a desktop of its own, one after the other, each within
    its share of the test's time."""
    limit = (timeout - KEPT_S) / len(SCREENS) - TEARDOWN_S
    if limit < 2 * WAIT_S:
        print(f"FAIL  a limit of {timeout:g} s leaves {limit:.0f} s for each of {len(SCREENS)} screens, "
              f"less than two of the test's waits ({WAIT_S:g} s each)", flush=True)
        return 1
    failed = 0
    for width, height, dpi, panel, *_ in SCREENS:
        command = ["bash", str(REPO / "tools" / "desktop-session.sh"), "--a11y", "--dpi", str(dpi),
                   "--screen", f"{width}x{height}", "--panel", str(panel), "--",
                   sys.executable, str(Path(__file__).resolve()), *argv,
                   "--screen", f"{width},{height},{dpi},{panel}"]
        code = run_session(command, limit)
        if code is None:
            print(f"FAIL  {screen_name(width, height, panel)} at {dpi} dpi: no end within "
                  f"{limit:.0f} s, its share of the test's {timeout:g} s", flush=True)
        failed += code != 0
    print(f"{len(SCREENS) - failed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("platform", choices=("linux", "windows"))
    parser.add_argument("--program", required=True, help="the built program")
    parser.add_argument("--driver", help="windows: the built wine_driver.exe")
    parser.add_argument("--wine-run", help="windows: tools/wine-run.sh")
    parser.add_argument("--prefix", help="windows: the Wine prefixes of this test, PREFIX-SCREEN-DPIdpi, "
                                         "one per screen (made on first use)")
    parser.add_argument("--screenshots", help="folder for the screenshots "
                        "(default build/linux/screenshots or build/windows/screenshots)")
    parser.add_argument("--timeout", type=float, default=TIMEOUT_S,
                        help=f"seconds the whole run may take (default {TIMEOUT_S}), shared by the "
                             "screens: give the test's TIMEOUT")
    parser.add_argument("--screen", type=lambda text: tuple(map(int, text.split(","))),
                        help=argparse.SUPPRESS)  # set for the run inside one desktop
    args = parser.parse_args()
    if args.platform == "windows" and not (args.driver and args.wine_run and args.prefix):
        parser.error("windows needs --driver, --wine-run and --prefix")
    if args.screenshots is None:
        args.screenshots = str(REPO / "build" / args.platform / "screenshots")
    if args.screen is not None:
        return inside_session(args)
    return every_screen(sys.argv[1:], args.timeout)


if __name__ == "__main__":
    sys.exit(main())
