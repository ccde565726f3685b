#!/usr/bin/python3
"""Acceptance test of "Teiler einer Zahl" as a page, in headless Chromium.

Serves the built page (build/web/page) on 127.0.0.1 at a free port, opens it
in Debian's Chromium through WebDriver (python3-selenium, chromedriver) and
works it as a person would: clicks on the controls' places and keys, through
WebDriver's input actions, which the browser takes as the pointer and the
keyboard; text pasted with Ctrl+V from the browser's clipboard. A program is
one load of the page: a fresh start is a fresh load, its end the page's ended
state, its exit status the page's data-exit-status. What the page shows is
read as a screen reader reads it, from the browser's accessibility tree
(Accessibility.getFullAXTree over the DevTools protocol): the list's lines,
the labels, the error dialog's name, text and focused button; the page
itself (the DOM) gives what the tree does not: where things are, the entry's
text, the focus, and the screenshots.

The cases are those of the desktop (scenarios.py), less the ones the web
does not have (scenarios.PLATFORM_DIFFERENCES says which, and why), and a
few of the page's own: the tree's roles and names, the console without
errors, Tab out of the page and back, the restart after the end, and a
phone's screen.

    tests/acceptance/web_acceptance.py --page build/web/page --scale 1.25
    tests/acceptance/web_acceptance.py --page build/web/page --phone

--scale is the browser's device scale factor (1, 1.25, 1.5, 2), which the
desktop runs at 96, 120, 144 and 192 dpi: all cases at 1, those that depend
on the scale at the others. --phone runs the phone's cases on a screen of
360 x 640 CSS pixels at 3 device pixels each, in Chromium's mobile
emulation, with taps for clicks.

Each case prints one line, PASS, FAIL with the reason, or SKIP with the
reason; the last line reads "N passed, M failed" and the exit code is 1 when
anything failed. Every wait is bounded (WAIT_S); the server and the browser
are stopped at the end. Needs no display. Needs Debian's /usr/bin/python3 with
python3-selenium and python3-pil, chromium and chromium-driver.
"""

import argparse
import base64
import io
import json
import math
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

# The shared cases, the model of the window and the helpers.
from scenarios import (
    CLIENT_SIZE, CONTROL_BOUNDS, DIALOG_TITLE, LABEL_ORIGINS, WAIT_S, WINDOW_TITLE, DialogBase, Failure,
    ProgramBase, RunBase, case, dialog_text, divisor_lines, entry_keeps, expect, expect_equal, expect_near,
    inside, register_cases, report, run_cases, shown, wait_for)
from web_browser import start_chromium

REPO = Path(__file__).resolve().parents[2]
SCALES = (1, 1.25, 1.5, 2)
# A phone's screen in CSS pixels and its device pixels to one.
PHONE_VIEW = (360, 640)
PHONE_SCALE = 3
# The browser's window on a desktop, in CSS pixels: a small screen's, with
# room for the window and the error dialog; a larger one only costs the
# browser more pixels to draw at every scale.
DESKTOP_VIEW = (800, 600)
# Besides what every browser of the tests gets (web_browser.py): the wheel
# scrolls at once, as with smooth scrolling off in the browser's settings, so
# that no animation is waited for.
CHROMIUM_FLAGS = ["--disable-smooth-scrolling"]
# A turn of the mouse wheel, in CSS pixels, and how long the list may take to
# follow it.
WHEEL_STEP = 100
SCROLL_SETTLE_S = 0.5
# How far a place may be off its design value in CSS pixels: none, but for
# the floating point of the browser's fractions of a pixel.
CSS_SLACK = 0.05

# The controls by their ids in the page, under the names the cases give them.
CONTROL_IDS = {"close button": "BitBtn1", "entry": "e_zahl", "list": "lb_teiler", "Berechnen": "b_berechnen"}
LABEL_IDS = ("Label1", "Label2", "Label3")

# Keys by the names the cases use (xdotool's), and the modifiers of chords.
KEYS = {"Tab": Keys.TAB, "Return": Keys.RETURN, "space": Keys.SPACE, "Escape": Keys.ESCAPE,
        "BackSpace": Keys.BACKSPACE}
MODIFIERS = {"ctrl": Keys.CONTROL, "shift": Keys.SHIFT, "alt": Keys.ALT}

# What the page gives for the window: its padding box (the client area, where
# the controls are placed) in CSS pixels from the view's top left, the box
# with its border, and for each control its box and whether its content fits.
GEOMETRY_JS = """
function box(r) { return [r.left, r.top, r.width, r.height]; }
var form = document.getElementById('f_teiler');
var style = getComputedStyle(form);
var r = form.getBoundingClientRect();
var left = parseFloat(style.borderLeftWidth), top = parseFloat(style.borderTopWidth);
var client = [r.left + left, r.top + top, r.width - left - parseFloat(style.borderRightWidth),
              r.height - top - parseFloat(style.borderBottomWidth)];
var parts = {};
arguments[0].forEach(function (id) {
  var e = document.getElementById(id);
  parts[id] = {box: box(e.getBoundingClientRect()), text: e.value !== undefined ? e.value : e.textContent,
               scroll: [e.scrollWidth, e.scrollHeight], inner: [e.clientWidth, e.clientHeight]};
});
var page = document.scrollingElement;
return {client: client, outer: box(r), parts: parts,
        view: [document.documentElement.clientWidth, document.documentElement.clientHeight],
        page: [page.scrollWidth, page.scrollHeight], scrolled: [window.scrollX, window.scrollY]};
"""

