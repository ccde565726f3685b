#!/usr/bin/python3
"""The page as a release, in headless Chromium: kept for use without the
network, moved whole to a new release, and run under its own policy.

The page folder of a build (build/web/page) is copied into a scratch folder
and served from there by the tests' own host on 127.0.0.1 (web_host.py),
whose folders can be changed while it runs: the same address serves another
release, as a web host does after a new release is put up; the host acts
as the hosts people use where a case asks (clean URLs, two paths, a file
missing, a fault put into the page). One Chromium
(headless, a fresh profile) is started for all cases; each case has an
origin of its own (a server on a free port), and with it a service worker
registration, a Cache Storage and a storage of its own, as a fresh profile
would have. Every page, service worker and worker in the browser is watched
over the DevTools protocol (a connection of this script's own to the
browser, beside chromedriver's): every request, every response's bytes, the
console, and the page's content security policy violations (a listener put
in each page before its own scripts run).

The cases:
  sw.js current  sw.js in the page folder lists every other file of it and
      is the one cmake/TeilerServiceWorker.cmake makes for the folder now
  offline      the page, once loaded, opens from its worker and computes
      with the network off: DevTools' offline emulation of the page and of
      its worker (the page's alone does not reach the worker's fetches),
      and the server stopped; the files the install leaves (the icons, the
      licence), once asked for online, are served offline too
  update       a second release served in place of the first (another
      data-release in index.html, another background in teiler.css, a
      comment in teiler.js, its own sw.js): a reload, twice, runs the first
      whole while the second installs beside it; the ended program's
      restart moves the page to the second whole. Likewise once no page of
      the first is open (the page left and visited again). "Whole" is
      checked three ways: the bytes of every file the page got (DevTools),
      every file a fetch from the page gets now, and the Cache Storage
  two pages    a page of the first release, still loading (held at the
      start of start.js) when another page's restart lets the second
      release take over, must not get files of the second
  half put up  the second release put up file by file in the order of the
      names, as a copy tool does, and visited midway: once it is whole, a
      page that has moved to it must get its files only
  policy       a whole session (start, compute, the error dialog, OK, Abort,
      the restart, compute, Close) under the page's policy: no violation, no
      error or warning in the console of the page or of its worker, no
      request to any other origin, nothing typed stored (local and session
      storage, IndexedDB and cookies empty, the Cache Storage only the
      release's files, byte for byte); then an inline script, a script from
      another URL and eval are refused, as the policy says (Trusted Types)
  clean URLs   a host that redirects index.html to its folder: the page
      opens from its worker again, online and with the host gone
  two releases the built release at /teiler/, another at /teiler-test/ of
      one host: both open and compute with the host gone; a restart in the
      only page of /teiler/ lets its waiting release take over although a
      page of /teiler-test/ is open
  worker only  an update that changes only sw.js, put up with teiler.wasm
      missing: the install fails, the status line says so (no dialog), and
      the installed release opens and computes with the host gone
  first visit  every file is answered whole (200) once by the host, and
      the files the install leaves for their first use not at all
  trap at start  a WebAssembly trap before main's first wait (the host puts
      a script into index.html that makes the page's newWindow trap): the
      page says it ended with an error, with the cause, and offers restart
  failed wait  the error dialog's showModal throws: the program ends with
      the cause; the restart works
  taken off    the README's worker put in place of sw.js: the next visit
      removes the page's caches and worker, and shows the host's new page

Input is real: clicks at the controls' places and typed keys through
WebDriver's actions. The cases run through the shared case loop
(scenarios.run_cases): each prints PASS or FAIL with the reason, the run
ends with "N passed, M failed" and exits 1 when anything failed. Every wait
is bounded (WAIT_S) and polled. Screenshots: offline-55440.png, updated.png,
install-failed.png and start-failed.png in --screenshots.

    tests/release/web_release.py --page build/web/page

Needs Debian's /usr/bin/python3 with python3-selenium, chromium and
chromium-driver, and cmake (to make the service worker of the other
releases).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "acceptance"))
from scenarios import (  # noqa: E402
    WAIT_S, Failure, case, dialog_text, divisor_lines, expect, expect_equal, report, run_cases, shown, wait_for)
from web_browser import start_chromium  # noqa: E402
from web_host import Host  # noqa: E402

# The number every case computes: 120 divisors, the last line "120. 55440".
NUMBER = 55440
# The page's background in the other releases (their style sheets differ in
# it), so that the page shows which release it runs.
BACKGROUNDS = {"second": (200, 224, 200), "third": (224, 200, 200)}


# ---------------------------------------------------------------------------
# The releases.

def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Release:
    """A page folder: its files' hashes, and what its sw.js names."""

    def __init__(self, folder, marker=None, name=None):
        self.folder = Path(folder)
        self.marker = marker  # the data-release of its index.html, None for the build's own
        self.called = name  # what the case calls it, where no marker tells it
        self.files = {path.relative_to(self.folder).as_posix(): sha256(path.read_bytes())
                      for path in sorted(self.folder.rglob("*")) if path.is_file()}
        worker = (self.folder / "sw.js").read_text()
        found = re.search(r'^var RELEASE = "([0-9a-f]+)";$', worker, re.M)
        listed = re.search(r"^var HASHES = (\{.*?\});$", worker, re.M | re.S)
        ahead = re.search(r"^var AHEAD = (\[.*?\]);$", worker, re.M)
        if not found or not listed or not ahead:
            raise Failure(f"{self.folder / 'sw.js'} names no RELEASE, HASHES or AHEAD")
        self.name = found.group(1)
        self.hashes = json.loads(listed.group(1))  # what sw.js says each file's SHA-256 is
        self.listed = list(self.hashes)
        self.ahead = json.loads(ahead.group(1))  # what its install keeps
        self.later = [file for file in self.listed if file not in self.ahead]  # kept on first use

    def cache(self, scope):
        """The name of its cache where the worker's scope is `scope` (a URL)."""
        return f"teiler {scope} {self.name}"

    def kept(self, used=()):
        """What the release's cache should hold once the files `used` were
        asked for: each file kept ahead and each used one, with its hash."""
        return {file: self.files.get(file) for file in self.listed if file in self.ahead or file in used}

    def which(self, file, digest, releases):
        """Names the release (of those given) whose bytes a file has."""
        names = [r.label() for r in releases if r.files.get(file) == digest]
        return " and ".join(names) if names else "no release's"

    def label(self):
        if self.marker or self.called:
            return f'the release "{self.marker or self.called}" ({self.name})'
        return f"the built release ({self.name})"


def make_worker(cmake, folder, template=REPO / "resources" / "web" / "sw.js.in"):
    """Writes a page folder's sw.js as the build does."""
    subprocess.run([cmake, f"-DPAGE={folder}", f"-DTEMPLATE={template}",
                    "-P", str(REPO / "cmake" / "TeilerServiceWorker.cmake")], check=True, timeout=WAIT_S,
                   stdout=subprocess.DEVNULL)


