#!/usr/bin/python3
"""Benchmark of the page in headless Chromium, side by side with a floor page.

The program's page (build/web/page) and the floor (bench/web_floor: the same
seven controls at the same places and sizes, in the same face, listing the
divisors in a few lines of JavaScript) are each served by a small static
server of this script's own on 127.0.0.1 at a free port, one origin each.
The server compresses what it sends as a static server with files compressed
in advance would: brotli (quality 11) when the browser asks for it and
python3-brotli is there, else gzip (level 9) when the browser accepts it
(--encoding gzip: gzip only); fonts and PNG images, compressed already, go
as they are. It answers
If-Modified-Since with 304 and sends "Cache-Control: no-cache", so a repeat
visit asks again for every file the page does not keep itself.

The pages take turns (program, floor, floor, program, ...), LOADS loads each
after one warm-up load each that is not counted. Every load is a fresh
browser with a fresh profile: an empty HTTP cache, no service worker, no
compiled code kept, a new renderer process. In each load:

a. bytes: every response the page's own document loads, from the DevTools
   protocol's Network events (Network.loadingFinished.encodedDataLength:
   the bytes received, headers included). The service worker's install
   fetches are not the page's: the server's log of the load, less the
   page's requests, gives them, counted apart (they are made once, on the
   first visit).
b. ready: page time from the navigation's start (the document's time origin)
   until Berechnen can be clicked; a script the browser adds to every
   document before the page's own (Page.addScriptToEvaluateOnNewDocument)
   watches the document with a MutationObserver. The program's page is ready
   once <html data-state="running"> and #b_berechnen is there; the floor once
   its script has run and the button is enabled.
c. click: the entry is given 55440 by typing; then CLICKS real clicks on
   Berechnen, pressed and released through the DevTools protocol's input
   events (Input.dispatchMouseEvent, as the mouse would), CLICK_GAP_S apart.
   Each is timed in page time from the click event's time stamp to the end
   of the first frame in which the 120 lines are in the list: a
   MutationObserver on the list sees the 120th line; a requestAnimationFrame
   callback then posts a message to itself, which runs once that frame's
   style, layout and paint are done in the page's thread (raster and
   display happen on other threads and are not counted).
d. memory, after the clicks, a forced garbage collection and a pause: the
   tab's renderer process (the program's service worker runs in it too)
   read from /proc/PID/smaps_rollup: Pss (shared pages split between all
   the processes that map them, other browsers on the machine included),
   the anonymous and shared memory (Pss_Anon + Pss_Shmem: what the tab
   made, not the browser's code it maps, and so the same whatever else
   runs), the private pages (USS: which of the code's pages are private
   depends on the other browsers too) and Rss; the first two again with
   the service workers stopped; the JS heap in use
   (Performance.getMetrics JSHeapUsedSize; the program's WebAssembly memory
   is an ArrayBuffer outside it, shown apart).

Besides these: the repeat visit's ready time (the same browser loads the
page again: the program from its service worker's cache, the floor from the
HTTP cache after a 304), the first contentful paint, the first click of a
load, the lines in the DOM without the frame, and processor time from /proc:
of all the browser's processes from the navigation until ready, and of the
renderer's threads per click, less that of as many clicks on the window's
empty background (the driver's and the input's own cost). A timeline of
each page's load (its files' requests and responses, when its scripts ran,
when the face was loaded, when the program's runtime called main) shows
where the time goes.

Prints the medians, the ratio program/floor and the goals met or missed, the
bytes per file (with each file's size as it is, gzip -9 and brotli -q 11),
and the timelines. The figures
are a machine's of the moment: on a busy machine run it more than once. It
asserts nothing about speed and is not a test.

    bench/web_bench.py [--page build/web/page] [--loads 10] [--clicks 20]
                       [--encoding best|gzip|none] [--screenshots DIR] [--json FILE]

Needs Debian's /usr/bin/python3 with python3-selenium (python3-brotli for
brotli), chromium and chromium-driver. No display.
"""

import argparse
import email.utils
import gzip
import http.server
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

try:
    import brotli
except ImportError:  # brotli is offered only where python3-brotli is installed
    brotli = None

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "acceptance"))
from web_browser import start_chromium  # noqa: E402
FLOOR = REPO / "bench" / "web_floor"
# Besides what every browser of the tests gets (tests/acceptance/web_browser.py).
CHROMIUM_FLAGS = ["--window-size=800,600", "--force-device-scale-factor=1"]
WAIT_S = 90
NUMBER = "55440"
LINES = 120  # divisors of 55440
CLICK_GAP_S = 0.1
SETTLE_S = 0.5
KB = 1000

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".wasm": "application/wasm",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".woff2": "font/woff2",
    ".txt": "text/plain; charset=utf-8",
    ".webmanifest": "application/manifest+json",
    ".json": "application/json",
}
# Formats that are compressed in themselves: sent as they are.
STORED = {".png", ".woff2"}