# The page's state and focus, for Program.look: a function of the id of the
# element whose focus is asked.
LOOK_JS = """(function (id) {
var root = document.documentElement, e = document.activeElement;
var dialog = document.querySelector('dialog.error-dialog[open]');
var entry = document.getElementById('e_zahl');
var elsewhere = !e || e === document.body ? "nothing in the page (the browser's own controls)"
    : e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + ' ' + JSON.stringify(e.textContent.slice(0, 40));
return {state: root.dataset.state || null, status: root.dataset.exitStatus || null,
        here: !!id && !!e && e.id === id, elsewhere: elsewhere, dialog: dialog ? dialog.textContent : null,
        entry: entry ? entry.value : null};
})"""

# The list's inside (less its border and scroll bars) and the box of its last
# line's text, in CSS pixels, with how far it is scrolled and can be.
LIST_END_JS = """
var list = arguments[0];
var style = getComputedStyle(list);
var r = list.getBoundingClientRect();
var left = r.left + parseFloat(style.borderLeftWidth), top = r.top + parseFloat(style.borderTopWidth);
var last = list.lastElementChild;
var range = document.createRange();
range.selectNodeContents(last);
var t = range.getBoundingClientRect();
return {inside: [left, top, list.clientWidth, list.clientHeight], text: [t.left, t.top, t.width, t.height],
        line: last.textContent, at: [list.scrollLeft, list.scrollTop],
        end: [list.scrollWidth - list.clientWidth, list.scrollHeight - list.clientHeight]};
"""


def pixels(value):
    """CSS pixels times the scale, as the browser rounds a box's device pixels."""
    return math.floor(value + 0.5)


def device_box(box, scale):
    return tuple(pixels(v * scale) for v in box)


# ---------------------------------------------------------------------------
# The accessibility tree, as a screen reader gets it.

class AXTree:
    """The page's whole accessibility tree, read now."""

    def __init__(self, browser):
        nodes = browser.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
        self.nodes = {node["nodeId"]: node for node in nodes}
        self.root = next(node for node in nodes if "parentId" not in node)

    @staticmethod
    def role(node):
        return node.get("role", {}).get("value")

    @staticmethod
    def name(node):
        return node.get("name", {}).get("value", "")

    @staticmethod
    def description(node):
        return node.get("description", {}).get("value", "")

    @staticmethod
    def state(node, name):
        return next((p["value"].get("value") for p in node.get("properties", []) if p["name"] == name), None)

    def children(self, node):
        """The node's children a screen reader sees: those the browser leaves
        out of the tree (ignored) give way to theirs."""
        found = []
        for child_id in node.get("childIds", []):
            child = self.nodes.get(child_id)
            if child is None:
                continue
            if child.get("ignored"):
                found += self.children(child)
            else:
                found.append(child)
        return found

    def descendants(self, node):
        for child in self.children(node):
            yield child
            yield from self.descendants(child)

    def find(self, role, name=None, within=None):
        return [node for node in self.descendants(within or self.root)
                if self.role(node) == role and (name is None or self.name(node) == name)]

    def one(self, role, name=None, within=None):
        found = self.find(role, name, within)
        what = f"{role} {name!r}" if name is not None else role
        expect(len(found) == 1, f"the accessibility tree should have one {what}, it has {len(found)}")
        return found[0]

    def text(self, node):
        """What a node reads as: its text nodes, in order."""
        return "".join(self.name(n) for n in self.descendants(node) if self.role(n) == "StaticText")

    def focused(self):
        found = [node for node in self.nodes.values()
                 if not node.get("ignored") and self.state(node, "focused") and node is not self.root]
        return found[0] if found else None

    def parent(self, node):
        return self.nodes.get(node.get("parentId"))


# ---------------------------------------------------------------------------
# The page's server.

class Server:
    """python3 -m http.server on 127.0.0.1 at a port it chooses itself."""

    def __init__(self, folder):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", str(folder),
             "0"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = b""
        deadline = time.monotonic() + WAIT_S
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(0, left))
            if not ready:
                self.stop()
                raise Failure(f"the page's server did not start within {WAIT_S:g} s")
            chunk = os.read(self.process.stdout.fileno(), 256)
            if not chunk:
                self.stop()
                raise Failure(f"the page's server ended at start ({self.process.poll()})")
            line += chunk
        # "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        words = line.decode().split()
        self.port = int(words[words.index("port") + 1])
        self.url = f"http://127.0.0.1:{self.port}/"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=WAIT_S)
        self.process.stdout.close()


# ---------------------------------------------------------------------------
# The driver.

class Dialog(DialogBase):
    """The page's error dialog: found again, and read from the tree, on every call."""

    def __init__(self, program):
        self.program = program

    def element(self):
        found = self.program.dialog_elements()
        expect(len(found) == 1, f"the page should show one error dialog, it shows {len(found)}")
        return found[0]

    def node(self):
        tree = self.program.tree()
        return tree, tree.one("alertdialog")

    def text(self):
        """The text of its paragraph as the tree reads it, line breaks and all."""
        tree, dialog = self.node()
        return tree.text(tree.one("paragraph", within=dialog))

    def buttons(self):
        return self.element().find_elements(By.CSS_SELECTOR, "button")

    def name_of(self, button):
        return button.accessible_name

    def default_button(self):
        """The button that has the focus, which Return presses."""
        tree, dialog = self.node()
        found = [tree.name(b) for b in tree.find("button", within=dialog) if tree.state(b, "focused")]
        expect(len(found) == 1, f"the dialog should have one focused button, it has {shown(found)}")
        return found[0]

    def icon(self):
        return self.element().find_element(By.CSS_SELECTOR, "[role=img]")

    def screen_box(self, element):
        return device_box(self.program.css_box(element), self.program.run.scale)

    def box(self):
        return self.screen_box(self.element())

    def icon_image(self):
        return self.program.capture(self.program.css_box(self.icon()))


