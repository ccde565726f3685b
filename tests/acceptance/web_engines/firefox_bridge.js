// Works Firefox for web_engines.py over WebDriver BiDi, the browsers' own
// remote protocol. Starts Debian's Firefox ESR headless with a fresh profile,
// then carries out the commands it reads on standard input, one JSON object a
// line, and answers each with one JSON line on standard output:
// {"ok": value} or {"error": "what failed"}. The first line it writes says
// that the browser is up: {"ok": "firefox/VERSION"}.
//
// Usage: node firefox_bridge.js FIREFOX WIDTH HEIGHT
//
// Commands (all input is real: input.performActions, which Firefox turns into
// trusted events, as a person's mouse and keys make):
//   {"op": "open", "url": U}            load U and wait until it has loaded
//   {"op": "evaluate", "expression": E} the value of a JavaScript expression
//                                       (awaited if a promise), through JSON
//   {"op": "click", "x": X, "y": Y}     a left click at viewport pixels
//   {"op": "key", "keys": [K, ...]}     a chord: all keys down in order, up in
//                                       reverse (WebDriver key values)
//   {"op": "type", "text": T}           T typed key by key
//   {"op": "screenshot", "path": P}     the viewport as a PNG file
//   {"op": "errors"}                    what the page logged as errors since
//                                       the last ask (uncaught exceptions and
//                                       rejections, console.error)
//   {"op": "named", "selector": S, "role": R, "name": N}
//                                       whether the element S is among those
//                                       that Firefox's accessibility tree
//                                       gives the role R and the name N
// Firefox closes, and its profile goes, when standard input ends.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const readline = require("readline");
const WebSocket = require("ws");

// The profile's preferences. Firefox starts as a tool, not for a person: no
// first-run pages, no updates, no reports. And it reaches nothing beyond this
// machine: its own services (settings, push, captive portal and connectivity
// checks, safe browsing, DNS over HTTPS, prefetching) are off or pointed at a
// closed port on the loopback, and whatever else would go out goes to a proxy
// there, which is not there either. The page's server on 127.0.0.1 is reached
// directly (Firefox never sends the loopback to a proxy). What a test of one
// page in one tab does not use is off, which saves a good part of Firefox's
// start: history, the disk cache, add-ons outside the profile and the
// application, search suggestions, the machine-learning engine, spare
// content processes; and, the page being of one origin without frames, the
// isolation of sites in processes of their own (fission) with it.
const PREFERENCES = {
  "app.normandy.enabled": false,
  "app.normandy.api_url": "",
  "app.update.disabledForTesting": true,
  "app.update.checkInstallTime": false,
  "browser.aboutwelcome.enabled": false,
  "browser.newtabpage.enabled": false,
  "browser.safebrowsing.blockedURIs.enabled": false,
  "browser.safebrowsing.downloads.enabled": false,
  "browser.safebrowsing.malware.enabled": false,
  "browser.safebrowsing.phishing.enabled": false,
  "browser.safebrowsing.update.enabled": false,
  "browser.search.update": false,
  "browser.sessionstore.resume_from_crash": false,
  "browser.shell.checkDefaultBrowser": false,
  "browser.startup.homepage": "about:blank",
  "browser.startup.homepage_override.mstone": "ignore",
  "browser.startup.page": 0,
  "browser.tabs.warnOnClose": false,
  "browser.translations.automaticallyPopup": false,
  "browser.uitour.enabled": false,
  "browser.warnOnQuit": false,
  "datareporting.healthreport.uploadEnabled": false,
  "datareporting.policy.dataSubmissionEnabled": false,
  "datareporting.policy.dataSubmissionPolicyBypassNotification": true,
  "dom.push.enabled": false,
  "dom.push.connection.enabled": false,
  "extensions.getAddons.cache.enabled": false,
  "extensions.update.enabled": false,
  "geo.provider.testing": true,
  "media.gmp-manager.updateEnabled": false,
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "network.dns.disablePrefetch": true,
  "network.http.speculative-parallel-limit": 0,
  "network.prefetch-next": false,
  "network.proxy.type": 1,
  "network.proxy.http": "127.0.0.1",
  "network.proxy.http_port": 9,
  "network.proxy.ssl": "127.0.0.1",
  "network.proxy.ssl_port": 9,
  "network.proxy.share_proxy_settings": false,
  "network.proxy.no_proxies_on": "",
  "network.trr.mode": 5,
  "services.settings.server": "http://127.0.0.1:9/v1",
  "signon.rememberSignons": false,
  "startup.homepage_welcome_url": "about:blank",
  "toolkit.cosmeticAnimations.enabled": false,
  "toolkit.startup.max_resumed_crashes": -1,
  "toolkit.telemetry.enabled": false,
  "toolkit.telemetry.server": "",
  "browser.cache.disk.enable": false,
  "browser.ml.enable": false,
  "browser.newtabpage.activity-stream.feeds.system.topstories": false,
  "browser.pagethumbnails.capturing_disabled": true,
  "browser.search.suggest.enabled": false,
  "browser.tabs.remote.warmup.enabled": false,
  "browser.urlbar.suggest.searches": false,
  "dom.ipc.processCount": 1,
  "dom.ipc.processPrelaunch.enabled": false,
  "extensions.autoDisableScopes": 0,
  "extensions.enabledScopes": 5,
  "fission.autostart": false,
  "places.history.enabled": false,
};

