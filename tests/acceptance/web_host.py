"""A static web host on 127.0.0.1, in this process, that acts as the hosts
people put the page on: the tests' own, so that each way a host differs
from a plain server can be switched on where a case needs it.

- Folders at paths: the page's folder at "/", or several releases side by
  side under paths of their own ("/teiler/" and "/teiler-test/"); what a
  path serves can be changed while the host runs, as a host does when a
  new release is put up.
- Clean URLs (clean_urls): ".../index.html" is answered with a permanent
  redirect to its folder ("..."), as many static hosts do.
- Missing files (missing): those paths are answered 404, as while a new
  release is being copied up.
- A script put into a page (inject): index.html at a path is served with
  one more script element before its own, for a fault the case needs
  (the script is served beside it as test-fault.js).
- The headers the README's server example sends besides the page's own
  policy: frame-ancestors 'none' and nosniff.
- Down and up again at the same port (stop, start): the network gone for the
  browser, and back.

Conditional requests are answered as Python's server answers them (304 on
If-Modified-Since); every request is logged as (path, status).
"""

import http.server
import posixpath
import socket
import threading
import urllib.parse
from pathlib import Path

WAIT_S = 30.0
FAULT_SCRIPT = "test-fault.js"


class Host:
    def __init__(self, folder=None, clean_urls=False):
        self.mounts = {}  # path ("/" or "/name/") -> folder
        if folder is not None:
            self.serve(folder)
        self.clean_urls = clean_urls
        self.missing = set()  # paths answered 404
        self.inject = {}  # mount path -> the text of a script put into its index.html
        self.log = []  # (path, status) of every request, in order
        self.port = 0
        self.server = None
        self.thread = None
        self.start()
        self.url = f"http://127.0.0.1:{self.port}/"

    @property
    def requests(self):
        return [path for path, _ in self.log]

    def serve(self, folder, at="/"):
        """Serves a page folder (or a Release's) at a path from now on."""
        self.mounts[at] = str(getattr(folder, "folder", folder))

    def url_of(self, at):
        return self.url.rstrip("/") + at

    def at(self, path):
        """The host as seen from one of its paths: a Place."""
        return Place(self, path)

    def start(self):
        host = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def send_head(self):
                path = urllib.parse.urlsplit(self.path).path
                at, folder = host.mount_of(path)
                if folder is None or path in host.missing:
                    self.send_error(404)
                    return None
                inside = path[len(at):]
                if host.clean_urls and posixpath.basename(inside) == "index.html":
                    self.send_response(301)
                    self.send_header("Location", path[:-len("index.html")])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                if at in host.inject and inside == FAULT_SCRIPT:
                    return self.send_text(host.inject[at], "text/javascript; charset=utf-8")
                if at in host.inject and inside in ("", "index.html"):
                    html = (Path(folder) / "index.html").read_text()
                    html = html.replace('<script src="start.js"', f'<script src="{FAULT_SCRIPT}"></script>\n'
                                                                  '<script src="start.js"', 1)
                    return self.send_text(html, "text/html; charset=utf-8")
                self.directory = folder
                return super().send_head()

            def translate_path(self, path):
                at, _ = host.mount_of(urllib.parse.urlsplit(path).path)
                return super().translate_path("/" + urllib.parse.urlsplit(path).path[len(at):])

            def send_text(self, text, content_type):
                data = text.encode()
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return None

            def end_headers(self):
                self.send_header("Content-Security-Policy", "frame-ancestors 'none'")
                self.send_header("X-Content-Type-Options", "nosniff")
                super().end_headers()

            def log_request(self, code="-", size="-"):
                host.log.append((urllib.parse.urlsplit(self.path).path, int(getattr(code, "value", code))))

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def mount_of(self, path):
        """The longest mount path the request's path starts with, and its folder."""
        found = [at for at in self.mounts if path.startswith(at) or path + "/" == at]
        if not found:
            return "/", None
        at = max(found, key=len)
        return at, self.mounts[at]

    def stop(self):
        if self.thread is not None:
            self.server.shutdown()
            self.server.server_close()
            self.thread.join(WAIT_S)
            self.thread = None

    def refuses(self):
        """True when nothing listens at the host's port."""
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=WAIT_S).close()
        except ConnectionRefusedError:
            return True
        return False

    def downloads(self, since=0):
        """How often each path was answered with its whole body (200) since
        a place in the log."""
        counts = {}
        for path, status in self.log[since:]:
            if status == 200:
                counts[path] = counts.get(path, 0) + 1
        return counts


class Place:
    """A path of a Host, with what a case asks of a site: its url, the host's
    requests, and serve(folder) there."""

    def __init__(self, host, path):
        self.host = host
        self.path = path
        self.url = host.url_of(path)

    @property
    def requests(self):
        return self.host.requests

    def serve(self, folder):
        self.host.serve(folder, at=self.path)
