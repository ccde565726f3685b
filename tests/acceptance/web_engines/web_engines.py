#!/usr/bin/python3
"""The page in the browser engines besides Chromium: Firefox and WebKit.

One browser of the engine is started for the whole run and works the page
that the build put into build/web/page, served by a static server of this
script's own on 127.0.0.1 (a free port, stopped at the end):

  firefox  Debian's Firefox ESR, headless, over WebDriver BiDi
           (firefox_bridge.js, in node; its one package, the WebSocket
           client ws, comes from package-lock.json with install.sh). No
           display needed.
  webkit   Debian's WebKitWebDriver driving its MiniBrowser on the X display
           in $DISPLAY (run it inside tools/desktop-session.sh).

The cases work the page with real input: clicks at the controls' places and
typed keys, which both engines deliver to the page as trusted events. They
run one after the other on the page as the case before left it (the page is
loaded afresh for the first, where a case needs it and after a failure).
What the page shows is read from its DOM, the roles and names from the
engine's accessibility tree; Firefox's errors in the page's log fail a case.
Each case prints a PASS or FAIL line, and the run ends with "N passed, N
failed"; the exit code is 1 if any case failed. Screenshots of the window and
of the error dialog go to --screenshots as ENGINE-teiler.png and
ENGINE-dialog.png.

Usage: web_engines.py --engine firefox|webkit --page build/web/page
                      [--screenshots build/web/screenshots] [--only TEXT]
"""

import argparse
import glob
import json
import os
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import scenarios  # noqa: E402
from scenarios import (DIALOG_TITLE, WAIT_S, WINDOW_TITLE, Failure, dialog_text,  # noqa: E402
                       divisor_lines, expect, expect_equal, report, run_cases, shown, wait_for)
from web_host import Host  # noqa: E402

# The browser's view: room for the window (358 x 346 and its border) and the
# page's margins, and for the error dialog over it.
VIEW_SIZE = (800, 600)
# Firefox takes some seconds to start with a fresh profile; on a machine busy
# with other tests (ctest -j) several times that.
START_S = 90.0

FIREFOX = "/usr/bin/firefox-esr"
WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver"

# The page's controls (web_page.js names them as the layout does).
CLOSE = "#BitBtn1"
ENTRY = "#e_zahl"
LIST = "#lb_teiler"
BERECHNEN = "#b_berechnen"
OK = "dialog.error-dialog button.ok"
ABORT = "dialog.error-dialog button.abort"
RESTART = "#restart"

# What the page shows, read in one go: the program's state, the window's
# controls, where the focus is and the error dialog if one is there.
READ_PAGE = r"""(() => {
  const root = document.documentElement;
  const form = document.getElementById("f_teiler");
  const entry = document.getElementById("e_zahl");
  const list = document.getElementById("lb_teiler");
  const restart = document.getElementById("restart");
  const dialogs = Array.from(document.querySelectorAll("dialog.error-dialog"));
  const active = document.activeElement;
  let focus = "nothing";
  if (active && active !== document.body) {
    const dialog = active.closest("dialog");
    focus = active.id ? "#" + active.id
                      : (dialog ? "dialog " : "") + active.tagName.toLowerCase() + " " +
                        JSON.stringify(active.textContent.trim());
  }
  const read = (element) => element ? element.textContent : null;
  return {
    state: root.dataset.state || null,
    exitStatus: root.dataset.exitStatus === undefined ? null : root.dataset.exitStatus,
    title: document.title,
    window: Boolean(form && !form.hidden && form.getClientRects().length),
    entry: entry ? entry.value : null,
    lines: list ? Array.from(list.querySelectorAll("[role=option]"), read) : null,
    focus: focus,
    restart: Boolean(restart && !restart.hidden && restart.getClientRects().length),
    loading: read(document.getElementById("loading")),
    dialogs: dialogs.map((dialog) => {
      const icon = dialog.querySelector("svg");
      return {
        open: dialog.open,
        modal: dialog.matches(":modal"),
        role: dialog.getAttribute("role"),
        title: read(dialog.querySelector("h2.title")),
        text: read(dialog.querySelector("p.text")),
        buttons: Array.from(dialog.querySelectorAll("button"), (b) => b.textContent),
        icon: icon ? [icon.getAttribute("role"), icon.getAttribute("aria-label")] : null,
      };
    }),
  };
})()"""