class Program(ProgramBase):
    """One load of the page: a fresh one, or (`navigate` false) the one the
    browser shows now, as after the page's own restart."""

    def __init__(self, run, navigate=True):
        self.run = run
        self.browser = run.browser
        self.killed = False
        self.console = []
        if run.current is not None:
            run.current.console += run.drain_console()
        run.current = self
        run.programs.append(self)
        if navigate:
            self.browser.get(run.server.url)
        wait_for(self.state, lambda state: state in ("running", "failed"), "the page's program running")
        expect(self.state() == "running", f"the program did not start: {self.page_text()}")
        # A person sees the window with its first frame, which also gives the first control the focus.
        self.browser.execute_async_script("requestAnimationFrame(arguments[arguments.length - 1]);")
        self.close_button, self.entry, self.list, self.compute_button = (
            self.browser.find_element(By.ID, CONTROL_IDS[name])
            for name in ("close button", "entry", "list", "Berechnen"))
        self.dom_ids = {self.close_button: CONTROL_IDS["close button"], self.entry: CONTROL_IDS["entry"],
                        self.list: CONTROL_IDS["list"], self.compute_button: CONTROL_IDS["Berechnen"]}

    # -- the page's state
    def script(self, code, *args):
        return self.browser.execute_script(code, *args)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page, asked over the
        DevTools protocol: the waits ask often, and this costs the browser
        half of what a WebDriver script does."""
        answer = self.browser.execute_cdp_cmd("Runtime.evaluate", {"expression": expression,
                                                                   "returnByValue": True})
        if "exceptionDetails" in answer:
            raise Failure(f"the page could not answer {shown(expression, 60)}: "
                          f"{answer['exceptionDetails'].get('text')}")
        return answer["result"].get("value")

    def state(self):
        return self.evaluate("document.documentElement.dataset.state")

    def page_text(self):
        return self.script("return document.body.innerText").strip()

    def alive(self):
        return not self.killed and self.run.current is self and self.state() != "ended"

    def look(self, element=None):
        """The page's state, with whether `element` has the focus, where the
        focus is, the open error dialog's text (or None) and the entry's
        text: one question to the browser, for the waits that ask often."""
        ident = self.dom_id(element) if element is not None else None
        seen = self.evaluate(f"{LOOK_JS}({json.dumps(ident)})")
        expect(self.run.current is self, "the page was loaded again: this run of the program has gone")
        if seen["state"] == "ended":
            raise Failure(f"the program ended (exit status {seen['status']})")
        expect(seen["state"] == "running", f"the page is {seen['state']!r}: {shown(self.page_text())}")
        return seen

    def expect_alive(self):
        self.look()

    def wait_focus(self, control, what):
        """Waits for the focus on a control; an error dialog that opens instead fails at once."""
        def where_focus_is():
            seen = self.look(control)
            if seen["here"]:
                return what
            if seen["dialog"] is not None:
                return f"an error dialog: {seen['dialog']}"
            return seen["elsewhere"]
        place = wait_for(where_focus_is, lambda now: now == what or now.startswith("an error dialog"),
                         f"focus on {what}")
        if place != what:
            raise Failure(f"instead of focus on {what}, {shown(place)}")

    def wait_exit(self):
        """Waits for the page's ended state and returns its exit status; the
        window must have gone and the page say that the program has ended."""
        wait_for(self.state, lambda state: state == "ended", "the page's ended state")
        status = self.script("return document.documentElement.dataset.exitStatus")
        expect(status is not None and status.lstrip("-").isdigit(),
               f"the ended page has no exit status: {status!r}")
        expect(not self.browser.find_elements(By.CSS_SELECTOR, ".form, dialog"),
               "the window or a dialog is still in the page after the end")
        restart = self.browser.find_element(By.ID, "restart")
        expect(restart.is_displayed(), "the ended page offers no restart")
        return int(status)

    def kill(self):
        """Nothing runs outside the page: the next load replaces it."""
        self.killed = True

    def log_tail(self, count=8):
        if self.run.current is self:
            self.console += self.run.drain_console()
        return [f"console {entry['level']}: {entry['message']}" for entry in self.console[-count:]]

    # -- reading
    def tree(self):
        return AXTree(self.browser)

    def window_node(self, tree):
        """The window in the tree: the group round the entry."""
        node = tree.parent(tree.one("textbox", "Zahl eingeben:"))
        while node is not None and tree.role(node) != "group":
            node = tree.parent(node)
        expect(node is not None, "the entry is in no group, the window, in the tree")
        return node

    def window_title(self):
        """The window's name, as the tree has it."""
        tree = self.tree()
        return tree.name(self.window_node(tree))

    def label_texts(self):
        tree = self.tree()
        return [tree.text(label) for label in tree.find("LabelText", within=self.window_node(tree))]

    def lines(self):
        """The names of the list's options, as a screen reader reads them."""
        self.expect_alive()
        tree = self.tree()
        found = tree.find("listbox", "Teiler ausgeben:")
        expect(len(found) == 1, f"the tree should show one listbox 'Teiler ausgeben:', it shows {len(found)}")
        return [tree.name(option) for option in tree.children(found[0]) if tree.role(option) == "option"]

    def entry_text(self):
        return self.look()["entry"]

    def dom_id(self, element):
        """The element's id in the page (the controls' are known)."""
        if element not in self.dom_ids:
            self.dom_ids[element] = element.get_dom_attribute("id")
        return self.dom_ids[element]

    def has_focus(self, element):
        ident = self.dom_id(element)
        if not ident:
            return self.script("return document.activeElement === arguments[0]", element)
        return self.evaluate(f"!!document.activeElement && document.activeElement.id === {json.dumps(ident)}")

    def focus_elsewhere(self):
        return self.look()["elsewhere"]

    def dialog_elements(self):
        return self.browser.find_elements(By.CSS_SELECTOR, "dialog.error-dialog[open]")

    def dialogs(self):
        self.expect_alive()
        return [Dialog(self) for _ in self.dialog_elements()]

    def active_title(self):
        """The name of what holds the focus, as a screen reader announces it:
        the dialog round the focused control, else the page's title."""
        tree = self.tree()
        node = tree.focused()
        while node is not None:
            if tree.role(node) in ("alertdialog", "dialog"):
                return tree.name(node)
            node = tree.parent(node)
        return tree.name(tree.root)

    def geometry(self):
        return self.script(GEOMETRY_JS, list(CONTROL_IDS.values()) + list(LABEL_IDS))

    def css_box(self, element):
        return tuple(self.script("var r = arguments[0].getBoundingClientRect();"
                                 "return [r.left, r.top, r.width, r.height];", element))

    def client_box(self):
        """The window's client area in device pixels from the view's top left."""
        return device_box(self.geometry()["client"], self.run.scale)

    def dialog_frame(self):
        """The dialog's outer box: the page draws no frame round it."""
        return Dialog(self).box()

    def check_layout(self, client):
        """The window wholly in the browser's view, each control at its layout
        place in CSS pixels (one design pixel to one) from the client area's
        top left; every caption whole, and the entry's text. The client area
        in device pixels the case has checked itself."""
        g = self.geometry()
        view = (0, 0, *g["view"])
        expect(inside(g["outer"], view), f"the window {g['outer']} is not wholly within the view {view}")
        cx, cy, cw, ch = g["client"]
        expect_near((cw, ch), CLIENT_SIZE, CSS_SLACK, "the client area in CSS pixels")
        for name, ident in CONTROL_IDS.items():
            x, y, w, h = g["parts"][ident]["box"]
            expect_near((x - cx, y - cy, w, h), CONTROL_BOUNDS[name], CSS_SLACK, f"place of the {name}")
        for ident in LABEL_IDS:
            part = g["parts"][ident]
            x, y, w, h = part["box"]
            expect(part["text"] in LABEL_ORIGINS, f"label {ident} reads {part['text']!r}")
            expect_near((x - cx, y - cy), LABEL_ORIGINS[part["text"]], CSS_SLACK,
                        f"place of label {part['text']!r}")
            expect(x + w <= cx + cw + CSS_SLACK and y + h <= cy + ch + CSS_SLACK,
                   f"label {part['text']!r} ends at ({x + w - cx:.2f}, {y + h - cy:.2f}), beyond the "
                   f"window's client area {cw:g} x {ch:g}: its caption is cut")
        for ident in LABEL_IDS + ("BitBtn1", "b_berechnen", "e_zahl"):
            part = g["parts"][ident]
            (sw, sh), (iw, ih) = part["scroll"], part["inner"]
            expect(sw <= iw and sh <= ih, f"the text {part['text'].strip()!r} of #{ident} needs {sw} x {sh} "
                                          f"CSS pixels, it has {iw} x {ih}: it is cut")

    # -- acting
    def click(self, element):
        """Clicks a control's place (taps it, on the phone): the middle of what
        shows of it."""
        actions = ActionBuilder(self.browser, mouse=self.run.pointer(), duration=0)
        actions.pointer_action.move_to(element)
        actions.pointer_action.click()
        actions.perform()

    def key(self, *chords):
        """Presses keys: each a key name or a chord of modifiers and a key
        ("Return", "shift+Tab", "alt+c"), the modifiers pressed first and
        released last."""
        for chord in chords:
            *modifiers, last = chord.split("+")
            actions = ActionChains(self.browser, duration=0)
            for modifier in modifiers:
                actions.key_down(MODIFIERS[modifier.lower()])
            key = KEYS.get(last, last)
            expect(len(key) == 1, f"no key is named {last!r} (in {chord!r})")
            actions.key_down(key).key_up(key)
            for modifier in reversed(modifiers):
                actions.key_up(MODIFIERS[modifier.lower()])
            actions.perform()

    def type(self, text):
        ActionChains(self.browser, duration=0).send_keys(text).perform()

    def select_entry(self):
        """Focuses the entry and selects all of it."""
        self.focus_by_click(self.entry, "the entry")
        self.key("ctrl+a")

    def paste_entry(self, text):
        """Puts the text on the browser's clipboard, selects all of the entry
        and pastes it over it with Ctrl+V; returns what the entry kept."""
        kept = entry_keeps(text)
        self.run.put_on_clipboard(text)
        self.select_entry()
        self.key("ctrl+v")
        wait_for(self.entry_text, lambda now: now == kept, f"pasted entry text of {len(kept)} characters")
        return kept

    def wait_dialog_active(self):
        """Waits until the focus is in the error dialog, as showModal puts it."""
        inside_dialog = "var d = document.querySelector('dialog.error-dialog[open]');" \
                        "return !!d && d.contains(document.activeElement);"
        wait_for(lambda: self.script(inside_dialog), bool, "the focus in the error dialog")

    def wheel(self, element, dx, dy):
        """Turns the mouse wheel (sideways: tilts it) over a control's place."""
        x, y, w, h = self.css_box(element)
        ActionChains(self.browser, duration=0).scroll_from_origin(
            ScrollOrigin.from_viewport(round(x + w / 2), round(y + h / 2)), dx, dy).perform()

    def scroll_list_to_end(self):
        """Turns the mouse wheel down over the list until it goes no further,
        then sideways until it goes no further. Then the list must be
        scrolled to its end both ways, and its last line's text end inside
        the list, less its border and scroll bars, all its height in view."""
        def scrolled():
            return tuple(self.script(LIST_END_JS, self.list)["at"])

        for dx, dy in ((0, WHEEL_STEP), (WHEEL_STEP, 0)):
            before = scrolled()
            for _ in range(80):
                self.wheel(self.list, dx, dy)
                # The browser may scroll a moment after it has the turn: a
                # turn that has not moved the list within SCROLL_SETTLE_S
                # found its end.
                try:
                    before = wait_for(scrolled, lambda at: at != before, "the list scrolling",
                                      timeout=SCROLL_SETTLE_S)
                except Failure:
                    break
        seen = self.script(LIST_END_JS, self.list)
        expect_equal(seen["line"], divisor_lines(55440)[-1], "the list's last line")
        left, top = seen["at"]
        expect(seen["end"][0] > 0, f"the lines are no wider than the list's inside ({seen['inside'][2]} px)")
        # Scrolled in whole device pixels, which at 1.25 are fractions of CSS
        # pixels, and the scroll range in whole CSS pixels: less than one apart.
        expect(left > seen["end"][0] - 1 and top > seen["end"][1] - 1,
               f"the wheel leaves the list at ({left}, {top}), short of its end {tuple(seen['end'])}")
        # The line is wider than the list: scrolled to the right, its end
        # shows, not under the scroll bar nor past the list's edge, and all
        # its height.
        x, y, w, h = seen["inside"]
        tx, ty, tw, th = seen["text"]
        expect(x <= tx + tw <= x + w + CSS_SLACK and y - CSS_SLACK <= ty and ty + th <= y + h + CSS_SLACK,
               f"the last line's text at {tuple(round(v, 2) for v in seen['text'])} does not end inside "
               f"the list's inside {tuple(round(v, 2) for v in seen['inside'])}")

    # -- the screen
    def capture(self, box):
        """What the view shows in a box of CSS pixels, as an image of device pixels."""
        x, y, w, h = box
        shot = self.browser.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "clip": {"x": x, "y": y, "width": w, "height": h, "scale": 1}})
        return Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")

    def save_window_shot(self, path):
        self.capture(self.geometry()["client"]).save(str(path), "PNG")

    def screenshot(self, name, with_dialog=False):
        """Saves the part of the view with the window, its border and shadow,
        and the error dialog with it where asked."""
        g = self.geometry()
        boxes = [g["outer"]] + ([self.css_box(Dialog(self).element())] if with_dialog else [])
        margin = 8
        left = max(0, min(b[0] for b in boxes) - margin)
        top = max(0, min(b[1] for b in boxes) - margin)
        right = min(g["view"][0], max(b[0] + b[2] for b in boxes) + margin)
        bottom = min(g["view"][1], max(b[1] + b[3] for b in boxes) + margin)
        self.capture((left, top, right - left, bottom - top)).save(str(self.run.screenshot_path(name)), "PNG")


