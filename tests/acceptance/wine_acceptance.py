#!/usr/bin/python3
"""Acceptance test of the built teiler.exe under Wine.

Starts the real Windows program through tools/wine-run.sh in the current X
session and works it from outside as a person would: the mouse and the
keyboard as input on the X server, through its XTEST extension (clicks land
on the screen position of a control), pasting through the X clipboard
(xclip). Wine offers no accessibility tree, so what the windows show is read
by a small Windows program of ours, wine_driver.exe, run in the same prefix:
the window found by its title, the controls' texts and places, the list's
lines, the focused control, the error dialog's text and buttons. It reads
only; every action is real input. The X server's own view gives window sizes
and places, and the screenshots (xdesktop.py).

The cases and their tables are those of linux_acceptance.py (scenarios.py), and a few more
that only make sense here: entries of non-ASCII text (pasted; the keyboard
has no keys for them), a long text with spaces, which is too tall for a
task dialog and goes to the program's own scrolling dialog, one dialog
window made for each text (the WinEvents wine_driver.exe records, and the
window manager's active window followed from a thread of this script's own),
and the dialog's owner where the error comes while another program is in
front.

Each case prints one line, PASS or FAIL with the reason; the last line reads
"N passed, M failed" and the exit code is 1 when anything failed. Every wait
is bounded (WAIT_S); every program started is killed at the end of its case.

The prefix should be this test's own, or shared with tests of the same dpi
under a lock: it is made at the run's dpi (tools/wine-run.sh --dpi), and its
wineserver is stopped at the start and at the end of the run. Run it inside a desktop, for example:

    tools/desktop-session.sh --dpi 192 -- /usr/bin/python3 \\
        tests/acceptance/wine_acceptance.py --program build/windows/src/app/teiler.exe \\
        --driver build/windows/tests/acceptance/win32/wine_driver.exe \\
        --wine-run tools/wine-run.sh --prefix build/windows/wineprefix-192 --dpi 192

Needs Debian's /usr/bin/python3 with python3-xlib and python3-pil, wine and
wine64, and xclip.
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from Xlib import X, Xatom
from Xlib.display import Display
from Xlib.error import XError

# The shared cases, the model of the window and the helpers.
from scenarios import (
    BAD_ENTRIES, CONTROL_BOUNDS, DIALOG_TITLE, ENTRY_CAPACITY, LABEL_ORIGINS, POLL_S, WAIT_S,
    WINDOW_TITLE, XDialog, Failure, XProgram, XRun, add_common_options, case, dialog_after_lines,
    dialog_text, digits, divisor_lines, expect, expect_equal, expect_near, register_cases, report,
    rounding_slack, run_cases, screenshot_of, shown, tool, wait_for)
import xdesktop  # input, windows and screen grabs on the X server

PREFIX_SETUP_S = 180.0  # creating a Wine prefix takes 10 to 20 s; a slow machine more

WINDOW_CLASS = "TeilerForm"
DIALOG_CLASS = "#32770"  # the task dialog and the program's own dialog alike
NEWLINE = "\r\n"  # the line break in the dialog's text

SS_TYPEMASK, SS_ICON = 0x1F, 0x03

# What a screen reader reads (Active Accessibility): the role of a text, and
# the states of one that is read-only and of one that has the focus.
SCROLL_TEXT_CLASS = "TeilerScrollText"
ROLE_SYSTEM_TEXT = 0x2A
STATE_SYSTEM_FOCUSED, STATE_SYSTEM_READONLY = 0x4, 0x40
# Wine's own object for a standard control (the task dialog's text, a STATIC
# under Wine) reads its name through a buffer of 1,024 characters, and as a
# caption: without its first "&", which in a caption marks the access key.
WINE_NAME_LIMIT = 1023
BS_TYPEMASK, BS_DEFPUSHBUTTON = 0x0F, 0x01

REPO = Path(__file__).resolve().parents[2]


class DriverError(Exception):
    """The driver could not answer, e.g. because a window has gone."""


# ---------------------------------------------------------------------------
# The driver: wine_driver.exe serve, one line a question and one an answer.

def escape(field):
    return (field.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def split_fields(line):
    fields, current, i = [], [], 0
    while i < len(line):
        c = line[i]
        if c == "\t":
            fields.append("".join(current))
            current = []
        elif c == "\\" and i + 1 < len(line):
            i += 1
            current.append({"t": "\t", "n": "\n", "r": "\r"}.get(line[i], line[i]))
        else:
            current.append(c)
        i += 1
    fields.append("".join(current))
    return fields


class Driver:
    """The reader in the prefix, started on first use and again after a fault."""

    def __init__(self, run):
        self.run = run
        self.process = None
        self.pending = b""

    def _start(self):
        self.process = subprocess.Popen(
            [self.run.wine_run, "--prefix", self.run.prefix, self.run.driver, "serve"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pending = b""

    def _read_line(self, deadline):
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"wine_driver gave no answer within {WAIT_S:g} s")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 1 << 16)
                if not chunk:
                    raise Failure(f"wine_driver ended ({self.process.poll()})")
                self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("utf-8", errors="replace")

    def ask(self, *fields):
        """Sends one command and returns the answer's fields after "ok"."""
        if self.process is None or self.process.poll() is not None:
            self._start()
        try:
            line = "\t".join(escape(str(f)) for f in fields) + "\n"
            self.process.stdin.write(line.encode())
            self.process.stdin.flush()
            answer = split_fields(self._read_line(time.monotonic() + WAIT_S))
        except (Failure, OSError):
            self.stop()
            raise
        if answer[0] != "ok":
            raise DriverError(" ".join(answer[1:]) or "no answer")
        return answer[1:]

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait(timeout=WAIT_S)
        self.process = None

    # -- the commands
    def find_windows(self, title):
        """[(handle, class, process id, rect)] of the visible top-level windows titled `title`."""
        f = self.ask("find-window", title)
        return [(f[i], f[i + 1], int(f[i + 2]), rect(f[i + 3])) for i in range(0, len(f), 4)]

    def read_window(self, handle):
        """[Win] of the window and its descendants, depth first in z-order."""
        f = self.ask("read-window", handle)
        return [Win(*f[i:i + 7]) for i in range(0, len(f), 7)]

    def client(self, handle):
        width, height, x, y = map(int, self.ask("client", handle))
        return (x, y, width, height)

    def read_list(self, handle):
        return self.ask("read-list", handle)

    def default_id(self, handle):
        answer = self.ask("default-id", handle)[0]
        return None if answer == "none" else int(answer)

    def focused(self, handle):
        """(focused window, active window) of the thread owning `handle`."""
        focus, active = self.ask("focused", handle)
        return focus, active

    def thread_state(self, handle):
        """Why the thread owning `handle` may take no keyboard: (whether it
        answers a message, in how many ms, its GUI flags, the window with the
        mouse capture, whether `handle` is enabled, the foreground window, its
        class and process id)."""
        answers, took, flags, capture, enabled, front, front_class, front_pid = self.ask(
            "thread-state", handle)
        return answers == "1", int(took), flags, capture, enabled == "1", front, front_class, int(front_pid)

    def accessible(self, handle):
        """(role, name, value, state) of the window's client area as a screen
        reader reads it, from this other process (Active Accessibility)."""
        role, name, value, state = self.ask("accessible", handle)
        return int(role), name, value, int(state, 16)

    def state(self, handle):
        """(owner, enabled, visible, the foreground window) of a window."""
        owner, enabled, visible, foreground = self.ask("state", handle)
        return owner, enabled == "1", visible == "1", foreground

    def watch(self, process_id):
        """Starts recording the top-level windows a process makes, shows,
        hides, destroys and brings to the foreground (WinEvents)."""
        self.ask("watch", process_id)

    def watched(self, stop=False):
        """[(event, handle, class)] recorded since watch(); with `stop` the
        recording ends."""
        f = self.ask("unwatch" if stop else "watched")
        return [tuple(f[i:i + 3]) for i in range(0, len(f), 3)]


