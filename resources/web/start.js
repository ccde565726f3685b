// Starts the program in the page once the page and its face are there, and
// shows that it has ended when it ends (its window closed, or Abort in the
// error dialog), with a button that starts it again. The exit status is kept
// on the page's root element (data-exit-status), where a test reads it. A
// failure of the program or of the page's script, at the start or while the
// program waits, ends it too: the page says what failed, and the root element
// says data-state="failed". The page never stays blank or stops answering.
(function () {
  "use strict";

  var root = document.documentElement;

  function show(id, shown) {
    document.getElementById(id).hidden = !shown;
  }

  function over() {
    return root.dataset.state === "ended" || root.dataset.state === "failed";
  }

  // The program's end: its window and dialog go, the restart button comes.
  function end(state, text) {
    root.dataset.state = state;
    document.querySelectorAll("#screen > .form, #screen > dialog").forEach(function (element) {
      element.remove();
    });
    show("loading", false);
    document.getElementById("ended-text").textContent = text;
    show("ended", true);
    document.getElementById("restart").focus();
  }

  function ended(status) {
    if (!over()) {
      root.dataset.exitStatus = String(status);
      end("ended", "Teiler einer Zahl ist beendet.");
    }
  }

  function failed(text) {
    root.dataset.state = "failed";
    var loading = document.getElementById("loading");
    loading.hidden = false;
    loading.textContent = text;
  }

  function crashed(what) {
    if (!over()) {
      console.error("Teiler einer Zahl: " + what);
      end("failed", "Teiler einer Zahl ist wegen eines Fehlers beendet: " + what);
    }
  }

  function isExit(error) {
    return Boolean(error) && error.name === "ExitStatus";
  }

  // What the page's script can load: its program's script and its service
  // worker, by name. Where the browser enforces Trusted Types (the page's
  // policy asks for them), those are the only script URLs the page makes.
  var scripts = { createScriptURL: function (name) {
    if (name !== "teiler.js" && name !== "sw.js") {
      throw new TypeError("not a script of the page: " + name);
    }
    return name;
  } };
  if (window.trustedTypes && window.trustedTypes.createPolicy) {
    scripts = window.trustedTypes.createPolicy("teiler", scripts);
  }

  // The page's files are kept for use without the network (sw.js). A new
  // release waits until no page of the old one is open; a restart of the
  // ended program, which loses nothing, lets it take over at once. A release
  // that could not be kept is told in the page's status line.
  var worker = null;
  function keep() {
    if (!("serviceWorker" in navigator) || !window.isSecureContext || root.dataset.state === "failed") {
      return;
    }
    navigator.serviceWorker.addEventListener("message", function (event) {
      if (event.data && event.data.notKept) {
        var status = document.getElementById("status");
        status.textContent = "Diese Fassung ist nicht für die Nutzung ohne Netz gespeichert: " +
                             event.data.notKept;
        status.hidden = false;
        console.warn("Teiler einer Zahl: not kept for use offline: " + event.data.notKept);
      }
    });
    navigator.serviceWorker.startMessages();
    navigator.serviceWorker.register(scripts.createScriptURL("sw.js")).then(function (registration) {
      worker = registration;
    }, function (error) {
      console.warn("Teiler einer Zahl: the page's files are not kept for offline use: " + error);
    });
  }

  // The program's main waits inside for the page's events (its event loop),
  // so it is called as a function that may wait: the promise settles when
  // main returns, with its exit status, or when the program ends from where
  // it stands (Abort), with the runtime's ExitStatus. A failure before its
  // first wait is thrown at once, one after it rejects the promise. The
  // worker is registered once the window has been drawn: by then the page
  // has loaded its files, which the worker then takes from the browser's
  // cache instead of downloading them again.
  function run() {
    show("loading", false);
    var running;
    try {
      running = window.Module.ccall("main", "number", ["number", "number"], [0, 0], { async: true });
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(ended, function (error) {
      if (isExit(error)) {
        ended(error.status);
      } else {
        crashed(String(error));
      }
    });
    requestAnimationFrame(function () {
      setTimeout(keep, 0);
    });
  }

  window.Module = {
    noInitialRun: true,
    onAbort: crashed,
  };

  // The program ends from wherever it stands (Abort in the error dialog) by
  // an ExitStatus thrown through the page's script: that is its exit, shown
  // above, not an error of the page. Any other error the page's script did
  // not catch, or promise it left rejected, ends the program with it.
  window.addEventListener("error", function (event) {
    if (isExit(event.error)) {
      event.preventDefault();
    } else if (root.dataset.state === "running" || root.dataset.state === "loading") {
      crashed(String(event.error || event.message));
    }
  });
  window.addEventListener("unhandledrejection", function (event) {
    if (isExit(event.reason)) {
      event.preventDefault();
    } else if (root.dataset.state === "running" || root.dataset.state === "loading") {
      crashed(String(event.reason));
    }
  });

  // A restart lets a waiting release take over, if this is its only page;
  // the worker answers "not now" otherwise. A worker that does not answer
  // within a few seconds is not waited for: the page starts again as it is.
  document.getElementById("restart").addEventListener("click", function () {
    function reload() {
      window.location.reload();
    }
    if (worker && worker.waiting && navigator.serviceWorker.controller) {
      navigator.serviceWorker.addEventListener("controllerchange", reload);
      var answer = new MessageChannel();
      answer.port1.onmessage = reload;
      worker.waiting.postMessage("take over", [answer.port2]);
      setTimeout(reload, 3000);
    } else {
      reload();
    }
  });

  function load() {
    var script = document.createElement("script");
    script.src = scripts.createScriptURL("teiler.js");
    script.addEventListener("error", function () {
      crashed("teiler.js fehlt");
    });
    document.body.append(script);
  }

  // A page opened as a file cannot load its program (browsers fetch no
  // WebAssembly from file:// URLs): say so rather than wait for ever.
  if (window.location.protocol === "file:") {
    failed("Teiler einer Zahl startet nur von einem Webserver, nicht aus einer Datei " +
           "(zum Beispiel: python3 -m http.server im Ordner der Seite).");
    return;
  }

  // The program is fetched at once; its main runs once the program is ready
  // and the face is loaded (or could not be, when the window takes another
  // face): the window is laid out in the widths of its face.
  var waiting = 2;
  function ready() {
    waiting -= 1;
    if (waiting === 0) {
      run();
    }
  }
  window.Module.onRuntimeInitialized = ready;
  if (document.fonts && document.fonts.load) {
    document.fonts.load('21px "Teiler Sans"').then(ready, ready);
  } else {
    ready();
  }
  load();
})();