class Run(RunBase):
    """What all cases share: the page's server, the browser, the scale."""

    newline = "\n"  # the line break in the dialog's text

    def __init__(self, args):
        self.page = Path(args.page).resolve()
        self.phone = False
        self.scale = 1
        self.dpi = 96
        self.screenshots = Path(args.screenshots)
        self.work = Path(tempfile.mkdtemp(prefix="teiler-web-acceptance-"))
        self.chromium = args.chromium
        self.chromedriver = args.chromedriver
        self.programs = []
        self.shared = None
        self.shared_group = None
        self.server = None
        self.browser = None
        self.current = None  # the Program of the page's present load

    def use(self, scale, phone=False):
        """Shows the page on another screen from the next load on: a desktop
        view at a device scale factor, or a phone's screen with touch. One
        browser serves every screen (the DevTools protocol's device metrics,
        which the page sees as the screen's own: devicePixelRatio, the view's
        size, touch), so each costs no browser start of its own."""
        self.end_shared()
        self.phone = phone
        self.scale = PHONE_SCALE if phone else scale
        # The cases are registered by the desktop's dpi: a scale of 1.25 is 120 dpi.
        self.dpi = "phone" if phone else round(96 * scale)
        width, height = PHONE_VIEW if phone else DESKTOP_VIEW
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": self.scale, "mobile": phone})
        self.browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                     {"enabled": phone, "maxTouchPoints": 5} if phone else
                                     {"enabled": False})

    def open(self):
        self.server = Server(self.page)
        self.browser = start_chromium(self.work / "profile", *CHROMIUM_FLAGS,
                                      f"--window-size={DESKTOP_VIEW[0]},{DESKTOP_VIEW[1]}",
                                      chromium=self.chromium, chromedriver=self.chromedriver, console=True,
                                      wait_s=WAIT_S)
        # The page may write to the clipboard, as a user's setting allows it.
        self.browser.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.server.url.rstrip("/"),
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})

    def close(self):
        if self.browser is not None:
            try:
                self.browser.quit()
            except WebDriverException as error:
                print(f"could not end the browser: {error}", file=sys.stderr)
        if self.server is not None:
            self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def pointer(self):
        """A finger on the phone, the mouse elsewhere."""
        if self.phone:
            return PointerInput(interaction.POINTER_TOUCH, "finger")
        return PointerInput(interaction.POINTER_MOUSE, "mouse")

    def drain_console(self):
        """The console's messages since last asked."""
        return self.browser.get_log("browser")

    def put_on_clipboard(self, text):
        """Puts text on the browser's clipboard, as copying it elsewhere would."""
        answer = self.browser.execute_async_script("""
            var done = arguments[arguments.length - 1];
            navigator.clipboard.writeText(arguments[0]).then(
                function () { done('ok'); }, function (error) { done(String(error)); });
        """, text)
        expect_equal(answer, "ok", "writing to the clipboard")

    def new_program(self):
        return Program(self)

    def screen_size(self):
        """The browser's view in device pixels."""
        width, height = self.browser.execute_script(
            "return [document.documentElement.clientWidth, document.documentElement.clientHeight]")
        return pixels(width * self.scale), pixels(height * self.scale)

    def screenshot_suffix(self):
        return "" if self.phone else f"{self.scale:g}x"

    def screenshot_path(self, name):
        self.screenshots.mkdir(parents=True, exist_ok=True)
        suffix = self.screenshot_suffix()
        return self.screenshots / (f"{name}-{suffix}.png" if suffix else f"{name}.png")