def rect(text):
    """(x, y, w, h) from the driver's "left top right bottom"."""
    left, top, right, bottom = map(int, text.split())
    return (left, top, right - left, bottom - top)


class Win:
    """One window as the driver read it."""

    def __init__(self, handle, parent, klass, ident, style, box, text):
        self.handle = handle
        self.parent = parent
        self.klass = klass
        self.id = int(ident)
        self.style = int(style, 16)
        self.rect = rect(box)
        self.text = text

    def is_class(self, name):
        return self.klass.lower() == name.lower()

    def centre(self):
        x, y, w, h = self.rect
        return x + w // 2, y + h // 2


class Dialog(XDialog):
    """The program's error dialog. Every method finds it and reads its window
    tree afresh, so that it is seen as it is now: still taking its size and
    place, or the program's own scrolling dialog that has taken the place of a
    task dialog too small for the text."""

    def __init__(self, program):
        self.program = program

    def _now(self):
        """(handle, [Win] of the dialog itself, then its descendants) of the
        program's one error dialog as it is now. While the program puts one
        dialog in the place of another, or a dialog is busy for a moment
        (laying out a long text), it is asked again, within WAIT_S."""
        driver = self.program.run.driver_

        def read():
            handles = self.program.dialog_handles()
            return handles, driver.read_window(handles[0]) if len(handles) == 1 else None

        handles, tree = wait_for(read, lambda seen: bool(seen[1]) and seen[1][0].handle == seen[0][0],
                                 "one error dialog of the program, read whole")
        return handles[0], tree

    def _children(self):
        return self._now()[1][1:]

    def text(self):
        """The dialog's text, which a screen reader reads too (read_aloud)."""
        texts = [w for w in self._children() if not w.is_class("Button") and w.text]
        expect(len(texts) == 1, f"the dialog should show one text, it shows {shown([w.text for w in texts])}")
        self.read_aloud(texts[0])
        return texts[0].text

    def read_aloud(self, win):
        """What a screen reader reads of the text `win`, from another process
        with COM initialised, against what the dialog shows. The scrolling
        text's own object: a read-only text named "Message" whose value is the
        whole text, focused exactly while the text has the focus. A task
        dialog's text, a STATIC under Wine, is read by Wine's own object,
        whose name is the text as Wine reads a caption, up to its limit."""
        driver = self.program.run.driver_
        try:
            role, name, value, state = driver.accessible(win.handle)
        except DriverError as error:
            raise Failure(f"a screen reader cannot read the dialog's text ({win.klass}): {error}") from None
        if not win.is_class(SCROLL_TEXT_CLASS):
            expect_equal(name, win.text[:WINE_NAME_LIMIT].replace("&", "", 1),
                         "the name a screen reader reads of the task dialog's text (Wine's object)")
            return
        expect_equal((role, name), (ROLE_SYSTEM_TEXT, "Message"), "role and name a screen reader reads")
        expect(value == win.text, f"a screen reader reads {len(value)} characters ({shown(value, 60)}) of "
                                  f"the text's {len(win.text)}")
        expect(state & STATE_SYSTEM_READONLY, f"a screen reader reads a text that is not read-only (state {state:#x})")
        focused = self.program.focus() == win.handle
        expect(bool(state & STATE_SYSTEM_FOCUSED) == focused,
               f"a screen reader reads the text as {'' if state & STATE_SYSTEM_FOCUSED else 'not '}focused "
               f"(state {state:#x}), while it {'has' if focused else 'has not'} the focus")

    def scroll_text(self):
        found = [w for w in self._children() if w.is_class(SCROLL_TEXT_CLASS)]
        expect(len(found) == 1, "the dialog should show one scrolling text")
        return found[0]

    def buttons(self, children=None):
        """The buttons in reading order: by top, then left."""
        found = [w for w in children or self._children() if w.is_class("Button")]
        return sorted(found, key=lambda w: (w.rect[1], w.rect[0]))

    def default_button(self):
        """The button the dialog names as default and that is drawn as such."""
        handle, tree = self._now()
        ident = self.program.run.driver_.default_id(handle)
        found = [b for b in self.buttons(tree[1:]) if b.id == ident]
        expect(len(found) == 1, f"the dialog's default id {ident} is none of its buttons")
        expect(found[0].style & BS_TYPEMASK == BS_DEFPUSHBUTTON,
               f"the default button {found[0].text!r} is not drawn as the default")
        return found[0].text

    def icon(self):
        icons = [w for w in self._children()
                 if w.is_class("Static") and w.style & SS_TYPEMASK == SS_ICON]
        expect(len(icons) == 1, "the dialog should show one icon")
        return icons[0]

    # -- as the shared cases read it (names, and boxes in screen pixels)
    def name_of(self, button):
        return button.text

    def screen_box(self, win):
        return win.rect

    def box(self):
        return self._now()[1][0].rect


