"""The acceptance cases all platforms share, written against a driver.

linux_acceptance.py (the accessibility tree) and wine_acceptance.py
(wine_driver.exe) each bring a driver that works the program with real
input on the X server (xdesktop.py) and reads it back its own way;
web_acceptance.py brings one that works the page in a browser through
WebDriver and reads it through the browser's accessibility tree. Each
driver has a Run (the paths, the scale, the programs of the case) and a
Program (one run of the program under test; on the web one load of the
page). The checks here only call the driver's methods:

    run.start(), run.reuse(group), run.screen_size(), run.screenshot_path(name),
    run.scale, run.dpi, run.work, run.newline (the line break of the dialog's text)
    program.set_entry(text), program.paste_entry(text) -> the text kept,
    program.compute() -> lines, program.compute_to_dialog() -> Dialog,
    program.click(control), program.key(*keys), program.lines(),
    program.entry_text(), program.wait_focus(control, what),
    program.focus_by_click(control, what), program.settle(target, what),
    program.wait_dialog_gone(), program.wait_exit(), program.dialogs(),
    program.window_title(), program.label_texts(), program.active_title(),
    program.client_box(), program.check_layout(client_box),
    program.dialog_frame(), program.close_by_frame_box(),
    program.close_dialog_by_frame_box(), program.save_window_shot(path),
    program.screenshot(name, with_dialog=False), program.scroll_list_to_end(),
    program.close_button, program.entry, program.list, program.compute_button
    dialog.text(), dialog.button_names(), dialog.button(name),
    dialog.default_button() -> its name, dialog.box(), dialog.button_boxes(),
    dialog.icon_box(), dialog.icon_image() (boxes and images in screen pixels:
    device pixels on the web)

A dialog's methods read it now, on every call: what a Dialog returns is what
the program's error dialog shows at that moment (also where the program has
put another dialog in the first one's place), never a copy from when it was
found, so a wait on dialog.box() sees a dialog that is still taking its size
and place.

Also here: the tables of cases, the model of what the window should show,
the small assertion helpers, the case registry with the one table of what
a platform does not have (PLATFORM_DIFFERENCES), what both X drivers do on
the X server (XDialog, XProgram, XRun, through xdesktop.py, and xclip for
the clipboard) and the loop that runs the cases and prints one PASS, FAIL or
SKIP line each. Nothing here needs an X display to be imported.
"""

import os
import re
import subprocess
import sys
import time

from PIL import Image

import xdesktop  # the X server: input, windows, screen grabs

# The longest any single wait may take. It is there to catch a hang: an
# answer takes well under a second, but a sanitizer build on a machine busy
# with other tests (ctest -j) may need several.
WAIT_S = 30.0
POLL_S = 0.05
# A click meant to move the focus that has not moved it after this long is
# sent again (ProgramBase.focus_by_click).
CLICK_AGAIN_S = 5.0

WINDOW_TITLE = "Teiler einer Zahl"
DIALOG_TITLE = "teiler"  # the program file's name
ENTRY_CAPACITY = 32767  # UTF-16 code units the entry holds, on both platforms
ALL_DPIS = (96, 120, 144, 192)  # the resolutions the window is checked at: 100 to 200 %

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


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


class WindowGone(Failure):
    """The X server refused a request about a window that had just gone away
    (BadWindow, BadDrawable): a wait reads again, anything else fails."""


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


def rounding_slack(scale):
    """Pixels a place may be off its design value times the scale: none at a
    whole scale; at 1.25 or 1.5 a platform may round either way."""
    return 0 if scale == int(scale) else 2


def expect_near(actual, expected, slack, what):
    expect(len(actual) == len(expected) and all(abs(a - e) <= slack for a, e in zip(actual, expected)),
           f"{what}: expected {expected}" + (f" (give or take {slack})" if slack else "") +
           f", got {actual}")


def wait_for(read, accept, what, timeout=WAIT_S):
    """Calls read() until accept(value) holds and returns that value.

    Fails after `timeout` seconds, naming `what` and the last value read (or
    the last error, e.g. while the program is still starting). A Failure
    raised by read() ends the wait at once, but for WindowGone: a window read
    (the active one, say) that has just gone is read again."""
    deadline = time.monotonic() + timeout
    last = "nothing read"
    while True:
        try:
            value = read()
            if accept(value):
                return value
            last = f"last seen {shown(value)}"
        except WindowGone as error:  # a window that has just gone: read again
            last = f"last error: {error}"
        except Failure:
            raise
        except Exception as error:  # the program, a window or a tool may not be ready yet
            last = f"last error {type(error).__name__}: {error}"
        if time.monotonic() >= deadline:
            raise Failure(f"no {what} within {timeout:g} s ({last})")
        time.sleep(POLL_S)


# ---------------------------------------------------------------------------
# What the window should show.

def divisor_lines(value):
    """The lines the list should show for a value: every divisor of its low 16 bits."""
    number = value & 0xFFFF
    divisors = [d for d in range(1, number + 1) if number % d == 0]
    return [f"{position}. {divisor}" for position, divisor in enumerate(divisors, 1)]


