// What the Win32 back end's own tests (win32_backend_test.cpp) need of the
// probe beyond probe.hpp: the window of an open error dialog, and keys and
// messages run as the dialog's own modal loop runs them.
#pragma once

#include <windows.h>

#include "probe.hpp"

namespace probe {

// The window of an error dialog the Win32 probe handed to a test.
HWND WindowOf(Dialog& dialog);

// Presses `key` at the window with the focus with Ctrl held, as the keyboard
// would (the thread's key state says Ctrl is down while the key's messages
// run), and runs the messages that follow.
void PressWithControl(WPARAM key);

}  // namespace probe
