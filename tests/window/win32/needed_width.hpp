// How wide a Win32 control must be to show its whole text, measured as the
// system draws it. Shared by the window suite's probe and the Wine driver of
// the acceptance test.
#pragma once

#include <windows.h>

namespace probe {

// Device pixels. Buttons: what the button asks for its text, glyph and edges
// (BCM_GETIDEALSIZE). Edits: the text plus the edges around the edit's
// formatting rectangle. Labels and other windows: the text alone, in the
// window's font.
int NeededWidth(HWND control);

}  // namespace probe
