// What the files of the Win32 back end share; outside this folder only the
// back end's own test includes it. The back end is plain system controls, no framework:
//
//  - win32_backend.cpp: the Backend object: start-up (dpi awareness, common
//    controls, the window classes), resources (RCDATA), the program's path,
//    the message loop;
//  - win32_command_line.cpp: the command line from the wide command line,
//    and where the help, the version and errors go (the caller's standard
//    handles, the parent's console, or a message box);
//  - win32_screen.cpp: the screen: its dpi (design values are scaled from
//    96 dpi once, here, with MulDiv), the system's UI font, the work area;
//  - win32_window.cpp: the form window and the peers of its controls;
//  - win32_close_glyph.cpp: the close button's glyph, drawn here;
//  - win32_error_dialog.cpp: the modal error dialog: which one shows the
//    text (a task dialog, or for a text too long for one a dialog of our
//    own whose text scrolls, or where neither can be shown a message box),
//    its owner and place, and Ctrl+C;
//  - win32_scroll_text.cpp: the scrolling text of the dialog of our own;
//  - win32_accessible.cpp: the scrolling text's accessible object, which
//    screen readers read it through (the back end's only COM code);
//  - win32_text.cpp: UTF-8 and UTF-16 conversions.
//
// Text is UTF-8 in the layer and UTF-16 towards the system. Every window
// procedure and callback catches what escapes and hands it to the layer's
// error report: no C++ exception unwinds through system code.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <unknwn.h>

#include <memory>
#include <string>
#include <string_view>

#include "backend.hpp"
#include "glyph_colour.hpp"
#include "win32_text.hpp"

namespace toolkit::backend::detail {

inline constexpr wchar_t kFormClass[] = L"TeilerForm";
inline constexpr wchar_t kScrollTextClass[] = L"TeilerScrollText";
inline constexpr int kDesignDpi = 96;

using win32::Narrow;
using win32::Wide;

// MAKEINTRESOURCEW without the C-style cast.
inline const wchar_t* IntResource(WORD id) {
    return reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(id));
}

// GetProcAddress for a function newer than the oldest system we run on.
template <class Function>
Function LookUp(const wchar_t* module, const char* name) {
    const HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) {
        return nullptr;
    }
    const FARPROC address = GetProcAddress(handle, name);
    // void(*)() converts to and from any function pointer without a warning.
    return address == nullptr ? nullptr
                              : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// win32_backend.cpp

// Throws what failed, with the system's text for `code` and the code. Read
// the code with GetLastError first thing where the call failed: any call
// between may set it anew. A `code` of 0 (a call that sets none) throws
// what failed alone.
[[noreturn]] void ThrowWindowsError(const std::string& what, DWORD code);

// ---------------------------------------------------------------------------
// win32_command_line.cpp

// The arguments in UTF-8, read only where main's `argc` says there are some.
PlatformCommandLine ReadWin32CommandLine(int argc);
// Where the command line's output goes: the standard handle the caller gave
// (standard error for an error), else the parent's console; false where
// there is neither.
bool TellTheCommandLine(std::string_view text, bool error);
// There, else in a message box.
void TellWhereTheUserSees(std::string_view title, std::string_view text, bool error);

// ---------------------------------------------------------------------------
// win32_screen.cpp: resolution, the system's UI font, the work area.

struct Screen {
    HINSTANCE instance = nullptr;
    int systemDpi = kDesignDpi;  // what the system draws frames and dialogs at
    int dpi = kDesignDpi;        // what design values are scaled to
    LOGFONTW messageFont{};      // the system's UI font, at the system's size

    [[nodiscard]] int Scale(int design) const { return MulDiv(design, dpi, kDesignDpi); }
    [[nodiscard]] int SystemScale(int design) const {
        return MulDiv(design, systemDpi, kDesignDpi);
    }
};

int SystemDpi();
LOGFONTW MessageFont();
RECT WorkAreaFor(const RECT& window);
// Where a window of this frame goes so it lies on its screen's work area.
POINT KeptOnScreen(const RECT& window);
// The system's UI face at the designed pixel height, pitch, quality and character set.
HFONT MakeFont(const Screen& screen, const FontSpec& design);

// ---------------------------------------------------------------------------
// win32_window.cpp

std::wstring WindowTextOf(HWND window);
// `screen` outlives the window.
std::unique_ptr<WindowPeer> NewFormWindow(const Screen& screen, const WindowSpec& design,
                                          WindowEvents& events);
// The window procedure of kFormClass.
LRESULT CALLBACK FormWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// win32_close_glyph.cpp: a cross with round ends in a square of `size`
// pixels, followed by `gap` clear pixels that part it from the caption.

// The glyph's colour on a button as the system's colours draw it now
// (CloseGlyphColour of the button face and text, and high contrast).
Rgb SystemCloseGlyphColour();
HICON MakeCloseGlyph(int size, int gap, Rgb colour);

// ---------------------------------------------------------------------------
// win32_error_dialog.cpp

// Ends the program with exit status 1 and a line where the command line's
// output goes (TellTheCommandLine) and in the debugger's output: for an error
// no dialog could show.
void EndWithoutADialog(const std::wstring& title, const std::wstring& text, DWORD error);

// The system calls that show the error dialog; the back end's test puts
// failing ones in their place.
struct ErrorDialogCalls {
    // nullptr: common controls' own, where it has one.
    HRESULT(WINAPI* taskDialog)(const TASKDIALOGCONFIG*, int*, int*, BOOL*) = nullptr;
    INT_PTR(WINAPI* dialogBox)
    (HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM) = &DialogBoxIndirectParamW;
    int(WINAPI* messageBox)(HWND, LPCWSTR, LPCWSTR, UINT) = &MessageBoxW;
    // Called where not even a message box could be shown; the program's ends it.
    void (*giveUp)(const std::wstring& title, const std::wstring& text,
                   DWORD error) = &EndWithoutADialog;
};

// The error dialog, modal to `owner` (the program's main window, or the
// dialog open over it); `text` breaks its lines with LF, as the layer's do.
DialogAnswer RunErrorDialog(const Screen& screen, HWND owner, std::wstring title, std::wstring text,
                            const ErrorDialogCalls& calls = {});

// ---------------------------------------------------------------------------
// win32_scroll_text.cpp and win32_accessible.cpp

namespace scroll_text {
// The window extra bytes of kScrollTextClass: its font, the part of a turn
// of the wheel not yet scrolled, and its accessible object.
inline constexpr int kFontSlot = 0;
inline constexpr int kWheelSlot = sizeof(LONG_PTR);
inline constexpr int kAccessibleSlot = 2 * sizeof(LONG_PTR);
inline constexpr int kExtraBytes = 3 * sizeof(LONG_PTR);
// The window procedure of kScrollTextClass.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
// WM_GETOBJECT: the text's accessible object for its client area (made on
// the first request), else the system's answer.
LRESULT AnswerGetObject(HWND window, WPARAM wParam, LPARAM lParam) noexcept;
// WM_NCDESTROY: the accessible object, if one was made, disconnected from
// its readers and released.
void DisconnectAccessible(HWND window) noexcept;
}  // namespace scroll_text

}  // namespace toolkit::backend::detail
