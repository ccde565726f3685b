"""The X desktop as the acceptance tests see and work it, from this process.

One connection to the X server that $DISPLAY names (python3-xlib), opened on
first use and opened anew when $DISPLAY names another server or the old
connection failed. Through it:

- input as a person's arrives, through the XTEST extension: the pointer moved
  to a place on the screen, its buttons clicked (1 the left one, 4 and 5 the
  wheel up and down, 6 and 7 the tilt wheel left and right), keys pressed
  with their modifiers, text typed key by key;
- what the window manager says of the desktop and its windows in their
  properties (_NET_ACTIVE_WINDOW, _NET_WORKAREA, _NET_FRAME_EXTENTS,
  _NET_CLIENT_LIST_STACKING, _NET_WM_PID, _NET_WM_NAME or WM_NAME), the window
  tree and where each window lies on the screen;
- a window's place and its frame read until they hold still (settled_geometry,
  settled_frame): the window manager, or Wine, may still be moving a window
  the program has just shown, and a window being remade may be gone for a
  moment;
- screen grabs, as images of python3-pil (which also writes and reads the
  PNGs).

Windows are named by their X ids (ints). Every call is bounded: the library
waits for its socket without a limit, so here each such wait, and each read
and write of the socket, gives up after CALL_S without a word from the server
(a server stopped or hung), as it does at once when the server has gone. Any
problem (no server, a lost connection, an X error such as a window that has
gone) becomes the drivers' Failure, naming what was asked; after a problem
with the connection the next call opens a new one.
"""

import os
import re
import select
import time

from PIL import Image, ImageStat
from Xlib import X, XK, Xatom, error
from Xlib.display import Display
import Xlib.protocol.display
from Xlib.ext import xtest

# The longest the server may keep silent while a call waits for it: as long as
# any wait of the tests (scenarios.WAIT_S).
CALL_S = 30.0
# The pause after each key (its press and release, with modifiers), as
# xdotool's `key` makes by default.
KEY_DELAY_S = 0.012
# The pause after each character typed (the tests' `xdotool type --delay 4`).
TYPE_DELAY_S = 0.004
# The pause between two reads of a window's place that must agree before it
# counts as settled: longer than the window manager takes to answer a move.
SETTLE_GAP_S = 0.05
# The X errors of a request about a window that has gone, or not yet come.
GONE = (error.BadWindow, error.BadDrawable)

# The bit of each pointer button in the pointer's state (the tilt wheel's 6
# and 7 have none).
BUTTON_MASKS = {1: X.Button1Mask, 2: X.Button2Mask, 3: X.Button3Mask, 4: X.Button4Mask, 5: X.Button5Mask}
# Two presses of one button at one place within the double-click time are a
# double click. Windows sends the second press as WM_LBUTTONDBLCLK, which an
# edit control takes as "select the word" without taking the focus: under
# Wine a click on the entry less than half a second after one there, with the
# focus moved on by Tab in between, left the focus where it was. A click of
# its own waits that time out, as a person's second click comes later.
DOUBLE_CLICK_S = 0.55  # Windows' default double-click time is 500 ms, Qt's 400 ms
DOUBLE_CLICK_PX = 8  # one place to Windows: 4 px either way; to Qt: 5 px
_last_click = None  # (button, x, y, time) of the last click sent
# Modifier names in key chords ("ctrl+a", "shift+Tab", "alt+F4"), as xdotool takes them.
MODIFIERS = {"ctrl": "Control_L", "control": "Control_L", "shift": "Shift_L", "alt": "Alt_L",
             "meta": "Meta_L", "super": "Super_L"}


def failure(message):
    """The drivers' Failure. Imported here, at the call, because scenarios.py,
    where it is defined, imports this module."""
    from scenarios import Failure
    return Failure(message)


class Silent(Exception):
    """The server said nothing for CALL_S while a call waited for it."""


class NotYet(Exception):
    """What a settled read wants is not there yet; the message says what is missing."""