# ---------------------------------------------------------------------------
# The page's own cases.

def screen_reader_view(run):
    """Roles and names as a screen reader reads them, the window's and the dialog's."""
    program = run.start()
    tree = program.tree()
    expect_equal(tree.role(tree.root), "RootWebArea", "the page's role")
    expect_equal(tree.name(tree.root), WINDOW_TITLE, "the page's title")
    window = tree.one("group", WINDOW_TITLE)
    controls = [(tree.role(node), tree.name(node)) for node in tree.children(window)
                if tree.role(node) in ("button", "textbox", "listbox")]
    expect_equal(controls, [("button", "Close"), ("textbox", "Zahl eingeben:"),
                            ("listbox", "Teiler ausgeben:"), ("button", "Berechnen")],
                 "the window's controls (role, name) in their order")
    reading = [tree.text(node) if tree.role(node) == "LabelText" else tree.name(node)
               for node in tree.children(window) if tree.role(node) in ("LabelText", "button", "textbox", "listbox")]
    expect_equal(reading, ["Ermittlung aller Teiler einer Zahl", "Close", "Zahl eingeben:", "Zahl eingeben:",
                           "Teiler ausgeben:", "Teiler ausgeben:", "Berechnen"],
                 "the window in reading order: each label just before its control")
    expect_equal(tree.role(tree.focused()), "button", "the role of what has the focus at start")
    expect_equal(tree.name(tree.focused()), "Close", "the name of what has the focus at start")
    program.set_entry("12")
    program.compute()
    tree = program.tree()
    listbox = tree.one("listbox", "Teiler ausgeben:")
    options = [(tree.role(node), tree.name(node)) for node in tree.children(listbox)]
    expect_equal(options, [("option", line) for line in divisor_lines(12)], "the list's options")
    textbox = tree.one("textbox", "Zahl eingeben:")
    expect_equal(textbox.get("value", {}).get("value"), "12", "the entry's value in the tree")
    program.set_entry("abc")
    program.compute_to_dialog()
    tree = program.tree()
    dialog = tree.one("alertdialog")
    expect_equal(tree.name(dialog), DIALOG_TITLE, "the error dialog's name")
    expect_equal(tree.state(dialog, "modal"), True, "the error dialog is modal")
    expect_equal(tree.text(tree.one("paragraph", within=dialog)), dialog_text("abc"), "the dialog's text")
    # Its description is the text too, read as one run of words.
    expect_equal(tree.description(dialog), " ".join(dialog_text("abc").split()), "the dialog's description")
    expect_equal(tree.name(tree.one("image", within=dialog)), "Error", "the dialog's icon")
    buttons = tree.find("button", within=dialog)
    expect_equal([tree.name(b) for b in buttons], ["OK", "Abort"], "the dialog's buttons")
    expect_equal([tree.name(b) for b in buttons if tree.state(b, "focused")], ["OK"], "the focused button")
    # The window behind the modal dialog is out of reach: the tree shows the
    # dialog alone.
    expect(not tree.find("button", "Berechnen"), "the window's controls are in reach behind the dialog")
    program.key("Escape")
    program.wait_dialog_gone()
    tree = program.tree()
    expect(tree.find("button", "Berechnen"), "the window's controls are not back in the tree after the dialog")


