#!/usr/bin/python3
"""Acceptance test of the built "Teiler einer Zahl" program on Linux.

Starts the real program in the current X session and works it from outside as
a person would: the mouse and the keyboard through xdotool (clicks land on the
screen position of a control, taken from the accessibility tree), pasting
through the clipboard (xclip). What the window shows is read back through the
accessibility tree: the list's lines, the entry's text, focus, the error
dialog's text and buttons. The X server's own view (xwininfo) gives window
sizes; screenshots are taken with ImageMagick's import.

Each case prints one line, PASS or FAIL with the reason; the last line reads
"N passed, M failed" and the exit code is 1 when anything failed. Every wait
is bounded (WAIT_S); every program started is killed at the end of its case.

Run it inside a desktop with the accessibility bus, for example:

    tools/desktop-session.sh --a11y --dpi 192 -- /usr/bin/python3 \\
        tests/acceptance/linux_acceptance.py --program build/linux/src/app/teiler --dpi 192

Needs Debian's /usr/bin/python3 with python3-pyatspi, and xdotool, xclip,
x11-utils and imagemagick.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pyatspi
from pyatspi import Atspi

WAIT_S = 10.0  # the longest any single wait may take
POLL_S = 0.05

WINDOW_TITLE = "Teiler einer Zahl"
DIALOG_TITLE = "teiler"  # the program file's name
ENTRY_CAPACITY = 32767  # characters the entry holds
DIALOG_TAIL = "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program."

# Client size and control positions in pixels at 96 dpi (left, top, width, height).
CLIENT_SIZE = (358, 346)
CONTROL_BOUNDS = {
    "close button": (212, 280, 117, 33),
    "entry": (248, 64, 78, 38),
    "list": (248, 112, 78, 158),
    "Berechnen": (38, 156, 142, 37),
}
# Labels size themselves to their text; their top left corner is fixed.
LABEL_ORIGINS = {
    "Ermittlung aller Teiler einer Zahl": (38, 16),
    "Zahl eingeben:": (38, 64),
    "Teiler ausgeben:": (38, 107),
}

REPO = Path(__file__).resolve().parents[2]


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


def shown(value, limit=160):
    text = repr(value)
    if len(text) > limit:
        size = f", {len(value)} long" if hasattr(value, "__len__") else ""
        text = text[:limit] + f"...{size}"
    return text


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {shown(expected)}, got {shown(actual)}")


def wait_for(read, accept, what, timeout=WAIT_S):
    """Calls read() until accept(value) holds and returns that value.

    Fails after `timeout` seconds, naming `what` and the last value read (or
    the last error, e.g. while the program is still starting). A Failure
    raised by read() ends the wait at once."""
    deadline = time.monotonic() + timeout
    last = "nothing read"
    while True:
        try:
            value = read()
            if accept(value):
                return value
            last = f"last seen {shown(value)}"
        except Failure:
            raise
        except Exception as error:  # the tree or a tool may not be ready yet
            last = f"last error {type(error).__name__}: {error}"
        if time.monotonic() >= deadline:
            raise Failure(f"no {what} within {timeout:g} s ({last})")
        time.sleep(POLL_S)


def tool(*command, check=True):
    """Runs an X tool with a bounded time and returns its standard output."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=WAIT_S,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise Failure(f"{command[0]} did not finish within {WAIT_S:g} s: {shown(command)}") from None
    if check and done.returncode != 0:
        raise Failure(f"{shown(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def xdotool(*args):
    return tool("xdotool", *[str(a) for a in args])


def divisor_lines(value):
    """The lines the list should show for a value: every divisor of its low 16 bits."""
    number = value & 0xFFFF
    divisors = [d for d in range(1, number + 1) if number % d == 0]
    return [f"{position}. {divisor}" for position, divisor in enumerate(divisors, 1)]


def dialog_text(entry):
    return f'"{entry}" is an invalid integer.' + DIALOG_TAIL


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


def window_geometry(window_id):
    """(x, y, width, height) of an X window in screen pixels, from xwininfo."""
    info = tool("xwininfo", "-id", window_id)
    fields = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        match = re.search(rf"^\s*{key}:\s*(-?\d+)", info, re.MULTILINE)
        expect(match is not None, f"xwininfo shows no {key} for {window_id}")
        fields[key] = int(match.group(1))
    return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"],
            fields["Height"])


