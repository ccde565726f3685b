// Where a window's frame goes on the work area of its screen.
#include <gtest/gtest.h>

#include "work_area.hpp"

namespace {

using toolkit::backend::KeptOnWorkArea;
using toolkit::backend::Rect;

// One case: `what` names it when a check fails, and all three rectangles share one coordinate
// system, given as left, top, width, height. An area may start left of 0: from -1920 and 1920 wide
// it ends at 0, so a frame at -300 that is 360 wide would end at 60 and goes to -360.
struct Placement {
    const char* what;
    Rect workArea;
    Rect frame;
    // Its left and top alone are compared; the size is checked against `frame`, as the frame may
    // move but not be resized.
    Rect expected;
};

// The main window's frame at 96 dpi is 360 x 371 at 656, 265 (openbox's
// frame); at 2x, 718 x 729 at 1312, 530.
const Placement kPlacements[] = {
    {"fits: stays at its place", {0, 0, 1280, 1024}, {656, 265, 360, 371}, {656, 265, 360, 371}},
    {"fits exactly: stays", {0, 0, 1016, 636}, {656, 265, 360, 371}, {656, 265, 360, 371}},
    {"past the right and bottom edges: left and up just enough",
     {0, 0, 800, 600},
     {656, 265, 360, 371},
     {440, 229, 360, 371}},
    {"past the bottom only: up, not sideways",
     {0, 0, 1280, 600},
     {656, 265, 360, 371},
     {656, 229, 360, 371}},
    {"a panel along the bottom", {0, 0, 1280, 740}, {820, 331, 450, 460}, {820, 280, 450, 460}},
    {"a panel along the top and the left: right and down",
     {48, 32, 1232, 992},
     {10, 5, 360, 371},
     {48, 32, 360, 371}},
    {"at 2x on a laptop", {0, 0, 1920, 1080}, {1312, 530, 718, 729}, {1202, 351, 718, 729}},
    {"taller than the area: its top at the area's top",
     {0, 0, 800, 600},
     {656, 265, 718, 729},
     {82, 0, 718, 729}},
    {"larger than the area both ways: the area's top left",
     {0, 24, 640, 456},
     {656, 265, 718, 729},
     {0, 24, 718, 729}},
    {"a second screen to the left, below the first's top",
     {-1920, 200, 1920, 1040},
     {-300, 900, 360, 371},
     {-360, 869, 360, 371}},
};

TEST(WorkArea, KeepsTheFrameOnTheArea) {
    for (const Placement& placement : kPlacements) {
        SCOPED_TRACE(placement.what);
        // In the third case the frame ends at 656 + 360 = 1016 and 265 + 371 = 636 on an area of
        // 800 x 600, so it moves by 216 and 36, to 440, 229.
        const Rect kept = KeptOnWorkArea(placement.frame, placement.workArea);
        EXPECT_EQ(kept.left, placement.expected.left);
        EXPECT_EQ(kept.top, placement.expected.top);
        EXPECT_EQ(kept.width, placement.frame.width);
        EXPECT_EQ(kept.height, placement.frame.height);
    }
}

}  // namespace