def dialog_text(entry, newline="\n"):
    """The error dialog's text for a bad entry; `newline` is the platform's
    line break. The entry's own line breaks (CR LF, CR, LF) are the text's:
    they are shown as the platform's too."""
    entry = entry.replace("\r\n", "\n").replace("\r", "\n")
    text = (f'"{entry}" is an invalid integer.\n\n'
            "Press OK to ignore and risk data corruption.\nPress Abort to kill the program.")
    return text.replace("\n", newline)


def entry_keeps(text):
    """What the entry holds once the text is pasted over all of it: the
    longest start of it that fits in ENTRY_CAPACITY UTF-16 code units. (Of a
    character of two units across that end, Wine's edit keeps nothing and
    Qt's its first half; no case pastes one there.)"""
    kept, used = [], 0
    for character in text:
        size = 2 if ord(character) > 0xFFFF else 1
        if used + size > ENTRY_CAPACITY:
            break
        kept.append(character)
        used += size
    return "".join(kept)


def digits(count):
    return ("1234567890" * (count // 10 + 1))[:count]


def inside(inner, outer):
    ix, iy, iw, ih = inner
    ox, oy, ow, oh = outer
    return ix >= ox and iy >= oy and ix + iw <= ox + ow and iy + ih <= oy + oh


# ---------------------------------------------------------------------------
# What every driver's Dialog, Program and Run do alike. Program needs
# self.entry, self.compute_button, and its own click(control), key(*keys),
# type(text), has_focus(control), focus_elsewhere() (where the focus is, in
# words), select_entry(), dialogs(), lines(), entry_text(), alive(),
# expect_alive(), wait_dialog_active() and log_tail() (the program's last
# words, which a failed case prints); Run needs self.programs, shared, shared_group, screenshots,
# dpi and its own new_program() and screenshot_suffix().

class DialogBase:
    """What every driver's error dialog does alike; each has its own buttons(),
    name_of(button), icon() and screen_box(control) (in screen pixels)."""

    def button_names(self):
        return [self.name_of(b) for b in self.buttons()]

    def button(self, name):
        found = [b for b in self.buttons() if self.name_of(b) == name]
        expect(len(found) == 1, f"the dialog has no single button {name!r}: {shown(self.button_names())}")
        return found[0]

    def button_boxes(self):
        return [(self.name_of(b), self.screen_box(b)) for b in self.buttons()]

    def icon_box(self):
        return self.screen_box(self.icon())


class ProgramBase:
    def focus_by_click(self, control, what):
        """Clicks a control and waits for the focus on it. A click that has not
        moved the focus within CLICK_AGAIN_S, nor opened a dialog, is sent once
        more: beside other tests, Wine once let a click on the entry pass
        without moving the focus, just after a click on Berechnen."""
        self.click(control)
        try:
            wait_for(lambda: self.has_focus(control) or bool(self.dialogs()), bool,
                     f"focus on {what}", timeout=CLICK_AGAIN_S)
        except Failure:
            self.click(control)
        self.wait_focus(control, what)

    def wait_focus(self, control, what):
        """Waits for the focus on a control; an error dialog that opens instead fails at once."""
        def where_focus_is():
            self.expect_alive()
            if self.has_focus(control):
                return what
            dialogs = self.dialogs()
            if dialogs:
                return f"an error dialog: {dialogs[0].text()}"
            return self.focus_elsewhere()
        place = wait_for(where_focus_is, lambda now: now == what or now.startswith("an error dialog"),
                         f"focus on {what}")
        if place != what:
            raise Failure(f"instead of focus on {what}, {shown(place)}")

    def settle(self, target=None, what="the entry"):
        """Returns once the program has handled every input sent so far.

        Input is handled in order, so once a click on a control that did not
        have the focus (the entry by default) has moved the focus there,
        everything sent before it has been handled too."""
        target = target or self.entry
        expect(not self.has_focus(target), f"{what} has the focus already and cannot show the click")
        self.focus_by_click(target, what)

    def settle_on_close(self):
        """Returns once the program has handled every input sent so far, as
        settle() does, by moving the focus with the keyboard to the close
        button (through the entry, if it is there already), which leaves the
        list as it is, scrolled or not."""
        if self.has_focus(self.close_button):
            self.key("Tab")
            self.wait_focus(self.entry, "the entry")
        self.key("shift+Tab")
        self.wait_focus(self.close_button, "the close button")

    def set_entry(self, text):
        """Selects all of the entry and types the text (or deletes it all)."""
        self.select_entry()
        if text:
            self.type(text)
        else:
            self.key("BackSpace")
        wait_for(self.entry_text, lambda now: now == text, f"entry text {shown(text)}")

    def compute(self):
        """Clicks Berechnen for a valid entry and returns the list's lines."""
        self.click(self.compute_button)
        self.wait_focus(self.compute_button, "Berechnen")
        self.settle()
        return self.lines()

    def compute_to_dialog(self):
        """Clicks Berechnen for a bad entry and returns the error dialog once
        it takes the keyboard (wait_dialog_active)."""
        self.click(self.compute_button)
        dialog = wait_for(self.dialogs, lambda found: len(found) == 1, "error dialog")[0]
        self.wait_dialog_active()
        return dialog

    def wait_dialog_gone(self):
        wait_for(self.dialogs, lambda found: not found, "closing of the error dialog")


class RunBase:
    def new_program(self):
        raise NotImplementedError

    def start(self):
        """A fresh program for this case alone."""
        return self.new_program()

    def reuse(self, group):
        """The program shared by the cases of one group, started on first use."""
        if self.shared is None or self.shared_group != group or not self.shared.alive():
            self.end_shared()
            self.shared = self.new_program()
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

    def screenshot_path(self, name):
        self.screenshots.mkdir(parents=True, exist_ok=True)
        return self.screenshots / f"{name}-{self.screenshot_suffix()}.png"


# ---------------------------------------------------------------------------
# What both X drivers do on the X server, through xdesktop.py, and the tools
# besides it: xclip holds the clipboard. The functions are also what the
# other desktop tests (small screens, command line, soak) use.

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


def window_geometry(window_id):
    """(x, y, width, height) of an X window in screen pixels, once it holds
    still: the window manager may still be moving a window just shown."""
    return xdesktop.settled_geometry(window_id, WAIT_S)


def frame_extents(window_id):
    """The window's outer box on screen, the window manager's frame included,
    once it holds still. A window the window manager has put no frame round
    (no _NET_FRAME_EXTENTS) fails, unless nothing is to draw one: the window
    asks for none, or no window manager runs."""
    return xdesktop.settled_frame(window_id, WAIT_S)


def screenshot_of(run, name, window_ids):
    """Saves the part of the screen that shows the given windows, frames and all."""
    boxes = [frame_extents(window_id) for window_id in window_ids]
    margin = round(8 * run.scale)
    screen_w, screen_h = run.screen_size()
    left = max(0, min(b[0] for b in boxes) - margin)
    top = max(0, min(b[1] for b in boxes) - margin)
    right = min(screen_w, max(b[0] + b[2] for b in boxes) + margin)
    bottom = min(screen_h, max(b[1] + b[3] for b in boxes) + margin)
    xdesktop.save_png(xdesktop.grab((left, top, right - left, bottom - top)), run.screenshot_path(name))


def close_by_frame_box(program):
    """Clicks the close box on the frame of the program's window."""
    click_close_box(program.window_id)


def click_close_box(window_id):
    """Clicks the close box on the window manager's frame of an X window (the
    right-most square button in the title bar above the client window)."""
    frame = xdesktop.top_level(window_id)
    expect(frame != window_id, "the window has no frame")
    client_top = window_geometry(window_id)[1]
    boxes = []
    for _, (x, y, w, h) in xdesktop.descendants(frame):
        if w == h and 8 <= w <= 64 and y + h <= client_top:
            boxes.append((x, y, w))
    expect(boxes, "no buttons found on the window's title bar")
    x, y, w = max(boxes)
    xdesktop.click_at(x + w // 2, y + w // 2)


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


class XDialog(DialogBase):
    """What both X drivers' error dialogs do alike."""

    def icon_image(self):
        """The icon's box as the screen shows it, an RGB image."""
        return xdesktop.grab(self.icon_box())


class XProgram(ProgramBase):
    """What both X drivers' programs do alike: a process with its windows on
    the X server. Needs self.process, self.log_path and self.window_id (the
    main window's X id), besides what ProgramBase needs."""

    def x_windows(self, title):
        """The program's viewable X windows of this title."""
        return xdesktop.visible_windows(f"^{re.escape(title)}$", self.process.pid)

    def active_window(self):
        return xdesktop.active_window()

    def active_title(self):
        """The title of the window that has the keyboard: the window manager's active one."""
        return xdesktop.window_name(xdesktop.active_window())

    def alive(self):
        return self.process.poll() is None

    def expect_alive(self):
        code = self.process.poll()
        if code is not None:
            raise Failure(f"the program ended (exit code {code})")

    def log_tail(self, count=8):
        try:
            lines = self.log_path.read_text(errors="replace").splitlines()
        except OSError:
            return []
        return lines[-count:]

    def key(self, *keys):
        xdesktop.key(*keys)

    def type(self, text):
        xdesktop.type_text(text)

    def paste_entry(self, text):
        """Selects all of the entry and pastes the text over it; returns what the entry kept."""
        kept = entry_keeps(text)
        with Clipboard(text):
            self.select_entry()
            self.key("ctrl+v")
            wait_for(self.entry_text, lambda now: now == kept,
                     f"pasted entry text of {len(kept)} characters")
        return kept

    def wait_dialog_active(self):
        """Waits until the error dialog is the active window. The window
        manager activates a dialog a moment after it is shown: a key sent
        before then goes to the main window (seen: Escape right after the
        dialog showed, and the dialog stayed open)."""
        def active_and_dialogs():
            return (f"0x{xdesktop.active_window():x}",
                    [f"0x{window:x}" for window in self.x_windows(DIALOG_TITLE)])
        wait_for(active_and_dialogs, lambda seen: seen[0] in seen[1],
                 "the error dialog as the active window (active window, dialog windows)")

    def dialog_window(self):
        """The X id of the one error dialog on the screen."""
        dialog_ids = self.x_windows(DIALOG_TITLE)
        expect_equal(len(dialog_ids), 1, f"visible X windows titled {DIALOG_TITLE!r}")
        return dialog_ids[0]

    def dialog_frame(self):
        """The error dialog's outer box on the screen, frame and all."""
        return frame_extents(self.dialog_window())

    def close_by_frame_box(self):
        click_close_box(self.window_id)

    def close_dialog_by_frame_box(self):
        click_close_box(self.dialog_window())

    def client_box(self):
        """The window's inside on the screen, as the X server has it."""
        return window_geometry(self.window_id)

    def save_window_shot(self, path):
        """Saves what the window shows, inside its frame."""
        xdesktop.save_png(xdesktop.grab_window(self.window_id), path)

    def screenshot(self, name, with_dialog=False):
        """Saves the part of the screen with the window, and the error dialog
        with it where asked, frames and all."""
        dialogs = self.x_windows(DIALOG_TITLE) if with_dialog else []
        screenshot_of(self.run, name, [self.window_id] + dialogs)

    def wait_exit(self):
        try:
            return self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {WAIT_S:g} s") from None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=WAIT_S)


class XRun(RunBase):
    def screen_size(self):
        return xdesktop.screen_size()

    def screenshot_suffix(self):
        return f"{self.dpi}dpi"


# ---------------------------------------------------------------------------
# What a platform does not have that the desktop under a window manager has,
# each with why and the shared cases it takes out (by the keys they are
# registered with). register_cases reads it: a case taken out is listed as
# SKIP with its reason. Rows that take no case out say where the platform's
# driver reads a thing its own way.
PLATFORM_DIFFERENCES = {
    "web": [
        ("no close box on the window", "the browser's tab is the window's frame, and a page cannot "
         "close it", {"close box on the frame"}),
        ("no close box on the error dialog", "it is a modal dialog inside the page, without a title "
         "bar", {"close box on its title bar"}),
        ("no Alt+F4 to a window manager", "the browser takes it to close its own window, not the "
         "program's", {"Alt+F4 to the window manager"}),
        ("Tab from the last control may leave the page", "after Berechnen the browser's own controls "
         "take the focus before it comes round to Close (checked by the web's own case)",
         {"Tab round"}),
        ("the ending is the page's", "a page cannot end a process: the program's end is the "
         "page's ended state and its exit status the page's data-exit-status", set()),
        ("the window's place is the page's", "the page places the window, not at the layout's "
         "screen position: places are checked from the window's top left, the screen is the "
         "browser's view", set()),
    ],
}


def not_applicable(platform):
    """{case key: reason} of the shared cases the platform does not run."""
    return {key: f"{what}: {why}" for what, why, keys in PLATFORM_DIFFERENCES.get(platform, [])
            for key in keys}


# ---------------------------------------------------------------------------
# The cases. Each is (name, dpis it runs at, group or None, function(run),
# reason it does not apply or None). Cases of one group share a program,
# started once; others start their own.
CASES = []


def case(name, dpis=(96,), group=None, skip=None):
    def register(function):
        CASES.append((name, dpis, group, function, skip))
        return function
    return register


def problem_of(check, run):
    """Runs check(run); None where it held, else what went wrong."""
    try:
        check(run)
    except Failure as error:
        return str(error)
    except Exception as error:  # a fault of the test or its tools: still a failure
        return f"{type(error).__name__}: {error}"
    return None


def print_outcome(label, took, problem, programs):
    """Prints the PASS or FAIL line of `label`, on a failure with the last
    output of `programs`; returns whether it passed."""
    if problem is None:
        print(f"PASS  {label} ({took:.1f} s)", flush=True)
        return True
    print(f"FAIL  {label} ({took:.1f} s): {problem}", flush=True)
    for program in programs:
        for line in program.log_tail():
            print(f"      program output: {line}", flush=True)
    return False


def run_cases(run, only):
    """Runs the registered cases for run.dpi whose name contains `only`,
    printing one PASS, FAIL or SKIP line each; returns (passed, failed)."""
    passed = failed = 0
    for name, dpis, group, check, skip in CASES:
        if run.dpi not in dpis or only not in name:
            continue
        if skip is not None:
            print(f"SKIP  {name}: {skip}", flush=True)
            continue
        if group != run.shared_group:
            run.end_shared()
        started = time.monotonic()
        problem = problem_of(check, run)
        if print_outcome(name, time.monotonic() - started, problem, run.programs):
            passed += 1
        else:
            failed += 1
        run.end_case(failed=problem is not None)
    return passed, failed


def add_common_options(parser, dpi_help, repo, build):
    """The options both scripts take besides their own: --dpi, --screenshots
    (by default build/BUILD/screenshots in the checkout `repo`) and --only."""
    parser.add_argument("--dpi", type=int, choices=ALL_DPIS,
                        default=int(os.environ.get("TEILER_SESSION_DPI", "96")), help=dpi_help)
    parser.add_argument("--screenshots", default=os.environ.get(
        "TEILER_SCREENSHOT_DIR", str(repo / "build" / build / "screenshots")),
                        help="folder for the screenshots (default $TEILER_SCREENSHOT_DIR or "
                             f"build/{build}/screenshots)")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")


def report(run, passed, failed, only):
    """Prints the last lines of a run and returns its exit code."""
    print(f"Screenshots in {run.screenshots}")
    if passed + failed == 0:
        print(f"no case matches {only!r} at {run.dpi} dpi", file=sys.stderr)
        failed = 1
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


def dialog_after_lines(program, entry, before="lines before the bad entry", fill=None):
    """Lists the lines of 12, fills the entry with a bad one (typed, or by
    `fill`) and clicks Berechnen; returns the error dialog."""
    program.set_entry("12")
    expect_equal(program.compute(), divisor_lines(12), before)
    (fill or program.set_entry)(entry)
    return program.compute_to_dialog()


def start_up(run):
    program = run.start()
    expect_equal(program.window_title(), WINDOW_TITLE, "the window's title")
    expect_equal(sorted(program.label_texts()), sorted(LABEL_ORIGINS), "the window's labels")
    expect_equal(program.entry_text(), "0", "the entry's first text")
    expect_equal(program.lines(), [], "the list at start")
    program.wait_focus(program.close_button, "the close button")
    expect(not program.dialogs(), "an error dialog is open at start")


def expect_each_differs(lines, what):
    """For a table whose rows run one after the other in one program: each
    row's lines must differ from those of the row before it (the first from
    `lines[0]`, what the list shows before), or a Berechnen that does nothing
    would pass the row. Raises at once, naming the rows, where they do not."""
    for row, (before, now) in enumerate(zip(lines, lines[1:]), 1):
        if now == before:
            raise ValueError(f"{what}: row {row} expects the same lines as the one before it")


# entry, the value it stands for, the number of lines and the last one; in an
# order where each row's lines differ from the row's before
LINE_CASES = [
    ("12", 12, 6, "6. 12"),
    ("1", 1, 1, "1. 1"),
    ("0x0C", 12, 6, "6. 12"),
    ("7", 7, 2, "2. 7"),
    ("xc", 12, 6, "6. 12"),
    ("0", 0, 0, None),
    ("%1100", 12, 6, "6. 12"),
    ("65535", 65535, 16, "16. 65535"),
    ("&14", 12, 6, "6. 12"),
    ("65536", 65536, 0, None),
    (" 12", 12, 6, "6. 12"),
    ("-1", 65535, 16, "16. 65535"),
    ("+12", 12, 6, "6. 12"),
    ("360", 360, 24, "24. 360"),
    ("-65524", -65524, 6, "6. 12"),
    ("840", 840, 32, "32. 840"),
    ("55440", 55440, 120, "120. 55440"),
    ("$FFF0", 65520, 120, "120. 65520"),
]
# The group's program starts with an empty list, and `twice` comes after the
# last row with the lines of 12.
expect_each_differs([[]] + [divisor_lines(value) for _, value, _, _ in LINE_CASES] + [divisor_lines(12)],
                    "LINE_CASES")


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


def twice(run):
    program = run.reuse("lines")
    program.set_entry("12")
    first = program.compute()
    expect_equal(first, divisor_lines(12), "lines after the first click")
    second = program.compute()
    expect_equal(second, divisor_lines(12), "lines after the second click")


def bad_entry(run):
    program = run.start()
    dialog = dialog_after_lines(program, "abc")
    expect_equal(dialog.text(), dialog_text("abc", run.newline), "dialog text")
    expect_equal(dialog.button_names(), ["OK", "Abort"], "dialog buttons")
    expect_equal(dialog.default_button(), "OK", "the default button")
    # The window manager hands the activation over a moment after the dialog is mapped.
    wait_for(program.active_title, lambda title: title == DIALOG_TITLE,
             f"active window titled {DIALOG_TITLE!r}")
    expect_error_icon(dialog, run.scale)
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
        dialog = dialog_after_lines(program, entry)
        expect_equal(dialog.text(), dialog_text(entry, run.newline), "dialog text")
        program.key("Return")  # the default button, OK
        program.wait_dialog_gone()
        program.settle()
        expect_equal(program.lines(), [], "the list after OK")
    return check


# how the dialog is answered, the keys or button, whether the program goes on
ANSWERS = [
    ("OK clicked", ("click", "OK"), True),
    ("Escape", ("key", "Escape"), True),
    ("Return", ("key", "Return"), True),
    ("close box on its title bar", ("close box", None), True),
    ("Abort clicked", ("click", "Abort"), False),
]


def answer_case(how, goes_on):
    def check(run):
        program = run.start()
        dialog = dialog_after_lines(program, "abc")
        if how[0] == "click":
            program.click(dialog.button(how[1]))
        elif how[0] == "close box":
            program.close_dialog_by_frame_box()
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


# how the window is closed, and the scales it is tried at: a click lands
# where the scale puts the button, a key does not depend on it
CLOSINGS = [
    ("Close button clicked", lambda p: p.click(p.close_button), ALL_DPIS),
    ("Alt+C", lambda p: p.key("alt+c"), (96,)),
    ("Alt+C from the entry", lambda p: (p.focus_by_click(p.entry, "the entry"), p.key("alt+c")),
     (96,)),
    ("Space on the focused Close button", lambda p: p.key("space"), (96,)),
    ("Alt+F4 to the window manager", lambda p: p.key("alt+F4"), (96,)),
    ("close box on the frame", lambda p: p.close_by_frame_box(), ALL_DPIS),
]


def closing_case(close):
    def check(run):
        program = run.start()
        program.wait_focus(program.close_button, "the close button")
        close(program)
        expect_equal(program.wait_exit(), 0, "exit code")
    return check


# key, where the focus goes, starting from the close button: along the
# window's controls and back, and round from one end to the other
TAB_STEPS = [
    ("Tab", "the entry"),
    ("Tab", "the list"),
    ("Tab", "Berechnen"),
    ("shift+Tab", "the list"),
    ("shift+Tab", "the entry"),
    ("shift+Tab", "the close button"),
]
TAB_ROUND = [
    ("shift+Tab", "Berechnen"),
    ("Tab", "the close button"),
]


def tab_case(steps):
    def check(run):
        program = run.reuse("tab order")
        places = {"the close button": program.close_button, "the entry": program.entry,
                  "the list": program.list, "Berechnen": program.compute_button}
        program.wait_focus(program.close_button, "the close button")
        for step, (key, place) in enumerate(steps, 1):
            program.key(key)
            try:
                program.wait_focus(places[place], place)
            except Failure as error:
                raise Failure(f"step {step} ({key}): {error}") from None
    return check


def press_by_space(program):
    """From the entry, Tab twice (the list, then Berechnen) and Space."""
    program.key("Tab", "Tab")
    program.wait_focus(program.compute_button, "Berechnen")
    program.key("space")


# how Berechnen is pressed, and the entry then: each row's lines differ from
# the row's before, so a press that does nothing cannot pass
PRESSES = [
    ("a click", "12", lambda program: program.click(program.compute_button)),
    ("Space with the focus on it", "360", press_by_space),
    ("a click again", "7", lambda program: program.click(program.compute_button)),
]


def press_case(entry, press):
    def check(run):
        program = run.reuse("presses")
        before = program.lines()
        expect(before != divisor_lines(int(entry)), f"the list shows the lines of {entry} already")
        program.set_entry(entry)
        press(program)
        wait_for(program.lines, lambda lines: lines == divisor_lines(int(entry)),
                 f"the lines of {entry}")
    return check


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


# how the entry is filled, its text, the lines expected (None: the error dialog), dpis
LONG_ENTRIES = [
    ("typed", "0" * 253 + "12", divisor_lines(12), (96,)),
    ("typed", "0" * 254 + "12", None, (96,)),
    ("typed", " " * 254 + "12", None, (96,)),
    ("pasted", digits(ENTRY_CAPACITY), None, ALL_DPIS),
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
        expect_equal(dialog.text(), dialog_text(kept, run.newline), "dialog text")
        expect_equal(dialog.button_names(), ["OK", "Abort"], "dialog buttons")
        expect_equal(dialog.default_button(), "OK", "the default button")
        # The dialog and both its buttons lie on the screen, as the program places them ...
        screen = (0, 0, *run.screen_size())
        # ... once it has them in place: the dialog can be listed as shown a
        # moment before its final size and place are (seen once on a loaded
        # machine: a box of 100 x 30 with the buttons outside it), so it is
        # read until it holds, bounded like every wait.
        def placed(seen):
            box, buttons = seen
            return inside(box, screen) and all(inside(p, box) and inside(p, screen) for _, p in buttons)

        wait_for(lambda: (dialog.box(), dialog.button_boxes()), placed,
                 f"dialog (box, buttons' boxes) with both buttons inside it, all within the screen {screen}")
        # ... and as the screen has it, frame and all.
        frame = program.dialog_frame()
        expect(inside(frame, screen), f"the dialog's frame {frame} is not within the screen {screen}")
        if how == "pasted":
            kind = "words" if " " in kept else "digits"
            program.screenshot(f"long-entry-{len(kept)}-{kind}-dialog", with_dialog=True)
        program.click(dialog.button("OK"))
        program.wait_dialog_gone()
        expect_equal(program.lines(), [], "the list after OK")
    return check


# What the screen shows, read from its pixels: a pixel is dark (text) or
# light (a face, a list's or an entry's ground) by its luminance, 0 to 255.
DARK, LIGHT = 110, 200
# The error icon's width and height at 96 dpi: a red disc with a white mark.
ICON_DESIGN_SIZE = 32


def luminance(pixel):
    r, g, b = pixel[:3]
    return (299 * r + 587 * g + 114 * b) // 1000


def region(image, box, scale):
    """The pixels of a box given in design pixels (left, top, width, height at
    96 dpi), scaled, as rows of (r, g, b)."""
    left, top, width, height = (round(v * scale) for v in box)
    crop = image.crop((left, top, left + width, top + height)).convert("RGB")
    data = list(crop.getdata())
    return [data[row * crop.width:(row + 1) * crop.width] for row in range(crop.height)]


def text_bands(rows):
    """How many runs of rows hold a dark pixel: lines of text, one above the other."""
    bands, inside_band = 0, False
    for row in rows:
        dark = any(luminance(p) < DARK for p in row)
        bands += dark and not inside_band
        inside_band = dark
    return bands


# Where the window shows text on a light ground, in design pixels: the start
# of each label's caption, the entry's digits, the list's left part (its
# scroll bars left out) with its first lines; and how many lines of text
# each shows at least.
PAINTED_TEXT = [
    ("the heading", (LABEL_ORIGINS["Ermittlung aller Teiler einer Zahl"], (120, 24)), 1),
    ("the label Zahl eingeben:", (LABEL_ORIGINS["Zahl eingeben:"], (90, 22)), 1),
    ("the label Teiler ausgeben:", (LABEL_ORIGINS["Teiler ausgeben:"], (90, 22)), 1),
    ("the entry's digits", ((CONTROL_BOUNDS["entry"][0] + 4, CONTROL_BOUNDS["entry"][1] + 4), (50, 30)), 1),
    ("the list's lines", ((CONTROL_BOUNDS["list"][0] + 3, CONTROL_BOUNDS["list"][1] + 3), (45, 120)), 5),
]


def unpainted(shot, scale):
    """What the window's screenshot (an image of its inside) lacks of a
    painted window: [] when it shows many colours and, where the window has
    text, dark text on a light ground, the list in lines of it."""
    faults = []
    colours = len(shot.convert("RGB").getcolors(shot.width * shot.height))
    if colours < 16:
        faults.append(f"{colours} colours in all")
    for what, ((left, top), (width, height)), lines in PAINTED_TEXT:
        rows = region(shot, (left, top, width, height), scale)
        pixels = [p for row in rows for p in row]
        dark = sum(luminance(p) < DARK for p in pixels) / max(1, len(pixels))
        light = sum(luminance(p) > LIGHT for p in pixels) / max(1, len(pixels))
        bands = text_bands(rows)
        if not (0.02 <= dark <= 0.45 and light >= 0.5 and bands >= lines):
            faults.append(f"{what}: {dark:.0%} dark, {light:.0%} light, {bands} lines of text "
                          f"(wanted 2 to 45 % dark on at least 50 % light, {lines} lines or more)")
    return faults


def icon_faults(image, scale):
    """What the error icon as the screen shows it (an image of its box) lacks:
    [] for a red disc of the icon's size at this scale with a white mark
    across its middle, as the error icon is (the warning icon is yellow, the
    information icon blue)."""
    width = image.width
    pixels = list(image.convert("RGB").getdata())
    red = [i for i, (r, g, b) in enumerate(pixels) if r >= 150 and r - max(g, b) >= 80]
    least = round(0.2 * (ICON_DESIGN_SIZE * scale) ** 2)
    if len(red) < least:
        return [f"{len(red)} red pixels in the icon's box of {image.size}, fewer than the {least} of a red "
                f"disc {ICON_DESIGN_SIZE * scale:g} pixels wide"]
    xs, ys = [i % width for i in red], [i // width for i in red]
    left, top, right, bottom = min(xs), min(ys), max(xs) + 1, max(ys) + 1
    faults = []
    size = ICON_DESIGN_SIZE * scale
    if not all(0.7 * size <= extent <= 1.15 * size for extent in (right - left, bottom - top)):
        faults.append(f"the red disc is {right - left} x {bottom - top}, not about {size:g} pixels wide and high")
    disc = image.convert("RGB").crop((left, top, right, bottom))
    share = len(red) / ((right - left) * (bottom - top))
    if share < 0.35:
        faults.append(f"red covers {share:.0%} of the disc's box")
    # The mark: white pixels in the disc's middle ninth.
    third_w, third_h = (right - left) // 3, (bottom - top) // 3
    middle = list(disc.crop((third_w, third_h, 2 * third_w, 2 * third_h)).getdata())
    white = sum(min(p) >= 235 for p in middle) / max(1, len(middle))
    if white < 0.1:
        faults.append(f"white covers {white:.0%} of the disc's middle: no mark on it")
    return faults


def expect_error_icon(dialog, scale):
    """The dialog's icon, from the screen, is the error icon at this scale.
    Read until it holds: the dialog may still be painting."""
    wait_for(lambda: icon_faults(dialog.icon_image(), scale), lambda found: not found,
             "red error icon with its white mark as the dialog's icon")


def screenshots(run):
    program = run.start()
    # The widest number the entry is for, and a list longer than it shows.
    program.set_entry("65535")
    expect_equal(program.compute(), divisor_lines(65535), "lines for 65535")
    s = run.scale
    x, y, w, h = program.client_box()
    expect_near((w, h), (round(CLIENT_SIZE[0] * s), round(CLIENT_SIZE[1] * s)), rounding_slack(s),
                "client size in pixels")
    # The window's and the controls' places as the program has them, and
    # every label's caption and the entry's text whole within them.
    program.check_layout((x, y, w, h))
    shot = run.screenshot_path("teiler")

    def shot_faults():
        program.save_window_shot(shot)
        with Image.open(shot) as saved:
            return unpainted(saved, s)
    # What the screen shows is the painted window: its text where the model
    # has it, not a blank or one-coloured box.
    wait_for(shot_faults, lambda faults: not faults, "window painted: text in its labels, entry and list")
    program.set_entry("abc")
    dialog = program.compute_to_dialog()
    expect_error_icon(dialog, s)
    program.screenshot("teiler-dialog", with_dialog=True)


def list_to_its_end(run):
    program = run.start()
    # The longest list there is, with lines wider than the list.
    program.set_entry("55440")
    expect_equal(program.compute(), divisor_lines(55440), "lines for 55440")
    # Down with the mouse wheel over the list, then sideways with its
    # horizontal scroll bar, each as far as it goes; the platform's driver
    # checks what it can read of the last line's place.
    program.scroll_list_to_end()
    program.screenshot("list-end")


def register_cases(platform, after_bad_entries=None, more_long_entries=()):
    """Registers the shared cases in their order, those the platform does not
    have (PLATFORM_DIFFERENCES) with the reason. `after_bad_entries` registers
    a platform's own cases at that place; `more_long_entries` are rows added
    to LONG_ENTRIES."""
    skips = not_applicable(platform)
    unused = set(skips)

    def shared(name, key=None, **options):
        """case(), with the reason where the platform does not have the case's key."""
        unused.discard(key)
        return case(name, skip=skips.get(key), **options)

    # What the scale changes runs at every scale: the layout and the captions,
    # the list's reach, the dialog's size and place, clicks on scaled places.
    # What it does not change runs at 96 dpi only.
    shared("start-up: title, texts, entry 0, empty list, focus on Close")(start_up)
    for entry, value, count, last in LINE_CASES:
        shared(f"entry {entry!r} lists {count} lines", group="lines")(line_case(entry, value, count, last))
    shared("same entry twice: the lines appear once", group="lines")(twice)
    shared("bad entry abc: exact dialog, OK keeps going, list empty, later entry works")(bad_entry)
    for entry in BAD_ENTRIES:
        shared(f"bad entry {entry!r}: dialog, list empty", group="bad entries")(bad_entry_case(entry))
    if after_bad_entries is not None:
        after_bad_entries()
    for name, how, goes_on in ANSWERS:
        result = "goes on" if goes_on else "ends with exit code 0"
        shared(f"error dialog, {name}: program {result}", key=name)(answer_case(how, goes_on))
    for name, close, dpis in CLOSINGS:
        shared(f"closing by {name}: exit code 0", key=name, dpis=dpis)(closing_case(close))
    shared("tab order: Close, entry, list, Berechnen and back", group="tab order")(tab_case(TAB_STEPS))
    shared("tab order round: shift+Tab from Close to Berechnen, Tab from Berechnen to Close",
           key="Tab round", group="tab order")(tab_case(TAB_ROUND))
    for how, entry, press in PRESSES:
        shared(f"Berechnen pressed by {how} lists the lines of {entry}", group="presses")(
            press_case(entry, press))
    for entry in ENTER_CASES:
        shared(f"Return in the entry with {entry!r} does nothing", group="enter")(enter_case(entry))
    for how, text, expected, dpis in list(LONG_ENTRIES) + list(more_long_entries):
        outcome = "its lines" if expected is not None else "exact dialog within the screen"
        shared(f"{how} entry of {len(text)} characters ({shown(text, 24)}): {outcome}", dpis=dpis,
               group="long entries")(long_entry_case(how, text, expected))
    shared("window size, layout, whole captions, the window painted and the red error icon, screenshots "
           "with a filled list", dpis=ALL_DPIS)(screenshots)
    shared("the list of 55440 scrolled to its end and to the right: its last line whole, screenshot",
           dpis=ALL_DPIS)(list_to_its_end)
    if unused:
        raise ValueError(f"PLATFORM_DIFFERENCES names cases that {platform} does not register: "
                         f"{sorted(unused)}")
