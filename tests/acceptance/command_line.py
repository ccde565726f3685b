#!/usr/bin/python3
"""The command line of the built program, as a user meets it.

One table of cases (the arguments; the exit status; the text and where it
shows; whether the window opens), run against the real program:

  linux    the program itself, on the desktop's display, with no display at
           all (DISPLAY and WAYLAND_DISPLAY unset), and with DISPLAY naming a
           display that does not exist. A start that cannot open a window
           must end with exit status 1 and one line on standard error: no
           abort, no core file (core files are allowed for the run, in a
           folder of its own). Besides the table: Qt's options reach Qt
           (-style, -display, -platform).
  windows  teiler.exe under Wine, started three ways: by a script that reads
           its output (its standard handles are pipes); from a console (no
           handles of its own, it writes into the console of the program
           that started it, here in a pseudo-terminal); and as from Explorer
           or a shortcut (no console anywhere: a message box, read by
           wine_driver.exe and closed with a click on OK). wine_launch.exe
           starts it the second and third way.

Each case prints one line, PASS or FAIL with the reason; the last line reads
"N passed, M failed" and the exit code is 1 when anything failed. Every wait
is bounded (WAIT_S). Run it inside a desktop, for example:

    tools/desktop-session.sh -- /usr/bin/python3 tests/acceptance/command_line.py \\
        linux --program build/linux/src/app/teiler --version 1.0.0

    tools/desktop-session.sh -- /usr/bin/python3 tests/acceptance/command_line.py \\
        windows --program build/windows/src/app/teiler.exe --version 1.0.0 \\
        --driver build/windows/tests/acceptance/win32/wine_driver.exe \\
        --launcher build/windows/tests/acceptance/win32/wine_launch.exe \\
        --wine-run tools/wine-run.sh --prefix build/windows/wineprefix-acceptance

Needs Debian's /usr/bin/python3 with python3-xlib and python3-pil (the windows
and screenshots on the X server: xdesktop.py), and util-linux's script; for
windows also wine and wine64.
"""

import argparse
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageChops

from scenarios import (WAIT_S, WINDOW_TITLE, Failure, close_by_frame_box, expect, expect_equal,
                       wait_for)
import xdesktop  # windows, screenshots and input on the X server

PREFIX_SETUP_S = 180.0  # creating a Wine prefix takes 10 to 20 s; a slow machine more
STAYS_UP_S = 2.0  # a start that fails ends within a fraction of this
BUTTON = (38, 156, 142, 37)  # "Berechnen" in the window's client area at 96 dpi


# ---------------------------------------------------------------------------
# What the program should answer.

def help_text(platform):
    spellings = "-h, --help, /?" if platform == "windows" else "-h, --help   "
    text = ("Usage: teiler [OPTION]...\n"
            "Lists every divisor of a whole number in the window \"Teiler einer Zahl\".\n"
            "\n"
            "Options:\n"
            f"  {spellings}  show this help and exit\n"
            f"      --version{'   ' if platform == 'windows' else '  '}show the version and exit\n")
    if platform == "linux":
        text += ("\n"
                 "Qt's standard options are passed on to Qt, for example -style Fusion,\n"
                 "-platform offscreen or -display :1.\n")
    return text


def refused(problem):
    return f"teiler: {problem}\nTry 'teiler --help' for more information.\n"


class Ends:
    """The program ends by itself with `status` and `text` on `stream` ("out" or "err")."""

    def __init__(self, status, stream, text):
        self.status = status
        self.stream = stream
        self.text = text


START = "the window opens"