def make_worker_release(cmake, base, folder, name="worker changed", before=""):
    """A release in which only the worker changed: the base's files, and an
    sw.js made from the worker's code with a line added, as a fix of the
    worker alone would be (or with `before` put ahead of its code)."""
    shutil.copytree(base.folder, folder)
    template = folder.parent / f"sw-{folder.name}.js.in"
    template.write_text(before + (REPO / "resources" / "web" / "sw.js.in").read_text() + f"// {name}\n")
    make_worker(cmake, folder, template)
    return Release(folder, name=name)


# Put ahead of a worker's code: a worker that hears no message of its pages.
DEAF_WORKER = """self.addEventListener("message", function (event) {
  event.stopImmediatePropagation();
});
"""


def make_release(cmake, base, folder, marker):
    """Another release of the page: the base's files, its index.html marked
    (data-release), its style sheet with another background for the page,
    a comment added to its program's script, and its own sw.js."""
    shutil.copytree(base.folder, folder)
    index = folder / "index.html"
    html, count = re.subn(r"<html ", f'<html data-release="{marker}" ', index.read_text(), count=1)
    expect(count == 1, f"no <html> element in {index}")
    index.write_text(html)
    with open(folder / "teiler.css", "a") as css:
        css.write(f"/* release {marker} */\nhtml {{ background: rgb{BACKGROUNDS[marker]}; }}\n")
    with open(folder / "teiler.js", "a") as script:
        script.write(f"\n// release {marker}\n")
    make_worker(cmake, folder)
    return Release(folder, marker)


def put_up_in_part(old, new, folder):
    """A folder as a copy tool leaves it midway through putting up `new` over
    `old`: files in the order of their names, new up to sw.js, old after."""
    shutil.copytree(old.folder, folder)
    for file in new.files:
        if file <= "sw.js":
            shutil.copy2(new.folder / file, folder / file)
    return folder


# ---------------------------------------------------------------------------
# The browser's DevTools protocol, for every target.

# Put into every page before its own scripts: tells of every violation of its
# content security policy through a binding of the DevTools connection.
VIOLATIONS_JS = """
document.addEventListener("securitypolicyviolation", function (e) {
  teilerViolation(JSON.stringify({directive: e.violatedDirective, blocked: e.blockedURI,
                                  source: e.sourceFile, line: e.lineNumber, sample: e.sample}));
}, true);
"""


class DevTools:
    """A connection to the browser's DevTools endpoint (a WebSocket), which
    attaches to every page and worker as it starts and keeps their events."""

    WATCHED = ("page", "service_worker", "shared_worker", "worker")

    def __init__(self, address):
        host, port = address.rsplit(":", 1)
        with urllib.request.urlopen(f"http://{host}:{port}/json/version", timeout=WAIT_S) as answer:
            endpoint = json.load(answer)["webSocketDebuggerUrl"]
        self.sock = socket.create_connection((host, int(port)), timeout=WAIT_S)
        key = base64.b64encode(os.urandom(16)).decode()
        path = endpoint.split(f":{port}", 1)[1]
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise Failure("the browser's DevTools endpoint closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise Failure(f"the browser's DevTools endpoint answered {head.decode(errors='replace')!r}")
        self.sock.settimeout(None)
        self.lock = threading.Condition()
        self.sending = threading.Lock()
        self.last_id = 0
        self.answers = {}
        self.pending = set()  # commands sent on attaching, not yet answered
        self.events = []  # (session, method, params), in the order they came
        self.targets = {}  # session -> the target's info when attached
        self.closed = False
        self.reader = threading.Thread(target=self.read_all, daemon=True)
        self.reader.start()
        self.call("Target.setDiscoverTargets", {"discover": True})
        self.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})
        self.settle()

    # The WebSocket, as little of it as the browser's endpoint needs.
    def receive(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def message(self):
        data = b""
        while True:
            first, second = self.receive(2)
            opcode, length = first & 0x0F, second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self.receive(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self.receive(8))[0]
            payload = self.receive(length)
            if opcode == 8:
                raise EOFError
            if opcode == 9:
                self.write(payload, opcode=10)
            elif opcode in (0, 1, 2):
                data += payload
                if first & 0x80:
                    return data

    def write(self, payload, opcode=1):
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            head = struct.pack(">BB", 0x80 | opcode, 0x80 | size)
        elif size < 1 << 16:
            head = struct.pack(">BBH", 0x80 | opcode, 0x80 | 126, size)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 0x80 | 127, size)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
        with self.sending:
            self.sock.sendall(head + mask + masked)

    def send(self, method, params=None, session=None):
        with self.lock:
            self.last_id += 1
            ident = self.last_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.write(json.dumps(message).encode())
        return ident

    def call(self, method, params=None, session=None):
        ident = self.send(method, params, session)
        deadline = time.monotonic() + WAIT_S
        with self.lock:
            while ident not in self.answers:
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise Failure(f"no answer to {method} within {WAIT_S:g} s")
                self.lock.wait(left)
            answer = self.answers.pop(ident)
        if "error" in answer:
            raise Failure(f"{method}: {answer['error'].get('message')}")
        return answer["result"]

    def read_all(self):
        try:
            while True:
                message = json.loads(self.message())
                session = message.get("sessionId")
                if "id" in message:
                    with self.lock:
                        if message["id"] in self.pending:
                            self.pending.discard(message["id"])
                        else:
                            self.answers[message["id"]] = message
                        self.lock.notify_all()
                    continue
                method, params = message.get("method"), message.get("params", {})
                if method == "Target.attachedToTarget":
                    self.attached(params)
                elif method == "Target.targetInfoChanged":
                    self.changed(params["targetInfo"])
                elif method == "Target.detachedFromTarget":
                    with self.lock:
                        self.targets.pop(params["sessionId"], None)
                with self.lock:
                    self.events.append((session, method, params))
                    self.lock.notify_all()
        except (EOFError, OSError, ValueError):
            with self.lock:
                self.closed = True
                self.lock.notify_all()

    def attached(self, params):
        """A page or worker has started (and waits): its requests, console and
        policy violations are watched before it runs a line."""
        session, info = params["sessionId"], params["targetInfo"]
        with self.lock:
            self.targets[session] = info
        commands = []
        if info["type"] in self.WATCHED:
            commands += [("Network.enable", {}), ("Runtime.enable", {}), ("Log.enable", {})]
        if info["type"] == "page":
            commands += [("Page.enable", {}), ("ServiceWorker.enable", {}),
                         ("Runtime.addBinding", {"name": "teilerViolation"}),
                         ("Page.addScriptToEvaluateOnNewDocument", {"source": VIOLATIONS_JS})]
        if params.get("waitingForDebugger"):
            commands.append(("Runtime.runIfWaitingForDebugger", {}))
        for method, arguments in commands:
            ident = self.send(method, arguments, session)
            with self.lock:
                if ident not in self.answers:
                    self.pending.add(ident)
                else:
                    self.answers.pop(ident)

    def changed(self, info):
        """A target navigated: its info is kept up to date."""
        with self.lock:
            for session, known in self.targets.items():
                if known["targetId"] == info["targetId"]:
                    self.targets[session] = info

    def settle(self):
        """Waits until every target attached so far is watched."""
        deadline = time.monotonic() + WAIT_S
        with self.lock:
            while self.pending and not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"the browser's targets were not all watched within {WAIT_S:g} s")
                self.lock.wait(left)

    def mark(self):
        with self.lock:
            return len(self.events)

    def since(self, mark, *methods):
        with self.lock:
            return [(s, m, p) for s, m, p in self.events[mark:] if not methods or m in methods]

    def sessions(self, kind, url_start):
        with self.lock:
            return [s for s, info in self.targets.items()
                    if info["type"] == kind and info["url"].startswith(url_start)]

    def worker_versions(self, url_start):
        """The browser's service worker versions whose script is at the site,
        each with its last status (new, installing, installed, activating,
        activated, redundant)."""
        versions = {}
        for _, _, params in self.since(0, "ServiceWorker.workerVersionUpdated"):
            for version in params["versions"]:
                if version["scriptURL"].startswith(url_start):
                    versions[version["versionId"]] = version["status"]
        return versions

    def close(self):
        try:
            self.write(b"", opcode=8)
        except OSError:
            pass
        self.sock.close()
        self.reader.join(WAIT_S)


