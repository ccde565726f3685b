#include "work_area.hpp"

#include <algorithm>

namespace toolkit::backend {

namespace {

// One axis: the far edge first, then the near one, so the near one wins
// where the frame is larger than the area.
int KeptOnAxis(int start, int length, int areaStart, int areaLength) {
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

}  // namespace

Rect KeptOnWorkArea(const Rect& frame, const Rect& workArea) {
    Rect kept = frame;
    kept.left = KeptOnAxis(frame.left, frame.width, workArea.left, workArea.width);
    kept.top = KeptOnAxis(frame.top, frame.height, workArea.top, workArea.height);
    return kept;
}

}  // namespace toolkit::backend
