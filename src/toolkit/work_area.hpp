// Where a window opens on its screen: one rule for every back end.
#pragma once

#include "backend.hpp"

namespace toolkit::backend {

// The window's frame, title bar included, moved onto the work area (the
// screen less panels, task bars and docks). A frame that fits stays where it
// is; one that runs past the right or bottom edge moves left and up just
// enough to fit, one past the left or top edge right and down; one larger
// than the work area goes to its top left corner, so that the title bar and
// the top left of the window stay in reach. The size never changes.
[[nodiscard]] Rect KeptOnWorkArea(const Rect& frame, const Rect& workArea);

}  // namespace toolkit::backend