class BoundedSelect:
    """What Xlib.protocol.display takes for the select module: its waits for
    the server that have no limit get CALL_S, and one that ends with nothing
    ready raises Silent. (A wait with a limit of its own, a poll, is left as
    it is.)"""

    error = select.error

    @staticmethod
    def select(read, write, errors, timeout=None):
        ready = select.select(read, write, errors, CALL_S if timeout is None else timeout)
        if timeout is None and not any(ready):
            raise Silent(f"no answer within {CALL_S:g} s")
        return ready


Xlib.protocol.display.select = BoundedSelect


class Connection:
    """The one connection of this process, for the display it was opened to."""

    def __init__(self, name):
        self.name = name
        try:
            self.display = Display(name)
        except (error.DisplayError, OSError, Silent) as problem:
            raise failure(f"cannot open the X display {name!r}: {problem}") from None
        # Each read and write of the socket bounded as well.
        self.display.display.socket.settimeout(CALL_S)
        self.errors = []  # X errors of requests without a reply (the input), met in sync()
        self.display.set_error_handler(lambda problem, request: self.errors.append(problem))
        if not self.display.has_extension("XTEST"):
            self.display.close()
            raise failure(f"the X server {name} has no XTEST extension: no input can be sent")
        self.screen = self.display.screen()
        self.root = self.screen.root
        self.atoms = {}

    def atom(self, name):
        if name not in self.atoms:
            self.atoms[name] = self.display.intern_atom(name)
        return self.atoms[name]

    def window(self, window_id):
        return self.display.create_resource_object("window", window_id)


_connection = None


def connection():
    """The connection to $DISPLAY's server, opened on first use and whenever
    $DISPLAY names another server than the one it was opened to."""
    global _connection
    name = os.environ.get("DISPLAY", "")
    if _connection is not None and _connection.name != name:
        drop_connection()
    if _connection is None:
        if not name:
            raise failure("DISPLAY is not set: no X server to work")
        _connection = Connection(name)
    return _connection


def drop_connection():
    global _connection
    if _connection is not None:
        try:
            _connection.display.close()
        except Exception:  # it is being dropped because it failed
            pass
    _connection = None


def x_call(what, of_window=False):
    """Makes a function's X problems a Failure that says `what` was asked (of
    the window that is the function's first argument, with `of_window`)."""
    def wrap(function):
        def call(*args, **keywords):
            try:
                return function(*args, **keywords)
            except error.XError as problem:
                # The request failed; the connection is fine.
                about = f" of window 0x{args[0]:x}" if of_window else ""
                message = f"the X server refused {what}{about}: {type(problem).__name__}"
                if isinstance(problem, GONE):
                    from scenarios import WindowGone  # see failure()
                    raise WindowGone(message) from None
                raise failure(message) from None
            except (error.ConnectionClosedError, Silent, OSError) as problem:
                name = _connection.name if _connection is not None else os.environ.get("DISPLAY")
                drop_connection()
                raise failure(f"the X server {name} did not answer ({what}): {problem}") from None
        call.__name__ = function.__name__
        call.__doc__ = function.__doc__
        return call
    return wrap


# ---------------------------------------------------------------------------
# What the server and the window manager say.

def cardinals(x, window, name):
    """A window's property of 32-bit numbers as a list, or None without it."""
    found = x.window(window).get_full_property(x.atom(name), X.AnyPropertyType)
    return list(found.value) if found is not None and found.format == 32 else None


def text_property(x, window, name):
    """A window's text property, or None without it: STRING is Latin-1, the
    rest (UTF8_STRING) UTF-8."""
    found = x.window(window).get_full_property(x.atom(name), X.AnyPropertyType)
    if found is None or found.format != 8:
        return None
    value = found.value
    if isinstance(value, str):
        return value
    return value.decode("latin-1" if found.property_type == Xatom.STRING else "utf-8", errors="replace")


def name_of(x, window):
    """A window's title: _NET_WM_NAME, or WM_NAME where it has none."""
    name = text_property(x, window, "_NET_WM_NAME")
    return name if name is not None else text_property(x, window, "WM_NAME")


@x_call("reading the screen's size")
def screen_size():
    """(width, height) of the screen in pixels."""
    x = connection()
    geometry = x.root.get_geometry()
    return geometry.width, geometry.height