class Program(XProgram):
    """One run of teiler.exe, found by the driver and on the X server."""

    def __init__(self, run):
        self.run = run
        self.driver = run.driver_
        self.log_path = run.work / f"program-{len(run.programs) + 1}.log"
        # Wine's errors go into the program's log, which a failed case
        # prints: a program that ends without a word of its own may have
        # been ended by Wine.
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([run.wine_run, "--prefix", run.prefix, *self.command()],
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, cwd=self.folder(),
                                            env=dict(os.environ, WINEDEBUG="-all,err+all"))
        run.programs.append(self)
        forms = wait_for(self._forms, lambda found: len(found) == 1,
                         f"one window {WINDOW_TITLE!r} of class {WINDOW_CLASS}")
        self.handle, _, self.windows_pid, _ = forms[0]
        tree = self.driver.read_window(self.handle)
        self.window = tree[0]
        self.parts = tree[1:]
        self.close_button = self._control("Button", "&Close")
        self.entry = self._control("Edit")
        self.list = self._control("ListBox")
        self.compute_button = self._control("Button", "Berechnen")
        self.names = {self.close_button.handle: "the close button", self.entry.handle: "the entry",
                      self.list.handle: "the list", self.compute_button.handle: "Berechnen"}
        # wine-run.sh execs wine, which runs the program in this very process.
        self.window_id = wait_for(lambda: self.x_windows(WINDOW_TITLE), lambda ids: len(ids) == 1,
                                  f"one visible X window {WINDOW_TITLE!r}")[0]
        wait_for(self.active_window, lambda active: active == self.window_id,
                 "keyboard focus on the program's window")

    def command(self):
        """What Wine runs: the program itself ..."""
        return [self.run.program]

    def folder(self):
        """... in this folder."""
        return self.run.work

    # -- finding things
    def _forms(self):
        self.expect_alive()
        return [w for w in self.driver.find_windows(WINDOW_TITLE) if w[1] == WINDOW_CLASS]

    def _control(self, klass, text=None):
        found = [w for w in self.parts if w.parent == self.handle and w.is_class(klass)
                 and (text is None or w.text == text)]
        expect(len(found) == 1, f"the window should have one {klass} {text or ''}, it has {len(found)}")
        return found[0]

    def labels(self):
        return [w for w in self.parts if w.is_class("Static")]

    # -- reading
    def window_title(self):
        return self.window.text

    def label_texts(self):
        return [label.text for label in self.labels()]

    def lines(self):
        self.expect_alive()
        return self.driver.read_list(self.list.handle)

    def entry_text(self):
        self.expect_alive()
        return self.driver.read_window(self.entry.handle)[0].text

    def focus(self):
        """The handle of the window that has the keyboard focus in the program."""
        self.expect_alive()
        return self.driver.focused(self.handle)[0]

    def dialog_handles(self):
        """The handles of the program's error dialogs on the screen now."""
        self.expect_alive()
        return [handle for handle, klass, pid, _ in self.driver.find_windows(DIALOG_TITLE)
                if klass == DIALOG_CLASS and pid == self.windows_pid]

    def dialogs(self):
        return [Dialog(self) for _ in self.dialog_handles()]

    def client_area(self):
        """(x, y, w, h) of the client area on the screen, once it holds still:
        Wine moves a window to where the window manager has put it a moment
        after the window manager has done so."""
        return xdesktop.settled(lambda: self.driver.client(self.handle), WAIT_S,
                                "the client area as Windows has it", passing=DriverError)

    def check_layout(self, geometry):
        """The client area and control places as Windows has them against the X window's geometry."""
        s = self.run.scale
        x, y, w, h = geometry
        expect_equal(self.client_area(), (x, y, w, h),
                     "the client area as Windows has it, against the X window")
        controls = {"close button": self.close_button, "entry": self.entry, "list": self.list,
                    "Berechnen": self.compute_button}
        for name, control in controls.items():
            cx, cy, cw, ch = control.rect
            expected = tuple(round(v * s) for v in CONTROL_BOUNDS[name])
            expect_near((cx - x, cy - y, cw, ch), expected, rounding_slack(s), f"place of the {name}")
        for label in self.labels():
            lx, ly, lw, _ = label.rect
            expected = tuple(round(v * s) for v in LABEL_ORIGINS[label.text])
            expect_near((lx - x, ly - y), expected, rounding_slack(s), f"place of label {label.text!r}")
            # The program makes a label as wide as its caption in its face: it
            # must end inside the window.
            expect(lx + lw <= x + w,
                   f"label {label.text!r} ends at x {lx + lw - x}, beyond the window's width {w}: "
                   "its caption is cut")

    def frame_box(self):
        """The window's frame as Windows has it (GetWindowRect). The window
        manager draws a frame of its own in its place, which the X server has."""
        def read():
            found = [w[3] for w in self.driver.find_windows(WINDOW_TITLE) if w[0] == self.handle]
            expect(len(found) == 1, f"the window {self.handle} is no longer listed")
            return found[0]
        # Read until it holds still, as the X server's view of it (client_area).
        return xdesktop.settled(read, WAIT_S, "the window's rectangle as Windows has it")

    def control_box(self, win):
        """A control's box in screen pixels, as Windows has it now, once it
        holds still: the window manager may have moved the window since it
        was first read."""
        def read():
            found = self.driver.read_window(win.handle)
            expect(len(found) >= 1, f"the control {win.handle} is no longer there")
            return found[0].rect
        return xdesktop.settled(read, WAIT_S, f"the place of the control {win.text or win.klass!r}")

    # -- acting
    def click(self, win):
        xdesktop.click_at(*win.centre())

    def list_view(self):
        """(top line in view, horizontal extent, line height)."""
        top, extent, height = map(int, self.driver.ask("list-view", self.list.handle))
        return top, extent, height

    def list_pixels(self, inside):
        """The RGB bytes of the list's inside (x, y, w, h) as the screen shows it, row by row."""
        return xdesktop.grab(inside).tobytes()

    def scroll_list_to_end(self):
        """Turns the mouse wheel down over the list until its last line is in
        view, then clicks the right arrow of its horizontal scroll bar as a
        user would until nothing moves. Windows' scroll position cannot be read
        from another process under Wine, so the screen is read: the lines must
        have moved left by all the list's extent beyond its inside, no more and
        no less, so that the widest line ends inside it."""
        count = len(self.lines())
        inside = self.driver.client(self.list.handle)
        x, y, w, h = inside
        at_end = lambda: self.list_view()[0] + h // self.list_view()[2] >= count
        xdesktop.move_pointer(*self.list.centre())
        for _ in range(60):
            if at_end():
                break
            xdesktop.click(5)
        expect(at_end(), "the wheel does not scroll the list to its end")
        # The horizontal bar lies below the list's inside, its arrows square.
        _, ly, _, lh = self.list.rect
        bar = ly + lh - (y + h) - 2 * round(self.run.scale)  # less the sunken edge
        expect(bar > 0, f"the list shows no horizontal scroll bar below its inside {inside}")
        self.settle_on_close()
        before = self.list_pixels(inside)
        xdesktop.move_pointer(x + w - bar // 2, y + h + bar // 2)
        previous = before
        for _ in range(40):
            xdesktop.click(1, alone=False)  # clicks in a row, as a person steps a scroll bar
            self.settle_on_close()
            now = self.list_pixels(inside)
            if now == previous:
                break
            previous = now
        shift = self.list_view()[1] - w
        expect(shift > 0, f"the lines are no wider than the list's inside ({w} px)")
        row = 3 * w
        moved = all(previous[r * row:(r * row) + 3 * (w - shift)] ==
                    before[r * row + 3 * shift:(r + 1) * row] for r in range(h))
        expect(moved, f"the lines did not move left by {shift} px, the width they have beyond "
                      f"the list's inside")

    def has_focus(self, win):
        return self.focus() == win.handle

    def wait_focus(self, control, what):
        """As everywhere, and where the focus does not come, the failure says
        where Windows and the X server send input meanwhile."""
        try:
            super().wait_focus(control, what)
        except Failure as failure:
            raise Failure(f"{failure}; {self.input_state()}") from None

    def input_state(self):
        try:
            answers, took, flags, capture, enabled, front, front_class, front_pid = \
                self.driver.thread_state(self.handle)
            program = (f"the program {'answers' if answers else 'does not answer'} a message "
                       f"({took} ms), GUI flags {flags}, capture {capture}, main window "
                       f"{'enabled' if enabled else 'disabled'}; Windows' foreground window "
                       f"{front} {front_class!r} of process {front_pid} (the program's is "
                       f"{self.windows_pid}, its window {self.handle})")
        except (Failure, DriverError) as problem:
            program = f"the program's state unread: {problem}"
        # Only said: a read that fails here must not stand in for the failure it explains.
        try:
            screen = f"{xdesktop.input_state()}; X active window 0x{xdesktop.active_window():x}"
        except Exception as problem:
            screen = f"the X server's state unread: {problem}"
        return f"{program}; {screen}"

    def focus_elsewhere(self):
        focus = self.focus()
        return self.names.get(focus, f"window {focus}")

    def select_entry(self):
        """Focuses the entry and selects all of it (Ctrl+A does not in Wine's edit)."""
        self.focus_by_click(self.entry, "the entry")
        self.key("End", "shift+Home")


class Run(XRun):
    """What all cases share: the paths, the prefix, the driver, the folders."""

    newline = NEWLINE

    def __init__(self, args):
        self.program = str(Path(args.program).resolve())
        self.driver = str(Path(args.driver).resolve())
        self.wine_run = str(Path(args.wine_run).resolve())
        self.prefix = str(Path(args.prefix).resolve())
        self.dpi = args.dpi
        self.scale = args.dpi / 96
        self.screenshots = Path(args.screenshots)
        self.work = Path(tempfile.mkdtemp(prefix="teiler-wine-acceptance-"))
        self.driver_ = Driver(self)
        self.programs = []
        self.shared = None
        self.shared_group = None

    def wine(self, *command, timeout=WAIT_S):
        done = subprocess.run([self.wine_run, "--prefix", self.prefix, *command], capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout + done.stderr

    def prepare_prefix(self):
        """Makes the prefix at the run's dpi on first use and starts its server
        in this desktop: one server for the whole run, every program and
        driver call a guest in it. The first program then finds Wine started
        and has WAIT_S for its window alone."""
        self.stop_server()
        tool(self.wine_run, "--prefix", self.prefix, "--dpi", str(self.dpi), "--start",
             timeout=PREFIX_SETUP_S)
        code, out = self.wine(self.driver, "find-window", WINDOW_TITLE, timeout=PREFIX_SETUP_S)
        expect(code == 0 and out.strip() == "ok",
               f"wine_driver should find no program window before the first start: {out.strip()}")

    def stop_server(self):
        self.driver_.stop()
        tool(self.wine_run, "--prefix", self.prefix, "--stop")
        tool("wineserver", "-w", env=dict(os.environ, WINEPREFIX=self.prefix), check=False)

    def new_program(self):
        return Program(self)


# ---------------------------------------------------------------------------
# The cases: the shared ones (scenarios.py) and those only Wine has.

# Text the keyboard has no keys for: pasted, as a person would.
NON_ASCII_ENTRIES = ["\u00c4", "\U0001F600", "1\u00c42", "\u00c4\U0001F600\u4e2d\u6587\u00df"]


def non_ascii_case(entry):
    def check(run):
        program = run.reuse("non-ASCII")
        dialog = dialog_after_lines(program, entry, "lines before the entry", program.paste_entry)
        expect_equal(dialog.text(), dialog_text(entry, NEWLINE), "dialog text")
        program.key("Escape")
        program.wait_dialog_gone()
        program.settle()
        expect_equal(program.lines(), [], "the list after the dialog")
        expect_equal(program.entry_text(), entry, "the entry after the dialog")
    return check


def register_non_ascii_cases():
    for entry in NON_ASCII_ENTRIES:
        case(f"pasted entry {entry!r}: the message shows it unchanged", group="non-ASCII")(
            non_ascii_case(entry))


# ---------------------------------------------------------------------------
# One dialog for each text, decided before any is shown. A text too long for
# a task dialog goes straight to the program's own scrolling dialog: no task
# dialog may be made and closed unseen first, which takes the keyboard from
# the main window and gives it back in between.
#
# Two records, from the click on Berechnen to the dialog's close:
# - what Windows reports of the program's top-level windows (WinEvents, out
#   of context, to wine_driver.exe). Wine 8.0 reports the making of a window
#   (EVENT_OBJECT_CREATE) and nothing of its showing, hiding, destruction or
#   of the foreground (EVENT_OBJECT_SHOW, EVENT_OBJECT_HIDE,
#   EVENT_OBJECT_DESTROY, EVENT_SYSTEM_FOREGROUND), found with a window of a
#   probe's own: so the dialog windows made are counted, and where shown
#   ones and the foreground are reported, as on Windows, they are checked too;
# - the window manager's active window (_NET_ACTIVE_WINDOW on the root),
#   every change of it, as the desktop has it: the one dialog window must
#   be the only one made active, and the main window is not made active
#   again before the dialog has closed.

class ActiveWindows:
    """Records the window manager's active window each time it changes, from
    a connection of its own to the X server read by a thread of its own,
    while in use (a with block). Each change is read when its notice comes,
    with the window's name then."""

    MARK = "_TEILER_ACCEPTANCE_MARK"

    def __enter__(self):
        self.display = Display(os.environ["DISPLAY"])
        self.root = self.display.screen().root
        self.active = self.display.intern_atom("_NET_ACTIVE_WINDOW")
        self.mark = self.display.intern_atom(self.MARK)
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.display.sync()
        self.seen = [self._read()]
        self.marks = 0
        self.problem = None
        self.stopping = False
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()
        return self

    def _read(self):
        value = self.root.get_full_property(self.active, X.AnyPropertyType)
        window = value.value[0] if value is not None and len(value.value) else 0
        name = ""
        if window:
            try:
                name = self.display.create_resource_object("window", window).get_wm_name() or ""
            except XError:
                name = None  # gone by now
        return window, name

    def _follow(self):
        try:
            while not self.stopping:
                while self.display.pending_events():
                    event = self.display.next_event()
                    if event.type == X.PropertyNotify and event.atom == self.active:
                        self.seen.append(self._read())
                    elif event.type == X.PropertyNotify and event.atom == self.mark:
                        self.marks += 1
                select.select([self.display.fileno()], [], [], POLL_S)
        except Exception as error:  # the record is incomplete: said where it is read
            self.problem = error

    def changes(self):
        """[(window, name)] of every change up to now: a mark put on the root
        after everything else comes to the thread after every change before it."""
        wanted = self.marks + 1
        x = xdesktop.connection()
        x.root.change_property(x.atom(self.MARK), Xatom.CARDINAL, 32, [wanted])
        x.display.sync()
        wait_for(lambda: (self.problem, self.marks), lambda now: now[0] is not None or now[1] >= wanted,
                 "the mark on the root window read back")
        expect(self.problem is None, f"the active window could not be followed: {self.problem}")
        return list(self.seen)

    def __exit__(self, *exc):
        self.stopping = True
        self.thread.join(timeout=WAIT_S)
        self.display.close()


def check_one_activation(seen, main_window):
    """Of the active windows in order (from before the click to after the
    dialog's close): one dialog window, and the main window not made active
    again after the click had left it, before the dialog's last activation."""
    order = [seen[0]] + [now for before, now in zip(seen, seen[1:]) if now != before]
    dialogs = {window for window, name in order if name == DIALOG_TITLE}
    expect(len(dialogs) == 1, f"one dialog window should be made active, the active windows were "
                              f"{shown(order)}")
    left = next(i for i, (window, _) in enumerate(order) if window != main_window)
    last = max(i for i, (_, name) in enumerate(order) if name == DIALOG_TITLE)
    again = [i for i in range(left, last) if order[i][0] == main_window]
    expect(not again, f"the main window was made active while the dialog was open: {shown(order)}")


def check_one_dialog(events, dialog, main):
    """Of the WinEvents from the click to the close: one dialog window made
    (or made and gone before it was read), and where they are reported, one
    shown and no foreground for the main window in between."""
    made = [(handle, klass) for event, handle, klass in events
            if event == "create" and klass in (DIALOG_CLASS, "")]
    expect(made == [(dialog, DIALOG_CLASS)],
           f"the program should make one dialog window, {dialog}; it made {shown(made)} "
           "(\"\" a window gone before it was read)")
    shows = [handle for event, handle, klass in events if event == "show" and klass in (DIALOG_CLASS, "")]
    if any(event in ("show", "foreground") for event, _, _ in events):
        expect(shows == [dialog], f"the program should show one dialog window, {dialog}; it showed {shown(shows)}")
        start = next(i for i, (event, handle, _) in enumerate(events) if event == "show" and handle == dialog)
        ends = [i for i, (event, handle, _) in enumerate(events)
                if event in ("hide", "destroy") and handle == dialog] or [len(events)]
        flashes = [e for e in events[start:ends[0]] if e[0] == "foreground" and e[1] == main]
        expect(not flashes, f"the main window came to the foreground while the dialog was open: {shown(events)}")


def one_dialog_case(how, text):
    def check(run):
        program = run.reuse("one dialog")
        driver = run.driver_
        if how == "pasted":
            kept = program.paste_entry(text)
        else:
            program.set_entry(text)
            kept = text
        driver.watch(program.windows_pid)
        with ActiveWindows() as active:
            try:
                dialog = program.compute_to_dialog()
                handle = program.dialog_handles()[0]
                expect_equal(dialog.text(), dialog_text(kept, NEWLINE), "dialog text")
                program.key("Return")
                program.wait_dialog_gone()
                # Reported in order: once the shown dialog's making is in, so is anything made before it.
                wait_for(driver.watched, lambda events: ("create", handle, DIALOG_CLASS) in events,
                         f"the making of the dialog window {handle} reported")
            finally:
                events = driver.watched(stop=True)
            seen = active.changes()
        check_one_dialog(events, handle, program.handle)
        check_one_activation(seen, program.window_id)
    return check


def words(count):
    return ("Teiler " * (count // 7 + 1))[:count]


# how the entry is filled and its text: the bad entries, then texts from short
# to as long as the entry holds, each as one long word of digits and as words
ONE_DIALOG_TEXTS = (
    [("typed", entry) for entry in ["abc"] + BAD_ENTRIES]
    + [("pasted", text) for count in (20, 60, 100, 150, 200, 600, 2000, ENTRY_CAPACITY)
       for text in (digits(count), words(count))]
)


# ---------------------------------------------------------------------------
# The dialog's owner is the main window, also where the error comes while
# another program is in front: the main window is disabled until the dialog
# closes. The program is left in the background, so Berechnen is pressed by
# the notice of its click posted to the window (WM_COMMAND, BN_CLICKED): a
# real click would bring the program to the front, and so would BM_CLICK
# under Wine, by the focus it gives the button (seen: the program's active
# window was the main window then).

FRONT_TITLE = "Ein anderes Programm"
FRONT_BOX = (40, 40, 420, 320)  # left top width height, away from the program's window


def owner_in_background(run):
    program = run.start()
    driver = run.driver_
    program.set_entry("12")
    expect_equal(program.compute(), divisor_lines(12), "lines before the bad entry")
    program.set_entry("abc")
    front = driver.ask("front-window", FRONT_TITLE, *map(str, FRONT_BOX))[0]
    try:
        front_x = wait_for(lambda: xdesktop.visible_windows(f"^{FRONT_TITLE}$"), lambda ids: len(ids) == 1,
                           f"one visible X window {FRONT_TITLE!r}")[0]
        # In front as a person puts it there: a click into it.
        left, top, width, height = FRONT_BOX
        xdesktop.click_at(left + width // 2, top + height // 2)
        wait_for(xdesktop.active_window, lambda active: active == front_x,
                 f"{FRONT_TITLE!r} as the window manager's active window")
        wait_for(lambda: driver.state(front)[3], lambda foreground: foreground == front,
                 f"{FRONT_TITLE!r} as Windows' foreground window")
        expect_equal(driver.focused(program.handle)[1], "0x0",
                     "the program's active window with the other program in front")
        driver.ask("post-click", program.compute_button.handle)
        dialogs = wait_for(program.dialog_handles, lambda found: len(found) == 1, "error dialog")
        dialog = Dialog(program)
        expect_equal(dialog.text(), dialog_text("abc", NEWLINE), "dialog text")
        owner, _, _, _ = driver.state(dialogs[0])
        expect_equal(owner, program.handle, "the dialog's owner (GW_OWNER)")
        expect(not driver.state(program.handle)[1], "the main window is enabled under the open dialog")
        program.screenshot("error-dialog-program-in-background", with_dialog=True)
        screenshot_of(run, "error-dialog-program-in-background-desktop",
                      [front_x, program.window_id] + program.x_windows(DIALOG_TITLE))
        # Another entry, and a real click on Close, which the dialog leaves
        # free: a main window that took it would end the program.
        driver.ask("set-text", program.entry.handle, "7")
        cx, cy, cw, ch = program.control_box(program.close_button)
        dx, dy, dw, dh = dialog.box()
        expect(cx >= dx + dw or cx + cw <= dx or cy >= dy + dh or cy + ch <= dy,
               f"Close {(cx, cy, cw, ch)} is under the dialog {(dx, dy, dw, dh)}")
        xdesktop.click_at(cx + cw // 2, cy + ch // 2)
        expect_equal(len(program.dialog_handles()), 1, "error dialogs after the click on Close")
        # Input is handled in order: once the click on OK has closed the
        # dialog, the click on Close has been handled too, and the program
        # still runs, its list as the failed click left it.
        program.click(dialog.button("OK"))
        program.wait_dialog_gone()
        expect_equal(program.lines(), [], "the list after OK")
        expect(driver.state(program.handle)[1], "the main window is disabled after OK")
        # Clicked as the other cases click: sent once more if the focus has
        # not moved within CLICK_AGAIN_S, as a person would click again. That
        # covers a click Wine lets pass; it does not cover a program whose
        # window takes no keyboard for half a minute (seen here once in eight
        # runs, and at a fresh program's first click once): that fails still.
        program.focus_by_click(program.compute_button, "Berechnen")
        program.settle()
        expect_equal(program.lines(), divisor_lines(7), "lines of 7 after OK, by a click on Berechnen")
    finally:
        driver.ask("close-front")


# ---------------------------------------------------------------------------
# A screen reader reads the scrolling dialog's text whole: before and after a
# click into the text, which gives it the focus. Every dialog of every case
# is read so too (Dialog.text); this case follows the focus.

def screen_reader_case(text):
    def check(run):
        program = run.reuse("screen reader")
        kept = program.paste_entry(text)
        dialog = program.compute_to_dialog()
        expect_equal(dialog.text(), dialog_text(kept, NEWLINE), "dialog text")
        scroll_text = dialog.scroll_text()
        expect(program.focus() != scroll_text.handle, "the text has the focus as the dialog opens")
        program.click(scroll_text)
        wait_for(program.focus, lambda focus: focus == scroll_text.handle, "the focus in the text after a click")
        dialog.read_aloud(dialog.scroll_text())
        program.key("Tab")
        wait_for(program.focus, lambda focus: focus != scroll_text.handle, "the focus out of the text after Tab")
        dialog.read_aloud(dialog.scroll_text())
        program.key("Escape")
        program.wait_dialog_gone()
    return check


# Texts for the scrolling dialog and the scales they are read at: a word of
# digits too wide for a task dialog, and the longest the entry takes. (The
# long entries' cases read their dialogs at every scale, the text unfocused.)
SCREEN_READER_TEXTS = [(digits(300), (96, 192)), (digits(ENTRY_CAPACITY), (96,))]


def register_own_cases():
    register_non_ascii_cases()
    for text, dpis in SCREEN_READER_TEXTS:
        case(f"pasted entry of {len(text)} characters ({shown(text, 24)}): a screen reader in another "
             "process reads the scrolling text whole, focused only after a click into it",
             dpis=dpis, group="screen reader")(screen_reader_case(text))
    for how, text in ONE_DIALOG_TEXTS:
        case(f"{how} entry of {len(text)} characters ({shown(text, 24)}): one dialog window made and "
             "made active, the main window not active before it closes", group="one dialog")(
            one_dialog_case(how, text))
    case("error while another program is in front: the dialog is owned by the main window, which "
         "is disabled until OK, screenshot")(owner_in_background)


# Thousands of words: too tall for a task dialog, so the program's own, scrolling one.
MORE_LONG_ENTRIES = [
    ("pasted", "1 " * (ENTRY_CAPACITY // 2) + "1", None, (96, 192)),
]

register_cases("windows", after_bad_entries=register_own_cases,
               more_long_entries=MORE_LONG_ENTRIES)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built teiler.exe")
    parser.add_argument("--driver", required=True, help="the built wine_driver.exe")
    parser.add_argument("--wine-run", required=True, help="tools/wine-run.sh")
    parser.add_argument("--prefix", required=True, help="the Wine prefix of this test (made on first use)")
    add_common_options(parser, "the dpi the prefix is made at (LogPixels)", REPO, "windows")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run this inside tools/desktop-session.sh", file=sys.stderr)
        return 2
    for path in (args.program, args.driver):
        if not os.path.isfile(path):
            print(f"no such program: {path}", file=sys.stderr)
            return 2

    run = Run(args)
    print(f"Acceptance of {run.program} under Wine at {run.dpi} dpi on {os.environ['DISPLAY']}",
          flush=True)
    passed = failed = 0
    try:
        started = time.monotonic()
        try:
            run.prepare_prefix()
        except (Failure, subprocess.TimeoutExpired) as error:
            print(f"FAIL  the Wine prefix {run.prefix}: {error}", flush=True)
            print("0 passed, 1 failed", flush=True)
            return 1
        print(f"Prefix {run.prefix} ready at {run.dpi} dpi ({time.monotonic() - started:.1f} s)",
              flush=True)
        passed, failed = run_cases(run, args.only)
    finally:
        run.end_shared()
        for program in run.programs:
            program.kill()
        try:
            run.stop_server()
        except Failure as error:
            print(f"could not stop the wineserver: {error}", file=sys.stderr)
        shutil.rmtree(run.work, ignore_errors=True)
    return report(run, passed, failed, args.only)


if __name__ == "__main__":
    sys.exit(main())