def mean_colour(png, box):
    """The average (r, g, b), each 0 to 1, of a pixel box (x, y, w, h) of a PNG."""
    x, y, w, h = box
    out = tool("convert", str(png), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format",
               "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", "info:")
    return tuple(float(v) for v in out.split())


class Clipboard:
    """Holds text on the X clipboard (xclip in the foreground) while in use."""

    def __init__(self, text):
        self.text = text
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.process.stdin.write(self.text.encode())
        self.process.stdin.close()
        wait_for(lambda: tool("xclip", "-selection", "clipboard", "-o", check=False),
                 lambda held: held == self.text, "text on the clipboard")
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=WAIT_S)


class Dialog:
    """The program's error dialog as the tree shows it."""

    def __init__(self, accessible):
        self.accessible = accessible

    def text(self):
        labels = [c.name for c in descendants(self.accessible) if c.getRoleName() == "label"]
        expect(len(labels) == 1, f"the dialog should show one text, it shows {shown(labels)}")
        return labels[0]

    def buttons(self):
        return [c for c in descendants(self.accessible) if c.getRoleName() == "push button"]

    def button(self, name):
        found = [b for b in self.buttons() if b.name == name]
        expect(len(found) == 1, f"the dialog has no single button {name!r}: "
                                f"{shown([b.name for b in self.buttons()])}")
        return found[0]

    def icon(self):
        icons = [c for c in descendants(self.accessible) if c.getRoleName() in ("image", "icon")]
        expect(len(icons) == 1, "the dialog should show one icon")
        return icons[0]