@x_call("reading _NET_ACTIVE_WINDOW")
def active_window():
    """The window the window manager has made active, or 0 for none.

    openbox puts the property on the root window only when it first makes a
    window active: until then (a busy machine can see a program's window
    before openbox has made it active) there is none, which is 0 here too,
    so that a wait for the program's window goes on."""
    x = connection()
    found = cardinals(x, x.root.id, "_NET_ACTIVE_WINDOW")
    return found[0] if found else 0


@x_call("reading the name", of_window=True)
def window_name(window):
    name = name_of(connection(), window)
    return "" if name is None else name


@x_call("reading _NET_WM_PID", of_window=True)
def window_pid(window):
    """The process id the window's owner gave it (_NET_WM_PID)."""
    found = cardinals(connection(), window, "_NET_WM_PID")
    if not found:
        raise failure(f"window 0x{window:x} has no _NET_WM_PID")
    return found[0]


@x_call("reading _NET_WORKAREA")
def work_area():
    """(x, y, w, h) of the work area the window manager announces (_NET_WORKAREA,
    that of the first desktop), or None where it announces none."""
    x = connection()
    found = cardinals(x, x.root.id, "_NET_WORKAREA")
    return tuple(found[:4]) if found and len(found) >= 4 else None


def extents_of(x, window):
    """(left, right, top, bottom): the widths of the frame the window manager
    has put round the window (_NET_FRAME_EXTENTS), or None where it has said
    nothing of one."""
    found = cardinals(x, window, "_NET_FRAME_EXTENTS")
    return tuple(found[:4]) if found and len(found) >= 4 else None


def window_manager(x):
    """The window that the running window manager names as its own
    (_NET_SUPPORTING_WM_CHECK on the root window, and the same on that
    window), or None without a window manager."""
    named = cardinals(x, x.root.id, "_NET_SUPPORTING_WM_CHECK")
    if not named:
        return None
    try:
        again = cardinals(x, named[0], "_NET_SUPPORTING_WM_CHECK")
    except GONE:
        return None  # left over from a window manager that has ended
    return named[0] if again and again[0] == named[0] else None


def draws_no_frame(x, window):
    """Whether nothing draws a frame round the window: there is no window
    manager, or the window asks for none (_MOTIF_WM_HINTS with its decorations
    flag set and no decorations)."""
    if window_manager(x) is None:
        return True
    hints = cardinals(x, window, "_MOTIF_WM_HINTS")
    decorations_given = 2
    return bool(hints) and len(hints) >= 3 and hints[0] & decorations_given and hints[2] == 0


def geometry_of(x, window):
    target = x.window(window)
    size = target.get_geometry()
    corner = x.root.translate_coords(target, -size.border_width, -size.border_width)
    return corner.x, corner.y, size.width, size.height


@x_call("reading the place", of_window=True)
def geometry(window):
    """(x, y, width, height) of a window on the screen: the outer top left corner
    (its border included, as xwininfo gives it) and the inside's size."""
    return geometry_of(connection(), window)


def settled(read, bound, what, passing=()):
    """Calls read() until it gives the same value twice in a row, SETTLE_GAP_S
    apart, and returns that value. NotYet from read() (what it reads is not
    there yet) and the errors in `passing` (a window that has just gone) are
    read again; after `bound` seconds without two alike this fails, naming
    `what` and the last value or problem seen."""
    deadline = time.monotonic() + bound
    previous, last = None, "nothing read"
    while True:
        try:
            value = read()
            last = f"last seen {value!r}"
        except NotYet as problem:
            value, last = None, f"last seen: {problem}"
        except passing as problem:
            value, last = None, f"last error {type(problem).__name__}"
        if value is not None and value == previous:
            return value
        previous = value
        if time.monotonic() >= deadline:
            raise failure(f"no steady {what} within {bound:g} s ({last})")
        time.sleep(SETTLE_GAP_S)


@x_call("reading the place", of_window=True)
def settled_geometry(window, bound):
    """geometry(window), read until it is the same twice (see settled)."""
    x = connection()
    return settled(lambda: geometry_of(x, window), bound, f"the place of window 0x{window:x}",
                   passing=GONE)