# ---------------------------------------------------------------------------
# The page in a tab of the browser.

# What the page's service worker registration and Cache Storage hold now.
WORKER_JS = """
var done = arguments[arguments.length - 1];
navigator.serviceWorker.getRegistration().then(function (r) {
  return caches.keys().then(function (names) {
    function state(worker) { return worker ? worker.state : null; }
    done({controlled: Boolean(navigator.serviceWorker.controller), active: state(r && r.active),
          waiting: state(r && r.waiting), installing: state(r && r.installing), caches: names,
          release: document.documentElement.dataset.release || null});
  });
}).catch(function (error) { done({error: String(error)}); });
"""

# SHA-256 of bytes, in the page.
HEX_JS = """
function hex(buffer) {
  return crypto.subtle.digest("SHA-256", buffer).then(function (digest) {
    return Array.from(new Uint8Array(digest), function (b) { return b.toString(16).padStart(2, "0"); }).join("");
  });
}
"""

# Each cache's files (relative to the page's folder) and their hashes.
CACHES_JS = HEX_JS + """
var done = arguments[arguments.length - 1];
var here = new URL(".", location.href).href;
caches.keys().then(function (names) {
  return Promise.all(names.map(function (name) {
    var base = name.split(" ")[1] || here;  // "teiler SCOPE RELEASE": the folder its files are in
    return caches.open(name).then(function (cache) {
      return cache.keys().then(function (requests) {
        return Promise.all(requests.map(function (request) {
          return cache.match(request).then(function (response) { return response.arrayBuffer(); })
            .then(hex).then(function (digest) { return [request.url.slice(base.length), digest]; });
        }));
      });
    }).then(function (entries) { return [name, Object.fromEntries(entries)]; });
  }));
}).then(function (all) { done(Object.fromEntries(all)); }, function (error) { done({error: String(error)}); });
"""

# Each named file as a fetch from the page gets it now (through its worker),
# with its hash; "" is the page's folder.
THROUGH_WORKER_JS = HEX_JS + """
var files = arguments[0], done = arguments[arguments.length - 1];
Promise.all(files.map(function (file) {
  return fetch(file || "./", {cache: "no-store"}).then(function (response) {
    return response.ok ? response.arrayBuffer().then(hex) : "HTTP " + response.status;
  }, function (error) { return String(error); }).then(function (digest) { return [file, digest]; });
})).then(function (all) { done(Object.fromEntries(all)); });
"""

# What the page stores: local and session storage, IndexedDB, cookies.
STORED_JS = """
var done = arguments[arguments.length - 1];
indexedDB.databases().then(function (databases) {
  done({localStorage: Object.keys(localStorage), sessionStorage: Object.keys(sessionStorage),
        indexedDB: databases.map(function (d) { return d.name; }), cookie: document.cookie});
}, function (error) { done({error: String(error)}); });
"""