def console_stays_clean(run):
    """A whole run of the program: not one error or warning in the console."""
    program = run.start()
    program.set_entry("55440")
    expect_equal(program.compute(), divisor_lines(55440), "lines for 55440")
    program.set_entry("abc")
    program.compute_to_dialog()
    program.key("Escape")
    program.wait_dialog_gone()
    program.click(program.close_button)
    expect_equal(program.wait_exit(), 0, "exit status")
    program.console += run.drain_console()
    bad = [f"{e['level']}: {e['message']}" for e in program.console if e["level"] in ("SEVERE", "WARNING")]
    expect(not bad, f"the console shows {shown(bad, 400)}")


def tab_out_and_back(run):
    """Tab from Berechnen, the last control, goes round to Close (through the
    browser's own controls, if at all), and shift+Tab from Close back to
    Berechnen: the page holds no focus captive, and nothing else of it
    takes the focus on the way."""
    program = run.start()
    program.wait_focus(program.close_button, "the close button")
    nowhere = "nothing in the page (the browser's own controls)"
    for key, start, end, what in (("shift+Tab", program.close_button, program.compute_button, "Berechnen"),
                                  ("Tab", program.compute_button, program.close_button, "the close button")):
        program.wait_focus(start, "the start of the round")

        def focus_now():
            if program.has_focus(end):
                return what
            return "the start" if program.has_focus(start) else program.focus_elsewhere()
        program.key(key)
        seen = wait_for(focus_now, lambda now: now != "the start", f"the focus moving on from {key}")
        if seen == nowhere:
            program.key(key)
        elif seen != what:
            raise Failure(f"{key} takes the focus to {seen}, not to {what} or out of the page")
        program.wait_focus(end, what)