# Added to every document before its own scripts: marks when Berechnen can
# first be clicked, and times each click on it until the frame with the
# lines. Page time throughout (performance.now, the click's timeStamp).
INSTRUMENT_JS = r"""
(function () {
  "use strict";
  var bench = window.__bench = { ready: null, clicks: [], expect: 0, marks: {}, waiting: {} };
  function mark(name) {
    if (!(name in bench.marks)) {
      bench.marks[name] = performance.now();
    }
  }
  function isReady() {
    var button = document.getElementById("b_berechnen");
    var state = document.documentElement && document.documentElement.dataset.state;
    return Boolean(button) && !button.disabled && (state === undefined || state === "running");
  }
  var watch = new MutationObserver(function () {
    if (document.getElementById("f_teiler")) {
      mark("the window's first element");
    }
    if (bench.ready === null && isReady()) {
      bench.ready = performance.now();
      watch.disconnect();
    }
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true });
  // A script's load event comes once it has run.
  document.addEventListener("load", function (event) {
    if (event.target.tagName === "SCRIPT") {
      mark(event.target.src.replace(/^.*\//, "") + " has run");
    }
  }, true);
  if (document.fonts) {
    document.fonts.addEventListener("loadingdone", function () {
      mark("the face is loaded");
    });
  }
  // The program's runtime is ready (its WebAssembly compiled and
  // instantiated) when it calls the page's onRuntimeInitialized, which calls
  // main: the page's Module object gets a wrapper around it as it is set.
  var module;
  Object.defineProperty(window, "Module", {
    configurable: true,
    get: function () { return module; },
    set: function (value) {
      if (value && typeof value.onRuntimeInitialized === "function" && !value.benchWrapped) {
        var initialized = value.onRuntimeInitialized;
        value.onRuntimeInitialized = function () {
          mark("the runtime is ready, main called");
          return initialized.apply(this, arguments);
        };
        value.benchWrapped = true;
      }
      module = value;
    }
  });

  // A click is done once the frame after its work is: a requestAnimationFrame
  // callback posts a message to itself, which runs when that frame's style,
  // layout and paint are done. A click on Berechnen has done its work when
  // the list holds the lines expected; a click elsewhere has none to do.
  function finish(click) {
    click.dom = performance.now();
    requestAnimationFrame(function () {
      click.raf = performance.now();
      var channel = new MessageChannel();
      channel.port1.onmessage = function () {
        click.frame = performance.now();
        var index = bench.clicks.indexOf(click);
        if (bench.waiting[index]) {
          bench.waiting[index](click);
        }
      };
      channel.port2.postMessage(0);
    });
  }
  var pending = null;
  var listWatch = new MutationObserver(function () {
    var list = document.getElementById("lb_teiler");
    if (pending && list.children.length === bench.expect) {
      finish(pending);
      pending = null;
    }
  });
  window.addEventListener("click", function (event) {
    var click = { at: event.timeStamp, seen: performance.now(), dom: null, raf: null, frame: null };
    bench.clicks.push(click);
    var target = event.target;
    if (target.closest && target.closest("#b_berechnen")) {
      if (!pending) {
        listWatch.observe(document.getElementById("lb_teiler"), { childList: true });
      }
      pending = click;
    } else {
      finish(click);
    }
  }, true);
  // A promise of the click's figures, once its frame is done.
  bench.whenDone = function (index) {
    var click = bench.clicks[index];
    if (click && click.frame !== null) {
      return Promise.resolve(click);
    }
    return new Promise(function (resolve) { bench.waiting[index] = resolve; });
  };
})();
"""

# The load's timing, from the page's own records.
TIMING_JS = """
var nav = performance.getEntriesByType('navigation')[0];
var paint = performance.getEntriesByName('first-contentful-paint')[0];
return {
  ready: window.__bench.ready,
  marks: window.__bench.marks,
  fcp: paint ? paint.startTime : null,
  response_end: nav.responseEnd,
  dom_content_loaded: nav.domContentLoadedEventEnd,
  load: nav.loadEventEnd,
  resources: performance.getEntriesByType('resource').map(function (r) {
    return {name: r.name, start: r.startTime, end: r.responseEnd, transfer: r.transferSize};
  })
};
"""

WAIT_CLICK_JS = """
var done = arguments[arguments.length - 1];
var timer = setTimeout(function () { done(null); }, arguments[1]);
window.__bench.whenDone(arguments[0]).then(function (click) {
  clearTimeout(timer);
  done(click);
});
"""

# Waits until the page's service worker, if it registers one within a few
# seconds, is active (its install fetches are then done).
SERVICE_WORKER_READY_JS = """
var done = arguments[arguments.length - 1];
if (!navigator.serviceWorker) { done('none'); return; }
var deadline = performance.now() + 3000;
(function look() {
  navigator.serviceWorker.getRegistration().then(function (registration) {
    if (registration) {
      navigator.serviceWorker.ready.then(function () { done('active'); });
    } else if (performance.now() > deadline) {
      done('none');
    } else {
      setTimeout(look, 100);
    }
  }, function (error) { done(String(error)); });
})();
"""