class Page:
    """The browser's tab at one of the cases' sites."""

    def __init__(self, run, site):
        self.run = run
        self.browser = run.browser
        self.site = site

    def js(self, code, *args):
        return self.browser.execute_script(code, *args)

    def js_async(self, code, *args):
        answer = self.browser.execute_async_script(code, *args)
        if isinstance(answer, dict) and "error" in answer:
            raise Failure(f"the page could not answer: {answer['error']}")
        return answer

    def session(self):
        """The DevTools session of the tab WebDriver works now."""
        handle = self.browser.current_window_handle
        found = wait_for(lambda: [s for s, info in self.run.devtools.targets.items() if info["targetId"] == handle],
                         lambda found: len(found) == 1, f"the tab {handle} watched over DevTools")
        self.run.devtools.settle()
        return found[0]

    def state(self):
        """The page's state (the browser's error page is "error"), exit
        status and time origin."""
        return self.js("return [location.protocol === 'chrome-error:' ? 'error' : document.documentElement.dataset.state,"
                       " document.documentElement.dataset.exitStatus, performance.timeOrigin]")

    def wait_running(self, after=None):
        """Waits until a load of the page (other than the one begun at `after`,
        its time origin) runs the program."""
        state = wait_for(self.state, lambda s: s[0] in ("running", "failed", "error") and s[2] != after,
                         "the page's program running")
        if state[0] == "error":
            raise Failure("the browser shows its error page instead of the page: "
                          f"{shown(self.js('return document.body.innerText'))}")
        expect(state[0] == "running", f"the program did not start: {shown(self.js('return document.body.innerText'))}")
        return state[2]

    def open(self):
        """Loads the site's page; returns the DevTools mark before the load."""
        self.run.devtools.settle()
        mark = self.run.devtools.mark()
        self.browser.get(self.site.url)
        self.wait_running()
        return mark

    def reload(self):
        mark = self.run.devtools.mark()
        before = self.state()[2]
        self.browser.refresh()
        self.wait_running(after=before)
        return mark

    def leave_and_return(self):
        """Leaves the page for another, so that no page of it is open; waits
        until a release that waited has taken over (which the browser does
        a moment after the page has gone, not at once) and comes back.
        Returns the DevTools mark before the return."""
        self.browser.get("about:blank")
        wait_for(lambda: sorted(set(self.run.devtools.worker_versions(self.site.url).values()) - {"redundant"}),
                 lambda statuses: statuses == ["activated"], "the site's one service worker active")
        return self.open()

    def worker(self):
        return self.js_async(WORKER_JS)

    def wait_controlled(self):
        return wait_for(self.worker, lambda w: w["controlled"] and w["active"] == "activated",
                        "service worker controlling the page")

    def wait_waiting(self, what):
        return wait_for(self.worker, lambda w: w["waiting"] == "installed" and not w["installing"], what)

    def caches(self):
        return self.js_async(CACHES_JS)

    def through_worker(self, files):
        return self.js_async(THROUGH_WORKER_JS, files)

    def stored(self):
        return self.js_async(STORED_JS)

    # -- real input
    def click(self, css):
        element = self.browser.find_element(By.CSS_SELECTOR, css)
        ActionChains(self.browser).move_to_element(element).click().perform()

    def type_entry(self, text):
        """Clicks into the entry, selects all of it and types `text` over it."""
        self.click("#e_zahl")
        ActionChains(self.browser).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL) \
            .send_keys(text).perform()
        wait_for(lambda: self.js("return document.getElementById('e_zahl').value"), lambda v: v == text,
                 f"the entry showing {text!r}")

    def lines(self):
        return self.js("return Array.from(document.querySelectorAll('#lb_teiler [role=option]'),"
                       " function (e) { return e.textContent; })")

    def compute(self, number):
        """Types the number, clicks Berechnen and waits for its lines."""
        self.type_entry(str(number))
        self.click("#b_berechnen")
        expected = divisor_lines(number)
        return wait_for(self.lines, lambda lines: lines == expected,
                        f"the {len(expected)} lines of {number}, the last {expected[-1]!r}")

    def bad_entry(self, text):
        """Types a bad entry and clicks Berechnen: the error dialog, with its text."""
        self.type_entry(text)
        self.click("#b_berechnen")
        shown_text = wait_for(lambda: self.js("var d = document.querySelector('dialog.error-dialog[open]');"
                                              " return d && d.querySelector('p.text').textContent"),
                              lambda t: t, "the error dialog")
        expect_equal(shown_text, dialog_text(text), "the error dialog's text")

    def dialog_button(self, css):
        """Clicks a button of the error dialog and waits until it has gone."""
        self.click(f"dialog.error-dialog {css}")
        wait_for(lambda: self.js("return document.querySelector('dialog.error-dialog[open]') === null"),
                 lambda gone: gone, "the error dialog closing")

    def wait_ended(self):
        state = wait_for(self.state, lambda s: s[0] == "ended", "the page showing the program's end")
        expect_equal(state[1], "0", "the exit status")

    def close_program(self):
        self.click("#BitBtn1")
        self.wait_ended()

    def restart(self):
        """Clicks the ended page's restart button; waits for the program in
        the page's next load. Returns the DevTools mark before the click."""
        mark = self.run.devtools.mark()
        before = self.state()[2]
        self.click("#restart")
        self.wait_running(after=before)
        return mark

    def show_last_line(self):
        """Clicks into the list and presses End: its last line is selected
        and scrolled into view."""
        self.click("#lb_teiler")
        ActionChains(self.browser).send_keys(Keys.END).perform()
        wait_for(lambda: self.js("var l = document.getElementById('lb_teiler');"
                                 " return l.scrollHeight - l.clientHeight - l.scrollTop"),
                 lambda left: left < 1, "the list scrolled to its last line")

    def screenshot(self, name):
        path = self.run.screenshots / name
        expect(self.browser.save_screenshot(str(path)), f"no screenshot {path}")


def file_of(site, url):
    """The page's file a URL of the site names ("" is index.html)."""
    path = url[len(site.url):].split("?", 1)[0].split("#", 1)[0]
    return path or "index.html"


def files_got(run, session, mark, site):
    """What a tab got from the site since a DevTools mark: (file, SHA-256 of
    its bytes or None where DevTools kept none, answered by the worker, error
    text or None), once every request has finished."""
    devtools = run.devtools

    def requests():
        events = devtools.since(mark, "Network.requestWillBeSent", "Network.loadingFinished",
                                "Network.loadingFailed", "Network.responseReceived")
        sent, ended, answers = {}, {}, {}
        for s, method, params in events:
            if s != session:
                continue
            if method == "Network.requestWillBeSent" and params["request"]["url"].startswith(site.url):
                sent[params["requestId"]] = params["request"]["url"]
            elif method == "Network.responseReceived":
                answers[params["requestId"]] = params["response"]
            elif method in ("Network.loadingFinished", "Network.loadingFailed"):
                ended[params["requestId"]] = params.get("errorText")
        return sent, ended, answers
    sent, ended, answers = wait_for(requests, lambda r: r[0] and set(r[0]) <= set(r[1]),
                                    "every request of the page finished")
    got = []
    for ident, url in sent.items():
        digest = None
        if ended[ident] is None:
            try:
                body = devtools.call("Network.getResponseBody", {"requestId": ident}, session)
                data = base64.b64decode(body["body"]) if body["base64Encoded"] else body["body"].encode()
                digest = sha256(data)
            except Failure:
                pass  # Chromium keeps no copy of some (a font it has handed on)
        got.append((file_of(site, url), digest, answers.get(ident, {}).get("fromServiceWorker"), ended[ident]))
    return got


def expect_release_got(run, session, mark, site, release, others, by_worker=True):
    """Every file the tab got since the mark is the release's, byte for byte,
    and (by_worker) came from the service worker."""
    got = files_got(run, session, mark, site)
    files = {file for file, _, _, _ in got}
    expect({"index.html", "start.js", "teiler.js", "teiler.wasm"} <= files,
           f"the page's load got only {sorted(files)}")
    wrong = []
    for file, digest, from_worker, error in got:
        if error is not None:
            wrong.append(f"{file} failed ({error})")
        elif by_worker and not from_worker:
            wrong.append(f"{file} did not come from the service worker")
        elif digest is None:
            # Without its bytes, only a file that every release has alike may pass.
            if any(r.files.get(file) != release.files.get(file) for r in others):
                wrong.append(f"{file}: DevTools kept no copy of its bytes")
        elif digest != release.files.get(file):
            wrong.append(f"{file} has {release.which(file, digest, [release, *others])} bytes")
    expect(not wrong, f"the page should have got {release.label()} whole: " + "; ".join(wrong))


def expect_caches(page, *releases, used=None):
    """The Cache Storage holds each release's cache, each with the files its
    install keeps byte for byte, and nothing else but those of its other
    files that were asked for (`used`; where not given, any of them may be
    there), byte for byte. A release is given alone (at the page's scope) or
    as (release, the scope it is kept for)."""
    caches = page.caches()
    wanted = {}
    for entry in releases:
        release, scope = entry if isinstance(entry, tuple) else (entry, page.site.url)
        wanted[release.cache(scope)] = release
    expect_equal(sorted(caches), sorted(wanted), "the caches")
    for name, release in wanted.items():
        first_use = used if used is not None else [file for file in caches[name] if file not in release.ahead]
        expect_equal(caches[name], release.kept(first_use), f"the cache of {release.label()} at {name.split()[1]}")