class Program:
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

    def x_windows(self, title):
        out = tool("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                   "--name", f"^{re.escape(title)}$", check=False)
        return [f"0x{int(line):x}" for line in out.split()]

    # -- reading
    def active_window(self):
        return f"0x{int(xdotool('getactivewindow')):x}"

    def alive(self):
        return self.process.poll() is None

    def expect_alive(self):
        code = self.process.poll()
        if code is not None:
            raise Failure(f"the program ended (exit code {code})")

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
        return [Dialog(w) for w in children(self.app)
                if w.getRoleName() == "alert" and has_state(w, pyatspi.STATE_SHOWING)]

    def log_tail(self, count=8):
        try:
            lines = self.log_path.read_text(errors="replace").splitlines()
        except OSError:
            return []
        return lines[-count:]

    # -- acting
    def screen_point(self, accessible):
        """The centre of a control in screen pixels."""
        x, y, w, h = extents(accessible)
        scale = self.run.scale
        return round((x + w / 2) * scale), round((y + h / 2) * scale)

    def click(self, accessible):
        x, y = self.screen_point(accessible)
        xdotool("mousemove", x, y, "click", "1")

    def key(self, *keys):
        xdotool("key", *keys)

    def type(self, text):
        xdotool("type", "--delay", "4", "--", text)

    def wait_focus(self, accessible, what):
        """Waits for the focus on a control; an error dialog that opens instead fails at once."""
        def where_focus_is():
            self.expect_alive()
            if self.focused(accessible):
                return what
            dialogs = self.dialogs()
            if dialogs:
                return f"an error dialog: {dialogs[0].text()}"
            return next((f"{c.getRoleName()} {c.name!r}" for c in children(self.window) if self.focused(c)),
                        "none of the window's controls")
        place = wait_for(where_focus_is, lambda now: now == what or now.startswith("an error dialog"),
                         f"focus on {what}")
        if place != what:
            raise Failure(f"instead of focus on {what}, {shown(place)}")

    def focus_by_click(self, accessible, what):
        self.click(accessible)
        self.wait_focus(accessible, what)

    def settle(self, target=None, what="the entry"):
        """Returns once the program has handled every input sent so far.

        Input is handled in order, so once a click on a control that did not
        have the focus (the entry by default) has moved the focus there,
        everything sent before it has been handled too."""
        target = target or self.entry
        expect(not self.focused(target), f"{what} has the focus already and cannot show the click")
        self.focus_by_click(target, what)

    def set_entry(self, text):
        """Selects all of the entry and types the text (or deletes it all)."""
        self.focus_by_click(self.entry, "the entry")
        self.key("ctrl+a")
        if text:
            self.type(text)
        else:
            self.key("BackSpace")
        wait_for(self.entry_text, lambda now: now == text, f"entry text {shown(text)}")

    def paste_entry(self, text):
        """Selects all of the entry and pastes the text over it."""
        kept = text[:ENTRY_CAPACITY]
        with Clipboard(text):
            self.focus_by_click(self.entry, "the entry")
            self.key("ctrl+a", "ctrl+v")
            wait_for(self.entry_text, lambda now: now == kept, f"pasted entry text of {len(kept)} characters")
        return kept

    def compute(self):
        """Clicks Berechnen for a valid entry and returns the list's lines."""
        self.click(self.compute_button)
        self.wait_focus(self.compute_button, "Berechnen")
        self.settle()
        return self.lines()

    def compute_to_dialog(self):
        """Clicks Berechnen for a bad entry and returns the error dialog."""
        self.click(self.compute_button)
        return wait_for(self.dialogs, lambda found: len(found) == 1, "error dialog")[0]

    def wait_dialog_gone(self):
        wait_for(self.dialogs, lambda found: not found, "closing of the error dialog")

    def wait_exit(self):
        try:
            return self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {WAIT_S:g} s") from None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=WAIT_S)


class Run:
    """What all cases share: the program's path, the scale, the folders."""

    def __init__(self, args):
        self.program = str(Path(args.program).resolve())
        self.dpi = args.dpi
        self.scale = args.dpi / 96
        self.screenshots = Path(args.screenshots)
        self.work = Path(tempfile.mkdtemp(prefix="teiler-acceptance-"))
        self.programs = []
        self.shared = None
        self.shared_group = None

    def start(self):
        """A fresh program for this case alone."""
        return Program(self)

    def reuse(self, group):
        """The program shared by the cases of one group, started on first use."""
        if self.shared is None or self.shared_group != group or not self.shared.alive():
            self.end_shared()
            self.shared = Program(self)
            self.shared_group = group
        return self.shared

    def end_shared(self):
        if self.shared is not None:
            self.shared.kill()
        self.shared = None
        self.shared_group = None

    def end_case(self, failed):
        """Kills what the case started; after a failure the shared program too."""
        for program in self.programs:
            if program is not self.shared or failed:
                program.kill()
        if failed:
            self.shared = None
        self.programs = [p for p in self.programs if p is self.shared]

    def screen_size(self):
        width, height = xdotool("getdisplaygeometry").split()
        return int(width), int(height)

    def screenshot_path(self, name):
        self.screenshots.mkdir(parents=True, exist_ok=True)
        return self.screenshots / f"{name}-{self.dpi}dpi.png"


# ---------------------------------------------------------------------------
# The cases. Each is (name, dpis it runs at, group or None, function(run)).
# Cases of one group share a program, started once; others start their own.
CASES = []


def case(name, dpis=(96,), group=None):
    def register(function):
        CASES.append((name, dpis, group, function))
        return function
    return register


@case("start-up: title, texts, entry 0, empty list, focus on Close", dpis=(96, 192))
def start_up(run):
    program = run.start()
    labels = [c.name for c in children(program.window) if c.getRoleName() == "label"]
    expect_equal(sorted(labels), sorted(LABEL_ORIGINS), "the window's labels")
    expect_equal(program.entry_text(), "0", "the entry's first text")
    expect_equal(program.lines(), [], "the list at start")
    program.wait_focus(program.close_button, "the close button")
    expect(not program.dialogs(), "an error dialog is open at start")


# entry, the value it stands for, the number of lines and the last one
LINE_CASES = [
    ("12", 12, 6, "6. 12"),
    ("1", 1, 1, "1. 1"),
    ("7", 7, 2, "2. 7"),
    ("0", 0, 0, None),
    ("65535", 65535, 16, "16. 65535"),
    ("65536", 65536, 0, None),
    ("-1", 65535, 16, "16. 65535"),
    ("360", 360, 24, "24. 360"),
    ("840", 840, 32, "32. 840"),
    ("55440", 55440, 120, "120. 55440"),
    ("$FFF0", 65520, 120, "120. 65520"),
    ("0x0C", 12, 6, "6. 12"),
    ("xc", 12, 6, "6. 12"),
    ("%1100", 12, 6, "6. 12"),
    ("&14", 12, 6, "6. 12"),
    (" 12", 12, 6, "6. 12"),
    ("+12", 12, 6, "6. 12"),
    ("-65524", -65524, 6, "6. 12"),
]


def line_case(entry, value, count, last):
    def check(run):
        program = run.reuse("lines")
        program.set_entry(entry)
        lines = program.compute()
        expect_equal(len(lines), count, f"number of lines for {entry!r}")
        if last is not None:
            expect_equal(lines[-1], last, f"last line for {entry!r}")
        expect_equal(lines, divisor_lines(value), f"lines for {entry!r}")
    return check


for _entry, _value, _count, _last in LINE_CASES:
    case(f"entry {_entry!r} lists {_count} lines", group="lines")(line_case(_entry, _value, _count, _last))


@case("same entry twice: the lines appear once", group="lines")
def twice(run):
    program = run.reuse("lines")
    program.set_entry("12")
    first = program.compute()
    expect_equal(first, divisor_lines(12), "lines after the first click")
    second = program.compute()
    expect_equal(second, divisor_lines(12), "lines after the second click")


@case("bad entry abc: exact dialog, OK keeps going, list empty, later entry works", dpis=(96, 192))
def bad_entry(run):
    program = run.start()
    program.set_entry("12")
    expect_equal(program.compute(), divisor_lines(12), "lines before the bad entry")
    program.set_entry("abc")
    dialog = program.compute_to_dialog()
    expect_equal(dialog.text(), dialog_text("abc"), "dialog text")
    expect_equal([b.name for b in dialog.buttons()], ["OK", "Abort"], "dialog buttons")
    expect(has_state(dialog.button("OK"), pyatspi.STATE_IS_DEFAULT), "OK is not the default button")
    expect_equal(xdotool("getactivewindow", "getwindowname").strip(), DIALOG_TITLE,
                 "title of the active window")
    # The icon: the error icon is red, unlike the yellow warning or blue information one.
    shot = run.work / "dialog.png"
    tool("import", "-silent", "-window", "root", str(shot))
    x, y, w, h = extents(dialog.icon())
    s = run.scale
    red, green, blue = mean_colour(shot, (round(x * s), round(y * s), round(w * s), round(h * s)))
    expect(red > green + 0.2 and red > blue + 0.2,
           f"the dialog's icon is not the red error icon (mean r={red:.2f} g={green:.2f} b={blue:.2f})")
    program.click(dialog.button("OK"))
    program.wait_dialog_gone()
    expect_equal(program.lines(), [], "the list after OK")
    expect_equal(program.entry_text(), "abc", "the entry after OK")
    program.set_entry("7")
    expect_equal(program.compute(), divisor_lines(7), "lines for a later entry 7")


BAD_ENTRIES = ["12 ", "1.5", "", "+", "-", "$", "0x", "%2", "&8", "1 2", "65536x", "9223372036854775808"]


def bad_entry_case(entry):
    def check(run):
        program = run.reuse("bad entries")
        program.set_entry("12")
        expect_equal(program.compute(), divisor_lines(12), "lines before the bad entry")
        program.set_entry(entry)
        dialog = program.compute_to_dialog()
        expect_equal(dialog.text(), dialog_text(entry), "dialog text")
        program.key("Return")  # the default button, OK
        program.wait_dialog_gone()
        program.settle()
        expect_equal(program.lines(), [], "the list after OK")
    return check


for _entry in BAD_ENTRIES:
    case(f"bad entry {_entry!r}: dialog, list empty", group="bad entries")(bad_entry_case(_entry))


# how the dialog is answered, the keys or button, whether the program goes on
ANSWERS = [
    ("OK clicked", ("click", "OK"), True),
    ("Escape", ("key", "Escape"), True),
    ("Return", ("key", "Return"), True),
    ("Abort clicked", ("click", "Abort"), False),
]


def answer_case(how, goes_on):
    def check(run):
        program = run.start()
        program.set_entry("12")
        expect_equal(program.compute(), divisor_lines(12), "lines before the bad entry")
        program.set_entry("abc")
        dialog = program.compute_to_dialog()
        if how[0] == "click":
            program.click(dialog.button(how[1]))
        else:
            program.key(how[1])
        if goes_on:
            program.wait_dialog_gone()
            expect_equal(program.lines(), [], "the list after the dialog")
            expect_equal(program.entry_text(), "abc", "the entry after the dialog")
            program.set_entry("7")
            expect_equal(program.compute(), divisor_lines(7), "lines for a later entry 7")
        else:
            expect_equal(program.wait_exit(), 0, "exit code")
    return check


for _name, _how, _goes_on in ANSWERS:
    _result = "goes on" if _goes_on else "ends with exit code 0"
    case(f"error dialog, {_name}: program {_result}")(answer_case(_how, _goes_on))


def close_by_frame_box(program):
    """Clicks the close box on the window manager's frame (the right-most
    square button in the title bar above the client window)."""
    frame = program.window_id
    while True:
        info = tool("xwininfo", "-children", "-id", frame)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)( \(the root window\))?", info)
        expect(parent is not None, f"xwininfo shows no parent of {frame}")
        if parent.group(2):
            break
        frame = parent.group(1)
    expect(frame != program.window_id, "the window has no frame")
    client_top = window_geometry(program.window_id)[1]
    boxes = []
    for line in tool("xwininfo", "-tree", "-id", frame).splitlines():
        found = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
        if found:
            w, h, x, y = map(int, found.groups())
            if w == h and 8 <= w <= 64 and y + h <= client_top:
                boxes.append((x, y, w))
    expect(boxes, "no buttons found on the window's title bar")
    x, y, w = max(boxes)
    xdotool("mousemove", x + w // 2, y + w // 2, "click", "1")


# how the window is closed
CLOSINGS = [
    ("Close button clicked", lambda p: p.click(p.close_button)),
    ("Alt+C", lambda p: p.key("alt+c")),
    ("Alt+C from the entry", lambda p: (p.focus_by_click(p.entry, "the entry"), p.key("alt+c"))),
    ("Space on the focused Close button", lambda p: p.key("space")),
    ("Alt+F4 to the window manager", lambda p: p.key("alt+F4")),
    ("close box on the frame", close_by_frame_box),
]


def closing_case(close):
    def check(run):
        program = run.start()
        program.wait_focus(program.close_button, "the close button")
        close(program)
        expect_equal(program.wait_exit(), 0, "exit code")
    return check


for _name, _close in CLOSINGS:
    case(f"closing by {_name}: exit code 0", dpis=(96, 192))(closing_case(_close))


# key, where the focus goes, starting from the close button
TAB_STEPS = [
    ("Tab", "the entry"),
    ("Tab", "the list"),
    ("Tab", "Berechnen"),
    ("Tab", "the close button"),
    ("shift+Tab", "Berechnen"),
    ("shift+Tab", "the list"),
    ("shift+Tab", "the entry"),
    ("shift+Tab", "the close button"),
]


@case("tab order: Close, entry, list, Berechnen and round")
def tab_order(run):
    program = run.start()
    places = {"the close button": program.close_button, "the entry": program.entry,
              "the list": program.list, "Berechnen": program.compute_button}
    program.wait_focus(program.close_button, "the close button")
    for step, (key, place) in enumerate(TAB_STEPS, 1):
        program.key(key)
        try:
            program.wait_focus(places[place], place)
        except Failure as error:
            raise Failure(f"step {step} ({key}): {error}") from None


# what is in the entry when Return is pressed there
ENTER_CASES = ["7", "abc"]


def enter_case(entry):
    def check(run):
        program = run.reuse("enter")
        program.set_entry("12")
        expect_equal(program.compute(), divisor_lines(12), "lines before Return")
        program.set_entry(entry)
        program.key("Return")
        program.settle(program.list, "the list")
        expect_equal(program.lines(), divisor_lines(12), "lines after Return")
    return check


for _entry in ENTER_CASES:
    case(f"Return in the entry with {_entry!r} does nothing", group="enter")(enter_case(_entry))


def digits(count):
    return ("1234567890" * (count // 10 + 1))[:count]


# how the entry is filled, its text, the lines expected (None: the error dialog), dpis
LONG_ENTRIES = [
    ("typed", "0" * 253 + "12", divisor_lines(12), (96,)),
    ("typed", "0" * 254 + "12", None, (96,)),
    ("typed", " " * 254 + "12", None, (96,)),
    ("pasted", digits(ENTRY_CAPACITY), None, (96, 192)),
    ("pasted", digits(40000), None, (96,)),
]


def long_entry_case(how, text, expected):
    def check(run):
        program = run.reuse("long entries")
        if how == "pasted":
            kept = program.paste_entry(text)
        else:
            program.set_entry(text)
            kept = text
        if expected is not None:
            expect_equal(program.compute(), expected, "lines")
            return
        dialog = program.compute_to_dialog()
        expect_equal(dialog.text(), dialog_text(kept), "dialog text")
        # The dialog and both its buttons lie on the screen, in the tree ...
        screen_w, screen_h = run.screen_size()
        screen = (0, 0, screen_w / run.scale, screen_h / run.scale)
        box = extents(dialog.accessible)
        expect(inside(box, screen), f"the dialog {box} is not within the screen {screen}")
        for button in dialog.buttons():
            place = extents(button)
            expect(inside(place, box) and inside(place, screen),
                   f"button {button.name!r} at {place} is not within the dialog {box} on the screen")
        # ... and on the X server, frame and all.
        dialog_ids = program.x_windows(DIALOG_TITLE)
        expect_equal(len(dialog_ids), 1, "visible X windows titled 'teiler'")
        frame = frame_extents(dialog_ids[0])
        expect(inside(frame, (0, 0, screen_w, screen_h)),
               f"the dialog's frame {frame} is not within the screen {screen_w}x{screen_h}")
        if how == "pasted":
            screenshot_of(run, f"long-entry-{len(kept)}-dialog", [program.window_id, dialog_ids[0]])
        program.click(dialog.button("OK"))
        program.wait_dialog_gone()
        expect_equal(program.lines(), [], "the list after OK")
    return check


def inside(inner, outer):
    ix, iy, iw, ih = inner
    ox, oy, ow, oh = outer
    return ix >= ox and iy >= oy and ix + iw <= ox + ow and iy + ih <= oy + oh


def frame_extents(window_id):
    """The window's outer box on screen, the window manager's frame included."""
    x, y, w, h = window_geometry(window_id)
    out = tool("xprop", "-id", window_id, "_NET_FRAME_EXTENTS", check=False)
    found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    left, right, top, bottom = map(int, found.groups()) if found else (0, 0, 0, 0)
    return (x - left, y - top, w + left + right, h + top + bottom)


def screenshot_of(run, name, window_ids):
    """Saves the part of the screen that shows the given windows, frames and all."""
    boxes = [frame_extents(window_id) for window_id in window_ids]
    margin = round(8 * run.scale)
    screen_w, screen_h = run.screen_size()
    left = max(0, min(b[0] for b in boxes) - margin)
    top = max(0, min(b[1] for b in boxes) - margin)
    right = min(screen_w, max(b[0] + b[2] for b in boxes) + margin)
    bottom = min(screen_h, max(b[1] + b[3] for b in boxes) + margin)
    whole = run.work / "screen.png"
    tool("import", "-silent", "-window", "root", str(whole))
    tool("convert", str(whole), "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
         str(run.screenshot_path(name)))


for _how, _text, _expected, _dpis in LONG_ENTRIES:
    _outcome = "its lines" if _expected is not None else "exact dialog within the screen"
    case(f"{_how} entry of {len(_text)} characters ({shown(_text, 24)}): {_outcome}", dpis=_dpis,
         group="long entries")(long_entry_case(_how, _text, _expected))


@case("window size, layout and screenshots with a filled list", dpis=(96, 192))
def screenshots(run):
    program = run.start()
    program.set_entry("840")
    expect_equal(program.compute(), divisor_lines(840), "lines for 840")
    s = run.scale
    x, y, w, h = window_geometry(program.window_id)
    expect_equal((w, h), (round(CLIENT_SIZE[0] * s), round(CLIENT_SIZE[1] * s)), "client size in pixels")
    # The tree's positions are device-independent and rounded to whole ones:
    # times the scale they are the X server's pixels, give or take less than one.
    tree = extents(program.window)
    expect(all(abs(v * s - pixels) < s for v, pixels in zip(tree, (x, y, w, h))),
           f"the tree's window box {tree} times {s:g} is not the X server's {(x, y, w, h)}")
    controls = {"close button": program.close_button, "entry": program.entry, "list": program.list,
                "Berechnen": program.compute_button}
    for name, control in controls.items():
        cx, cy, cw, ch = extents(control)
        expect_equal((cx - tree[0], cy - tree[1], cw, ch), CONTROL_BOUNDS[name], f"place of the {name}")
    for label in (c for c in children(program.window) if c.getRoleName() == "label"):
        lx, ly, _, _ = extents(label)
        expect_equal((lx - tree[0], ly - tree[1]), LABEL_ORIGINS[label.name], f"place of label {label.name!r}")
    shot = run.screenshot_path("teiler")
    tool("import", "-silent", "-window", program.window_id, str(shot))
    size = tool("identify", "-format", "%w %h", str(shot)).split()
    expect_equal(tuple(map(int, size)), (w, h), "screenshot size")
    program.set_entry("abc")
    program.compute_to_dialog()
    screenshot_of(run, "teiler-dialog", [program.window_id] + program.x_windows(DIALOG_TITLE))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built program")
    parser.add_argument("--dpi", type=int, choices=(96, 192),
                        default=int(os.environ.get("TEILER_SESSION_DPI", "96")),
                        help="the desktop's dpi (Xft.dpi); 192 means Qt scales by 2")
    parser.add_argument("--screenshots", default=os.environ.get(
        "TEILER_SCREENSHOT_DIR", str(REPO / "build" / "linux" / "screenshots")),
                        help="folder for the screenshots (default $TEILER_SCREENSHOT_DIR or build/linux/screenshots)")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run this inside tools/desktop-session.sh --a11y", file=sys.stderr)
        return 2
    if not os.access(args.program, os.X_OK):
        print(f"not an executable program: {args.program}", file=sys.stderr)
        return 2

    run = Run(args)
    print(f"Acceptance of {run.program} at {run.dpi} dpi on {os.environ['DISPLAY']}", flush=True)
    passed = failed = 0
    try:
        for name, dpis, group, check in CASES:
            if run.dpi not in dpis or args.only not in name:
                continue
            if group != run.shared_group:
                run.end_shared()
            started = time.monotonic()
            problem = None
            try:
                check(run)
            except Failure as error:
                problem = str(error)
            except Exception as error:  # a fault of the test or its tools: still a failure
                problem = f"{type(error).__name__}: {error}"
            took = time.monotonic() - started
            if problem is None:
                passed += 1
                print(f"PASS  {name} ({took:.1f} s)", flush=True)
            else:
                failed += 1
                print(f"FAIL  {name} ({took:.1f} s): {problem}", flush=True)
                for program in run.programs:
                    for line in program.log_tail():
                        print(f"      program output: {line}", flush=True)
            run.end_case(failed=problem is not None)
    finally:
        run.end_shared()
        for program in run.programs:
            program.kill()
        shutil.rmtree(run.work, ignore_errors=True)
    print(f"Screenshots in {run.screenshots}")
    if passed + failed == 0:
        print(f"no case matches {args.only!r} at {run.dpi} dpi", file=sys.stderr)
        failed = 1
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