@x_call("reading the frame", of_window=True)
def settled_frame(window, bound):
    """(x, y, width, height) of the window's outer box on the screen, the
    window manager's frame (_NET_FRAME_EXTENTS) included, read until it is the
    same twice (see settled). A window without the property fails, unless
    nothing draws a frame round it (draws_no_frame): the frame would be left
    out, and with it the title bar."""
    x = connection()

    def read():
        extents = extents_of(x, window)
        if extents is None:
            if not draws_no_frame(x, window):
                # Not managed yet, or a window manager that leaves it out.
                raise NotYet("the window has no _NET_FRAME_EXTENTS, yet a window manager runs "
                             "and the window asks for its frame")
            extents = (0, 0, 0, 0)
        left, right, top, bottom = extents
        cx, cy, cw, ch = geometry_of(x, window)
        return (cx - left, cy - top, cw + left + right, ch + top + bottom)

    return settled(read, bound, f"the frame of window 0x{window:x}", passing=GONE)


@x_call("reading _NET_CLIENT_LIST_STACKING")
def stacking():
    """The window manager's client windows from the bottom of the stack to its
    top (_NET_CLIENT_LIST_STACKING), or None where it announces none."""
    x = connection()
    return cardinals(x, x.root.id, "_NET_CLIENT_LIST_STACKING")


@x_call("reading where input goes")
def input_state():
    """Where the X server sends input now, for a failure to name when a click
    or key seems lost: the focus window, the innermost window under the
    pointer (each with its frame), and whether another client holds a grab of the pointer or the
    keyboard (tried with a grab of our own, let go at once)."""
    x = connection()

    def named(window):
        if window in (X.NONE, X.PointerRoot, x.root.id):
            return {X.NONE: "none", X.PointerRoot: "pointer root"}.get(window, "the root")
        try:
            return f"0x{window:x} {name_of(x, window)!r} (frame 0x{top_level(window):x})"
        except Exception:  # gone while read
            return f"0x{window:x}"

    focus = x.display.get_input_focus().focus
    focus = focus if isinstance(focus, int) else focus.id
    pointer = x.root.query_pointer()
    under, within = x.root.id, pointer
    while within.child != X.NONE:  # down to the innermost window under it
        under = within.child if isinstance(within.child, int) else within.child.id
        within = x.window(under).query_pointer()
    grabbed = {0: "free", 1: "held by another client", 3: "not viewable", 4: "frozen"}
    pointer_grab = x.root.grab_pointer(False, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync,
                                       X.NONE, X.NONE, X.CurrentTime)
    if pointer_grab == 0:
        x.display.ungrab_pointer(X.CurrentTime)
    keyboard_grab = x.root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)
    if keyboard_grab == 0:
        x.display.ungrab_keyboard(X.CurrentTime)
    x.display.sync()
    return (f"X focus {named(focus)}, under the pointer at ({pointer.root_x}, {pointer.root_y}) "
            f"{named(under)}, pointer grab {grabbed.get(pointer_grab, pointer_grab)}, "
            f"keyboard grab {grabbed.get(keyboard_grab, keyboard_grab)}")


@x_call("reading the ancestors", of_window=True)
def top_level(window):
    """The window's ancestor that is a child of the root window (under a window
    manager that reparents, its frame), or the window itself if it is one."""
    x = connection()
    while True:
        above = x.window(window).query_tree().parent
        above = above if isinstance(above, int) else above.id
        if above in (X.NONE, x.root.id):
            return window
        window = above


@x_call("reading the windows within", of_window=True)
def descendants(window):
    """[(id, (x, y, width, height) on the screen)] of every window within this
    one, at any depth, depth first in stacking order (lowest first)."""
    x = connection()
    found = []

    def walk(within):
        for child in x.window(within).query_tree().children:
            size = child.get_geometry()
            corner = x.root.translate_coords(child, -size.border_width, -size.border_width)
            found.append((child.id, (corner.x, corner.y, size.width, size.height)))
            walk(child.id)
    walk(window)
    return found