def expect_served(page, release, others):
    """Every listed file, and the page's folder, fetched from the page now is
    the release's (its worker answers)."""
    files = ["", *release.listed]
    got = page.through_worker(files)
    wrong = [f"{file or './'} is {release.which(file or 'index.html', got[file], [release, *others])}"
             for file in files if got[file] != release.files.get(file or "index.html")]
    expect(not wrong, f"the worker should serve {release.label()}: " + "; ".join(wrong))


def controlled_page(run, release):
    """The host serving `release`, and a page of it opened and controlled by
    its worker."""
    site = run.site(release)
    page = Page(run, site)
    page.open()
    page.wait_controlled()
    return site, page


def expect_release_shown(page, release):
    """The page's index.html and style sheet are the release's."""
    shown_now = page.js("return [document.documentElement.dataset.release || null,"
                        " getComputedStyle(document.documentElement).backgroundColor]")
    expect_equal(shown_now[0], release.marker, "the page's data-release")
    others = [f"rgb{colour}" for marker, colour in BACKGROUNDS.items() if marker != release.marker]
    if release.marker:
        expect_equal(shown_now[1].replace(" ", ""), f"rgb{BACKGROUNDS[release.marker]}".replace(" ", ""),
                     "the page's background")
    else:
        expect(shown_now[1].replace(" ", "") not in [o.replace(" ", "") for o in others],
               f"the page's background {shown_now[1]} is another release's")


def wait_install_done(page, site, since, release):
    """Waits until the browser has looked for a new service worker after a
    visit (sw.js asked for since the server's request number `since`), has
    fetched every file the release's install keeps, and installs nothing
    any more (the install succeeded or failed)."""
    wanted = {"/sw.js", *("/" + file for file in release.ahead)}

    def seen():
        return wanted - set(site.requests[since:]), page.worker()
    return wait_for(seen, lambda s: not s[0] and not s[1]["installing"],
                    f"the browser fetching and installing {release.label()}")[1]