HOW = """How:
 a. the responses to the page's own requests (DevTools Network.loadingFinished encodedDataLength: the
    body as sent and the response's headers); the service worker's script and install fetches are not
    in a but in the row below it (the server's log of the load less the page's requests); the first
    visit in all is the sum of both, its goal a share of a's bytes.
 b. page time from the navigation's start; ready = <html data-state="running"> and #b_berechnen (program),
    the floor's script has run and its button is enabled; seen by a MutationObserver added before the
    page's scripts (Page.addScriptToEvaluateOnNewDocument).
 c. real clicks (DevTools Input.dispatchMouseEvent, press and release), {clicks} per load, timed from
    the click event's timeStamp to the end of the page thread's work on the first frame after the
    {lines}th line is in the list (requestAnimationFrame, then a message posted to itself); raster
    and display on other threads are not in it.
 d. the tab's renderer process (the program's service worker runs in it too), /proc/PID/smaps_rollup
    after the clicks, a forced garbage collection and {settle:g} s. Pss and USS count the pages of
    Chromium's code by how many processes map them, every Chromium on the machine included, and so
    change with what else runs; Pss_Anon + Pss_Shmem is the memory the tab made (heaps, JS, wasm,
    buffers shared with the browser), whatever else runs."""


class BenchError(Exception):
    pass


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return ""
    return f"{values[0]:.4g} .. {values[-1]:.4g}"


# ---------------------------------------------------------------------------
# The static server.

class Encoded:
    """A file's bodies, one per encoding, made once."""

    def __init__(self):
        self.lock = threading.Lock()
        self.bodies = {}

    def body(self, path, encoding):
        stat = path.stat()
        key = (path, stat.st_mtime_ns, encoding)
        with self.lock:
            if key not in self.bodies:
                data = path.read_bytes()
                if encoding == "br":
                    data = brotli.compress(data, quality=11)
                elif encoding == "gzip":
                    data = gzip.compress(data, compresslevel=9, mtime=0)
                self.bodies[key] = data
            return self.bodies[key]


ENCODED = Encoded()


def choose_encoding(accept, suffix, allowed):
    """The encoding of a file's response: the first of the allowed ones
    (br, gzip) the browser accepts."""
    if suffix in STORED or suffix not in CONTENT_TYPES:
        return "identity"
    offered = {}
    for part in accept.split(","):
        name, _, params = part.strip().partition(";")
        q = 1.0
        for param in params.split(";"):
            key, _, value = param.strip().partition("=")
            if key == "q":
                try:
                    q = float(value)
                except ValueError:
                    q = 0.0
        if name:
            offered[name.strip().lower()] = q
    for encoding in allowed:
        if offered.get(encoding, 0) > 0 and (encoding != "br" or brotli is not None):
            return encoding
    return "identity"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "bench"
    sys_version = ""

    def log_message(self, *args):
        pass

    def resolve(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if path.endswith("/"):
            path += "index.html"
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") for p in parts):
            return None
        for prefix, folder in self.server.routes:
            if parts[:len(prefix)] == prefix:
                found = folder.joinpath(*parts[len(prefix):])
                return found if found.is_file() else None
        return None

    def send(self, status, headers, body, encoding):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        header_bytes = sum(len(line) for line in self._headers_buffer) + 2
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.server.record({
            "path": self.path.split("?", 1)[0], "status": status, "encoding": encoding,
            "body": len(body) if self.command != "HEAD" else 0, "headers": header_bytes,
            "accept": self.headers.get("Accept-Encoding", ""),
            "dest": self.headers.get("Sec-Fetch-Dest", ""),
            "service_worker": self.headers.get("Service-Worker", ""),
        })

    def do_GET(self):
        found = self.resolve()
        if found is None:
            self.send(404, [("Content-Type", "text/plain"), ("Content-Length", "10")], b"not found\n",
                      "identity")
            return
        stat = found.stat()
        modified = email.utils.formatdate(stat.st_mtime, usegmt=True)
        since = self.headers.get("If-Modified-Since")
        if since:
            try:
                if int(stat.st_mtime) <= email.utils.parsedate_to_datetime(since).timestamp():
                    self.send(304, [("Last-Modified", modified), ("Cache-Control", "no-cache")], b"",
                              "identity")
                    return
            except (TypeError, ValueError):
                pass
        encoding = choose_encoding(self.headers.get("Accept-Encoding", ""), found.suffix, self.server.encodings)
        body = ENCODED.body(found, encoding)
        headers = [("Content-Type", CONTENT_TYPES.get(found.suffix, "application/octet-stream")),
                   ("Content-Length", str(len(body))), ("Last-Modified", modified),
                   ("Cache-Control", "no-cache"), ("Vary", "Accept-Encoding")]
        if encoding != "identity":
            headers.append(("Content-Encoding", encoding))
        self.send(200, headers, body, encoding)

    do_HEAD = do_GET


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, routes, encodings):
        super().__init__(("127.0.0.1", 0), Handler)
        self.encodings = encodings
        self.routes = [([p for p in prefix.split("/") if p], Path(folder)) for prefix, folder in routes]
        self.log_lock = threading.Lock()
        self.log = []
        self.last = time.monotonic()
        self.url = f"http://127.0.0.1:{self.server_address[1]}/"
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def record(self, entry):
        with self.log_lock:
            self.log.append(entry)
            self.last = time.monotonic()

    def take_log(self):
        with self.log_lock:
            log, self.log = self.log, []
            return log

    def wait_quiet(self, quiet_s=0.5, limit_s=WAIT_S):
        """Until nothing was asked for quiet_s."""
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            with self.log_lock:
                idle = time.monotonic() - self.last
            if idle >= quiet_s:
                return
            time.sleep(0.05)

    def stop(self):
        self.shutdown()
        self.server_close()


