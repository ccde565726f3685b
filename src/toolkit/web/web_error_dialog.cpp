// The modal error dialog of the web back end: a dialog element of the page,
// shown modally (the rest of the page takes no input until it is answered),
// with the error icon, the text, OK (the default, focused; Escape too) and
// Abort. The caller waits for the answer where it stands (web_page.cpp).
#include "web_backend_private.hpp"

namespace toolkit::backend::detail {

DialogAnswer ShowPageErrorDialog(std::string_view title, std::string_view text) {
    // The layer's line breaks (LF) are the page's own.
    return PageErrorDialog(title, text, kOkCaption, kAbortCaption);
}

}  // namespace toolkit::backend::detail
