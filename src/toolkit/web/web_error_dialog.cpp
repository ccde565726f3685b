// The modal error dialog of the web back end: a dialog element of the page,
// shown modally (the rest of the page takes no input until it is answered),
// with the error icon, the text, OK (the default, focused; Escape too) and
// Abort. The caller waits for the answer where it stands (web_page.cpp).
#include <string>

#include "web_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

// The layer breaks lines as Windows does (CR LF); the page's line break is LF.
std::string PageLineBreaks(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        lines += text[i];
    }
    return lines;
}

}  // namespace

DialogAnswer ShowPageErrorDialog(std::string_view title, std::string_view text) {
    return PageErrorDialog(title, PageLineBreaks(text));
}

}  // namespace toolkit::backend::detail