OFFLINE = {"offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1}
ONLINE = dict(OFFLINE, offline=False)


# ---------------------------------------------------------------------------
# The cases.

def worker_current(run):
    """sw.js in the built page folder lists every other file of it, and is
    byte for byte what cmake/TeilerServiceWorker.cmake makes for the folder
    now: no file changed after it was written."""
    built = run.built
    expect_equal(built.listed, sorted(file for file in built.files if file != "sw.js"), "the files sw.js lists")
    expect(set(built.ahead) <= set(built.listed), f"sw.js keeps ahead files it does not list: {built.ahead}")
    folder = run.work / "current"
    shutil.copytree(built.folder, folder)
    make_worker(run.cmake, folder)
    made = Release(folder)
    expect_equal(built.name, made.name, "the release sw.js names (a hash of the folder's other files)")
    ours, theirs = ((f / "sw.js").read_text().splitlines() for f in (built.folder, folder))
    changed = [f"line {n}: {a!r} where the script writes {b!r}"
               for n, (a, b) in enumerate(zip(ours, theirs), 1) if a != b]
    expect(ours == theirs, "sw.js is not the one the script makes: " + "; ".join(changed[:3]) +
           ("" if changed else f"{len(ours)} lines, the script writes {len(theirs)}"))


def offline(run):
    """The page, once loaded, opens again from its worker with the network
    off (DevTools' offline emulation of the page and of its worker, which
    the page's alone does not reach) and its server stopped, and computes.
    The files its install leaves for their first use (the icons the browser
    asks for when the page is installed as an app, online) are kept once
    asked for, and then served with the network off as well."""
    release = run.built
    site, page = controlled_page(run, release)
    expect_caches(page, release)
    expect(release.later, "the install keeps every file: none is left for its first use")
    page.through_worker(release.later)
    expect_caches(page, release, used=release.later)
    devtools = run.devtools
    emulated = [page.session(), *devtools.sessions("service_worker", site.url)]
    for session in emulated:
        devtools.call("Network.emulateNetworkConditions", OFFLINE, session)
    try:
        site.stop()
        expect(site.refuses(), f"the server at {site.url} still answers")
        session = page.session()
        mark = page.reload()
        expect_release_got(run, session, mark, site, release, [])
        page.compute(NUMBER)
        page.show_last_line()
        page.screenshot("offline-55440.png")
        expect_served(page, release, [])
    finally:
        for session in emulated:
            try:
                devtools.call("Network.emulateNetworkConditions", ONLINE, session)
            except Failure:
                pass  # the worker has stopped since


def update_by_restart(run):
    """A second release served in place of the first: a reload (twice) runs
    the first whole while the second installs beside it; the restart of the
    ended program lets the second take over, and the page gets it whole."""
    first, second = run.built, run.release("second")
    site, page = controlled_page(run, first)
    site.serve(second)
    session = page.session()
    mark = page.reload()
    expect_release_got(run, session, mark, site, first, [second])
    expect_release_shown(page, first)
    page.wait_waiting("the second release installed and waiting")
    expect_caches(page, first, second)
    expect_served(page, first, [second])
    mark = page.reload()
    expect_release_got(run, session, mark, site, first, [second])
    expect_equal(page.worker()["waiting"], "installed", "the second release after another reload")
    page.compute(NUMBER)
    page.close_program()
    mark = page.restart()
    expect_release_got(run, session, mark, site, second, [first])
    expect_release_shown(page, second)
    worker = page.worker()
    expect(worker["controlled"] and not worker["waiting"] and not worker["installing"],
           f"after the restart the worker is {worker}")
    expect_caches(page, second)
    expect_served(page, second, [first])
    page.compute(NUMBER)
    page.show_last_line()
    page.screenshot("updated.png")


def restart_unanswered(run):
    """A waiting release whose worker never answers the restart's request to
    take over: the restart does not wait for it for ever, the page loads
    again as it is, on the release that controls it."""
    first = run.built
    deaf = make_worker_release(run.cmake, first, run.work / "deaf", "a worker that answers nothing", DEAF_WORKER)
    site, page = controlled_page(run, first)
    site.serve(deaf)
    page.reload()
    page.wait_waiting("the release whose worker answers nothing installed and waiting")
    page.close_program()
    page.restart()
    worker = page.worker()
    expect(worker["controlled"] and worker["waiting"] == "installed",
           f"after the restart the worker is {worker}: the release that answers nothing should still wait")
    page.compute(NUMBER)


def update_by_leaving(run):
    """A new release waiting takes over once no page of the old one is open:
    the page left for another and visited again gets the new one whole."""
    first, second = run.built, run.release("second")
    site, page = controlled_page(run, first)
    site.serve(second)
    page.reload()
    page.wait_waiting("the second release installed and waiting")
    session = page.session()
    mark = page.leave_and_return()
    expect_release_got(run, session, mark, site, second, [first])
    expect_release_shown(page, second)
    expect_caches(page, second)
    expect_served(page, second, [first])
    page.compute(NUMBER)


def two_pages(run):
    """Two pages of the first release; the second release waits. The second
    page is held (a breakpoint at the start of start.js, as a slow load
    would leave it) while the program in the first page ends and is
    restarted, which lets the second release take over (or not, with
    another page open); then the held page goes on loading. Each page must
    get one release whole: the held one, which began with the first
    release's index.html, the first's."""
    first, second = run.built, run.release("second")
    site, page = controlled_page(run, first)
    one = run.browser.current_window_handle
    site.serve(second)
    page.reload()
    page.wait_waiting("the second release installed and waiting")
    page.close_program()
    devtools = run.devtools
    session = page.session()
    run.browser.switch_to.new_window("tab")
    two = page.session()
    run.browser.switch_to.window(one)
    try:
        devtools.call("Debugger.enable", {}, two)
        devtools.call("Debugger.setBreakpointByUrl", {"urlRegex": r"/start\.js$", "lineNumber": 0}, two)
        mark = devtools.mark()
        devtools.call("Page.navigate", {"url": site.url}, two)
        wait_for(lambda: devtools.since(mark, "Debugger.paused"), bool, "the second page held in start.js")
        restarted = page.restart()
        now = second if page.js("return document.documentElement.dataset.release") == second.marker else first
        expect_release_got(run, session, restarted, site, now, [first, second])
        expect_release_shown(page, now)
    finally:
        devtools.call("Debugger.disable", {}, two)  # lets the held page go on
    run.browser.switch_to.window(devtools.targets[two]["targetId"])
    page.wait_running()
    expect_release_got(run, two, mark, site, first, [second])
    expect_release_shown(page, first)


def half_put_up(run):
    """The second release put up over the first file by file in the order of
    their names: a visit while only those up to sw.js are new installs what
    is there then. Once the whole release is up, a page that has moved to
    the second release must get its files only."""
    first, second = run.built, run.release("second")
    site, page = controlled_page(run, first)
    site.serve(put_up_in_part(first, second, run.work / "half"))
    since = len(site.requests)
    page.reload()
    wait_install_done(page, site, since, second)
    site.serve(second)
    session = page.session()
    for _ in range(3):
        since = len(site.requests)
        mark = page.leave_and_return()
        if page.js("return document.documentElement.dataset.release") == second.marker:
            break
        wait_install_done(page, site, since, second)
    expect_release_got(run, session, mark, site, second, [first])
    expect_release_shown(page, second)
    expect_served(page, second, [first])
    expect_caches(page, second)


def policy(run):
    """A whole session under the page's content security policy, from the
    first visit: compute, a bad entry with OK, another with Abort, the
    restart, compute, Close. No violation, no error or warning in the
    console of the page or its worker, no request to any other origin, and
    nothing typed is stored anywhere. Then the policy is seen at work: an
    inline script and eval are refused."""
    release = run.built
    site = run.site(release)
    page = Page(run, site)
    run.browser.get_log("browser")  # what earlier cases left
    mark = page.open()
    page.wait_controlled()
    page.compute(NUMBER)
    page.bad_entry("abc")
    page.dialog_button("button.ok")
    expect_equal(page.lines(), [], "the list after OK")
    expect_nothing_stored(run, page, release)
    page.bad_entry("12x")
    page.dialog_button("button.abort")
    page.wait_ended()
    page.restart()
    page.compute(12)
    page.close_program()
    expect_nothing_stored(run, page, release)

    devtools = run.devtools
    ours = set(devtools.sessions("service_worker", site.url))
    pages = set(devtools.sessions("page", ""))
    violations = [json.loads(p["payload"]) for s, _, p in devtools.since(mark, "Runtime.bindingCalled")
                  if p["name"] == "teilerViolation"]
    expect(not violations, f"policy violations: {shown(violations, 600)}")
    console = [f"{e['level']}: {e['message']}" for e in run.browser.get_log("browser")
               if e["level"] in ("SEVERE", "WARNING")]
    expect(not console, f"the page's console shows {shown(console, 600)}")
    worker_console = [f"{m}: {shown(p, 300)}" for s, m, p in devtools.since(
        mark, "Runtime.exceptionThrown", "Runtime.consoleAPICalled", "Log.entryAdded")
        if s in ours and (m == "Runtime.exceptionThrown" or p.get("type") in ("error", "warning", "assert")
                          or p.get("entry", {}).get("level") in ("error", "warning"))]
    expect(not worker_console, f"the worker's console shows {worker_console}")
    requests = [(s, p["request"]["url"]) for s, _, p in devtools.since(mark, "Network.requestWillBeSent")
                if s in ours or (s in pages and p.get("documentURL", "").startswith(site.url))]
    expect(any(s in ours for s, _ in requests), "no request of the service worker was seen")
    elsewhere = sorted({url for _, url in requests if not url.startswith(site.url)})
    expect(not elsewhere, f"requests to other origins: {elsewhere}")

    # The policy at work: the page may run no inline script, no eval, and
    # load no script but its own two by URL (Trusted Types).
    mark = devtools.mark()
    # (WebDriver's own script may eval: the page's next task may not.)
    tried = page.js_async("""
        var done = arguments[arguments.length - 1];
        var script = document.createElement("script"), text = null, url = null;
        try { script.textContent = "document.documentElement.dataset.inline = 'ran';"; }
        catch (error) { text = error.name; }
        try { script.src = "elsewhere.js"; } catch (error) { url = error.name; }
        document.body.append(script);
        setTimeout(function () {
          var evaluated;
          try { evaluated = String(eval("6 * 7")); } catch (error) { evaluated = error.name; }
          done([document.documentElement.dataset.inline || null, text, url, evaluated]);
        }, 0);""")
    expect_equal(tried, [None, "TypeError", "TypeError", "EvalError"],
                 "an inline script, a script from a URL and eval in the page")
    # Trusted Types refuse all three before the script-src rule is asked.
    blocked = wait_for(lambda: sorted(json.loads(p["payload"])["directive"] for _, _, p in devtools.since(
        mark, "Runtime.bindingCalled") if p["name"] == "teilerViolation"), lambda found: len(found) >= 3,
                       "the three violations reported")
    expect_equal(blocked, ["require-trusted-types-for"] * 3, "the directives that refused them")
    run.browser.get_log("browser")


# The page's newWindow, which main calls before its first wait, made to call
# a WebAssembly function that traps: the program traps there, as a fault of
# its own would (served before start.js by the host, as test-fault.js).
TRAP_JS = """
(function () {
  var trap = new WebAssembly.Instance(new WebAssembly.Module(new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0, 7, 8, 1, 4, 116, 114, 97, 112, 0, 0,
    10, 5, 1, 3, 0, 0, 11]))).exports.trap;
  var page;
  Object.defineProperty(window, "TeilerPage", {
    configurable: true,
    get: function () { return page; },
    set: function (value) { value.newWindow = function () { trap(); }; page = value; },
  });
})();
"""

# What the ended page shows: its state, its text and whether the restart is offered.
ENDED_JS = """
var root = document.documentElement, restart = document.getElementById("restart");
return [root.dataset.state || null, document.body.innerText.trim(),
        Boolean(restart && restart.getClientRects().length), document.querySelectorAll(".form, dialog").length];
"""


def expect_failed_with(page, cause):
    """The page says that the program ended with an error, and its cause;
    the window is gone and the restart offered."""
    state, text, restart, left = wait_for(lambda: page.js(ENDED_JS), lambda e: e[0] not in (None, "loading", "running"),
                                          "the page telling that the program ended")
    expect_equal(state, "failed", f"the page's state (it shows {shown(text)})")
    expected = f"Teiler einer Zahl ist wegen eines Fehlers beendet: {cause}"
    expect(expected in text, f"the page shows {shown(text, 300)}, not {expected!r}")
    expect(restart and not left, f"after the failure the restart is {'' if restart else 'not '}offered and "
                                 f"{left} window or dialog elements are left")


def clean_urls(run):
    """A host with clean URLs (index.html is answered with a redirect to its
    folder): the page installs, and opens again, online and with the host
    gone, from its worker, which keeps index.html as the page the redirect
    led to."""
    release = run.built
    site = run.site(release, clean_urls=True)
    page = Page(run, site)
    page.open()
    page.wait_controlled()
    expect(("/index.html", 301) in site.log, f"the host redirected no request for index.html: {site.log}")
    page.reload()
    page.compute(12)
    site.stop()
    session = page.session()
    mark = page.reload()
    expect_release_got(run, session, mark, site, release, [])
    page.compute(NUMBER)
    expect_caches(page, release)


def two_releases(run):
    """Two releases side by side on one host, at /teiler/ and /teiler-test/:
    each one's offline copy outlives the other's install; and the restart in
    the only page of /teiler/ lets its waiting release take over, though a
    page of /teiler-test/ is open."""
    first, second, third = run.built, run.release("second"), run.release("third")
    host = run.site()
    main, test = host.at("/teiler/"), host.at("/teiler-test/")
    main.serve(first)
    test.serve(second)
    page = Page(run, main)
    page.open()
    page.wait_controlled()
    one = run.browser.current_window_handle
    run.browser.switch_to.new_window("tab")
    other = Page(run, test)
    other.open()
    other.wait_controlled()
    two = run.browser.current_window_handle
    host.stop()
    run.browser.switch_to.window(one)
    page.reload()
    expect_release_shown(page, first)
    page.compute(NUMBER)
    run.browser.switch_to.window(two)
    other.reload()
    expect_release_shown(other, second)
    other.compute(12)
    expect_caches(other, (first, main.url), (second, test.url))
    host.start()
    run.browser.switch_to.window(one)
    main.serve(third)
    page.reload()
    page.wait_waiting("the third release installed and waiting at /teiler/")
    page.close_program()
    page.restart()
    expect_release_shown(page, third)
    expect_caches(page, (third, main.url), (second, test.url))


def worker_update_fails(run):
    """An update in which only the worker changed, put up while a file of it
    is missing (404): its install fails quietly (the page's status line says
    so, no dialog), and the installed release goes on working, also with the
    host gone. Screenshot install-failed.png."""
    first = run.built
    changed = make_worker_release(run.cmake, first, run.work / "worker-changed")
    site, page = controlled_page(run, first)
    site.serve(changed)
    site.missing.add("/teiler.wasm")
    since = len(site.requests)
    page.reload()
    wait_install_done(page, site, since, changed)
    status = page.js("var s = document.getElementById('status'); return s && !s.hidden ? s.textContent : null")
    dialogs = page.js("return document.querySelectorAll('dialog').length")
    page.screenshot("install-failed.png")
    expect_equal(page.worker()["waiting"], None, "the worker waiting after the failed install")
    site.stop()
    session = page.session()
    mark = page.reload()
    expect_release_got(run, session, mark, site, first, [changed])
    page.compute(NUMBER)
    expect_caches(page, first)
    expect(status and "teiler.wasm" in status, f"the status line after the failed install: {status!r}")
    expect_equal(dialogs, 0, "dialogs after the failed install")


def first_visit_once(run):
    """On a first visit every file of the page comes from the host whole
    once: the worker takes what the page has loaded from the browser's
    cache, where the host confirms it is unchanged. The files its install
    leaves for their first use (the icons, the licence) do not come at all."""
    release = run.built
    site, page = controlled_page(run, release)
    wait_install_done(page, site, 0, release)
    downloads = site.downloads()
    twice = {path: count for path, count in downloads.items() if count > 1}
    expect(not twice, f"files downloaded more than once on the first visit: {twice}")
    early = sorted(file for file in release.later if downloads.get("/" + file))
    expect(not early, f"files kept on first use downloaded on the first visit: {early}")


def trap_at_start(run):
    """A trap in the program before its first wait: the page says that the
    program ended with an error, and why, and offers the restart; it is
    never left blank. Screenshot start-failed.png."""
    site = run.site(run.built)
    site.inject["/"] = TRAP_JS
    page = Page(run, site)
    run.browser.get(site.url)
    try:
        expect_failed_with(page, "RuntimeError: unreachable")
    finally:
        page.screenshot("start-failed.png")


def wait_fails(run):
    """The page's side fails while the program waits (the error dialog's
    showModal throws): the program ends with the cause, and is not left
    waiting for an answer that never comes; the restart starts it again."""
    site = run.site(run.built)
    page = Page(run, site)
    page.open()
    page.js("HTMLDialogElement.prototype.showModal = function () { throw new Error('no dialog for the test'); };")
    page.type_entry("abc")
    page.click("#b_berechnen")
    expect_failed_with(page, "the page failed while the program waited: Error: no dialog for the test")
    page.restart()
    page.compute(12)


def readme_removal_worker():
    """The worker the README gives for taking the page off a host: the code
    block after the words that introduce it."""
    readme = (REPO / "README.md").read_text()
    found = re.search(r"To take the page off a host for good.*?```js\n(.*?)```", readme, re.S)
    expect(found, "README.md gives no worker that takes the page off a host")
    return found.group(1)


def taken_off(run):
    """The page taken off its host as the README says (its worker in place of
    sw.js, beside an index.html that says where the program went): the next
    visit removes the page's copy from the browser and unregisters the
    worker, and the browser shows what the host has now."""
    release = run.built
    site, page = controlled_page(run, release)
    gone = run.work / "gone"
    gone.mkdir()
    (gone / "sw.js").write_text(readme_removal_worker())
    (gone / "index.html").write_text('<!DOCTYPE html><html lang="de"><title>Umgezogen</title>'
                                     "<p>Teiler einer Zahl ist umgezogen.</p></html>\n")
    site.serve(gone)
    page.browser.refresh()
    wait_for(lambda: page.js("return document.title"), lambda title: title == "Umgezogen",
             "the host's new index.html in the tab")
    left = page.js_async("""
        var done = arguments[arguments.length - 1];
        Promise.all([caches.keys(), navigator.serviceWorker.getRegistrations()]).then(function (found) {
          done({caches: found[0], workers: found[1].length});
        }, function (error) { done({error: String(error)}); });""")
    expect_equal(left, {"caches": [], "workers": 0}, "the page's caches and workers left in the browser")


def expect_nothing_stored(run, page, release):
    stored = page.stored()
    expect_equal(stored, {"localStorage": [], "sessionStorage": [], "indexedDB": [], "cookie": ""},
                 "what the page stores")
    cookies = run.devtools.call("Storage.getCookies")["cookies"]
    expect_equal([c["name"] for c in cookies if c["domain"] == "127.0.0.1"], [], "the browser's cookies of the page")
    expect_caches(page, release)


# The cases, in the order they run: (name, function(run)). Each has hosts of
# its own, stopped at its end, when the browser is left with one blank tab.
CASES = [
    ("the page folder's sw.js is current: it lists every other file and is the one made for them now",
     worker_current),
    ("offline: once loaded, the page opens from its worker and computes 55440 with the network off and its "
     "server stopped", offline),
    ("update: a reload runs the old release whole while the new one installs; the ended program's restart "
     "moves the page to the new one whole", update_by_restart),
    ("update: a waiting release takes over whole once no page of the old one is open", update_by_leaving),
    ("update: a restart whose waiting worker never answers loads the page again as it is", restart_unanswered),
    ("update: a page still loading when another page's restart lets the new release take over gets one "
     "release's files only", two_pages),
    ("update: a release fetched while it is only partly put up gives the page only its own files once it is "
     "whole", half_put_up),
    ("policy: a whole session leaves no violation, no console error or warning, no request elsewhere and "
     "nothing stored; inline script, a script from a URL and eval are refused", policy),
    ("host with clean URLs (index.html redirected to its folder): the page opens from its worker again, "
     "online and with the host gone", clean_urls),
    ("two releases on one host, at /teiler/ and /teiler-test/: each keeps its offline copy; a restart in the "
     "only page of one lets its new release take over", two_releases),
    ("update of the worker alone, put up with a file missing: the install fails quietly, the installed "
     "release goes on working offline", worker_update_fails),
    ("first visit: each file comes from the host once, those kept on first use not at all", first_visit_once),
    ("a trap before the program's first wait: the page says it ended with an error, and why", trap_at_start),
    ("the page failing while the program waits: the program ends with the cause, the restart works",
     wait_fails),
    ("taken off the host with the README's worker: the copy and the worker leave the browser", taken_off),
]


def with_end(check):
    """The case, then its end (hosts stopped, one blank tab), which fails the
    case where the browser cannot be brought there."""
    def whole(run):
        try:
            check(run)
        except BaseException:
            try:
                run.finish_case()
            except WebDriverException:
                pass  # what the case found tells more
            raise
        try:
            run.finish_case()
        except WebDriverException as error:
            raise Failure(f"the browser after the case: {error}") from None
    return whole


for name, check in CASES:
    case(name)(with_end(check))


# ---------------------------------------------------------------------------
# The run.

class Run:
    """The browser, its DevTools connection, the releases and the sites."""

    def __init__(self, args):
        self.page = Path(args.page).resolve()
        self.screenshots = Path(args.screenshots)
        self.cmake = args.cmake
        self.chromium = args.chromium
        self.chromedriver = args.chromedriver
        self.work = Path(tempfile.mkdtemp(prefix="teiler-web-release-"))
        self.browser = None
        self.devtools = None
        self.sites = []
        self.releases = {}
        self.built = Release(shutil.copytree(self.page, self.work / "built"))

    def open(self):
        self.screenshots.mkdir(parents=True, exist_ok=True)
        self.browser = start_chromium(self.work / "profile", "--window-size=800,600", chromium=self.chromium,
                                      chromedriver=self.chromedriver, console=True, wait_s=WAIT_S)
        self.devtools = DevTools(self.browser.capabilities["goog:chromeOptions"]["debuggerAddress"])

    def release(self, marker):
        if marker not in self.releases:
            self.releases[marker] = make_release(self.cmake, self.built, self.work / marker, marker)
        return self.releases[marker]

    def site(self, release=None, clean_urls=False):
        """A host of the case's own (an origin of its own), serving a release at "/"."""
        site = Host(release, clean_urls=clean_urls)
        self.sites.append(site)
        return site

    # What run_cases asks of a run: a scale (the cases run at the desktop's
    # 96 dpi), no program shared between cases, and each case's end (each
    # ends its own, in with_end).
    dpi = 96
    shared_group = None
    programs = ()

    def end_shared(self):
        pass

    def end_case(self, failed):
        pass

    def finish_case(self):
        """One tab on a blank page, and the case's servers stopped."""
        if self.browser is not None:
            handles = self.browser.window_handles
            for handle in handles[1:]:
                self.browser.switch_to.window(handle)
                self.browser.close()
            self.browser.switch_to.window(handles[0])
            self.browser.get("about:blank")
        for site in self.sites:
            site.stop()
        self.sites = []

    def close(self):
        if self.browser is not None:
            try:
                self.browser.quit()
            except WebDriverException as error:
                print(f"could not end the browser: {error}", file=sys.stderr)
        if self.devtools is not None:
            self.devtools.close()
        for site in self.sites:
            site.stop()
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", default=str(REPO / "build" / "web" / "page"),
                        help="the built page's folder (default build/web/page)")
    parser.add_argument("--screenshots", default=os.environ.get(
        "TEILER_SCREENSHOT_DIR", str(REPO / "build" / "web" / "screenshots")),
                        help="folder for the screenshots (default $TEILER_SCREENSHOT_DIR or build/web/screenshots)")
    parser.add_argument("--cmake", default="cmake", help="cmake, to make the other releases' sw.js")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()
    if not (Path(args.page) / "sw.js").is_file():
        print(f"no page with a service worker in {args.page}: build it first (cmake --build --preset web)",
              file=sys.stderr)
        return 2

    run = Run(args)
    try:
        try:
            run.open()
        except (Failure, WebDriverException, OSError) as error:
            print(f"FAIL  the browser and its DevTools connection: {error}", flush=True)
            print("0 passed, 1 failed", flush=True)
            return 1
        version = run.browser.capabilities.get("browserVersion", "?")
        print(f"The page {run.page} as a release, in Chromium {version}", flush=True)
        passed, failed = run_cases(run, args.only)
    finally:
        run.close()
    return report(run, passed, failed, args.only)


if __name__ == "__main__":
    sys.exit(main())
