#!/usr/bin/python3
"""Acceptance test of the built "Teiler einer Zahl" program on Linux.

Starts the real program in the current X session and works it from outside as
a person would: the mouse and the keyboard as input on the X server, through
its XTEST extension (clicks land on the screen position of a control, taken
from the accessibility tree), pasting through the clipboard (xclip). What the
window shows is read back through the accessibility tree: the list's lines,
the entry's text, focus, the error dialog's text and buttons. The X server's
own view gives window sizes and places, and the screenshots (xdesktop.py).

Each case prints one line, PASS or FAIL with the reason; the last line reads
"N passed, M failed" and the exit code is 1 when anything failed. Every wait
is bounded (WAIT_S); every program started is killed at the end of its case.

Run it inside a desktop with the accessibility bus, for example:

    tools/desktop-session.sh --a11y --dpi 192 -- /usr/bin/python3 \\
        tests/acceptance/linux_acceptance.py --program build/linux/src/app/teiler --dpi 192

Needs Debian's /usr/bin/python3 with python3-pyatspi, python3-xlib and
python3-pil, and xclip.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pyatspi
from pyatspi import Atspi

# The shared cases, the model of the window and the helpers.
from scenarios import (
    CONTROL_BOUNDS, LABEL_ORIGINS, WINDOW_TITLE, XDialog, XProgram, XRun,
    add_common_options, expect, expect_equal, frame_extents, register_cases, report, run_cases, shown,
    wait_for)
import xdesktop  # input, windows and screen grabs on the X server

DIALOG_TAIL = "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program."

REPO = Path(__file__).resolve().parents[2]


def extents(accessible):
    """Position and size in the tree's device-independent pixels."""
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.x, box.y, box.width, box.height)


def has_state(accessible, state):
    return accessible.getState().contains(state)


def children(accessible):
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def descendants(accessible):
    for child in children(accessible):
        yield child
        yield from descendants(child)


def scaled(box, scale):
    """A box in the tree's device-independent pixels, in screen pixels."""
    return tuple(round(v * scale) for v in box)


class Dialog(XDialog):
    """The program's error dialog as the tree shows it."""

    def __init__(self, accessible, scale=1.0):
        self.accessible = accessible
        self.scale = scale

    def text(self):
        labels = [c.name for c in descendants(self.accessible) if c.getRoleName() == "label"]
        expect(len(labels) == 1, f"the dialog should show one text, it shows {shown(labels)}")
        return labels[0]

    def buttons(self):
        return [c for c in descendants(self.accessible) if c.getRoleName() == "push button"]

    def icon(self):
        icons = [c for c in descendants(self.accessible) if c.getRoleName() in ("image", "icon")]
        expect(len(icons) == 1, "the dialog should show one icon")
        return icons[0]

    # -- as the shared cases read it (names, and boxes in screen pixels)
    def name_of(self, button):
        return button.name

    def screen_box(self, accessible):
        return scaled(extents(accessible), self.scale)

    def default_button(self):
        """The name of the one button the tree marks as the default."""
        found = [b.name for b in self.buttons() if has_state(b, pyatspi.STATE_IS_DEFAULT)]
        expect(len(found) == 1, f"the dialog should have one default button, it has {shown(found)}")
        return found[0]

    def box(self):
        return self.screen_box(self.accessible)