def table(platform, version):
    """[(arguments, Ends or START)]: the cases both platforms share, and each one's own."""
    help_ = help_text(platform)
    cases = [
        ([], START),
        (["--help"], Ends(0, "out", help_)),
        (["-h"], Ends(0, "out", help_)),
        (["--version"], Ends(0, "out", f"teiler {version}\n")),
        (["--hlep"], Ends(2, "err", refused("unknown option '--hlep'"))),
        (["stray"], Ends(2, "err", refused("unexpected argument 'stray'"))),
        (["--help", "extra"], Ends(2, "err", refused("unexpected argument 'extra'"))),
    ]
    if platform == "windows":
        cases += [
            (["/?"], Ends(0, "out", help_)),
            (["-style", "Fusion"], Ends(2, "err", refused("unknown option '-style'"))),
        ]
    else:
        cases += [
            (["/?"], Ends(2, "err", refused("unexpected argument '/?'"))),
            (["-style", "Fusion"], START),
            (["-style"], Ends(2, "err", refused("option '-style' needs a value"))),
            (["\x1b]0;x\x07"], Ends(2, "err", refused("unexpected argument '\\x1b]0;x\\x07'"))),
        ]
    return cases


def case_name(arguments):
    """The arguments as a shell would take them; control characters as Python escapes."""
    if not arguments:
        return "(no arguments)"
    return " ".join(shlex.quote(a) if a.isprintable() else repr(a) for a in arguments)


# ---------------------------------------------------------------------------
# Running cases.

class Cases:
    def __init__(self, only):
        self.only = only
        self.passed = 0
        self.failed = 0

    def run(self, name, check, *args):
        if self.only not in name:
            return
        started = time.monotonic()
        try:
            check(*args)
        except Failure as error:
            problem = str(error)
        except Exception as error:  # a fault of the test or its tools: still a failure
            problem = f"{type(error).__name__}: {error}"
        else:
            problem = None
        took = time.monotonic() - started
        if problem is None:
            self.passed += 1
            print(f"PASS  {name} ({took:.1f} s)", flush=True)
        else:
            self.failed += 1
            print(f"FAIL  {name} ({took:.1f} s): {problem}", flush=True)