@x_call("searching the windows")
def visible_windows(pattern, pid=None):
    """The viewable windows (mapped, and all their ancestors mapped) whose
    WM_NAME matches a regular expression, whatever its case (a window without
    one has an empty name), and where `pid` is given whose _NET_WM_PID is that:
    the windows `xdotool search --all --onlyvisible [--pid PID] --name PATTERN`
    finds, in its order: the root window, then its children, then theirs,
    depth by depth, each window's children in stacking order. A window that
    goes while it is looked at is not counted."""
    x = connection()
    wanted = re.compile(pattern, re.IGNORECASE)
    found = []
    depth = [x.root]
    while depth:
        deeper = []
        for window in depth:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue  # nor is anything within it
                if ((pid is None or (cardinals(x, window.id, "_NET_WM_PID") or [None])[0] == pid)
                        and wanted.search(text_property(x, window.id, "WM_NAME") or "")):
                    found.append(window.id)
                deeper += window.query_tree().children
            except (error.BadWindow, error.BadDrawable):
                continue  # gone
        depth = deeper
    return found


# ---------------------------------------------------------------------------
# Screen grabs.

def image_of(x, reply, width, height):
    """An RGB image from a GetImage reply in ZPixmap format: 32 bits a pixel,
    red, green and blue a byte each, as a 24-bit TrueColor screen has them."""
    formats = {f.depth: f for f in x.display.display.info.pixmap_formats}
    layout = formats.get(reply.depth)
    visual = next((v for depth in x.screen.allowed_depths for v in depth.visuals
                   if v.visual_id == x.screen.root_visual), None)
    if (layout is None or layout.bits_per_pixel != 32 or visual is None
            or (visual.red_mask, visual.green_mask, visual.blue_mask) != (0xFF0000, 0xFF00, 0xFF)):
        raise failure(f"the X server's pixels are not 32-bit RGB (depth {reply.depth}, "
                      f"{getattr(layout, 'bits_per_pixel', '?')} bits a pixel): cannot read them")
    order = "BGRX" if x.display.display.info.image_byte_order == X.LSBFirst else "XRGB"
    return Image.frombytes("RGB", (width, height), reply.data, "raw", order)


@x_call("grabbing the screen")
def grab(box):
    """What the screen shows in a box (x, y, w, h), as an RGB image."""
    x = connection()
    left, top, width, height = box
    reply = x.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
    return image_of(x, reply, width, height)


@x_call("grabbing what shows", of_window=True)
def grab_window(window):
    """What a window shows, inside its border and without a frame, as an RGB
    image: all of it must be on the screen."""
    x = connection()
    target = x.window(window)
    size = target.get_geometry()
    reply = target.get_image(0, 0, size.width, size.height, X.ZPixmap, 0xFFFFFFFF)
    return image_of(x, reply, size.width, size.height)


def save_png(image, path):
    image.save(str(path), "PNG")


def mean_colour(image):
    """The average (r, g, b) of an RGB image, each 0 to 1."""
    return tuple(mean / 255 for mean in ImageStat.Stat(image).mean)


def colour_count(image):
    """How many colours an image has."""
    return len(image.getcolors(image.width * image.height))


# ---------------------------------------------------------------------------
# Input, through XTEST. Each call returns once the server has it all.

def sent(x):
    """Waits until the server has handled every request sent so far; an X
    error one of them met becomes a Failure."""
    x.display.sync()
    if x.errors:
        problems = ", ".join(type(problem).__name__ for problem in x.errors)
        x.errors.clear()
        raise failure(f"the X server refused the input: {problems}")


def keep_keymap(x):
    """Takes in a change of the keyboard map that the server announced."""
    while x.display.pending_events():
        event = x.display.next_event()
        if event.type == X.MappingNotify:
            x.display.refresh_keyboard_mapping(event)


@x_call("moving the pointer")
def move_pointer(left, top):
    """Moves the pointer to a place on the screen."""
    x = connection()
    xtest.fake_input(x.display, X.MotionNotify, detail=0, root=x.root.id, x=left, y=top)
    sent(x)


