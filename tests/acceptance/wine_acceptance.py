#!/usr/bin/python3
"""Acceptance test of the built teiler.exe under Wine.

Starts the real Windows program through tools/wine-run.sh in the current X
session and works it from outside as a person would: the mouse and the
keyboard through xdotool (clicks land on the screen position of a control),
pasting through the X clipboard (xclip). Wine offers no accessibility tree,
so what the windows show is read by a small Windows program of ours,
wine_driver.exe, run in the same prefix: the window found by its title, the
controls' texts and places, the list's lines, the focused control, the error
dialog's text and buttons. It reads only; every action is real input. The X
server's own view (xwininfo) gives window sizes; screenshots are taken with
ImageMagick's import.

The cases and their tables are those of linux_acceptance.py, and a few more
that only make sense here: entries of non-ASCII text (pasted; xdotool cannot
type them into Wine), and a long text with spaces, which is too tall for a
task dialog and goes to the program's own scrolling dialog.

Each case prints one line, PASS or FAIL with the reason; the last line reads
"N passed, M failed" and the exit code is 1 when anything failed. Every wait
is bounded (WAIT_S); every program started is killed at the end of its case.

The prefix should be this test's own: the dpi is written into it
(HKCU\\Control Panel\\Desktop LogPixels) and its wineserver is stopped at the
start and at the end of the run. Run it inside a desktop, for example:

    tools/desktop-session.sh --dpi 192 -- /usr/bin/python3 \\
        tests/acceptance/wine_acceptance.py --program build/windows/src/app/teiler.exe \\
        --driver build/windows/tests/acceptance/win32/wine_driver.exe \\
        --wine-run tools/wine-run.sh --prefix build/windows/wineprefix-192 --dpi 192

Needs Debian's /usr/bin/python3, wine and wine64, xdotool, xclip, x11-utils
and imagemagick.
"""

import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WAIT_S = 10.0  # the longest any single wait may take
POLL_S = 0.05
PREFIX_SETUP_S = 180.0  # creating a Wine prefix takes 10 to 20 s; a slow machine more

WINDOW_TITLE = "Teiler einer Zahl"
WINDOW_CLASS = "TeilerForm"
DIALOG_TITLE = "teiler"  # the program file's name
DIALOG_CLASS = "#32770"  # the task dialog and the program's own dialog alike
ENTRY_CAPACITY = 32767  # characters the entry holds
DIALOG_TAIL = "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to kill the program."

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

SS_TYPEMASK, SS_ICON = 0x1F, 0x03
BS_TYPEMASK, BS_DEFPUSHBUTTON = 0x0F, 0x01

REPO = Path(__file__).resolve().parents[2]


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


class DriverError(Exception):
    """The driver could not answer, e.g. because a window has gone."""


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
        except Exception as error:  # a window or a tool may not be ready yet
            last = f"last error {type(error).__name__}: {error}"
        if time.monotonic() >= deadline:
            raise Failure(f"no {what} within {timeout:g} s ({last})")
        time.sleep(POLL_S)


def tool(*command, check=True, timeout=WAIT_S, env=None):
    """Runs a tool with a bounded time and returns its standard output."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL, env=env)
    except subprocess.TimeoutExpired:
        raise Failure(f"{command[0]} did not finish within {timeout:g} s: {shown(command)}") from None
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


def utf16_prefix(text, units):
    """The longest start of `text` of at most `units` UTF-16 code units."""
    kept, used = [], 0
    for character in text:
        size = 2 if ord(character) > 0xFFFF else 1
        if used + size > units:
            break
        kept.append(character)
        used += size
    return "".join(kept)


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
    """The program's error dialog as the driver read it when it was found."""

    def __init__(self, program, handle, box):
        self.program = program
        self.handle = handle
        self.rect = box
        tree = program.run.driver_.read_window(handle)
        self.children = [w for w in tree if w.handle != handle]

    def text(self):
        texts = [w.text for w in self.children if not w.is_class("Button") and w.text]
        expect(len(texts) == 1, f"the dialog should show one text, it shows {shown(texts)}")
        return texts[0]

    def buttons(self):
        """The buttons in reading order: by top, then left."""
        found = [w for w in self.children if w.is_class("Button")]
        return sorted(found, key=lambda w: (w.rect[1], w.rect[0]))

    def button(self, name):
        found = [b for b in self.buttons() if b.text == name]
        expect(len(found) == 1, f"the dialog has no single button {name!r}: "
                                f"{shown([b.text for b in self.buttons()])}")
        return found[0]

    def default_button(self):
        """The button the dialog names as default and that is drawn as such."""
        ident = self.program.run.driver_.default_id(self.handle)
        found = [b for b in self.buttons() if b.id == ident]
        expect(len(found) == 1, f"the dialog's default id {ident} is none of its buttons")
        expect(found[0].style & BS_TYPEMASK == BS_DEFPUSHBUTTON,
               f"the default button {found[0].text!r} is not drawn as the default")
        return found[0].text

    def icon(self):
        icons = [w for w in self.children
                 if w.is_class("Static") and w.style & SS_TYPEMASK == SS_ICON]
        expect(len(icons) == 1, "the dialog should show one icon")
        return icons[0]