// Starts Firefox; resolves to the process and the address of its BiDi
// endpoint, which Firefox prints on its standard error once it listens.
function launch(executable, profile) {
  const prefs = Object.entries(PREFERENCES)
    .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`);
  fs.writeFileSync(path.join(profile, "user.js"), prefs.join(""));
  const firefox = spawn(executable,
    ["--headless", "--no-remote", "--profile", profile, "--remote-debugging-port=0", "about:blank"], {
      stdio: ["ignore", "ignore", "pipe"],
      // Firefox takes the server of its settings from the preference only
      // with this set; otherwise it keeps asking the name service for its own.
      env: { ...process.env, MOZ_REMOTE_SETTINGS_DEVTOOLS: "1" },
    });
  return new Promise((resolve, reject) => {
    const said = [];
    const lines = readline.createInterface({ input: firefox.stderr, crlfDelay: Infinity });
    lines.on("line", (line) => {
      const listening = /^WebDriver BiDi listening on (ws:\/\/\S+)/.exec(line);
      if (listening) {
        resolve({ firefox, url: listening[1] });
      } else {
        said.push(line);
        said.splice(0, said.length - 10);
      }
    });
    firefox.on("error", reject);
    firefox.on("exit", (code) => reject(new Error(`Firefox ended (${code}): ${said.join(" | ")}`)));
  });
}

// One WebDriver BiDi session over a WebSocket: commands answered by id, and
// the events it is subscribed to.
class Session {
  constructor(socket, onEvent) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    socket.on("message", (data) => {
      const message = JSON.parse(data);
      const waiter = this.waiting.get(message.id);
      if (waiter) {
        this.waiting.delete(message.id);
        if (message.type === "error") {
          waiter.reject(new Error(`${message.error}: ${message.message}`));
        } else {
          waiter.resolve(message.result);
        }
      } else if (message.type === "event") {
        onEvent(message);
      }
    });
    socket.on("close", () => {
      for (const waiter of this.waiting.values()) {
        waiter.reject(new Error("the connection to Firefox closed"));
      }
      this.waiting.clear();
    });
  }

  static open(url, onEvent) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url, { perMessageDeflate: false });
      socket.once("open", () => resolve(new Session(socket, onEvent)));
      socket.once("error", reject);
    });
  }

  send(method, params) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }
}

function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve();
    } else {
      child.once("exit", resolve);
    }
  });
}

async function main() {
  const [executable, width, height] = process.argv.slice(2);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "teiler-firefox-"));
  let firefox = null;
  let session = null;
  try {
    const started = await launch(executable, profile);
    firefox = started.firefox;
    const errors = [];
    session = await Session.open(`${started.url}/session`, (event) => {
      if (event.method === "log.entryAdded" && event.params.level === "error") {
        errors.push(`${event.params.type}: ${event.params.text}`);
      }
    });
    const { capabilities } = await session.send("session.new", { capabilities: {} });
    await session.send("session.subscribe", { events: ["log.entryAdded"] });
    // A tab of its own, made the active one: the tab Firefox starts with does
    // not have the focus (document.hasFocus() is false there), and in it
    // Space and Return on a focused button do not press it.
    const { context } = await session.send("browsingContext.create", { type: "tab" });
    await session.send("browsingContext.activate", { context });
    await session.send("browsingContext.setViewport",
      { context, viewport: { width: Number(width), height: Number(height) } });

    const target = { context };
    const perform = (actions) => session.send("input.performActions", { context, actions });
    const keys = (actions) => perform([{ type: "key", id: "keyboard", actions }]);
    const commands = {
      open: async ({ url }) => {
        await session.send("browsingContext.navigate", { context, url, wait: "complete" });
        return null;
      },
      evaluate: async ({ expression }) => {
        const { type, result, exceptionDetails } = await session.send("script.evaluate", {
          expression: `(async () => JSON.stringify((await (${expression})) ?? null))()`,
          target, awaitPromise: true, resultOwnership: "none",
        });
        if (type === "exception") {
          throw new Error(exceptionDetails.text);
        }
        return JSON.parse(result.value);
      },
      click: async ({ x, y }) => {
        await perform([{
          type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
            { type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport" },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        }]);
        return null;
      },
      key: async ({ keys: chord }) => {
        await keys([...chord.map((value) => ({ type: "keyDown", value })),
          ...[...chord].reverse().map((value) => ({ type: "keyUp", value }))]);
        return null;
      },
      type: async ({ text }) => {
        await keys([...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]));
        return null;
      },
      screenshot: async ({ path: file }) => {
        const { data } = await session.send("browsingContext.captureScreenshot", { context });
        fs.writeFileSync(file, Buffer.from(data, "base64"));
        return null;
      },
      errors: async () => errors.splice(0),
      named: async ({ selector, role, name }) => {
        const { nodes } = await session.send("browsingContext.locateNodes",
          { context, locator: { type: "accessibility", value: { role, name } } });
        for (const node of nodes) {
          const { result } = await session.send("script.callFunction", {
            functionDeclaration: "(element, wanted) => element === element.ownerDocument.querySelector(wanted)",
            arguments: [{ sharedId: node.sharedId }, { type: "string", value: selector }],
            target, awaitPromise: false, resultOwnership: "none",
          });
          if (result && result.value === true) {
            return true;
          }
        }
        return false;
      },
    };

    const answer = (value) => process.stdout.write(JSON.stringify(value) + "\n");
    answer({ ok: `firefox/${capabilities.browserVersion}` });
    const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
    for await (const line of lines) {
      if (line.trim() === "") {
        continue;
      }
      try {
        const command = JSON.parse(line);
        const run = commands[command.op];
        if (!run) {
          throw new Error(`no command ${JSON.stringify(command.op)}`);
        }
        answer({ ok: await run(command) });
      } catch (error) {
        answer({ error: String((error && error.message) || error) });
      }
    }
  } finally {
    if (session) {
      await session.send("browser.close", {}).catch(() => {});
      session.socket.close();
    }
    if (firefox) {
      const timer = setTimeout(() => firefox.kill("SIGKILL"), 20000);
      await ended(firefox);
      clearTimeout(timer);
    }
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => {
  process.stderr.write(`firefox_bridge: ${(error && error.stack) || error}\n`);
  process.exit(1);
});
