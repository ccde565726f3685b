// Starts the program in the page once the page and its face are there, and
// shows that it has ended when it ends (its window closed, or Abort in the
// error dialog), with a button that starts it again. The exit status is kept
// on the page's root element (data-exit-status), where a test reads it.
(function () {
  "use strict";

  var root = document.documentElement;

  function show(id, shown) {
    document.getElementById(id).hidden = !shown;
  }

  function ended(status) {
    if (root.dataset.state === "ended") {
      return;
    }
    root.dataset.state = "ended";
    root.dataset.exitStatus = String(status);
    document.querySelectorAll("#screen > .form, #screen > dialog").forEach(function (element) {
      element.remove();
    });
    show("loading", false);
    show("ended", true);
    document.getElementById("restart").focus();
  }

  function failed(text) {
    root.dataset.state = "failed";
    var loading = document.getElementById("loading");
    loading.hidden = false;
    loading.textContent = text;
  }

  function crashed(what) {
    failed("Teiler einer Zahl ist wegen eines Fehlers beendet: " + what);
  }

  function isExit(error) {
    return Boolean(error) && error.name === "ExitStatus";
  }

  // The program's main waits inside for the page's events (its event loop),
  // so it is called as a function that may wait: the promise settles when
  // main returns, with its exit status, or when the program ends from where
  // it stands (Abort), with the runtime's ExitStatus.
  function run() {
    show("loading", false);
    window.Module.ccall("main", "number", ["number", "number"], [0, 0], { async: true }).then(
      ended,
      function (error) {
        if (isExit(error)) {
          ended(error.status);
        } else {
          crashed(String(error));
        }
      });
  }

  window.Module = {
    noInitialRun: true,
    onExit: ended,
    onAbort: crashed,
  };

  // The program ends from wherever it stands (Abort in the error dialog) by
  // an ExitStatus thrown through the page's script: that is its exit, shown
  // above, not an error of the page.
  window.addEventListener("error", function (event) {
    if (isExit(event.error)) {
      event.preventDefault();
    }
  });
  window.addEventListener("unhandledrejection", function (event) {
    if (isExit(event.reason)) {
      event.preventDefault();
    }
  });

  // The page's files are kept for use without the network (sw.js). A new
  // release waits until no page of the old one is open; a restart of the
  // ended program, which loses nothing, lets it take over at once.
  var worker = null;
  if ("serviceWorker" in navigator && window.isSecureContext) {
    navigator.serviceWorker.register("sw.js").then(function (registration) {
      worker = registration;
    }, function (error) {
      console.warn("Teiler einer Zahl: the page's files are not kept for offline use: " + error);
    });
  }

  document.getElementById("restart").addEventListener("click", function () {
    if (worker && worker.waiting && navigator.serviceWorker.controller) {
      navigator.serviceWorker.addEventListener("controllerchange", function () {
        window.location.reload();
      });
      // "not now": another page of this release is open; start again with it.
      var answer = new MessageChannel();
      answer.port1.onmessage = function () {
        window.location.reload();
      };
      worker.waiting.postMessage("take over", [answer.port2]);
    } else {
      window.location.reload();
    }
  });

  function load() {
    var script = document.createElement("script");
    script.src = "teiler.js";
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
