// The screen for the web back end. One design pixel at 96 dpi is one CSS
// pixel: the browser scales CSS pixels to the screen by its pixel ratio and
// by the visitor's zoom, so the window scales as a whole and keeps its
// proportions, as the desktop back ends scale it by dpi / 96. Font heights
// are CSS pixels too; the face is the page's (teiler.css), the one the layout
// was measured in, carried by the page as a web font.
//
// The page places the window itself (the browser's tab is its frame): the
// layout's place on the screen does not apply, as on a Wayland compositor.
#include "web_backend_private.hpp"

namespace toolkit::backend::detail {

Rect ToPage(const Rect& design) {
    return design;
}

int FontHeightOnPage(const FontSpec& design) {
    // Pitch, quality and character set choose among a system's faces; the page has one face.
    return design.height;
}

}  // namespace toolkit::backend::detail