# Where an element is in the view, in CSS pixels (scrolled into view first).
BOX_OF = r"""((selector) => {
  const element = document.querySelector(selector);
  if (!element) return null;
  element.scrollIntoView({block: "nearest", inline: "nearest"});
  const box = element.getBoundingClientRect();
  return [box.left, box.top, box.width, box.height, window.devicePixelRatio];
})(%s)"""

# Resolves once the page has been drawn with what it holds now: WebKit's
# screenshot otherwise shows the page as it was drawn last, before the latest
# changes.
DRAWN = "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))"


# ---------------------------------------------------------------------------
# The engines. Each has: version, open(url), evaluate(expression),
# click_at(x, y), key(chord), type(text), screenshot(path), page_errors(),
# named(selector, role, name) (whether the engine's accessibility tree gives
# the element that role and name), quit(). A chord is written "alt+shift+c",
# "shift+Tab", "Escape", "space". What the browser refuses (a script run while
# the page is being replaced, for one) raises EngineError, which a wait
# (wait_for) tries again; a browser that has gone or hangs raises Failure.

class EngineError(Exception):
    """The browser refused a command."""


# The keys of chords as WebDriver names them (its key values), for both engines.
KEYS = {"ctrl": "\ue009", "alt": "\ue00a", "shift": "\ue008", "space": " ", "Tab": "\ue004",
        "Return": "\ue006", "Escape": "\ue00c", "BackSpace": "\ue003"}


def chord_keys(chord):
    return [KEYS.get(key, key) for key in chord.split("+")]


class Firefox:
    """Firefox ESR through firefox_bridge.js (WebDriver BiDi)."""

    name = "firefox"
    # Firefox on Linux: Alt+Shift and the key.
    access_key = "alt+shift+{}"

    def __init__(self):
        bridge = os.path.join(HERE, "firefox_bridge.js")
        if not os.path.isdir(os.path.join(HERE, "node_modules", "ws")):
            raise Failure(f"the node packages are not installed: run {os.path.join(HERE, 'install.sh')}")
        self.process = subprocess.Popen(
            ["node", bridge, FIREFOX, str(VIEW_SIZE[0]), str(VIEW_SIZE[1])], cwd=HERE,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            start_new_session=True)  # Firefox goes with it: see quit()
        self.buffer = b""
        self.version = self.answer("start", START_S)

    def answer(self, what, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        stream = self.process.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"Firefox did not answer {what} within {timeout:g} s")
            ready, _, _ = select.select([stream], [], [], left)
            if ready:
                chunk = os.read(stream, 1 << 16)
                if not chunk:
                    raise Failure(f"firefox_bridge.js ended (exit code {self.process.wait()}) at {what}")
                self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        reply = json.loads(line)
        if "error" in reply:
            raise EngineError(f"Firefox, {what}: {reply['error']}")
        return reply["ok"]

    def command(self, op, **arguments):
        self.process.stdin.write((json.dumps(dict(arguments, op=op)) + "\n").encode())
        self.process.stdin.flush()
        return self.answer(op)

    def open(self, url):
        self.command("open", url=url)

    def evaluate(self, expression):
        return self.command("evaluate", expression=expression)

    def click_at(self, x, y):
        self.command("click", x=x, y=y)

    def key(self, chord):
        self.command("key", keys=chord_keys(chord))

    def type(self, text):
        self.command("type", text=text)

    def screenshot(self, path):
        self.command("screenshot", path=path)

    def page_errors(self):
        return self.command("errors")

    def named(self, selector, role, name):
        return self.command("named", selector=selector, role=role, name=name)

    def quit(self):
        """Ends the bridge's input, on which it closes Firefox; if that hangs,
        kills the bridge's process group, Firefox and its processes included."""
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=WAIT_S)
                return
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