def restart_after_end(run):
    """Close ends the program; the page's restart button starts it afresh."""
    program = run.start()
    program.set_entry("12")
    program.compute()
    program.click(program.close_button)
    expect_equal(program.wait_exit(), 0, "exit status")
    restart = run.browser.find_element(By.ID, "restart")
    expect(program.has_focus(restart), "the restart button does not have the focus on the ended page")
    program.click(restart)
    wait_for(program.state, lambda state: state != "ended", "the page leaving its ended state")
    again = Program(run, navigate=False)
    expect_equal(again.entry_text(), "0", "the entry's first text after the restart")
    expect_equal(again.lines(), [], "the list after the restart")
    again.wait_focus(again.close_button, "the close button")


def lone_surrogate(run):
    """A half of a surrogate pair alone in the entry (no key types one: it is
    put there by a script) reaches the program as U+FFFD, and the character
    after it is kept: the dialog quotes the entry so."""
    program = run.start()
    program.set_entry("1")
    program.script("arguments[0].value = '1' + String.fromCharCode(0xD800) + 'x';", program.entry)
    dialog = program.compute_to_dialog()
    expect_equal(dialog.text(), dialog_text("1\ufffdx"), "the dialog's text")
    program.key("Escape")
    program.wait_dialog_gone()


# A caption set while the program runs, as the back end's SetText sets it:
# the page's object is reached by the handle whose text is Berechnen's caption.
SET_CAPTION_JS = """
var button = document.getElementById('b_berechnen');
var caption = arguments[0];
for (var handle = 1; handle < 256; handle++) {
  var text;
  try { text = TeilerPage.text(handle); } catch (e) { continue; }
  if (text === button.dataset.caption) {
    TeilerPage.setText(handle, caption);
    return {text: TeilerPage.text(handle), shown: button.textContent, key: button.accessKey,
            underlined: Array.from(button.querySelectorAll('u'), function (u) { return u.textContent; })};
  }
}
return null;
"""


def caption_set_anew(run):
    """A button's caption set anew reads back as it was set, "&&" kept, while
    the button shows one "&" and underlines its access key."""
    program = run.start()
    caption = "Teiler && Vielfache &berechnen"
    got = program.script(SET_CAPTION_JS, caption)
    expect(got is not None, "no handle of the page's object reads Berechnen's caption")
    expect_equal(got["text"], caption, "the caption read back")
    expect_equal(got["shown"], "Teiler & Vielfache berechnen", "the button's text")
    expect_equal((got["key"], got["underlined"]), ("b", ["b"]), "the access key and what is underlined")


def phone_window(run):
    """The whole window on a phone's screen, without scrolling, at its layout."""
    program = run.start()
    program.set_entry("65535")
    expect_equal(program.compute(), divisor_lines(65535), "lines for 65535")
    g = program.geometry()
    view = (0, 0, *g["view"])
    expect_equal(tuple(g["view"]), PHONE_VIEW, "the view in CSS pixels")
    expect(inside(g["outer"], view), f"the window {g['outer']} is not wholly within the screen {view}")
    expect(g["page"][0] <= g["view"][0] and g["page"][1] <= g["view"][1],
           f"the page is {tuple(g['page'])} CSS pixels, more than the screen's {tuple(g['view'])}: it scrolls")
    expect_equal(tuple(g["scrolled"]), (0, 0), "the page's scroll position")
    program.check_layout(program.client_box())
    program.capture((0, 0, *PHONE_VIEW)).save(str(run.screenshot_path("phone")), "PNG")