# ---------------------------------------------------------------------------
# The browser's processes, from /proc.

def descendants(root_pid):
    """Pids of every process below root_pid, with their command lines."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found = {}
    todo = [root_pid]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            try:
                cmdline = Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            found[child] = [arg.decode(errors="replace") for arg in cmdline]
            todo.append(child)
    return found


def cpu_ms(pids):
    """Processor time (user and system, all threads) of each process, in ms."""
    tick = os.sysconf("SC_CLK_TCK")
    times = {}
    for pid in pids:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        times[pid] = (int(fields[11]) + int(fields[12])) * 1000 / tick
    return times


def thread_cpu_ns(pid):
    """Processor time of every thread of a process, in ns (schedstat)."""
    times = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for tid in tasks:
        try:
            times[int(tid)] = int(Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return times


def cpu_spent(before, after):
    """Processor time spent between two readings of cpu_ms: by the processes
    still there, and all of it by those started since (what processes that
    ended in between spent is not known)."""
    return sum(ms - before.get(pid, 0) for pid, ms in after.items())


def smaps_rollup(pid):
    """Rss, Pss, the private pages (USS) and the proportional share of the
    anonymous and shared-memory pages (the memory the process made, not the
    files it maps: the browser's code) of a process, in KiB."""
    values = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].endswith(":") and parts[2] == "kB":
            values[parts[0][:-1]] = int(parts[1])
    return {"rss": values["Rss"], "pss": values["Pss"],
            "uss": values.get("Private_Clean", 0) + values.get("Private_Dirty", 0),
            "made": values.get("Pss_Anon", 0) + values.get("Pss_Shmem", 0)}


# ---------------------------------------------------------------------------
# One load of a page in a fresh browser.

class Browser:
    def __init__(self, args, work):
        self.profile = Path(tempfile.mkdtemp(prefix="profile-", dir=work))

        def network_log(options):
            options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
            options.add_experimental_option("perfLoggingPrefs", {"enableNetwork": True, "enablePage": False})
        self.driver = start_chromium(self.profile, *CHROMIUM_FLAGS, chromium=args.chromium,
                                     chromedriver=args.chromedriver, wait_s=WAIT_S, configure=network_log)
        self.service = self.driver.service
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": INSTRUMENT_JS})

    def processes(self):
        return descendants(self.service.process.pid)

    def page_renderer(self):
        """The renderer process of the tab: of the renderers (less the one of
        the browser's own user interface, --top-chrome-webui), the one that
        has run the most; the others are at most a spare, empty process the
        browser keeps ready for the next site."""
        renderers = []
        for pid, cmd in self.processes().items():
            line = " ".join(cmd)  # Chromium rewrites its command line as one string
            if "--type=renderer" in line and "--top-chrome-webui" not in line and "--extension-process" not in line:
                renderers.append(pid)
        if not renderers:
            raise BenchError("the browser has no renderer process")
        times = cpu_ms(renderers)
        return max(renderers, key=lambda pid: times.get(pid, 0))

    def cpu_ms(self):
        return cpu_ms(self.processes())

    def quit(self):
        try:
            self.driver.quit()
        except WebDriverException as error:
            print(f"could not end the browser: {error}", file=sys.stderr)
        shutil.rmtree(self.profile, ignore_errors=True)


def network_responses(log):
    """The responses to the page's requests that came from the network, from
    the performance log: url, bytes received (headers included), status and
    content encoding of each."""
    urls = {}
    responses = {}
    for entry in log:
        message = json.loads(entry["message"])["message"]
        method = message.get("method")
        params = message.get("params", {})
        if method == "Network.requestWillBeSent":
            urls[params["requestId"]] = params["request"]["url"]
        elif method == "Network.responseReceived":
            response = params["response"]
            responses.setdefault(params["requestId"], {}).update({
                "url": response["url"], "status": response["status"],
                "from_worker": response.get("fromServiceWorker", False),
                "encoding": {k.lower(): v for k, v in response.get("headers", {}).items()}.get(
                    "content-encoding", "identity")})
        elif method == "Network.loadingFinished":
            responses.setdefault(params["requestId"], {})["bytes"] = params["encodedDataLength"]
    found = []
    for request_id, response in responses.items():
        if response.get("from_worker"):
            continue  # answered by the page's service worker, not the network
        url = response.get("url") or urls.get(request_id, "?")
        if url.startswith("data:"):
            continue
        found.append({"url": url, "bytes": response.get("bytes", 0), "status": response.get("status"),
                      "encoding": response.get("encoding", "?")})
    return found


def file_name(url, server):
    name = url[len(server.url):] if url.startswith(server.url) else url
    return name or "index.html"


PAGE_STATE_JS = """
var loading = document.getElementById('loading');
return {state: document.documentElement.dataset.state || null,
        shows: loading && !loading.hidden ? loading.textContent : null};
"""


