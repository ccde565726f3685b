// Every call from the web back end into the page's script (web_page.js,
// whose object TeilerPage does the work). The rest of the back end sees only
// the plain functions declared in web_backend_private.hpp.
//
// Two calls wait for the user: the event loop's wait for the next click and
// the error dialog. They are asynchronous in the page and are made to look
// blocking to the C++ caller by Emscripten's Asyncify, which unwinds the
// stack to the browser while the page waits and winds it up again after.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "web_backend_private.hpp"

// NOLINTBEGIN: the bodies below are JavaScript, which the macros pass through as text.
// clang-format off

EM_JS(int, teiler_page_new_window,
      (const char* name, const char* caption, int width, int height), {
          return TeilerPage.newWindow(UTF8ToString(name), UTF8ToString(caption), width, height);
      });

EM_JS(int, teiler_page_new_control,
      (int window, const char* kind, const char* name, int left, int top, int width, int height,
       int fontHeight, const char* text, int tabOrder, const char* accessibleName,
       const char* labelFor, int autoSize), {
          return TeilerPage.newControl(window, UTF8ToString(kind), UTF8ToString(name), left, top,
                                       width, height,
                                       fontHeight, UTF8ToString(text), tabOrder,
                                       UTF8ToString(accessibleName), UTF8ToString(labelFor),
                                       autoSize !== 0);
      });

EM_JS(void, teiler_page_finish_controls, (int window, const int* chain, int count), {
    TeilerPage.finishControls(window, Array.from(HEAP32.subarray(chain >> 2, (chain >> 2) + count)));
});
EM_JS(void, teiler_page_show, (int window), { TeilerPage.show(window); });
EM_JS(void, teiler_page_hide, (int window), { TeilerPage.hide(window); });
EM_JS(void, teiler_page_destroy, (int element), { TeilerPage.destroy(element); });

// The text in memory the caller frees with free().
EM_JS(char*, teiler_page_text, (int control), {
    var text = TeilerPage.text(control);
    var size = lengthBytesUTF8(text) + 1;
    var copy = _malloc(size);
    if (copy) {
        stringToUTF8(text, copy, size);
    }
    return copy;
});

EM_JS(void, teiler_page_set_text, (int control, const char* text),
      { TeilerPage.setText(control, UTF8ToString(text)); });
EM_JS(void, teiler_page_clear_items, (int list), { TeilerPage.clearItems(list); });
// The lines as UTF-8, each ended by a NUL (a line itself holds none).
EM_JS(void, teiler_page_append_items, (int list, const char* lines, int size), {
    var text = new TextDecoder().decode(HEAPU8.subarray(lines, lines + size));
    TeilerPage.appendItems(list, text.slice(0, -1).split(String.fromCharCode(0)));
});

EM_ASYNC_JS(int, teiler_page_next_event, (), { return await TeilerPage.nextEvent(); });

EM_ASYNC_JS(int, teiler_page_error_dialog,
            (const char* title, const char* text, const char* ok, const char* abort), {
    return await TeilerPage.errorDialog(UTF8ToString(title), UTF8ToString(text),
                                        UTF8ToString(ok), UTF8ToString(abort));
});

EM_JS(void, teiler_page_tell, (const char* text, int error),
      { TeilerPage.tell(UTF8ToString(text), error !== 0); });

// clang-format on
// NOLINTEND

namespace toolkit::backend::detail {

namespace {

// The page takes text as NUL-terminated UTF-8; a text of the layer may hold a
// NUL of its own, which the page cannot show: it ends the text there, as the
// desktop's controls do.
std::string Terminated(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
}

// The lines appended to a list since the program last waited, in one text,
// each line ended by a NUL. A click that lists 120 lines crosses into the
// page once, when the program next waits (or shows the dialog), not once a
// line; the page shows nothing in between anyway. Lines for another list
// first send the ones gathered, so the page gets all in the order made.
struct PendingLines {
    PageHandle list = 0;
    std::string lines;
};

PendingLines& Pending() {
    static PendingLines pending;
    return pending;
}

void DropPendingLines(PageHandle list) {
    if (Pending().list == list) {
        Pending().lines.clear();
    }
}

void ShowPendingLines() {
    PendingLines& pending = Pending();
    if (pending.lines.empty()) {
        return;
    }
    // Taken out first: what the page got is not sent twice, even if it fails.
    const std::string lines = std::exchange(pending.lines, std::string());
    teiler_page_append_items(pending.list, lines.data(), static_cast<int>(lines.size()));
}

}  // namespace

PageHandle PageNewWindow(std::string_view name, std::string_view caption, int width, int height) {
    return teiler_page_new_window(Terminated(name).c_str(), Terminated(caption).c_str(), width,
                                  height);
}

PageHandle PageNewControl(PageHandle window, const PageControlSpec& control) {
    return teiler_page_new_control(window, Terminated(control.kind).c_str(),
                                   Terminated(control.name).c_str(), control.bounds.left,
                                   control.bounds.top, control.bounds.width, control.bounds.height,
                                   control.fontHeight, Terminated(control.text).c_str(),
                                   control.tabOrder, Terminated(control.accessibleName).c_str(),
                                   Terminated(control.labelFor).c_str(), control.autoSize ? 1 : 0);
}

void PageFinishControls(PageHandle window, std::span<const PageHandle> focusChain) {
    teiler_page_finish_controls(window, focusChain.data(), static_cast<int>(focusChain.size()));
}

void PageShow(PageHandle window) {
    teiler_page_show(window);
}

void PageHide(PageHandle window) {
    teiler_page_hide(window);
}

void PageDestroy(PageHandle element) {
    DropPendingLines(element);
    teiler_page_destroy(element);
}

std::string PageText(PageHandle control) {
    const std::unique_ptr<char, decltype(&std::free)> text(teiler_page_text(control), &std::free);
    if (!text) {
        throw std::bad_alloc();
    }
    return text.get();
}

void PageSetText(PageHandle control, std::string_view text) {
    teiler_page_set_text(control, Terminated(text).c_str());
}

void PageClearItems(PageHandle list) {
    DropPendingLines(list);
    teiler_page_clear_items(list);
}

void PageAppendItem(PageHandle list, std::string_view line) {
    PendingLines& pending = Pending();
    if (pending.list != list) {
        ShowPendingLines();
        pending.list = list;
    }
    pending.lines.append(line.substr(0, line.find('\0')));
    pending.lines.push_back('\0');
}

PageHandle PageNextEvent() {
    ShowPendingLines();
    return teiler_page_next_event();
}

DialogAnswer PageErrorDialog(std::string_view title, std::string_view text,
                             std::string_view okCaption, std::string_view abortCaption) {
    ShowPendingLines();
    return teiler_page_error_dialog(Terminated(title).c_str(), Terminated(text).c_str(),
                                    Terminated(okCaption).c_str(),
                                    Terminated(abortCaption).c_str()) == 1
               ? DialogAnswer::Abort
               : DialogAnswer::Ok;
}

void PageTell(std::string_view text, bool error) {
    teiler_page_tell(Terminated(text).c_str(), error ? 1 : 0);
}

}  // namespace toolkit::backend::detail