class Program(XProgram):
    """One run of the program under test, found in the tree and on the X server."""

    def __init__(self, run):
        self.run = run
        self.log_path = run.work / f"program-{len(run.programs) + 1}.log"
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([run.program], stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, cwd=run.work)
        run.programs.append(self)
        self.app = wait_for(self._find_application, lambda app: app is not None,
                            "accessible application with the program's process id")
        # Without an event loop here cached values would go stale: always ask the program.
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.app.clear_cache()
        self.window = wait_for(lambda: self._top_levels(WINDOW_TITLE), lambda found: len(found) == 1,
                               f"window {WINDOW_TITLE!r} in the tree")[0]
        self.close_button = self._control("push button", "Close")
        self.entry = self._control("text", "Zahl eingeben:")
        self.list = self._control("list", "Teiler ausgeben:")
        self.compute_button = self._control("push button", "Berechnen")
        self.window_id = wait_for(lambda: self.x_windows(WINDOW_TITLE), lambda ids: len(ids) == 1,
                                  f"one visible X window {WINDOW_TITLE!r}")[0]
        wait_for(self.active_window, lambda active: active == self.window_id,
                 "keyboard focus on the program's window")

    # -- finding things
    def _find_application(self):
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:  # an application that has just gone
                continue
        expect(self.process.poll() is None, f"the program ended at start ({self.process.returncode})")
        return None

    def _top_levels(self, name):
        return [w for w in children(self.app)
                if w.name == name and has_state(w, pyatspi.STATE_SHOWING)]

    def _control(self, role, name):
        found = [c for c in children(self.window) if c.getRoleName() == role and c.name == name]
        expect(len(found) == 1, f"the window should have one {role} {name!r}, it has {len(found)}")
        return found[0]

    # -- reading
    def window_title(self):
        return self.window.name

    def labels(self):
        return [c for c in children(self.window) if c.getRoleName() == "label"]

    def label_texts(self):
        return [label.name for label in self.labels()]

    def lines(self):
        self.expect_alive()
        return [item.name for item in children(self.list) if item.getRoleName() == "list item"]

    def entry_text(self):
        self.expect_alive()
        return self.entry.queryText().getText(0, -1)

    def focused(self, accessible):
        return has_state(accessible, pyatspi.STATE_FOCUSED)

    def dialogs(self):
        self.expect_alive()
        return [Dialog(w, self.run.scale) for w in children(self.app)
                if w.getRoleName() == "alert" and has_state(w, pyatspi.STATE_SHOWING)]

    def check_layout(self, geometry):
        """The tree's window and control places against the X window's geometry."""
        s = self.run.scale
        # The tree's positions are device-independent and rounded to whole ones:
        # times the scale they are the X server's pixels, give or take less than one.
        tree = extents(self.window)
        expect(all(abs(v * s - pixels) < s for v, pixels in zip(tree, geometry)),
               f"the tree's window box {tree} times {s:g} is not the X server's {geometry}")
        controls = {"close button": self.close_button, "entry": self.entry, "list": self.list,
                    "Berechnen": self.compute_button}
        for name, control in controls.items():
            cx, cy, cw, ch = extents(control)
            expect_equal((cx - tree[0], cy - tree[1], cw, ch), CONTROL_BOUNDS[name], f"place of the {name}")
        for label in self.labels():
            lx, ly, lw, _ = extents(label)
            expect_equal((lx - tree[0], ly - tree[1]), LABEL_ORIGINS[label.name],
                         f"place of label {label.name!r}")
            # A label is as wide as its caption in its face: it must end inside the window.
            expect(lx + lw <= tree[0] + tree[2],
                   f"label {label.name!r} ends at x {lx + lw - tree[0]}, beyond the window's "
                   f"width {tree[2]}: its caption is cut")
        # The entry's last character lies wholly inside the entry.
        text = self.entry.queryText()
        count = text.characterCount
        ex, _, ew, _ = extents(self.entry)
        first = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
        last = text.getCharacterExtents(count - 1, pyatspi.DESKTOP_COORDS)
        expect(count > 0 and ex <= first[0] and last[0] + last[2] <= ex + ew,
               f"the entry's text {text.getText(0, -1)!r} runs from x {first[0] - ex} to "
               f"{last[0] + last[2] - ex}, outside the entry's width {ew}")

    def frame_box(self):
        """The window's frame, as the window manager draws it."""
        return frame_extents(self.window_id)

    def control_box(self, accessible):
        """A control's box in screen pixels."""
        return scaled(extents(accessible), self.run.scale)

    # -- acting
    def screen_point(self, accessible):
        """The centre of a control in screen pixels."""
        x, y, w, h = extents(accessible)
        scale = self.run.scale
        return round((x + w / 2) * scale), round((y + h / 2) * scale)

    def click(self, accessible):
        xdesktop.click_at(*self.screen_point(accessible))

    def scroll_list_to_end(self):
        """Turns the mouse wheel over the list, down and then sideways (the
        tilt wheel, X buttons 5 and 7), each until the tree shows the last
        line no longer moving: in view, and moved left as far as the list
        goes. The line's place in the tree is its whole width, text and
        margins; the window suite checks that the list reaches its end."""
        lx, ly, lw, lh = extents(self.list)
        xdesktop.move_pointer(*self.screen_point(self.list))
        last = [item for item in children(self.list) if item.getRoleName() == "list item"][-1]

        def in_view():
            _, y, _, h = extents(last)
            return ly <= y and y + h <= ly + lh

        for _ in range(60):
            if in_view():
                break
            xdesktop.click(5)
        expect(in_view(), f"the wheel does not bring the last line {last.name!r} into view: it is "
                          f"at {extents(last)}, the list at {(lx, ly, lw, lh)}")
        start = previous = extents(last)[0]
        for _ in range(20):
            xdesktop.click(7)
            self.settle_on_close()
            now = extents(last)[0]
            if now == previous:
                break
            previous = now
        expect(previous < start, f"the tilt wheel does not move the last line {last.name!r} "
                                 f"sideways: it stays at x {start}")

    def has_focus(self, accessible):
        return self.focused(accessible)

    def focus_elsewhere(self):
        return next((f"{c.getRoleName()} {c.name!r}" for c in children(self.window) if self.focused(c)),
                    "none of the window's controls")

    def select_entry(self):
        """Focuses the entry and selects all of it."""
        self.focus_by_click(self.entry, "the entry")
        self.key("ctrl+a")


class Run(XRun):
    """What all cases share: the program's path, the scale, the folders."""

    newline = "\n"  # the line break in the dialog's text

    def __init__(self, args):
        self.program = str(Path(args.program).resolve())
        self.dpi = args.dpi
        self.scale = args.dpi / 96
        self.screenshots = Path(args.screenshots)
        self.work = Path(tempfile.mkdtemp(prefix="teiler-acceptance-"))
        self.programs = []
        self.shared = None
        self.shared_group = None

    def new_program(self):
        return Program(self)


# ---------------------------------------------------------------------------
# The cases: all of them shared (scenarios.py); the tree's own checks are in
# Program.check_layout and Dialog.default_button.
register_cases("linux")


def can_run(program):
    """Whether there is a display and the program can be run; says why not on stderr."""
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run this inside tools/desktop-session.sh --a11y", file=sys.stderr)
        return False
    if not os.access(program, os.X_OK):
        print(f"not an executable program: {program}", file=sys.stderr)
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built program")
    add_common_options(parser, "the desktop's dpi (Xft.dpi); 192 means Qt scales by 2", REPO, "linux")
    args = parser.parse_args()

    if not can_run(args.program):
        return 2

    run = Run(args)
    print(f"Acceptance of {run.program} at {run.dpi} dpi on {os.environ['DISPLAY']}", flush=True)
    passed = failed = 0
    try:
        passed, failed = run_cases(run, args.only)
    finally:
        run.end_shared()
        for program in run.programs:
            program.kill()
        shutil.rmtree(run.work, ignore_errors=True)
    return report(run, passed, failed, args.only)


if __name__ == "__main__":
    sys.exit(main())