def ended(process, what):
    """Waits for the program to end by itself: a window would keep it running."""
    try:
        return process.communicate(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        try:
            process.communicate(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            pass  # what it started may hold its output open; the caller stops that
        raise Failure(f"{what} did not end by itself within {WAIT_S:g} s (a window or a "
                      "message box keeps it running)") from None


def expect_status(status, expected):
    if status < 0:
        raise Failure(f"the program died of signal {-status}, not exit status {expected}")
    expect_equal(status, expected, "exit status")


def expect_streams(out, err, expected, newline="\n"):
    """The text on its stream, nothing on the other."""
    want = expected.text.replace("\n", newline)
    got = {"out": out, "err": err}
    other = "err" if expected.stream == "out" else "out"
    expect_equal(got[expected.stream], want, f"standard {'output' if expected.stream == 'out' else 'error'}")
    expect_equal(got[other], "", f"standard {'output' if other == 'out' else 'error'}")


def visible_windows(title, pid=None):
    """The viewable X windows of this title (of the process `pid`, if given)."""
    return xdesktop.visible_windows(f"^{re.escape(title)}$", pid)


class Window:
    def __init__(self, window_id):
        self.window_id = window_id


def painted_shot(window_id, path):
    """A screenshot of the window once it is painted and stays the same: the
    last one taken is saved, also when the wait fails, to show what was seen."""
    last = None

    def shot():
        nonlocal last
        image = xdesktop.grab_window(window_id)
        same = last is not None and image.tobytes() == last.tobytes()
        last = image
        return xdesktop.colour_count(image) > 16 and same
    try:
        wait_for(shot, bool, f"a painted, steady window 0x{window_id:x}")
    finally:
        if last is not None:
            xdesktop.save_png(last, path)


def close_window(window_id, process, what):
    """Clicks the window's close box; the program then ends with status 0."""
    close_by_frame_box(Window(window_id))
    try:
        status = process.wait(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} did not end within {WAIT_S:g} s of the close box") from None
    expect_status(status, 0)


# ---------------------------------------------------------------------------
# Linux

def free_display():
    """A display number no X server serves (no socket, no lock file)."""
    for n in range(990, 1090):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise Failure("no free display number from :990 to :1089")


def allow_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


class Linux:
    def __init__(self, args):
        self.program = str(Path(args.program).resolve())
        self.version = args.version
        self.screenshots = Path(args.screenshots)
        self.display = os.environ["DISPLAY"]
        self.missing = free_display()
        self.work = Path(tempfile.mkdtemp(prefix="teiler-command-line-"))
        core_pattern = Path("/proc/sys/kernel/core_pattern").read_text().strip()
        # Only a plain file name puts a core file beside the program, where it is looked for.
        self.cores_seen_here = not core_pattern.startswith("|") and "/" not in core_pattern

    def environment(self, display):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM")}
        if display == "desktop":
            env["DISPLAY"] = self.display
        elif display == "missing":
            env["DISPLAY"] = self.missing
        return env

    def start(self, arguments, display):
        folder = Path(tempfile.mkdtemp(dir=self.work))
        process = subprocess.Popen([self.program, *arguments], env=self.environment(display),
                                   cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, errors="replace",
                                   preexec_fn=allow_core_dumps)
        return process, folder

    def expect_no_core(self, folder, status=0):
        cores = [p.name for p in folder.iterdir() if p.name.startswith("core")]
        signal = f"the program died of signal {-status} and " if status < 0 else ""
        expect(not cores, f"{signal}left core files: {cores}")

    def run_to_end(self, arguments, display, expected):
        process, folder = self.start(arguments, display)
        out, err = ended(process, "the program")
        self.expect_no_core(folder, process.returncode)
        expect_status(process.returncode, expected.status)
        expect_streams(out, err, expected)

    def cannot_open(self, display):
        reason = {"none": "no display (DISPLAY and WAYLAND_DISPLAY are not set)",
                  "missing": f"the X display '{self.missing}' (DISPLAY) does not answer"}[display]
        return Ends(1, "err", f"teiler: cannot open a window: {reason}\n")

    def window_opens(self, arguments, display="desktop", shot=None):
        """Starts the program, waits for its window, takes a screenshot, closes it."""
        process, folder = self.start(arguments, display)
        try:
            windows = wait_for(lambda: self.program_windows(process), lambda ids: len(ids) == 1,
                               f"one window {WINDOW_TITLE!r}")
            if shot is not None:
                self.screenshots.mkdir(parents=True, exist_ok=True)
                painted_shot(windows[0], shot)
            close_window(windows[0], process, "the program")
            out, err = process.communicate(timeout=WAIT_S)
            expect_equal(out, "", "standard output")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.expect_no_core(folder)

    def program_windows(self, process):
        code = process.poll()
        if code is not None:
            raise Failure(f"the program ended at start (exit status {code}): "
                          f"{process.stderr.read().strip()!r}")
        return visible_windows(WINDOW_TITLE, process.pid)

    def check_case(self, arguments, expected, display):
        if expected is START and display == "desktop":
            safe = re.sub(r"[^A-Za-z0-9]+", "-", case_name(arguments)).strip("-")
            self.window_opens(arguments, shot=self.screenshots / f"command-line-{safe}.png")
        elif expected is START:
            self.run_to_end(arguments, display, self.cannot_open(display))
        else:
            self.run_to_end(arguments, display, expected)

    # -- Qt's options take effect
    def styles_differ(self):
        """-style Fusion and -style Windows: the button looks different, so the option reached Qt."""
        crops = []
        x, y, w, h = BUTTON
        for style in ("Fusion", "Windows"):
            shot = self.screenshots / f"command-line-style-{style}.png"
            self.window_opens(["-style", style], shot=shot)
            with Image.open(shot) as image:
                crops.append(image.convert("RGB").crop((x, y, x + w, y + h)))
        # The pixels whose colour differs at all, as ImageMagick's compare
        # -metric AE counts them.
        differing = sum(1 for pixel in ImageChops.difference(*crops).getdata() if pixel != (0, 0, 0))
        expect(differing > w * h // 20,
               f"the button looks the same in Fusion and Windows ({differing} pixels differ)")

    def display_option(self):
        """-display names the display when DISPLAY is not set."""
        self.window_opens(["-display", self.display], display="none")

    def platform_option(self):
        """-platform offscreen starts without any display, and stays up until ended."""
        process, folder = self.start(["-platform", "offscreen"], "none")
        try:
            process.wait(timeout=STAYS_UP_S)
            _, err = process.communicate()
            raise Failure(f"the program ended with status {process.returncode}: {err.strip()!r}")
        except subprocess.TimeoutExpired:
            pass
        finally:
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=WAIT_S)
        self.expect_no_core(folder)

    def run(self, cases):
        print(f"Command line of {self.program} (display {self.display}; missing display "
              f"{self.missing}; core files {'looked for' if self.cores_seen_here else 'go elsewhere'})",
              flush=True)
        xdesktop.move_pointer(0, 0)  # no pointer over the window for its screenshots
        for arguments, expected in table("linux", self.version):
            for display in ("desktop", "none", "missing"):
                cases.run(f"{case_name(arguments)}, display {display}", self.check_case, arguments,
                          expected, display)
        cases.run("-style Fusion and -style Windows look different", self.styles_differ)
        cases.run("-display with DISPLAY unset opens the window there", self.display_option)
        cases.run("-platform offscreen starts without a display", self.platform_option)

    def end(self):
        shutil.rmtree(self.work, ignore_errors=True)


# ---------------------------------------------------------------------------
# Windows, under Wine

ANSI_ESCAPE = re.compile(r"\x1b(\[[0-?]*[ -/]*[@-~]|\][^\x07]*\x07)")
MESSAGE_BOX_CLASS = "#32770"


class Windows:
    def __init__(self, args):
        from wine_acceptance import Driver  # Wine's reader of windows, shared with its acceptance test
        self.program = str(Path(args.program).resolve())
        self.version = args.version
        self.launcher = str(Path(args.launcher).resolve())
        self.wine_run = str(Path(args.wine_run).resolve())
        self.prefix = str(Path(args.prefix).resolve())
        self.driver = str(Path(args.driver).resolve())
        self.screenshots = Path(args.screenshots)
        self.driver_ = Driver(self)
        self.work = Path(tempfile.mkdtemp(prefix="teiler-command-line-"))

    def wine(self, *command):
        return [self.wine_run, "--prefix", self.prefix, *command]

    def start(self, how, arguments):
        """Starts teiler.exe: "pipes" straight from here, "console" or "explorer" through wine_launch."""
        if how == "pipes":
            command = self.wine(self.program, *arguments)
        else:
            command = self.wine(self.launcher, how, self.program, *arguments)
        if how == "console":
            # A pseudo-terminal gives the launcher a console; its transcript is what the console shows.
            command = ["script", "--quiet", "--return", "--command", shlex.join(command), "/dev/null"]
        # Bytes: the line ends are part of what is checked.
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.work)

    def check_case(self, arguments, expected, how):
        process = self.start(how, arguments)
        finished = False
        try:
            if expected is START:
                window = wait_for(lambda: self.windows_while_running(process, WINDOW_TITLE),
                                  lambda ids: len(ids) == 1, f"one window {WINDOW_TITLE!r}")[0]
                close_window(window, process, "teiler.exe")
            elif how == "explorer":
                self.message_box(process, arguments, expected)
            else:
                out, err = (data.decode(errors="replace") for data in ended(process, "teiler.exe"))
                expect_status(process.returncode, expected.status)
                if how == "pipes":
                    expect_streams(out, err, expected, "\r\n")
                else:
                    shown_text = ANSI_ESCAPE.sub("", out).replace("\r", "")
                    expect_equal(shown_text, expected.text, "the console's text")
            finished = True
        finally:
            if not finished:
                # Whatever the case left running in the prefix goes with its server.
                process.kill()
                process.wait()
                self.restart_server()

    def restart_server(self):
        self.driver_.stop()
        subprocess.run(self.wine("--stop"), timeout=PREFIX_SETUP_S, stdin=subprocess.DEVNULL)
        subprocess.run(self.wine("--start"), check=True, timeout=PREFIX_SETUP_S,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def windows_while_running(self, process, title):
        code = process.poll()
        if code is not None:
            raise Failure(f"teiler.exe ended at start (exit status {code})")
        return visible_windows(title)

    def message_box(self, process, arguments, expected):
        def boxes():
            code = process.poll()
            if code is not None:
                raise Failure(f"teiler.exe ended (exit status {code}) without a message box")
            return [w for w in self.driver_.find_windows("teiler") if w[1] == MESSAGE_BOX_CLASS]
        handle = wait_for(boxes, lambda found: len(found) == 1, "one message box titled 'teiler'")[0][0]
        parts = self.driver_.read_window(handle)[1:]
        texts = [w.text for w in parts if w.is_class("Static") and w.text]
        buttons = [w for w in parts if w.is_class("Button")]
        expect_equal(texts, [expected.text.rstrip("\n").replace("\n", "\r\n")], "the message box's text")
        expect_equal([b.text for b in buttons], ["OK"], "the message box's buttons")
        # Clicked once it is on the screen and painted.
        window = wait_for(lambda: visible_windows("teiler"), lambda ids: len(ids) == 1,
                          "the message box on the X server")[0]
        self.screenshots.mkdir(parents=True, exist_ok=True)
        name = re.sub(r"[^A-Za-z0-9]+", "-", case_name(arguments)).strip("-") or "slash-question-mark"
        painted_shot(window, self.screenshots / f"command-line-message-box-{name}.png")
        xdesktop.click_at(*buttons[0].centre())
        ended(process, "teiler.exe after OK")
        expect_status(process.returncode, expected.status)

    def run(self, cases):
        print(f"Command line of {self.program} under Wine in {self.prefix}", flush=True)
        subprocess.run(self.wine("--start"), check=True, timeout=PREFIX_SETUP_S,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        for how in ("pipes", "console", "explorer"):
            for arguments, expected in table("windows", self.version):
                cases.run(f"{case_name(arguments)}, started with {how}", self.check_case,
                          arguments, expected, how)

    def end(self):
        self.driver_.stop()
        subprocess.run(self.wine("--stop"), timeout=WAIT_S * 3, stdin=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("platform", choices=("linux", "windows"))
    parser.add_argument("--program", required=True, help="the built program")
    parser.add_argument("--version", required=True, help="the version the build gave the program")
    parser.add_argument("--screenshots", required=True, help="folder for the screenshots")
    parser.add_argument("--driver", help="windows: the built wine_driver.exe")
    parser.add_argument("--launcher", help="windows: the built wine_launch.exe")
    parser.add_argument("--wine-run", help="windows: tools/wine-run.sh")
    parser.add_argument("--prefix", help="windows: the Wine prefix (made on first use)")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run this inside tools/desktop-session.sh", file=sys.stderr)
        return 2
    if args.platform == "windows" and not all((args.driver, args.launcher, args.wine_run, args.prefix)):
        parser.error("windows needs --driver, --launcher, --wine-run and --prefix")

    platform = Linux(args) if args.platform == "linux" else Windows(args)
    cases = Cases(args.only)
    try:
        platform.run(cases)
    finally:
        platform.end()
    print(f"Screenshots in {args.screenshots}")
    print(f"{cases.passed} passed, {cases.failed} failed", flush=True)
    return 1 if cases.failed or not cases.passed else 0


if __name__ == "__main__":
    sys.exit(main())