class WebKit:
    """WebKitGTK's MiniBrowser through WebKitWebDriver (classic WebDriver)."""

    name = "webkit"
    # WebKitGTK: Alt and the key (Ctrl+Alt is WebKit's on the Mac only).
    access_key = "alt+{}"

    def __init__(self):
        from selenium import webdriver
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        self.ActionChains, self.ActionBuilder = ActionChains, ActionBuilder
        if not os.environ.get("DISPLAY"):
            raise Failure("WebKit needs an X display: run this inside tools/desktop-session.sh")
        options = webdriver.WebKitGTKOptions()
        browsers = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.*/MiniBrowser"))
        expect(browsers, "no MiniBrowser (apt-get install webkit2gtk-driver)")
        options.binary_location = browsers[-1]
        options.add_argument("--automation")
        self.driver = webdriver.WebKitGTK(executable_path=WEBKIT_DRIVER, options=options)
        self.driver.set_script_timeout(WAIT_S)
        self.driver.set_page_load_timeout(WAIT_S)
        self.driver.set_window_size(*VIEW_SIZE)
        self.version = f"webkitgtk/{self.driver.capabilities.get('browserVersion')}"

    def open(self, url):
        self.driver.get(url)

    def evaluate(self, expression):
        if expression == DRAWN:
            return self.driver.execute_async_script(
                "const done = arguments[0];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        return self.driver.execute_script(f"return ({expression});")

    def click_at(self, x, y):
        actions = self.ActionBuilder(self.driver, duration=0)
        actions.pointer_action.move_to_location(int(x), int(y)).click()
        actions.perform()

    def key(self, chord):
        keys = chord_keys(chord)
        actions = self.ActionChains(self.driver)
        for key in keys:
            actions.key_down(key)
        for key in reversed(keys):
            actions.key_up(key)
        actions.perform()

    def type(self, text):
        self.ActionChains(self.driver).send_keys(text).perform()

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def page_errors(self):
        return []  # WebKitWebDriver keeps no log of the page

    def named(self, selector, role, name):
        element = self.driver.find_element("css selector", selector)
        return (element.aria_role, element.accessible_name) == (role, name)

    def quit(self):
        self.driver.quit()


ENGINES = {"firefox": Firefox, "webkit": WebKit}


# ---------------------------------------------------------------------------
# The page in one engine, worked as a person works it.

class Page:
    def __init__(self, engine, url, screenshots):
        self.engine = engine
        self.url = url
        self.screenshots = screenshots

    def load(self):
        """Loads the page afresh and waits for the program's window."""
        self.engine.open(self.url)
        now = self.wait(lambda now: now["state"] == "running" and now["window"] or now["state"] == "failed",
                        "the running program")
        expect(now["state"] == "running", f"the program did not start: {now['loading']}")

    def read(self):
        return self.engine.evaluate(READ_PAGE)

    def goes_on(self):
        """Whether the program is running with its window and no dialog."""
        try:
            now = self.read()
        except EngineError:
            return False
        return now["state"] == "running" and now["window"] and not now["dialogs"]

    def wait(self, accept, what):
        return wait_for(self.read, accept, what)

    def box(self, selector):
        box = self.engine.evaluate(BOX_OF % json.dumps(selector))
        expect(box is not None, f"nothing on the page is {selector}")
        return box

    def click(self, selector):
        """A click in the middle of the element, wherever it is."""
        left, top, width, height, _ = self.box(selector)
        self.engine.click_at(round(left + width / 2), round(top + height / 2))

    def key(self, *chords):
        for chord in chords:
            self.engine.key(chord)

    def focus_on(self, selector):
        return self.wait(lambda page: page["focus"] == selector, f"focus on {selector}")

    def set_entry(self, text):
        """Clicks into the entry, selects all of it and types the text."""
        self.click(ENTRY)
        self.focus_on(ENTRY)
        self.key("ctrl+a")
        self.engine.type(text)
        self.wait(lambda page: page["entry"] == text, f"the entry holding {shown(text)}")

    def lines_of(self, number):
        return self.wait(lambda page: page["lines"] == divisor_lines(number),
                         f"the {len(divisor_lines(number))} lines of {number}")

    def open_dialog(self, entry):
        """Lists the lines of 12, then types a bad entry and clicks Berechnen;
        returns what the page shows with the error dialog open."""
        self.set_entry("12")
        self.click(BERECHNEN)
        self.lines_of(12)
        self.set_entry(entry)
        self.click(BERECHNEN)
        return self.wait(lambda now: len(now["dialogs"]) == 1 and now["focus"] == 'dialog button "OK"',
                         "the error dialog with the focus on OK")

    def ended(self, what):
        now = self.wait(lambda now: now["state"] != "running", f"the end of the program after {what}")
        expect_equal((now["state"], now["exitStatus"]), ("ended", "0"), f"state and exit status after {what}")
        expect(not now["window"] and not now["dialogs"], f"the window or the dialog is still there after {what}")
        expect(now["restart"], f"no restart button after {what}")
        # Started again, the program shows its window as at the start.
        self.click(RESTART)
        # The focus comes with the window's first frame.
        now = self.wait(lambda now: now["state"] == "running" and now["window"] and now["focus"] not in
                        ("nothing", RESTART), "the program started again, the focus in its window")
        expect_equal((now["entry"], now["lines"], now["focus"]), ("0", [], CLOSE),
                     "entry, list and focus after the restart")

    def screenshot(self, name, selector=None, margin=16):
        """The view (or the part around an element) as ENGINE-NAME.png."""
        from PIL import Image
        self.engine.evaluate(DRAWN)
        os.makedirs(self.screenshots, exist_ok=True)
        path = os.path.join(self.screenshots, f"{self.engine.name}-{name}.png")
        self.engine.screenshot(path)
        if selector:
            left, top, width, height, scale = self.box(selector)
            with Image.open(path) as image:
                box = [round(v * scale) for v in (left - margin, top - margin,
                                                  left + width + margin, top + height + margin)]
                part = image.crop((max(0, box[0]), max(0, box[1]),
                                   min(image.width, box[2]), min(image.height, box[3])))
            part.save(path)
        return path


# ---------------------------------------------------------------------------
# The cases, function(page), in the order they run, on the shared case loop
# (scenarios.run_cases). Those not marked fresh go on with the page as the
# case before left it, as a person goes on working with the program, and
# each leaves it running with no dialog open (a case that ends the program
# starts it again with the page's restart button); the page is loaded afresh
# where it is not so, and after a case that failed. What the page reported
# as errors meanwhile fails a case too.

def case(name, fresh=False):
    def register(function):
        def check(run):
            page = run.page
            problems = []
            try:
                if fresh or run.reload or not page.goes_on():
                    page.load()
                function(page)
            except (Failure, EngineError) as error:
                problems.append(str(error))
            except Exception as error:  # a fault of the test or its tools: still a failure
                problems.append(f"{type(error).__name__}: {error}")
            errors = page.engine.page_errors()
            if errors:
                problems.append(f"the page reported errors: {shown(errors, 400)}")
            if problems:
                raise Failure("; ".join(problems))
        scenarios.case(name)(check)
        return function
    return register


@case("title and the start", fresh=True)
def start_state(page):
    shown_now = page.read()
    expect_equal(shown_now["title"], WINDOW_TITLE, "the page's title")
    expect_equal((shown_now["entry"], shown_now["lines"], shown_now["dialogs"]), ("0", [], []),
                 "entry, list and dialogs at the start")
    page.focus_on(CLOSE)


# The keys that move the focus, and where it goes, from Close at the start
# (the case runs right after the start's).
TAB_STEPS = [
    ("Tab", ENTRY),
    ("Tab", LIST),
    ("Tab", BERECHNEN),
    ("shift+Tab", LIST),
    ("shift+Tab", ENTRY),
    ("shift+Tab", CLOSE),
]


@case("tab order Close, entry, list, Berechnen and back")
def tab_order(page):
    page.focus_on(CLOSE)
    for step, (chord, place) in enumerate(TAB_STEPS, 1):
        page.key(chord)
        try:
            page.focus_on(place)
        except Failure as error:
            raise Failure(f"step {step} ({chord}): {error}") from None


# The entry, the number of lines and the last one (besides the model's
# lines), and how Berechnen is pressed: a click, or Space or Return with the
# focus on it (reached from the entry with Tab, Tab: the list, then Berechnen).
COMPUTATIONS = [
    ("12", 6, "6. 12", "a click"),
    ("55440", 120, "120. 55440", "a click"),
    ("360", 24, "24. 360", "Space"),
    ("7", 2, "2. 7", "Return"),
]


def computation(entry, count, last, press):
    def check(page):
        expect(page.read()["lines"] != divisor_lines(int(entry)),
               f"the list shows the lines of {entry} already: the case would pass without Berechnen")
        page.set_entry(entry)
        if press == "a click":
            page.click(BERECHNEN)
        else:
            page.key("Tab", "Tab")
            page.focus_on(BERECHNEN)
            page.key({"Space": "space", "Return": "Return"}[press])
        lines = page.lines_of(int(entry))["lines"]
        expect_equal((len(lines), lines[-1]), (count, last), "the number of lines and the last one")
        if entry == "12" and press == "a click":
            page.screenshot("teiler", "#f_teiler")
    return check


for entry, count, last, press in COMPUTATIONS:
    case(f"{entry} with {press} on Berechnen")(computation(entry, count, last, press))


# What is in the entry when Return is pressed there: a number and a bad entry.
RETURN_ENTRIES = ["12", "abc"]


@case("Return in the entry computes nothing")
def return_in_entry(page):
    page.set_entry("7")
    page.click(BERECHNEN)
    page.lines_of(7)
    for entry in RETURN_ENTRIES:
        page.set_entry(entry)
        page.key("Return")
        # Keys are handled in order: once the next one is in the entry,
        # Return has been handled.
        page.engine.type("6")
        shown_now = page.wait(lambda now: now["entry"] == entry + "6", f"the entry holding {entry}6")
        expect_equal((shown_now["lines"], shown_now["dialogs"], shown_now["state"]),
                     (divisor_lines(7), [], "running"), f"list, dialogs and state after Return on {entry}")


@case("the error dialog for abc")
def error_dialog(page):
    shown_now = page.open_dialog("abc")
    dialog = shown_now["dialogs"][0]
    expected = {"open": True, "modal": True, "role": "alertdialog", "title": DIALOG_TITLE,
                "text": dialog_text("abc"), "buttons": ["OK", "Abort"], "icon": ["img", "Error"]}
    wrong = sorted(key for key in expected if dialog.get(key) != expected[key])
    expect(not wrong, "the error dialog: " + "; ".join(
        f"{key} {shown(dialog.get(key))} instead of {shown(expected[key])}" for key in wrong))
    page.screenshot("dialog")
    # The focus goes round the dialog's buttons.
    for chord, place in (("Tab", 'dialog button "Abort"'), ("shift+Tab", 'dialog button "OK"')):
        page.key(chord)
        page.wait(lambda now: now["focus"] == place, f"focus on {place} after {chord}")
    # The page behind is inert: a click on the entry, which the dialog leaves
    # in view, does not put the focus there, so a key typed then does not
    # reach it; Escape answers the dialog all the same, and the program goes on.
    entry, box = page.box(ENTRY), page.box("dialog.error-dialog")
    expect(entry[1] + entry[3] <= box[1] or box[1] + box[3] <= entry[1] or
           entry[0] + entry[2] <= box[0] or box[0] + box[2] <= entry[0],
           f"the dialog {box[:4]} covers the entry {entry[:4]}: the view is too small for the case")
    page.click(ENTRY)
    page.engine.type("9")
    page.key("Escape")
    shown_now = page.wait(lambda now: not now["dialogs"], "the dialog gone after Escape")
    expect_equal(shown_now["entry"], "abc", "the entry after a click on it and a key behind the dialog")
    page.set_entry("7")
    page.click(BERECHNEN)
    page.lines_of(7)


# How the dialog is answered, and whether the program goes on.
ANSWERS = [
    ("OK clicked", lambda page: page.click(OK), True),
    ("Escape", lambda page: page.key("Escape"), True),
    ("Return on OK", lambda page: page.key("Return"), True),
    ("Abort clicked", lambda page: page.click(ABORT), False),
]


def answer(how, goes_on):
    def check(page):
        page.open_dialog("abc")
        how(page)
        if not goes_on:
            page.ended("Abort")
            return
        shown_now = page.wait(lambda now: not now["dialogs"], "the dialog gone")
        expect_equal((shown_now["state"], shown_now["lines"], shown_now["entry"]), ("running", [], "abc"),
                     "state, list and entry after the dialog")
        page.set_entry("7")
        page.click(BERECHNEN)
        page.lines_of(7)
    return check


for name, how, goes_on in ANSWERS:
    case(f"the dialog answered by {name}")(answer(how, goes_on))


# How the window is closed.
CLOSINGS = [
    ("the Close button clicked", lambda page: page.click(CLOSE)),
    ("Space on the focused Close button", lambda page: page.key("space")),
    ("the access key from the entry",
     lambda page: (page.click(ENTRY), page.focus_on(ENTRY), page.key(page.engine.access_key.format("c")))),
]


def closing(how):
    def check(page):
        page.focus_on(CLOSE)
        how(page)
        page.ended("closing")
    return check


for name, how in CLOSINGS:
    case(f"closed by {name}")(closing(how))


# What the engine's accessibility tree says of the controls: the element, its
# role and its name.
ACCESSIBLE_WINDOW = [
    ("#f_teiler", "group", WINDOW_TITLE),
    (CLOSE, "button", "Close"),
    (ENTRY, "textbox", "Zahl eingeben:"),
    (LIST, "listbox", "Teiler ausgeben:"),
    (BERECHNEN, "button", "Berechnen"),
]
ACCESSIBLE_DIALOG = [
    ("dialog.error-dialog", "alertdialog", DIALOG_TITLE),
    ("dialog.error-dialog svg", "image", "Error"),
    (OK, "button", "OK"),
    (ABORT, "button", "Abort"),
]


def expect_named(page, table):
    wrong = [row for row in table if not page.engine.named(*row)]
    expect(not wrong, f"role and name not so in the accessibility tree: {shown(wrong, 400)}")


@case("kept for use offline on a host with clean URLs: opened again with the host gone, it computes", fresh=True)
def offline(page):
    expect(page.engine.evaluate("'serviceWorker' in navigator"), "the engine has no service workers")
    wait_for(lambda: page.engine.evaluate("Boolean(navigator.serviceWorker.controller)"), bool,
             "the page's service worker controlling it")
    page.host.stop()
    try:
        page.load()
        page.set_entry("12")
        page.click(BERECHNEN)
        page.lines_of(12)
    finally:
        page.host.start()


# Last: it switches the engine's accessibility tree on, which makes the
# browser slower from then on.
@case("roles and names")
def roles_and_names(page):
    expect_named(page, ACCESSIBLE_WINDOW)
    page.set_entry("12")
    page.click(BERECHNEN)
    page.lines_of(12)
    expect_named(page, [(f"{LIST} [role=option]:first-child", "option", "1. 1"),
                        (f"{LIST} [role=option]:last-child", "option", "6. 12")])
    page.open_dialog("abc")
    expect_named(page, ACCESSIBLE_DIALOG)


# ---------------------------------------------------------------------------

class Run:
    """What the shared case loop asks of a run: one engine and its page,
    loaded afresh after a case that failed."""

    dpi = 96
    shared_group = None
    programs = ()

    def __init__(self, page, screenshots):
        self.page = page
        self.screenshots = screenshots
        self.reload = True

    def end_shared(self):
        pass

    def end_case(self, failed):
        self.reload = failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--engine", choices=sorted(ENGINES), required=True)
    parser.add_argument("--page", required=True, help="the folder of the built page (build/web/page)")
    parser.add_argument("--screenshots", default=None, help="where the screenshots go "
                        "(default: screenshots beside the page's folder)")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    options = parser.parse_args()
    folder = os.path.abspath(options.page)
    if not os.path.isfile(os.path.join(folder, "index.html")):
        print(f"no page in {folder}: build it first (cmake --build --preset web)", file=sys.stderr)
        return 1
    screenshots = options.screenshots or os.path.join(os.path.dirname(folder), "screenshots")

    # A host with clean URLs, as many are: index.html is redirected to its folder.
    host = Host(folder, clean_urls=True)
    url = host.url
    engine = None
    run = Run(None, screenshots)
    passed = failed = 0
    try:
        engine = ENGINES[options.engine]()
        print(f"{engine.version}, the page on {url}", flush=True)
        run.page = Page(engine, url, screenshots)
        run.page.host = host
        passed, failed = run_cases(run, options.only)
    except Exception as error:  # the browser did not come up, or went
        print(f"FAIL  {options.engine}: {type(error).__name__}: {error}", flush=True)
        failed += 1
    finally:
        if engine is not None:
            engine.quit()
        host.stop()
    return report(run, passed, failed, options.only)


if __name__ == "__main__":
    sys.exit(main())