class Program:
    """One run of teiler.exe, found by the driver and on the X server."""

    def __init__(self, run):
        self.run = run
        self.driver = run.driver_
        self.log_path = run.work / f"program-{len(run.programs) + 1}.log"
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([run.wine_run, "--prefix", run.prefix, run.program],
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, cwd=run.work)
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
        return self.driver.read_list(self.list.handle)

    def entry_text(self):
        self.expect_alive()
        return self.driver.read_window(self.entry.handle)[0].text

    def focus(self):
        """The handle of the window that has the keyboard focus in the program."""
        self.expect_alive()
        return self.driver.focused(self.handle)[0]

    def dialogs(self):
        self.expect_alive()
        return [Dialog(self, handle, box)
                for handle, klass, pid, box in self.driver.find_windows(DIALOG_TITLE)
                if klass == DIALOG_CLASS and pid == self.windows_pid]

    def client_area(self):
        """(x, y, w, h) of the client area on the screen."""
        return self.driver.client(self.handle)

    def log_tail(self, count=8):
        try:
            lines = self.log_path.read_text(errors="replace").splitlines()
        except OSError:
            return []
        return lines[-count:]

    # -- acting
    def click(self, win):
        x, y = win.centre()
        xdotool("mousemove", x, y, "click", "1")

    def key(self, *keys):
        xdotool("key", *keys)

    def type(self, text):
        xdotool("type", "--delay", "4", "--", text)

    def wait_focus(self, win, what):
        """Waits for the focus on a control; an error dialog that opens instead fails at once."""
        def where_focus_is():
            focus = self.focus()
            if focus == win.handle:
                return what
            dialogs = self.dialogs()
            if dialogs:
                return f"an error dialog: {dialogs[0].text()}"
            return self.names.get(focus, f"window {focus}")
        place = wait_for(where_focus_is, lambda now: now == what or now.startswith("an error dialog"),
                         f"focus on {what}")
        if place != what:
            raise Failure(f"instead of focus on {what}, {shown(place)}")

    def focus_by_click(self, win, what):
        self.click(win)
        self.wait_focus(win, what)

    def settle(self, target=None, what="the entry"):
        """Returns once the program has handled every input sent so far.

        Input is handled in order, so once a click on a control that did not
        have the focus (the entry by default) has moved the focus there,
        everything sent before it has been handled too."""
        target = target or self.entry
        expect(self.focus() != target.handle, f"{what} has the focus already and cannot show the click")
        self.focus_by_click(target, what)

    def select_entry(self):
        """Focuses the entry and selects all of it (Ctrl+A does not in Wine's edit)."""
        self.focus_by_click(self.entry, "the entry")
        self.key("End", "shift+Home")

    def set_entry(self, text):
        """Selects all of the entry and types the text (or deletes it all)."""
        self.select_entry()
        if text:
            self.type(text)
        else:
            self.key("BackSpace")
        wait_for(self.entry_text, lambda now: now == text, f"entry text {shown(text)}")

    def paste_entry(self, text):
        """Selects all of the entry and pastes the text over it; returns what the entry kept."""
        kept = utf16_prefix(text, ENTRY_CAPACITY)
        with Clipboard(text):
            self.select_entry()
            self.key("ctrl+v")
            wait_for(self.entry_text, lambda now: now == kept,
                     f"pasted entry text of {len(kept)} characters")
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
    """What all cases share: the paths, the prefix, the driver, the folders."""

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
        """Creates the prefix on first use, writes the dpi into it and restarts
        its server in this desktop, so that it reads the dpi. The first
        program then finds Wine started and has WAIT_S for its window alone."""
        key = r"HKCU\Control Panel\Desktop"
        _, out = self.wine("reg", "query", key, "/v", "LogPixels", timeout=PREFIX_SETUP_S)
        found = re.search(r"LogPixels\s+REG_DWORD\s+0x([0-9a-fA-F]+)", out)
        if found is None or int(found.group(1), 16) != self.dpi:
            code, out = self.wine("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                                  str(self.dpi), "/f")
            expect(code == 0, f"cannot set LogPixels in {self.prefix}: {out.strip()}")
        self.stop_server()
        code, out = self.wine(self.driver, "find-window", WINDOW_TITLE, timeout=PREFIX_SETUP_S)
        expect(code == 0 and out.strip() == "ok",
               f"wine_driver should find no program window before the first start: {out.strip()}")

    def stop_server(self):
        self.driver_.stop()
        tool(self.wine_run, "--prefix", self.prefix, "--stop")
        tool("wineserver", "-w", env=dict(os.environ, WINEPREFIX=self.prefix), check=False)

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
    expect_equal(program.window.text, WINDOW_TITLE, "the window's title")
    expect_equal(sorted(w.text for w in program.labels()), sorted(LABEL_ORIGINS), "the window's labels")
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
    expect_equal([b.text for b in dialog.buttons()], ["OK", "Abort"], "dialog buttons")
    expect_equal(dialog.default_button(), "OK", "the default button")
    expect_equal(xdotool("getactivewindow", "getwindowname").strip(), DIALOG_TITLE,
                 "title of the active window")
    # The icon: the error icon is red, unlike the yellow warning or blue information one.
    shot = run.work / "dialog.png"
    tool("import", "-silent", "-window", "root", str(shot))
    red, green, blue = mean_colour(shot, dialog.icon().rect)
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


# Text that cannot be typed into Wine with xdotool: pasted, as a person would.
NON_ASCII_ENTRIES = ["\u00c4", "\U0001F600", "1\u00c42", "\u00c4\U0001F600\u4e2d\u6587\u00df"]


def non_ascii_case(entry):
    def check(run):
        program = run.reuse("non-ASCII")
        program.set_entry("12")
        expect_equal(program.compute(), divisor_lines(12), "lines before the entry")
        program.paste_entry(entry)
        dialog = program.compute_to_dialog()
        expect_equal(dialog.text(), dialog_text(entry), "dialog text")
        program.key("Escape")
        program.wait_dialog_gone()
        program.settle()
        expect_equal(program.lines(), [], "the list after the dialog")
        expect_equal(program.entry_text(), entry, "the entry after the dialog")
    return check


for _entry in NON_ASCII_ENTRIES:
    case(f"pasted entry {_entry!r}: the message shows it unchanged", group="non-ASCII")(
        non_ascii_case(_entry))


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
    # Thousands of words: too tall for a task dialog, so the program's own, scrolling one.
    ("pasted", "1 " * (ENTRY_CAPACITY // 2) + "1", None, (96, 192)),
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
        expect_equal([b.text for b in dialog.buttons()], ["OK", "Abort"], "dialog buttons")
        expect_equal(dialog.default_button(), "OK", "the default button")
        # The dialog and both its buttons lie on the screen, as Windows places them ...
        screen = (0, 0, *run.screen_size())
        expect(inside(dialog.rect, screen), f"the dialog {dialog.rect} is not within the screen {screen}")
        for button in dialog.buttons():
            expect(inside(button.rect, dialog.rect) and inside(button.rect, screen),
                   f"button {button.text!r} at {button.rect} is not within the dialog {dialog.rect} "
                   f"on the screen")
        # ... and on the X server, frame and all.
        dialog_ids = program.x_windows(DIALOG_TITLE)
        expect_equal(len(dialog_ids), 1, "visible X windows titled 'teiler'")
        frame = frame_extents(dialog_ids[0])
        expect(inside(frame, screen), f"the dialog's frame {frame} is not within the screen {screen}")
        if how == "pasted":
            kind = "words" if " " in kept else "digits"
            screenshot_of(run, f"long-entry-{len(kept)}-{kind}-dialog", [program.window_id, dialog_ids[0]])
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
    client = program.client_area()
    expect_equal(client, (x, y, w, h), "the client area as Windows has it, against the X window")
    controls = {"close button": program.close_button, "entry": program.entry, "list": program.list,
                "Berechnen": program.compute_button}
    for name, control in controls.items():
        cx, cy, cw, ch = control.rect
        expected = tuple(round(v * s) for v in CONTROL_BOUNDS[name])
        expect_equal((cx - x, cy - y, cw, ch), expected, f"place of the {name}")
    for label in program.labels():
        lx, ly, _, _ = label.rect
        expected = tuple(round(v * s) for v in LABEL_ORIGINS[label.text])
        expect_equal((lx - x, ly - y), expected, f"place of label {label.text!r}")
    shot = run.screenshot_path("teiler")
    tool("import", "-silent", "-window", program.window_id, str(shot))
    size = tool("identify", "-format", "%w %h", str(shot)).split()
    expect_equal(tuple(map(int, size)), (w, h), "screenshot size")
    program.set_entry("abc")
    program.compute_to_dialog()
    screenshot_of(run, "teiler-dialog", [program.window_id] + program.x_windows(DIALOG_TITLE))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built teiler.exe")
    parser.add_argument("--driver", required=True, help="the built wine_driver.exe")
    parser.add_argument("--wine-run", required=True, help="tools/wine-run.sh")
    parser.add_argument("--prefix", required=True, help="the Wine prefix of this test (made on first use)")
    parser.add_argument("--dpi", type=int, choices=(96, 192),
                        default=int(os.environ.get("TEILER_SESSION_DPI", "96")),
                        help="the dpi written into the prefix (LogPixels)")
    parser.add_argument("--screenshots", default=os.environ.get(
        "TEILER_SCREENSHOT_DIR", str(REPO / "build" / "windows" / "screenshots")),
                        help="folder for the screenshots (default $TEILER_SCREENSHOT_DIR or build/windows/screenshots)")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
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
        try:
            run.stop_server()
        except Failure as error:
            print(f"could not stop the wineserver: {error}", file=sys.stderr)
        shutil.rmtree(run.work, ignore_errors=True)
    print(f"Screenshots in {run.screenshots}")
    if passed + failed == 0:
        print(f"no case matches {args.only!r} at {run.dpi} dpi", file=sys.stderr)
        failed = 1
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
