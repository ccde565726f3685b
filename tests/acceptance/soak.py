#!/usr/bin/python3
"""Soak test of the built "Teiler einer Zahl" program on Linux.

Starts the real program once and works it with a long run of random actions,
chosen from a seeded generator, each checked against what the window must
show:

  entry      a new text in the entry, typed (short printable ASCII) or
             pasted through the clipboard: valid numbers in every base with
             signs, blanks and leading zeros, edge values, near misses,
             random bytes, non-ASCII text and pastes of thousands of
             characters
  Berechnen  a click on it: exactly the lines the model lists, or the error
             dialog with the exact text and an empty list
  Tab        Tab or shift+Tab: the focus goes round Close, entry, list,
             Berechnen
  Enter      Return in the entry: nothing happens
  Escape     in the main window: nothing happens
  dismiss    with the error dialog open: OK clicked, Return or Escape; the
             dialog goes, the focus is back on Berechnen, the list is empty
             and the entry unchanged

What must show comes from a model in this file, written from the program's
rules for reading an entry and listing the divisors; it shares no code with
the program. At the end the window is closed with the close box on the
window manager's frame and the exit code must be 0 (this counts as one more
action). Resident memory (VmRSS) is read after the first 100 actions and at
the end, each time with the same window (65535 in the entry, Berechnen
clicked); growth of more than --max-growth-kib counts as one more failure.

A failed check is reported with the seed and the action's number; the run goes
on as long as the program is alive (the model is first brought back in line
with what the window shows). The last line reads "N passed, M failed" and the
exit code is 1 when anything failed. Every wait is bounded.

Run it inside a desktop with the accessibility bus, for example:

    tools/desktop-session.sh --a11y -- /usr/bin/python3 tests/acceptance/soak.py \\
        --program build/linux/src/app/teiler --actions 300 --seed 1

Needs Debian's /usr/bin/python3 with python3-pyatspi, python3-xlib and
python3-pil, and xclip.
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import linux_acceptance as driver  # noqa: E402  (the program, read through the accessibility tree)
from scenarios import (ENTRY_CAPACITY, WAIT_S, Failure, close_by_frame_box, entry_keeps, expect,  # noqa: E402
                       dialog_text, expect_equal, shown, wait_for)
import xdesktop  # noqa: E402  (input on the X server)

import pyatspi  # noqa: E402

# The helpers' polling interval (where wait_for lives): short; the waits stay bounded.
sys.modules[wait_for.__module__].POLL_S = 0.02

RSS_AFTER = 100  # the action after which memory is first read (once no dialog is open)
READING_ENTRY = "65535"  # what the window shows whenever memory is read
TYPE_LIMIT = 40  # longer texts are pasted

# ---------------------------------------------------------------------------
# The model: how an entry is read and what the list then shows.

MAX_ENTRY_BYTES = 255
HEX_DIGITS = "0123456789abcdef"


def entry_value(text):
    """The number (0 to 65535) an entry stands for, or None if it is not a valid integer.

    Up to 255 bytes (UTF-8): blanks or tabs, at most one sign, a base prefix
    ($, x, X, 0x or 0X hexadecimal, % binary, & octal, none decimal), then
    one or more digits of that base and nothing else. The magnitude may be at
    most 2^63 - 1 for decimal (2^63 when negative) and 2^64 - 1 for the other
    bases. The number is the low 16 bits of the result, taken modulo 2^64."""
    raw = text.encode("utf-8")
    if not 1 <= len(raw) <= MAX_ENTRY_BYTES:
        return None
    rest = raw.lstrip(b" \t")
    negative = rest[:1] == b"-"
    if rest[:1] in (b"-", b"+"):
        rest = rest[1:]
    if rest[:2] in (b"0x", b"0X"):
        base, rest = 16, rest[2:]
    elif rest[:1] and rest[:1] in b"$xX":
        base, rest = 16, rest[1:]
    elif rest[:1] == b"%":
        base, rest = 2, rest[1:]
    elif rest[:1] == b"&":
        base, rest = 8, rest[1:]
    else:
        base = 10
    if not rest:
        return None
    limit = (2**63 if negative else 2**63 - 1) if base == 10 else 2**64 - 1
    magnitude = 0
    for byte in rest:
        digit = HEX_DIGITS.find(chr(byte).lower()) if byte < 128 else -1
        if not 0 <= digit < base:
            return None
        magnitude = magnitude * base + digit
        if magnitude > limit:
            return None
    return (-magnitude if negative else magnitude) % 2**64 % 2**16


def listed_lines(number):
    """The list's lines for a number: "position. divisor", divisors ascending; none for 0."""
    small = [d for d in range(1, math.isqrt(number) + 1) if number % d == 0]
    large = [number // d for d in reversed(small) if d * d != number]
    return [f"{i}. {d}" for i, d in enumerate(small + large, 1)]




# ---------------------------------------------------------------------------
# Entries to try.

EDGE_ENTRIES = [
    "0", "1", "00", "-0", "+0", "65535", "65536", "65537", "-1", "-65536", "55440", "65520",
    "$FFF0", "-65524",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "$FFFFFFFFFFFFFFFF", "-$FFFFFFFFFFFFFFFF", "0xffffffffffffffff",
    "$10000000000000000", "%" + "1" * 64, "%1" + "0" * 64, "&1777777777777777777777",
    "&2000000000000000000000", "-&1777777777777777777777",
    "0" * 253 + "12", "0" * 254 + "12", " " * 250 + "65535", " " * 251 + "65535",
    "\t" * 250 + "-65535", "-" + "0" * 249 + "65524", "$" + "0" * 250 + "FFF0",
    "%" + "0" * 238 + "1" * 16, "0" * 255, "0" * 256, "7" + " " * 254, "\u00c4" * 127 + "1",
]

NEAR_MISSES = [
    "", " ", "\t", "+", "-", "$", "x", "X", "0x", "0X", "%", "&", "12 ", "1.5", "1 2", "1,5", "1e3",
    "1_000", "0b101", "0o17", "%2", "&8", "&9", "$G", "0xG", "+-1", "-+1", "--1", "++1", "- 1",
    "$-1", "0x-1", "x$1", "$$1", "0xx1", "00x1", "0$1", " $ 1", "1-", "1+", "12\t", "12\n",
    "\n12", "\u0661\u0662", "\uff11\uff12", "\u00b2", "\u2167",
]

NON_ASCII_PIECES = ["\u00c4", "\u00df", "\U0001F600", "\u4e2d\u6587", "\u65e5\u672c\u8a9e",
                    "\ud55c", "\u00e9", "\u00fc", "\u20ac", "\u00bd", "\u0661\u0662\u0663",
                    "\uff11\uff12"]

BASES = [(10, [""]), (16, ["$", "x", "X", "0x", "0X"]), (2, ["%"]), (8, ["&"])]


def in_base(value, base, rng):
    if value == 0:
        return "0"
    digits = []
    while value:
        value, digit = divmod(value, base)
        char = HEX_DIGITS[digit]
        digits.append(char.upper() if rng.random() < 0.5 else char)
    return "".join(reversed(digits))


def number_entry(rng):
    """A number in a random base, sign, blanks and leading zeros; near a limit at times."""
    base, prefixes = rng.choice(BASES)
    negative = rng.random() < 0.3
    limit = (2**63 if negative else 2**63 - 1) if base == 10 else 2**64 - 1
    magnitude = rng.choice([
        lambda: rng.randrange(0, 70000),
        lambda: rng.randrange(0, 300),
        lambda: rng.getrandbits(rng.randint(1, 64)),
        lambda: max(0, limit + rng.randint(-2, 2)),
        lambda: rng.choice([55440, 65520, 65535, 65536, 45360, 50400]),
    ])()
    sign = "-" if negative else rng.choice(["", "", "+"])
    blanks = "".join(rng.choice(" \t") for _ in range(rng.choice([0, 0, 0, 1, 2, 4])))
    zeros = "0" * rng.choice([0, 0, 0, 1, 3, 20])
    return blanks + sign + rng.choice(prefixes) + zeros + in_base(magnitude, base, rng)


def random_bytes_entry(rng):
    """Random bytes, 1 to 255 taken as the characters U+0001 to U+00FF (a byte 0 cannot
    travel through the clipboard); at times only printable ASCII, or only the
    characters an entry's number is made of."""
    alphabet = rng.choice(["any", "printable", "number"])
    count = rng.randint(1, 24)
    if alphabet == "any":
        return "".join(chr(rng.randint(1, 255)) for _ in range(count))
    if alphabet == "printable":
        return "".join(chr(rng.randint(32, 126)) for _ in range(count))
    return "".join(rng.choice("0123456789abcdefABCDEF+-$xX%& \t") for _ in range(count))


def non_ascii_entry(rng):
    pieces = [rng.choice(NON_ASCII_PIECES) for _ in range(rng.randint(1, 3))]
    pieces += [str(rng.randrange(0, 1000)) for _ in range(rng.randint(0, 2))]
    rng.shuffle(pieces)
    return rng.choice(["", " ", "-", "$"]) + "".join(pieces)


def long_entry(rng, length=None, kind=None):
    """A paste of thousands of characters, at times more than the entry holds."""
    length = length or rng.choice([rng.randint(1000, 5000), rng.randint(5000, ENTRY_CAPACITY),
                                   rng.randint(ENTRY_CAPACITY + 1, 40000)])
    kind = kind or rng.choice(["zeros", "digits", "blanks", "text"])
    if kind == "zeros":
        tail = str(rng.randrange(0, 65536))
        return "0" * (length - len(tail)) + tail
    if kind == "digits":
        return "".join(rng.choice("0123456789") for _ in range(length))
    if kind == "blanks":
        return " " * (length - 1) + "7"
    # Text with non-ASCII characters, only from the Basic Multilingual Plane
    # when longer than the entry holds, so that the cut falls between characters.
    pieces = [p for p in NON_ASCII_PIECES if length <= ENTRY_CAPACITY or "\U0001F600" not in p]
    chars = []
    while len(chars) < length:
        chars.append(rng.choice(pieces) if rng.random() < 0.1 else chr(rng.randint(32, 126)))
    return "".join(chars)[:length]


# Text copied from elsewhere may bring its line breaks along.
LINE_BREAKS = ["12\n", "\n12", "1\n2", "12\r\n", "1\r\n2", "\r\n", "1\r2", "\r\n\r\n7"]

# Every character the random entries may hold, once: the first entry, so that
# the fonts for them are loaded before memory is first read.
EVERY_CHARACTER = "".join(chr(c) for c in range(1, 256)) + "".join(NON_ASCII_PIECES)

ENTRY_KINDS = [
    ("every character", 0, lambda rng: EVERY_CHARACTER),  # only at the start
    # Only at the start, twice: a full entry replaced by another. What the
    # program keeps for its longest texts (layout, undo) has then reached
    # its size before memory is first read.
    ("longest paste", 0, lambda rng: long_entry(rng, ENTRY_CAPACITY + 1000, "text")),
    ("number", 30, number_entry),
    ("edge value", 12, lambda rng: rng.choice(EDGE_ENTRIES)),
    ("near miss", 10, lambda rng: rng.choice(NEAR_MISSES)),
    ("random bytes", 12, random_bytes_entry),
    ("non-ASCII", 6, non_ascii_entry),
    ("long paste", 3, long_entry),
    ("line breaks", 4, lambda rng: rng.choice(LINE_BREAKS)),
]


def printable_ascii(text):
    return all(32 <= ord(c) < 127 for c in text)


# ---------------------------------------------------------------------------
# The run.

class Soak:
    def __init__(self, args, seed):
        self.args = args
        self.seed = seed
        self.rng = random.Random(seed)
        self.work = Path(tempfile.mkdtemp(prefix="teiler-soak-"))
        self.run = types.SimpleNamespace(work=self.work, programs=[], program=str(Path(args.program).resolve()),
                                         scale=args.dpi / 96)
        self.program = None
        # The model of what the window shows.
        self.entry = "0"
        self.lines = []
        self.focus = "close"
        self.dialog = None  # the text of the open error dialog
        self.kinds_unused = []  # entry kinds still to come at the start
        self.warming_up = False  # an entry of the start was just made: Berechnen comes next
        self.places = {}
        self.controls = {}

    # -- start and what is seen
    def start(self):
        self.program = driver.Program(self.run)
        program = self.program
        self.controls = {"close": program.close_button, "entry": program.entry, "list": program.list,
                         "compute": program.compute_button}
        self.places = {name: program.screen_point(c) for name, c in self.controls.items()}
        self.kinds_unused = [name for name, weight, _ in ENTRY_KINDS if weight > 0] + ["longest paste"] * 2
        self.rng.shuffle(self.kinds_unused)
        self.kinds_unused.append(ENTRY_KINDS[0][0])  # the first to come
        program.wait_focus(program.close_button, "the close button")

    def memory_reading(self):
        """VmRSS in KiB, read with the same window at every reading: READING_ENTRY
        in the entry and its lines in the list. Otherwise a reading would also
        count whatever long text the entry happens to hold (its layout alone
        takes over 1 MiB for a full entry)."""
        if self.entry != READING_ENTRY:
            self.set_entry(READING_ENTRY, paste=False)
        self.compute()
        return self.rss_kib()

    def rss_kib(self):
        with open(f"/proc/{self.program.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise Failure("no VmRSS in the program's status")

    def read_lines(self):
        self.program.expect_alive()
        items = self.program.list
        return [items.getChildAtIndex(i).name for i in range(items.childCount)]

    def wait_lines(self, expected, what):
        wait_for(self.read_lines, lambda seen: seen == expected, what, timeout=WAIT_S)

    def wait_entry(self, expected):
        wait_for(self.program.entry_text, lambda seen: seen == expected,
                 f"entry text {shown(expected)} ({len(expected)} characters)", timeout=WAIT_S)

    def wait_focus(self, name):
        label = {"close": "the close button", "entry": "the entry", "list": "the list",
                 "compute": "Berechnen"}[name]
        self.program.wait_focus(self.controls[name], label)
        self.focus = name

    def expect_no_dialog(self):
        found = self.program.dialogs()
        expect(not found, f"an error dialog is open: {shown(found[0].text()) if found else ''}")

    def click(self, name):
        """Clicks a control, at the place it had when last read."""
        xdesktop.click_at(*self.places[name])

    def settle(self):
        """Returns once every input sent so far has been handled: a click on the entry or
        the list (whichever lacks the focus) and the focus arriving there."""
        target = self.rng.choice([n for n in ("entry", "list") if n != self.focus])
        self.click(target)
        self.wait_focus(target)

    def paste(self, text):
        """Pastes text over all of the entry, through the clipboard held by xclip."""
        data = text.encode("utf-8")
        holder = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            holder.stdin.write(data)
            holder.stdin.close()

            def held():
                return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                                      timeout=WAIT_S, stdin=subprocess.DEVNULL).stdout
            wait_for(held, lambda now: now == data, "the text on the clipboard", timeout=WAIT_S)
            self.click("entry")
            xdesktop.key("ctrl+a", "ctrl+v")
            self.wait_entry(entry_keeps(text))
        finally:
            if holder.poll() is None:
                holder.kill()
            holder.wait(timeout=WAIT_S)

    # -- the actions; each returns nothing and raises Failure when a check fails
    def set_entry(self, text, paste=None):
        """Puts text in the entry: pasted or typed as `paste` says, or as needed and by chance."""
        if paste is None:
            paste = not printable_ascii(text) or len(text) > TYPE_LIMIT or (text and self.rng.random() < 0.2)
        kept = entry_keeps(text) if paste else text
        if kept == self.entry and kept:
            # Empty it first, so that the new text shows it arrived.
            self.click("entry")
            xdesktop.key("ctrl+a", "BackSpace")
            self.wait_entry("")
        if paste:
            self.paste(text)
        elif text:
            self.click("entry")
            xdesktop.key("ctrl+a")
            xdesktop.type_text(text)
        else:
            self.click("entry")
            xdesktop.key("ctrl+a", "BackSpace")
        self.wait_entry(kept)
        self.entry = kept
        self.focus = "entry"

    def compute(self):
        self.click("compute")
        self.focus = "compute"
        value = entry_value(self.entry)
        if value is None:
            found = wait_for(self.program.dialogs, lambda d: len(d) == 1, "error dialog", timeout=WAIT_S)
            self.dialog = dialog_text(self.entry)
            self.lines = []
            expect_equal(found[0].text(), self.dialog, "dialog text")
            return
        expected = listed_lines(value)
        if expected != self.lines:
            self.wait_lines(expected, f"the {len(expected)} lines for {value}")
            # Once more: the first match may have been read while the list was being refilled.
            expect_equal(self.read_lines(), expected, f"lines for {value}")
        else:
            self.settle()
            expect_equal(self.read_lines(), expected, f"lines for {value}")
        self.lines = expected
        self.expect_no_dialog()

    def tab(self, key):
        order = ["close", "entry", "list", "compute"]
        step = 1 if key == "Tab" else -1
        target = order[(order.index(self.focus) + step) % len(order)]
        xdesktop.key(key)
        self.wait_focus(target)

    def enter(self):
        if self.focus != "entry":
            self.click("entry")
        xdesktop.key("Return")
        self.focus = "entry"
        self.settle()
        self.expect_unchanged()

    def escape(self):
        xdesktop.key("Escape")
        self.settle()
        self.expect_unchanged()
        expect(driver.has_state(self.program.window, pyatspi.STATE_SHOWING), "the window is no longer shown")

    def expect_unchanged(self):
        self.expect_no_dialog()
        expect_equal(self.read_lines(), self.lines, "the lines")
        expect_equal(self.program.entry_text(), self.entry, "the entry")

    def dismiss(self, how):
        dialogs = self.program.dialogs()
        expect_equal(len(dialogs), 1, "open error dialogs")
        ok = dialogs[0].button("OK")
        # The default button has the focus once the dialog is the active window,
        # placed by the window manager and ready for the key or the click.
        wait_for(lambda: driver.has_state(ok, pyatspi.STATE_FOCUSED), bool, "focus on the dialog's OK",
                 timeout=WAIT_S)
        if how == "click OK":
            self.program.click(ok)
        else:
            xdesktop.key(how)
        self.program.wait_dialog_gone()
        self.dialog = None
        self.wait_focus("compute")
        expect_equal(self.read_lines(), [], "the lines after the dialog")
        expect_equal(self.program.entry_text(), self.entry, "the entry after the dialog")

    # -- choosing actions
    def entry_text(self, kind=None):
        """A new entry's text, of the given kind or a random one."""
        if kind is None:
            kind = self.rng.choices([k[0] for k in ENTRY_KINDS], [k[1] for k in ENTRY_KINDS])[0]
        make = next(k[2] for k in ENTRY_KINDS if k[0] == kind)
        return kind, make(self.rng)

    def next_action(self):
        """(description, function) of the next action.

        The run opens with each kind of entry once (every character first)
        and two pastes longer than the entry holds, each followed by a click
        on Berechnen, so that all the program's paths have run before memory
        is first read; random actions follow."""
        if self.dialog is not None:
            how = self.rng.choice(["click OK", "Return", "Escape"])
            return f"dismiss the error dialog: {how}", lambda: self.dismiss(how)
        if self.warming_up:
            self.warming_up = False
            return f"click Berechnen with entry {shown(self.entry, 60)}", self.compute
        if self.kinds_unused:
            self.warming_up = True
            choice = "entry"
        else:
            choice = self.rng.choices(["entry", "compute", "tab", "enter", "escape"], [34, 36, 14, 8, 8])[0]
        if choice == "entry":
            kind, text = self.entry_text(self.kinds_unused.pop() if self.kinds_unused else None)
            return f"entry ({kind}) {shown(text, 60)}", lambda: self.set_entry(text)
        if choice == "compute":
            return f"click Berechnen with entry {shown(self.entry, 60)}", self.compute
        if choice == "tab":
            key = self.rng.choice(["Tab", "Tab", "shift+Tab"])
            return f"{key} from {self.focus}", lambda: self.tab(key)
        if choice == "enter":
            # Return only shows doing nothing when Berechnen would change the list.
            texts = []
            while True:
                value = entry_value(entry_keeps(texts[-1]) if texts else self.entry)
                if value is None or listed_lines(value) != self.lines:
                    break
                texts.append(self.entry_text()[1])

            def enter():
                for text in texts:
                    self.set_entry(text)
                self.enter()
            entry = texts[-1] if texts else self.entry
            return f"Return in the entry {shown(entry, 60)}", enter
        return f"Escape with the focus on {self.focus}", self.escape

    def resync(self):
        """After a failed check: closes a dialog and reads back what the window shows."""
        for _ in range(3):
            if not self.program.dialogs():
                break
            xdesktop.key("Escape")
            try:
                self.program.wait_dialog_gone()
            except Failure:
                pass
        self.expect_no_dialog()
        self.dialog = None
        self.entry = self.program.entry_text()
        self.lines = self.read_lines()
        self.places = {name: self.program.screen_point(c) for name, c in self.controls.items()}
        focused = [n for n, c in self.controls.items() if self.program.focused(c)]
        if len(focused) != 1:
            self.settle_from_unknown()
        else:
            self.focus = focused[0]

    def settle_from_unknown(self):
        self.click("list")
        self.wait_focus("list")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=str(driver.REPO / "build" / "linux" / "src" / "app" / "teiler"),
                        help="the built program (default build/linux/src/app/teiler)")
    parser.add_argument("--actions", type=int, default=300, help="random actions to perform (default 300)")
    parser.add_argument("--seed", type=int, default=None, help="the generator's seed (default: a random one)")
    parser.add_argument("--dpi", type=int, choices=(96, 192),
                        default=int(os.environ.get("TEILER_SESSION_DPI", "96")),
                        help="the desktop's dpi (Xft.dpi); 192 means Qt scales by 2")
    parser.add_argument("--max-growth-kib", type=int, default=1024,
                        help="allowed growth of resident memory from action 100 to the end, in KiB "
                             "(default 1024; a negative value turns the check off, e.g. for a sanitizer build)")
    parser.add_argument("--verbose", action="store_true", help="print every action")
    args = parser.parse_args()

    if not driver.can_run(args.program):
        return 2
    if args.actions < 1:
        print("--actions must be at least 1", file=sys.stderr)
        return 2
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"seed {seed}", flush=True)
    print(f"Soak of {args.program}: {args.actions} random actions on {os.environ['DISPLAY']}", flush=True)

    soak = Soak(args, seed)
    started = time.monotonic()
    passed = failed = 0
    rss_first = rss_last = None
    growth = None  # from both readings, once both were read
    memory_failed = False
    unread = 0  # memory readings that failed
    problems = []

    def report(number, what, error):
        problems.append(number)
        print(f"FAIL  #{number} (seed {seed}) {what}: {error}", flush=True)
        for line in soak.program.log_tail() if soak.program else []:
            print(f"      program output: {line}", flush=True)

    def read_memory(number):
        nonlocal failed, unread
        try:
            return soak.memory_reading()
        except Exception as error:
            failed += 1
            unread += 1
            report(number, "reading memory", error)
            return -1  # not read; no growth is figured from it

    try:
        try:
            soak.start()
        except Exception as error:
            print(f"FAIL  start (seed {seed}): {error}", flush=True)
            print("0 passed, 1 failed", flush=True)
            return 1
        number = 0
        total = args.actions
        while number < total or soak.dialog is not None:
            number += 1
            what, act = soak.next_action()
            began = time.monotonic()
            try:
                act()
                passed += 1
                if args.verbose:
                    print(f"ok    #{number} {what} ({time.monotonic() - began:.2f} s)", flush=True)
            except Exception as error:
                failed += 1
                text = str(error) if isinstance(error, Failure) else f"{type(error).__name__}: {error}"
                report(number, what, text)
                if not soak.program.alive():
                    print(f"      the program ended (exit code {soak.program.process.returncode}); "
                          "the run stops here", flush=True)
                    break
                try:
                    soak.resync()
                except Exception as again:
                    print(f"      the window cannot be read back ({again}); the run stops here", flush=True)
                    break
            if rss_first is None and number >= RSS_AFTER and soak.dialog is None:
                rss_first = read_memory(number)
            if number % 500 == 0:
                rate = (time.monotonic() - started) / number
                print(f"...   {number} actions, {failed} failed, {rate:.2f} s per action", flush=True)
        if soak.program.alive():
            rss_last = read_memory(number)
            number += 1
            try:
                close_by_frame_box(soak.program)
                expect_equal(soak.program.wait_exit(), 0, "exit code after the close box")
                passed += 1
                if args.verbose:
                    print(f"ok    #{number} close box on the frame: exit code 0", flush=True)
            except Exception as error:
                failed += 1
                report(number, "close box on the frame", error)
            if rss_first is not None and rss_first >= 0 and rss_last >= 0:
                growth = rss_last - rss_first
            if growth is not None and 0 <= args.max_growth_kib < growth:
                failed += 1
                memory_failed = True
                print(f"FAIL  memory (seed {seed}): resident memory grew by {growth} KiB from action "
                      f"{RSS_AFTER} to the end, more than {args.max_growth_kib} KiB", flush=True)
    finally:
        if soak.program is not None:
            soak.program.kill()
        shutil.rmtree(soak.work, ignore_errors=True)

    took = time.monotonic() - started
    done = passed + failed - unread - (1 if memory_failed else 0)
    print(f"Summary (seed {seed})")
    print(f"  actions done:      {done} (the closing included)")
    where = [f"#{n}" for n in problems] + (["memory"] if memory_failed else [])
    print(f"  failures:          {failed}" + (f" ({', '.join(where)})" if where else ""))
    def shown_kib(kib, missing):
        return missing if kib is None else "not read (failed)" if kib < 0 else f"{kib} KiB"

    first = shown_kib(rss_first, "not reached")
    last = shown_kib(rss_last, "not read (the program ended)")
    if growth is not None:
        last += f" (growth {growth:+d} KiB)"
    print(f"  VmRSS after {RSS_AFTER}:   {first}")
    print(f"  VmRSS at the end:  {last}")
    print(f"  duration:          {took:.1f} s ({took / max(done, 1):.2f} s per action)")
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
