// The page's side of the web back end: the form and its controls as native
// elements of the page, the queue of what the user does, and the modal error
// dialog. The C++ side reaches it only through web_page.cpp.
//
// Everything the program shows is made with createElement and textContent:
// no text is ever read as markup, and no style attribute is written (the
// geometry goes through the element's style object), so the page runs under a
// policy that allows no inline script or style.
//
// The program waits in two calls (nextEvent, errorDialog). Where the page's
// side fails during a wait, its promise is rejected: the program is ended
// with the cause (the runtime's abort, which the page shows), never left
// waiting for an answer that does not come.

/* exported TeilerPage */
/* global abort */
var TeilerPage = (function () {
  "use strict";

  var SVG = "http://www.w3.org/2000/svg";
  var elements = [null];  // handle -> element; 0 is no element
  var events = [];        // handles of clicked buttons, oldest first
  var wakeUp = null;      // resolves the program's wait for the next event

  function root() {
    return document.getElementById("screen") || document.body;
  }

  function handleOf(element) {
    elements.push(element);
    return elements.length - 1;
  }

  function post(handle) {
    events.push(handle);
    if (wakeUp) {
      var wake = wakeUp;
      wakeUp = null;
      wake();
    }
  }

  // "&Close" -> the text "Close" with C as its access key; "&&" is one "&".
  function splitAccessKey(caption) {
    var text = "";
    var keyAt = -1;
    for (var i = 0; i < caption.length; i++) {
      if (caption[i] === "&" && i + 1 < caption.length) {
        i++;
        if (caption[i] !== "&" && keyAt < 0) {
          keyAt = text.length;
        }
      }
      text += caption[i];
    }
    return { text: text, keyAt: keyAt };
  }

  // A button's caption, its access key underlined as on the desktop. The
  // caption is kept as it was set, for text().
  function setCaption(button, caption) {
    var parts = splitAccessKey(caption);
    button.dataset.caption = caption;
    var label = button.querySelector(".caption");
    label.textContent = "";
    if (parts.keyAt < 0) {
      label.textContent = parts.text;
      button.removeAttribute("accesskey");
      return;
    }
    var key = document.createElement("u");
    key.textContent = parts.text[parts.keyAt];
    label.append(parts.text.slice(0, parts.keyAt), key, parts.text.slice(parts.keyAt + 1));
    button.setAttribute("accesskey", parts.text[parts.keyAt].toLowerCase());
  }

  // A text for the program, which takes UTF-8: a half of a surrogate pair
  // without its other half has no UTF-8 form and becomes U+FFFD, as on the
  // desktop (the runtime's conversion would take the next character with it).
  function wellFormed(text) {
    return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
  }

  // A wait of the program's: a failure of the page during it ends the program.
  function waited(promise) {
    return promise.catch(function (error) {
      abort("the page failed while the program waited: " + error);
    });
  }

  function svg(tag, attributes) {
    var element = document.createElementNS(SVG, tag);
    Object.keys(attributes).forEach(function (name) {
      element.setAttribute(name, attributes[name]);
    });
    return element;
  }

  // The close glyph: a cross, drawn in the button's text colour where the
  // page is shown in forced colours (high contrast), red otherwise.
  function closeGlyph() {
    var glyph = svg("svg", { "class": "glyph", viewBox: "0 0 16 16", "aria-hidden": "true",
                             focusable: "false" });
    glyph.append(svg("path", { d: "M3.5 3.5 L12.5 12.5 M12.5 3.5 L3.5 12.5" }));
    return glyph;
  }

  // The error icon: a red disc with a white cross.
  function errorIcon() {
    var icon = svg("svg", { "class": "icon", viewBox: "0 0 32 32", role: "img",
                            "aria-label": "Error" });
    icon.append(svg("circle", { cx: "16", cy: "16", r: "15", "class": "disc" }),
                svg("path", { d: "M10.5 10.5 L21.5 21.5 M21.5 10.5 L10.5 21.5", "class": "cross" }));
    return icon;
  }

  function place(element, left, top, width, height) {
    element.style.left = left + "px";
    element.style.top = top + "px";
    if (width >= 0) {
      element.style.width = width + "px";
      element.style.height = height + "px";
    }
  }

  // The list box: its lines are options; one of them can be chosen with the
  // mouse or the arrow keys, as in the desktop's list box.
  function listKeys(list, event) {
    var options = list.children;
    if (options.length === 0) {
      return;
    }
    var current = -1;
    for (var i = 0; i < options.length; i++) {
      if (options[i].getAttribute("aria-selected") === "true") {
        current = i;
      }
    }
    var rowHeight = options[0].offsetHeight || 1;
    var page = Math.max(1, Math.floor(list.clientHeight / rowHeight) - 1);
    var next;
    switch (event.key) {
      case "ArrowDown": next = current + 1; break;
      case "ArrowUp": next = current < 0 ? 0 : current - 1; break;
      case "PageDown": next = current + page; break;
      case "PageUp": next = current - page; break;
      case "Home": next = 0; break;
      case "End": next = options.length - 1; break;
      default: return;
    }
    event.preventDefault();
    select(list, Math.max(0, Math.min(options.length - 1, next)));
  }

  function select(list, index) {
    var options = list.children;
    for (var i = 0; i < options.length; i++) {
      options[i].setAttribute("aria-selected", i === index ? "true" : "false");
    }
    var chosen = options[index];
    list.setAttribute("aria-activedescendant", chosen.id);
    chosen.scrollIntoView({ block: "nearest", inline: "nearest" });
  }

  function newList() {
    var list = document.createElement("div");
    list.setAttribute("role", "listbox");
    list.tabIndex = 0;
    list.addEventListener("keydown", function (event) { listKeys(list, event); });
    list.addEventListener("click", function (event) {
      var option = event.target.closest("[role=option]");
      if (option) {
        select(list, Array.prototype.indexOf.call(list.children, option));
      }
    });
    list.dataset.lines = "0";
    return list;
  }

  var modalOpen = false;

  var firstInChain = new WeakMap();  // form -> the control that takes the focus first

  return {
    newWindow: function (name, caption, width, height) {
      var form = document.createElement("div");
      form.className = "form";
      form.id = name;
      form.setAttribute("role", "group");
      form.setAttribute("aria-label", caption);
      form.style.width = width + "px";
      form.style.height = height + "px";
      form.hidden = true;
      document.title = caption;
      root().append(form);
      return handleOf(form);
    },

    // kind: "button", "close button", "entry", "label" or "list box"
    newControl: function (windowHandle, kind, name, left, top, width, height, fontHeight, text,
                          tabOrder, accessibleName, labelFor, autoSize) {
      var form = elements[windowHandle];
      var element;
      var handle;
      switch (kind) {
        case "button":
        case "close button":
          element = document.createElement("button");
          element.type = "button";
          if (kind === "close button") {
            element.classList.add("close");
            element.append(closeGlyph());
          }
          var caption = document.createElement("span");
          caption.className = "caption";
          element.append(caption);
          setCaption(element, text);
          break;
        case "entry":
          element = document.createElement("input");
          element.type = "text";
          element.maxLength = 32767;  // UTF-16 units, as the desktop's entry
          element.autocomplete = "off";
          element.spellcheck = false;
          element.setAttribute("autocapitalize", "off");
          element.setAttribute("inputmode", "text");
          element.value = text;
          break;
        case "label":
          element = document.createElement("label");
          element.textContent = text;
          if (labelFor) {
            element.htmlFor = labelFor;
            // A label names a list box through aria-labelledby, and a click on
            // it moves the focus there, as a click on the entry's label does.
            element.addEventListener("click", function () {
              var target = document.getElementById(labelFor);
              if (target && target.tagName !== "INPUT") {
                target.focus();
              }
            });
          }
          if (autoSize) {
            element.classList.add("auto-size");
          }
          break;
        case "list box":
          element = newList();
          break;
        default:
          throw new Error("unknown control kind " + JSON.stringify(kind));
      }
      element.id = name;
      element.classList.add("control");
      element.style.fontSize = fontHeight > 0 ? fontHeight + "px" : "";
      place(element, left, top, autoSize && kind === "label" ? -1 : width, height);
      if (kind === "label" && autoSize) {
        element.style.minHeight = height + "px";
      }
      // A list box is named by its label in finishControls; until then, and
      // where no label names it, by the name the layer gives it.
      if (accessibleName && kind !== "entry" && kind !== "label") {
        element.setAttribute("aria-label", accessibleName);
      }
      element.dataset.tabOrder = String(tabOrder);
      if (tabOrder < 0 && kind !== "label") {
        element.tabIndex = -1;
      }
      form.append(element);
      handle = handleOf(element);
      if (kind === "button" || kind === "close button") {
        element.addEventListener("click", function () {
          if (!modalOpen) {
            post(handle);
          }
        });
      }
      return handle;
    },

    // Labels name controls made after them: the list box learns its label
    // here, once all controls exist. The focus chain (handles, in the order
    // Tab visits them): the controls that take the focus go into the page in
    // that order, each with its label just before it, so that it is read
    // before the control.
    finishControls: function (windowHandle, chain) {
      var form = elements[windowHandle];
      var labels = new Map();
      form.querySelectorAll("label[for]").forEach(function (label) {
        var target = document.getElementById(label.htmlFor);
        labels.set(target, label);
        if (target && target.getAttribute("role") === "listbox") {
          target.removeAttribute("aria-label");
          target.setAttribute("aria-labelledby", label.id);
        }
      });
      chain.forEach(function (handle) {
        var element = elements[handle];
        if (labels.has(element)) {
          form.append(labels.get(element));
        }
        form.append(element);
      });
      firstInChain.set(form, chain.length > 0 ? elements[chain[0]] : null);
    },

    // The first control of the chain takes the focus at the window's first
    // frame, not here: focus() asks for the page's style and layout at once
    // (to scroll the control into view), which would hold the program's
    // start; the frame works them out anyway. Where the focus has gone into
    // the window or the error dialog by then, it stays there.
    show: function (windowHandle) {
      var form = elements[windowHandle];
      form.hidden = false;
      document.documentElement.dataset.state = "running";
      var first = firstInChain.get(form);
      if (first) {
        requestAnimationFrame(function () {
          if (!modalOpen && !form.hidden && first.isConnected && !form.contains(document.activeElement)) {
            first.focus();
          }
        });
      }
    },

    hide: function (windowHandle) {
      elements[windowHandle].hidden = true;
    },

    destroy: function (handle) {
      var element = elements[handle];
      if (element) {
        element.remove();
        elements[handle] = null;
      }
    },

    text: function (handle) {
      var element = elements[handle];
      if (element.tagName === "INPUT") {
        return wellFormed(element.value);
      }
      if (element.tagName === "BUTTON") {
        return element.dataset.caption;
      }
      return wellFormed(element.textContent);
    },

    setText: function (handle, text) {
      var element = elements[handle];
      if (element.tagName === "INPUT") {
        element.value = text;
      } else if (element.tagName === "BUTTON") {
        setCaption(element, text);
      } else {
        element.textContent = text;
      }
    },

    clearItems: function (handle) {
      var list = elements[handle];
      list.replaceChildren();
      list.removeAttribute("aria-activedescendant");
      list.scrollTop = 0;
      list.scrollLeft = 0;
      list.dataset.lines = "0";
    },

    // The lines a click listed, in one call: the program gathers them and
    // hands them over when it next waits (or shows the dialog), so the page
    // takes them in as one change, not line by line.
    appendItems: function (handle, lines) {
      var list = elements[handle];
      var first = list.children.length;
      var added = document.createDocumentFragment();
      lines.forEach(function (line, i) {
        var option = document.createElement("div");
        option.setAttribute("role", "option");
        option.setAttribute("aria-selected", "false");
        option.id = list.id + "-" + (first + i);
        option.textContent = line;
        added.append(option);
      });
      list.append(added);
      list.dataset.lines = String(list.children.length);
    },

    // The program waits here between events, as a desktop program waits in
    // its message loop; a click queued before it asks is handed over at once.
    nextEvent: function () {
      if (events.length > 0) {
        return Promise.resolve(events.shift());
      }
      return waited(new Promise(function (resolve) {
        wakeUp = function () { resolve(events.shift()); };
      }));
    },

    // The modal error dialog: the rest of the page takes no input until it is
    // answered. Resolves to 0 for OK (also Escape) and 1 for Abort. Its texts
    // are English, in a German page: it says so, for a screen reader's voice.
    // A message too long for it scrolls, from the keyboard too (its part of
    // the dialog then takes the focus, named "Message"). The focus goes back
    // where it was when the dialog is answered.
    errorDialog: function (title, text, okCaption, abortCaption) {
      var before = document.activeElement;
      var dialog = document.createElement("dialog");
      dialog.lang = "en";
      dialog.className = "error-dialog";
      dialog.setAttribute("role", "alertdialog");
      dialog.setAttribute("aria-modal", "true");
      var heading = document.createElement("h2");
      heading.className = "title";
      heading.id = "error-dialog-title";
      heading.textContent = title;
      var message = document.createElement("p");
      message.className = "text";
      message.id = "error-dialog-text";
      message.tabIndex = -1;
      message.textContent = text;
      var body = document.createElement("div");
      body.className = "body";
      body.append(errorIcon(), message);
      var buttons = document.createElement("div");
      buttons.className = "buttons";
      var ok = document.createElement("button");
      ok.type = "button";
      ok.className = "ok";
      ok.textContent = okCaption;
      var abortButton = document.createElement("button");
      abortButton.type = "button";
      abortButton.className = "abort";
      abortButton.textContent = abortCaption;
      buttons.append(ok, abortButton);
      dialog.setAttribute("aria-labelledby", heading.id);
      dialog.setAttribute("aria-describedby", message.id);
      dialog.append(heading, body, buttons);
      root().append(dialog);
      modalOpen = true;
      return waited(new Promise(function (resolve) {
        var answered = false;
        function answer(value) {
          if (answered) {
            return;
          }
          answered = true;
          dialog.close();
          dialog.remove();
          modalOpen = false;
          if (before && before.isConnected) {
            before.focus();
          }
          resolve(value);
        }
        ok.addEventListener("click", function () { answer(0); });
        abortButton.addEventListener("click", function () { answer(1); });
        // Escape cancels the dialog, which means OK.
        dialog.addEventListener("cancel", function (event) {
          event.preventDefault();
          answer(0);
        });
        dialog.showModal();
        if (body.scrollHeight > body.clientHeight || body.scrollWidth > body.clientWidth) {
          body.tabIndex = 0;
          body.setAttribute("role", "region");
          body.setAttribute("aria-label", "Message");
        }
        ok.focus();
      }));
    },

    // Words for the user before any window exists.
    tell: function (text, error) {
      var note = document.createElement("pre");
      note.className = error ? "note error" : "note";
      note.textContent = text;
      root().append(note);
      (error ? console.error : console.log)(text);
    },
  };
})();