@x_call("clicking")
def click(button=1, alone=True):
    """Presses a pointer button and releases it where the pointer is, and
    returns once the server has handled the release.

    A click `alone` (of a button, not the wheel) that would make a double
    click with the one before, at the same place, waits until it would not
    (DOUBLE_CLICK_S). Clicks meant to come in quick succession (on a scroll
    bar's arrow, which takes a double click as two clicks) pass alone=False.

    A window manager that activates windows on a click (openbox) holds a
    grab on their buttons: the server stops the pointer at the press, hands
    it to the window manager and lets the click through to the window only
    when the window manager says so, a moment later, while keys go on at
    once. A key sent right after the click could then reach the program
    before the click does (seen under load: a click on an entry that had
    the focus already, then End and shift+Home, and the click, handled
    last, put the caret back where it landed). So this waits until the
    pointer's button is up again as the server has it: by then the press
    and the release have gone to the window, before any later input."""
    global _last_click
    x = connection()
    pointer = x.root.query_pointer()
    if alone and button <= 3 and _last_click is not None:
        last_button, last_x, last_y, last_time = _last_click
        if (last_button == button and abs(pointer.root_x - last_x) <= DOUBLE_CLICK_PX
                and abs(pointer.root_y - last_y) <= DOUBLE_CLICK_PX):
            time.sleep(max(0.0, last_time + DOUBLE_CLICK_S - time.monotonic()))
    xtest.fake_input(x.display, X.ButtonPress, button)
    xtest.fake_input(x.display, X.ButtonRelease, button)
    sent(x)
    held = BUTTON_MASKS.get(button, 0)
    deadline = time.monotonic() + CALL_S
    while x.root.query_pointer().mask & held:
        if time.monotonic() >= deadline:
            raise failure(f"pointer button {button} is still held {CALL_S:g} s after its release was "
                          "sent: a grab holds the pointer")
        time.sleep(0.001)
    _last_click = (button, pointer.root_x, pointer.root_y, time.monotonic())


def click_at(left, top, button=1):
    """Moves the pointer to a place on the screen and clicks there."""
    move_pointer(left, top)
    click(button)


def keycode_of(x, keysym, what):
    """(keycode, whether shift is needed) for a keysym, from the keyboard map."""
    for code, index in x.display.keysym_to_keycodes(keysym):
        if index in (0, 1):
            return code, index == 1
    raise failure(f"the keyboard map has no key for {what}")


def press_keys(x, keycodes):
    """Presses the keys in order and releases them in the reverse order."""
    for code in keycodes:
        xtest.fake_input(x.display, X.KeyPress, code)
    for code in reversed(keycodes):
        xtest.fake_input(x.display, X.KeyRelease, code)
    sent(x)


def chord_keycodes(x, chord):
    """The keycodes of a chord such as "ctrl+a", modifiers first; shift is
    added where the key's symbol needs it."""
    codes = []
    *modifiers, last = chord.split("+")
    for name in modifiers + [last]:
        symbol = MODIFIERS.get(name.lower(), name)
        keysym = XK.string_to_keysym(symbol)
        if keysym == X.NoSymbol:
            raise failure(f"no key is named {name!r} (in {chord!r})")
        code, shifted = keycode_of(x, keysym, f"{name!r} (in {chord!r})")
        if shifted:
            codes.append(keycode_of(x, XK.XK_Shift_L, "Shift_L")[0])
        codes.append(code)
    return codes


@x_call("pressing keys")
def key(*chords):
    """Presses keys as `xdotool key` does: each a key name or a chord of
    modifiers and a key ("Return", "ctrl+v", "shift+Tab", "alt+F4"), the
    modifiers pressed first and released last, with KEY_DELAY_S after each."""
    x = connection()
    keep_keymap(x)
    for chord in chords:
        press_keys(x, chord_keycodes(x, chord))
        time.sleep(KEY_DELAY_S)


def keysym_of(character):
    """The keysym of a character: Latin-1 ones are their own code, others
    0x1000000 above it."""
    code = ord(character)
    return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x1000000 + code


@x_call("typing")
def type_text(text):
    """Types text key by key, with shift where a character needs it and
    TYPE_DELAY_S after each. A character the keyboard map has no key for
    fails before anything is typed (paste such text instead)."""
    x = connection()
    keep_keymap(x)
    shift = None
    keys = []
    for character in text:
        code, shifted = keycode_of(x, keysym_of(character), f"the character {character!r}")
        if shifted and shift is None:
            shift = keycode_of(x, XK.XK_Shift_L, "Shift_L")[0]
        keys.append([shift, code] if shifted else [code])
    for codes in keys:
        press_keys(x, codes)
        time.sleep(TYPE_DELAY_S)