def phone_dialog(run):
    """The error dialog of the longest entry on a phone: on the screen, both
    buttons within reach; OK goes on, and Close ends the program."""
    program = run.start()
    kept = program.paste_entry("1234567890" * 4000)
    dialog = program.compute_to_dialog()
    expect_equal(dialog.text(), dialog_text(kept), "dialog text")
    screen = (0, 0, *run.screen_size())
    box = dialog.box()
    expect(inside(box, screen), f"the dialog {box} is not within the screen {screen}")
    for name, button in dialog.button_boxes():
        expect(inside(button, box) and inside(button, screen),
               f"the {name} button {button} is not within the dialog {box} on the screen {screen}")
    program.capture((0, 0, *PHONE_VIEW)).save(str(run.screenshot_path("phone-dialog")), "PNG")
    program.click(dialog.button("OK"))
    program.wait_dialog_gone()
    expect_equal(program.lines(), [], "the list after OK")
    program.click(program.close_button)
    expect_equal(program.wait_exit(), 0, "exit status")


# An entry pasted with a line break of its own: LF, CR LF, a CR alone.
PASTED_LINE_BREAKS = ["a\nb", "a\r\nb", "a\rb"]


def pasted_line_breaks(run):
    """The page's entry is one line: what it keeps of a text pasted with a line
    break of its own holds none, and gives the same exact dialog text whichever
    line break the text brought."""
    program = run.reuse("bad entries")
    seen = []
    for pasted in PASTED_LINE_BREAKS:
        program.set_entry("12")
        run.put_on_clipboard(pasted)
        program.select_entry()
        program.key("ctrl+v")
        kept = wait_for(program.entry_text, lambda now: now != "12", f"the entry after pasting {pasted!r}")
        expect("\r" not in kept and "\n" not in kept, f"pasting {pasted!r} left {kept!r} in the entry")
        dialog = program.compute_to_dialog()
        text = dialog.text()
        expect_equal(text, dialog_text(kept), f"the dialog's text for {pasted!r}")
        program.key("Return")  # the default button, OK
        program.wait_dialog_gone()
        seen.append(text)
    expect_equal(seen, seen[:1] * len(seen), "the dialog's texts of the three pastes")


def register_page_cases():
    case("the screen reader's view: roles, names, the list's options, the dialog")(screen_reader_view)
    case("an entry pasted with LF, CR LF or CR: one line, the same exact dialog text",
         group="bad entries")(pasted_line_breaks)
    case("a whole run leaves no error or warning in the console")(console_stays_clean)
    case("Tab from Berechnen comes round to Close, shift+Tab from Close to Berechnen")(tab_out_and_back)
    case("after Close the page's restart starts the program afresh")(restart_after_end)
    case("a lone half of a surrogate pair in the entry reaches the program as U+FFFD")(lone_surrogate)
    case("a button's caption set anew reads back as set, && kept")(caption_set_anew)
    case("on a phone: the whole window, without scrolling, at its layout, captions whole, screenshot",
         dpis=("phone",))(phone_window)
    case("on a phone: the longest entry's dialog on the screen, OK goes on, Close ends",
         dpis=("phone",))(phone_dialog)


register_cases("web")
register_page_cases()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", default=str(REPO / "build" / "web" / "page"),
                        help="the built page's folder (default build/web/page)")
    parser.add_argument("--scale", type=float, choices=SCALES, nargs="*", default=None,
                        help="device scale factors to run at, one after the other in one browser: "
                             "1.25 is what 120 dpi is to the desktop (default 1, unless --phone)")
    parser.add_argument("--phone", action="store_true",
                        help=f"then a phone's screen: {PHONE_VIEW[0]} x {PHONE_VIEW[1]} CSS pixels at "
                             f"{PHONE_SCALE}x, with touch")
    parser.add_argument("--screenshots", default=os.environ.get(
        "TEILER_SCREENSHOT_DIR", str(REPO / "build" / "web" / "screenshots")),
                        help="folder for the screenshots (default $TEILER_SCREENSHOT_DIR or build/web/screenshots)")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()

    if not (Path(args.page) / "index.html").is_file():
        print(f"no page in {args.page}: build it first (cmake --build --preset web)", file=sys.stderr)
        return 2
    for program in (args.chromium, args.chromedriver):
        if not os.access(program, os.X_OK):
            print(f"not an executable program: {program}", file=sys.stderr)
            return 2

    run = Run(args)
    passed = failed = 0
    try:
        try:
            run.open()
        except (Failure, WebDriverException) as error:
            print(f"FAIL  the page's server and the browser: {error}", flush=True)
            print("0 passed, 1 failed", flush=True)
            return 1
        version = run.browser.capabilities.get("browserVersion", "?")
        scales = args.scale if args.scale is not None else ([] if args.phone else [1])
        screens = [(scale, False) for scale in scales] + ([(PHONE_SCALE, True)] if args.phone else [])
        for scale, phone in screens:
            run.use(scale, phone)
            where = "a phone's screen" if phone else f"scale {scale:g}"
            print(f"Acceptance of the page {run.page} in Chromium {version} at {where} ({run.server.url})",
                  flush=True)
            more_passed, more_failed = run_cases(run, args.only)
            if more_passed + more_failed == 0:
                print(f"FAIL  no case matches {args.only!r} at {where}", flush=True)
                more_failed = 1
            passed += more_passed
            failed += more_failed
    finally:
        run.close()
    return report(run, passed, failed, args.only)


if __name__ == "__main__":
    sys.exit(main())