def wait_for(driver, script, what, limit_s=WAIT_S):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value is not None:
            return value
        time.sleep(0.02)
    raise BenchError(f"timed out after {limit_s} s waiting for {what} "
                     f"({driver.current_url}: {driver.execute_script(PAGE_STATE_JS)})")


def load_once(args, work, name, server, clicks, screenshot=None):
    """One fresh browser: load, bytes, ready, clicks, memory, repeat visit."""
    figures = {"page": name}
    browser = Browser(args, work)
    driver = browser.driver
    try:
        driver.get_log("performance")  # the blank start's events
        server.take_log()
        cpu_before = browser.cpu_ms()
        driver.get(server.url)
        ready = wait_for(driver, "return window.__bench && window.__bench.ready", "Berechnen to be ready")
        figures["cpu_load_ms"] = cpu_spent(cpu_before, browser.cpu_ms())
        figures["ready_ms"] = ready
        figures["worker"] = driver.execute_async_script(SERVICE_WORKER_READY_JS)
        server.wait_quiet()
        # Read once the load is over: the first paint may come after ready.
        timing = driver.execute_script(TIMING_JS)
        figures["fcp_ms"] = timing["fcp"]
        figures["resources"] = {file_name(r["name"], server): r for r in timing["resources"]}
        figures["document_end_ms"] = timing["response_end"]
        figures["marks"] = timing["marks"]

        page_responses = network_responses(driver.get_log("performance"))
        served = server.take_log()
        figures["page_files"] = {}
        for response in page_responses:
            file = file_name(response["url"], server)
            figures["page_files"][file] = figures["page_files"].get(file, 0) + response["bytes"]
        figures["page_bytes"] = sum(r["bytes"] for r in page_responses)
        figures["page_encodings"] = {file_name(r["url"], server): r["encoding"] for r in page_responses}
        # What the server sent that the page did not ask for: the service
        # worker's script and its install fetches.
        asked = [file_name(r["url"], server) for r in page_responses]
        worker = {}
        for entry in served:
            file = entry["path"].lstrip("/") or "index.html"
            if file in asked:
                asked.remove(file)
                continue
            worker[file] = worker.get(file, 0) + entry["body"] + entry["headers"]
        figures["worker_files"] = worker
        figures["worker_bytes"] = sum(worker.values())
        # A first visit in all: what the page loads and what its worker fetches.
        figures["first_visit_bytes"] = figures["page_bytes"] + figures["worker_bytes"]
        figures["served"] = served

        if screenshot is not None:
            driver.save_screenshot(str(screenshot.with_name(screenshot.stem + "-start.png")))

        # The clicks.
        entry = driver.find_element(By.ID, "e_zahl")
        entry.click()
        entry.send_keys(Keys.CONTROL, "a")
        entry.send_keys(NUMBER)
        if entry.get_property("value") != NUMBER:
            raise BenchError(f"the entry reads {entry.get_property('value')!r}, not {NUMBER}")
        driver.execute_script(f"window.__bench.expect = {LINES};")
        places = driver.execute_script(
            "var b = document.getElementById('b_berechnen').getBoundingClientRect();"
            "var f = document.getElementById('f_teiler').getBoundingClientRect();"
            "return [[b.left + b.width / 2, b.top + b.height / 2], [f.left + 100, f.top + 250]];")
        renderer = browser.page_renderer()
        clicked = 0

        def click_series(place, what):
            """Clicks at a place, each once the last one's frame is done;
            returns each click's figures and the renderer's processor time."""
            nonlocal clicked
            x, y = place
            driver.execute_cdp_cmd("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
            series = []
            before = thread_cpu_ns(renderer)
            for _ in range(clicks):
                for kind in ("mousePressed", "mouseReleased"):
                    driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
                        "type": kind, "x": x, "y": y, "button": "left",
                        "buttons": 1 if kind == "mousePressed" else 0, "clickCount": 1})
                click = driver.execute_async_script(WAIT_CLICK_JS, clicked, WAIT_S * 1000)
                clicked += 1
                if click is None:
                    raise BenchError(f"a click on {what} was not done within {WAIT_S} s")
                series.append(click)
                time.sleep(CLICK_GAP_S)
            return series, cpu_spent(before, thread_cpu_ns(renderer)) / 1e6

        times, cpu_clicks = click_series(places[0], "Berechnen")
        # The same clicks on the window's empty background, where the page
        # has nothing to do: what the driver and the input cost by themselves.
        _, cpu_idle = click_series(places[1], "the window's background")
        figures["cpu_click_ms"] = (cpu_clicks - cpu_idle) / clicks
        figures["click_ms"] = [c["frame"] - c["at"] for c in times]
        figures["click_dom_ms"] = [c["dom"] - c["at"] for c in times]
        figures["click_wait_ms"] = [c["seen"] - c["at"] for c in times]
        figures["click_render_ms"] = [c["frame"] - c["raf"] for c in times]
        lines = driver.execute_script(
            "return Array.prototype.map.call(document.getElementById('lb_teiler').children,"
            " function (e) { return e.textContent; });")
        if len(lines) != LINES or lines[-1] != f"{LINES}. {NUMBER}":
            raise BenchError(f"the list shows {len(lines)} lines, the last {lines[-1:]!r}")
        if screenshot is not None:
            driver.save_screenshot(str(screenshot))

        # The memory.
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        time.sleep(SETTLE_S)
        figures["memory"] = smaps_rollup(browser.page_renderer())
        driver.execute_cdp_cmd("Performance.enable", {})
        metrics = {m["name"]: m["value"]
                   for m in driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
        figures["js_heap_used"] = metrics.get("JSHeapUsedSize")
        figures["js_heap_total"] = metrics.get("JSHeapTotalSize")
        figures["dom_nodes"] = metrics.get("Nodes")
        figures["wasm_memory"] = wasm_memory(driver)
        # The same with the page's service workers stopped: the page alone.
        driver.execute_cdp_cmd("ServiceWorker.enable", {})
        driver.execute_cdp_cmd("ServiceWorker.stopAllWorkers", {})
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        time.sleep(SETTLE_S)
        figures["memory_no_worker"] = smaps_rollup(browser.page_renderer())

        # The repeat visit, in the same browser.
        driver.get_log("performance")
        driver.get(server.url)
        figures["repeat_ready_ms"] = wait_for(driver, "return window.__bench && window.__bench.ready",
                                              "Berechnen to be ready again")
        server.wait_quiet()
        again = server.take_log()
        figures["repeat_network_bytes"] = sum(e["body"] + e["headers"] for e in again)
        figures["repeat_requests"] = len(again)
    finally:
        browser.quit()
    return figures


def wasm_memory(driver):
    """Bytes of the program's WebAssembly memory (0 where the page has none):
    Emscripten's runtime keeps a view of it on the page's Module."""
    return driver.execute_script(
        "return window.Module && window.Module.HEAP8 ? window.Module.HEAP8.length : 0;")


# ---------------------------------------------------------------------------
# The report.

def static_sizes(folder, files):
    """Each file's size as it is, gzip -9 and brotli -q 11."""
    sizes = {}
    for file in files:
        path = folder / file
        if not path.is_file():
            continue
        data = path.read_bytes()
        sizes[file] = (len(data), len(gzip.compress(data, 9, mtime=0)),
                       len(brotli.compress(data, quality=11)) if brotli else None)
    return sizes


def kb(value):
    return None if value is None else value / KB


def mib(kib):
    return None if kib is None else kib / 1024


def mib_bytes(value):
    return None if value is None else value / 1024 / 1024


def fmt(value, unit):
    if value is None:
        return "-"
    if unit == "ms":
        return f"{value:.1f} ms"
    if unit == "KB":
        return f"{value:.1f} KB"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    return f"{value:g}"


def print_table(rows):
    page_kb = rows[0][1]  # the first row: the bytes the page loads
    print(f"{'metric':<58} {'program':>11} {'floor':>11} {'ratio':>6}  goal")
    for label, program, floor, unit, goal in rows:
        ratio = program / floor if program is not None and floor else None
        verdict = ""
        if goal is not None:
            kind, limit = goal
            value = {"abs": program, "ratio": ratio, "page": program / page_kb if page_kb else None}[kind]
            shown = {"abs": f"<= {limit:g} KB", "ratio": f"<= {limit:g}x floor",
                     "page": f"<= {limit:g}x the page's bytes"}[kind]
            verdict = f"{shown}: {'met' if value is not None and value <= limit else 'missed'}"
        ratio_text = f"{ratio:.2f}" if ratio is not None else "-"
        print(f"{label:<58} {fmt(program, unit):>11} {fmt(floor, unit):>11} {ratio_text:>6}  {verdict}")


def report(args, loads, server_urls):
    program = [f for f in loads if f["page"] == "program"]
    floor = [f for f in loads if f["page"] == "floor"]

    def m(runs, key):
        return median([f[key] for f in runs])

    def mm(runs, key, which="memory"):
        return median([f[which][key] for f in runs])

    def clicks(runs, key):
        return median([v for f in runs for v in f[key]])

    def first_click(runs):
        return median([f["click_ms"][0] for f in runs])

    rows = [
        ("a. bytes the page loads (encoded, headers included)", kb(m(program, "page_bytes")),
         kb(m(floor, "page_bytes")), "KB", ("abs", 60)),
        ("   and the service worker's install fetches", kb(m(program, "worker_bytes")),
         kb(m(floor, "worker_bytes")), "KB", None),
        ("   a first visit in all, the worker's script and fetches included", kb(m(program, "first_visit_bytes")),
         kb(m(floor, "first_visit_bytes")), "KB", ("page", 1.1)),
        ("b. navigation start -> Berechnen can be clicked", m(program, "ready_ms"), m(floor, "ready_ms"), "ms",
         ("ratio", 1.5)),
        ("   first contentful paint", m(program, "fcp_ms"), m(floor, "fcp_ms"), "ms", None),
        ("   repeat visit (same browser): -> Berechnen", m(program, "repeat_ready_ms"),
         m(floor, "repeat_ready_ms"), "ms", None),
        ("   processor time, all browser processes, until ready", m(program, "cpu_load_ms"),
         m(floor, "cpu_load_ms"), "ms", None),
        (f"c. click on Berechnen -> frame with {LINES} lines", clicks(program, "click_ms"),
         clicks(floor, "click_ms"), "ms", ("ratio", 1.0)),
        ("   click -> lines in the DOM", clicks(program, "click_dom_ms"), clicks(floor, "click_dom_ms"), "ms",
         None),
        ("   the frame's style, layout and paint (rAF -> its end)", clicks(program, "click_render_ms"),
         clicks(floor, "click_render_ms"), "ms", None),
        ("   click -> the page's first listener (input delay)", clicks(program, "click_wait_ms"),
         clicks(floor, "click_wait_ms"), "ms", None),
        ("   the first click of a load -> frame", first_click(program), first_click(floor), "ms", None),
        ("   renderer's processor time per click, less a no-op click's", m(program, "cpu_click_ms"),
         m(floor, "cpu_click_ms"), "ms", None),
        ("d. renderer process, Pss", mib(mm(program, "pss")), mib(mm(floor, "pss")), "MiB", ("ratio", 1.5)),
        # Pss and USS count the browser's code by how many processes map it,
        # other browsers on the machine included; the anonymous and shared
        # memory is what the tab made, whatever else runs.
        ("   renderer, anonymous + shared memory (Pss_Anon + Pss_Shmem)", mib(mm(program, "made")),
         mib(mm(floor, "made")), "MiB", ("ratio", 1.5)),
        ("   renderer, Pss, service workers stopped", mib(mm(program, "pss", "memory_no_worker")),
         mib(mm(floor, "pss", "memory_no_worker")), "MiB", None),
        ("   renderer, anonymous + shared, service workers stopped",
         mib(mm(program, "made", "memory_no_worker")), mib(mm(floor, "made", "memory_no_worker")), "MiB", None),
        ("   renderer process, private pages (USS)", mib(mm(program, "uss")), mib(mm(floor, "uss")), "MiB", None),
        ("   renderer process, Rss", mib(mm(program, "rss")), mib(mm(floor, "rss")), "MiB", None),
        ("   JS heap in use (Performance.getMetrics)", mib_bytes(m(program, "js_heap_used")),
         mib_bytes(m(floor, "js_heap_used")), "MiB", None),
        ("   WebAssembly memory (outside the JS heap)", mib_bytes(m(program, "wasm_memory")),
         mib_bytes(m(floor, "wasm_memory")), "MiB", None),
    ]
    clicks_each = len(program[0]["click_ms"]) if program else 0
    print()
    print(f"Medians of {len(program)} loads of each page (fresh browser each), {clicks_each} clicks per load; "
          f"KB = 1000 bytes, MiB = 1024 KiB.")
    print_table(rows)
    print(HOW.format(clicks=clicks_each, lines=LINES, settle=SETTLE_S))

    # Bytes per file.
    encodings = sorted({e["encoding"] for f in loads for e in f["served"]})
    accepts = sorted({e["accept"] for f in loads for e in f["served"] if e["accept"]})
    print()
    offered = {"best": "br (python3-brotli) or gzip" if brotli else "gzip (no python3-brotli)",
               "gzip": "gzip", "none": "nothing"}[args.encoding]
    print(f"The browser asked with Accept-Encoding: {' | '.join(accepts) or '(none)'}; the server "
          f"compresses with {offered}, fonts and PNG images excepted; it sent: {', '.join(encodings)}.")
    for name, runs, folder in (("program", program, Path(args.page)), ("floor", floor, FLOOR)):
        files = sorted({file for f in runs for file in list(f["page_files"]) + list(f["worker_files"])})
        sizes = static_sizes(folder, files)
        if name == "floor":
            sizes.update(static_sizes(Path(args.page), [f for f in files if f.startswith("fonts/")]))
        print()
        print(f"{name}: bytes per file (median per load; on the wire = CDP encodedDataLength, headers "
              f"included; the file as it is, gzip -9, brotli -q 11)")
        print(f"  {'file':<32} {'sent as':>8} {'page':>9} {'worker':>9} {'file':>9} {'gzip':>9} {'brotli':>9}")
        for file in files:
            page = median([f["page_files"].get(file) for f in runs])
            worker = median([f["worker_files"].get(file) for f in runs])
            encoding = next((f["page_encodings"][file] for f in runs if file in f["page_encodings"]), "")
            raw, gz, br = sizes.get(file, (None, None, None))
            print(f"  {file:<32} {encoding:>8} {fmt(kb(page), 'KB'):>9} {fmt(kb(worker), 'KB'):>9} "
                  f"{fmt(kb(raw), 'KB'):>9} {fmt(kb(gz), 'KB'):>9} {fmt(kb(br), 'KB'):>9}")
        print(f"  {'total':<32} {'':>8} {fmt(kb(m(runs, 'page_bytes')), 'KB'):>9} "
              f"{fmt(kb(m(runs, 'worker_bytes')), 'KB'):>9}")

    # Where the load's time goes.
    for name, runs in (("program", program), ("floor", floor)):
        print()
        print(f"{name}: the load in page time (median ms from the navigation's start: request start -> "
              f"response end)")
        steps = [("document (index.html)", None, m(runs, "document_end_ms")),
                 ("first contentful paint", None, m(runs, "fcp_ms")),
                 ("Berechnen can be clicked", None, m(runs, "ready_ms"))]
        for resource in {n for f in runs for n in f["resources"]}:
            steps.append((resource, median([f["resources"][resource]["start"] for f in runs
                                            if resource in f["resources"]]),
                           median([f["resources"][resource]["end"] for f in runs if resource in f["resources"]])))
        for mark in {n for f in runs for n in f["marks"]}:
            steps.append((mark, None, median([f["marks"].get(mark) for f in runs])))
        for what, start, end in sorted(steps, key=lambda step: step[2]):
            begun = f"{start:8.1f}" if start is not None else ""
            print(f"  {what:<32} {begun:>8} -> {end:8.1f}")
        print(f"  spread of ready over the loads: {spread([f['ready_ms'] for f in runs])} ms; "
              f"of the clicks: {spread([v for f in runs for v in f['click_ms']])} ms")
    print()
    print("Program: worker = " + ", ".join(sorted({f['worker'] for f in program})) +
          f"; repeat visit from the network: {median([f['repeat_requests'] for f in program]):g} requests, "
          f"{fmt(kb(m(program, 'repeat_network_bytes')), 'KB')}; floor: "
          f"{median([f['repeat_requests'] for f in floor]):g} requests, "
          f"{fmt(kb(m(floor, 'repeat_network_bytes')), 'KB')}.")
    print(f"Pages: program {server_urls['program']} ({args.page}), floor {server_urls['floor']} ({FLOOR}).")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", default=str(REPO / "build" / "web" / "page"),
                        help="the built page's folder (default build/web/page)")
    parser.add_argument("--loads", type=int, default=10, help="counted loads of each page (default 10)")
    parser.add_argument("--clicks", type=int, default=20, help="clicks on Berechnen per load (default 20)")
    parser.add_argument("--encoding", choices=("best", "gzip", "none"), default="best",
                        help="what the server compresses with: brotli where the browser asks for it (and "
                             "python3-brotli is there), else gzip (best, the default); gzip only; or nothing")
    parser.add_argument("--screenshots", default="",
                        help="folder for screenshots of each page in its first counted load, at its start "
                             "and after the clicks")
    parser.add_argument("--json", default="", help="also write every load's figures to this file")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()

    page = Path(args.page)
    if not (page / "index.html").is_file():
        print(f"no page in {page}: build it first (cmake --preset web && cmake --build --preset web)",
              file=sys.stderr)
        return 2
    if not (page / "fonts").is_dir():
        print(f"no fonts folder in {page}: the floor takes its face from there", file=sys.stderr)
        return 2
    if args.loads < 1 or args.clicks < 1:
        parser.error("--loads and --clicks must be at least 1")
    for program in (args.chromium, args.chromedriver):
        if not os.access(program, os.X_OK):
            print(f"not an executable program: {program}", file=sys.stderr)
            return 2

    encodings = {"best": ("br", "gzip"), "gzip": ("gzip",), "none": ()}[args.encoding]
    servers = {"program": Server([("/", page)], encodings),
               "floor": Server([("/fonts", page / "fonts"), ("/", FLOOR)], encodings)}
    work = Path(tempfile.mkdtemp(prefix="teiler-web-bench-"))
    shots = Path(args.screenshots) if args.screenshots else None
    if shots:
        shots.mkdir(parents=True, exist_ok=True)
    loads = []
    started = time.monotonic()
    cpu_started = os.times()
    try:
        print(f"web bench: {args.loads} loads of each page, {args.clicks} clicks each; "
              f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors", flush=True)
        for name in ("program", "floor"):
            load_once(args, work, name, servers[name], 2)
        print("warm-up done", flush=True)
        for round_index in range(args.loads):
            order = ("program", "floor") if round_index % 2 == 0 else ("floor", "program")
            for name in order:
                shot = shots / f"web-bench-{name}.png" if shots and round_index == 0 else None
                figures = load_once(args, work, name, servers[name], args.clicks, shot)
                loads.append(figures)
                print(f"  {round_index + 1:2d} {name:<8} ready {figures['ready_ms']:7.1f} ms  "
                      f"click {median(figures['click_ms']):6.2f} ms  "
                      f"bytes {figures['page_bytes'] / KB:6.1f} KB  "
                      f"Pss {figures['memory']['pss'] / 1024:6.1f} MiB  "
                      f"made {figures['memory']['made'] / 1024:6.1f} MiB", flush=True)
    except (BenchError, WebDriverException) as error:
        print(f"web bench failed: {error}", file=sys.stderr)
        return 1
    finally:
        for server in servers.values():
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    report(args, loads, {name: server.url for name, server in servers.items()})
    if args.json:
        Path(args.json).write_text(json.dumps(loads, indent=1))
    spent = os.times()
    print(f"The run: {time.monotonic() - started:.0f} s, this script's processor time "
          f"{spent.user - cpu_started.user + spent.system - cpu_started.system:.1f} s, "
          f"children's {spent.children_user - cpu_started.children_user:.1f} s; "
          f"load average at the end {os.getloadavg()[0]:.2f}.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
