// What the files of the web back end share; nothing outside this folder
// includes it. The program runs as WebAssembly in a page; its window is a
// part of the page, made of the page's own elements.
//
//  - web_backend.cpp: the Backend object: start-up, resources built into the
//    program, the program's name, the event loop (the program waits for the
//    page's next event, as a desktop program waits for its next message);
//  - web_command_line.cpp: the command line (a page has none of its own) and
//    what is told before any window exists;
//  - web_screen.cpp: the screen: one design pixel is one CSS pixel, so the
//    browser's zoom and the screen's pixel ratio scale the window; fonts by
//    pixel height;
//  - web_window.cpp: the form and the peers of its controls: buttons (the
//    close kind with its glyph), labels, the entry, the list box; the tab order;
//  - web_error_dialog.cpp: the modal error dialog;
//  - web_page.cpp: every call into the page's script (web_page.js), and
//    nothing else: the rest of the back end sees plain C++ functions.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "backend.hpp"

namespace toolkit::backend::detail {

// ---------------------------------------------------------------------------
// web_page.cpp: the page. Handles name the page's elements; 0 is none.

using PageHandle = int;

struct PageControlSpec {
    // The kind of element, by the name the page's script knows it by:
    // "button", "close button", "entry", "label" or "list box".
    std::string_view kind;
    std::string_view name;
    Rect bounds;         // CSS pixels
    int fontHeight = 0;  // CSS pixels; 0 leaves the page's size
    std::string_view text;
    int tabOrder = -1;
    std::string_view accessibleName;
    std::string_view labelFor;
    bool autoSize = false;
};

PageHandle PageNewWindow(std::string_view name, std::string_view caption, int width, int height);
PageHandle PageNewControl(PageHandle window, const PageControlSpec& control);
// The controls that take the focus, in the order Tab visits them.
void PageFinishControls(PageHandle window, std::span<const PageHandle> focusChain);
void PageShow(PageHandle window);
void PageHide(PageHandle window);
void PageDestroy(PageHandle element);
std::string PageText(PageHandle control);
void PageSetText(PageHandle control, std::string_view text);
void PageClearItems(PageHandle list);
void PageAppendItem(PageHandle list, std::string_view line);
// Waits, without blocking the page, until the user clicks a button; returns its handle.
PageHandle PageNextEvent();
// Waits until the modal error dialog is answered.
DialogAnswer PageErrorDialog(std::string_view title, std::string_view text,
                             std::string_view okCaption, std::string_view abortCaption);
void PageTell(std::string_view text, bool error);

// ---------------------------------------------------------------------------
// web_command_line.cpp

PlatformCommandLine ReadPageCommandLine(int argc, char** argv);

// ---------------------------------------------------------------------------
// web_screen.cpp

// A design rectangle in CSS pixels (scaled or not, one design pixel is one
// CSS pixel: the browser scales it to the screen).
Rect ToPage(const Rect& design);
int FontHeightOnPage(const FontSpec& design);

// ---------------------------------------------------------------------------
// web_window.cpp

// The buttons of every window, by their handle in the page: the event loop
// hands a click to the control it belongs to. A button is here from its
// making to its end.
class Buttons {
public:
    void Add(PageHandle button, ControlEvents& events) { events_[button] = &events; }
    void Remove(PageHandle button) { events_.erase(button); }
    [[nodiscard]] ControlEvents* Find(PageHandle button) const {
        const auto found = events_.find(button);
        return found == events_.end() ? nullptr : found->second;
    }

private:
    std::map<PageHandle, ControlEvents*> events_;
};

std::unique_ptr<WindowPeer> NewFormWindow(const WindowSpec& design, WindowEvents& events,
                                          Buttons& buttons);

// ---------------------------------------------------------------------------
// web_error_dialog.cpp

DialogAnswer ShowPageErrorDialog(std::string_view title, std::string_view text);

// ---------------------------------------------------------------------------
// Resources built into the program (the build generates their definition).

struct EmbeddedResource {
    std::string_view name;
    std::string_view data;
};

std::span<const EmbeddedResource> EmbeddedResources();

}  // namespace toolkit::backend::detail
