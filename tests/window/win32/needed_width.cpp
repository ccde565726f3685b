/*
 * Chooses the measurement by window class: a button reports its own ideal size, while an edit or
 * any other window has its text read and laid out on one line in its own font.
 */
#include "needed_width.hpp"

#include <commctrl.h>

#include <string>

namespace probe {

namespace {

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    // The length leaves out the terminating null but the buffer size counts it, so "OK" gets three
    // units and is then cut to the two copied.
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool IsClass(HWND window, const wchar_t* name) {
    wchar_t found[64] = {};
    GetClassNameW(window, found, static_cast<int>(std::size(found)));
    return lstrcmpiW(found, name) == 0;
}

// The text's width in the window's font; '&' marks an access key unless the
// window says it shows it as it is.
int TextWidth(HWND window, const std::wstring& text, bool accessKeys) {
    const HDC dc = GetDC(window);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    RECT r{};
    // DT_CALCRECT only grows the rectangle and draws nothing; with access keys, "&OK" measures as
    // "OK".
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | (accessKeys ? 0U : DT_NOPREFIX));
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return r.right - r.left;
}

}  // namespace

int NeededWidth(HWND control) {
    RECT bounds{};
    GetClientRect(control, &bounds);
    if (IsClass(control, L"Button")) {
        SIZE ideal{};
        SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
        return ideal.cx;
    }
    if (IsClass(control, L"Edit")) {
        RECT room{};
        SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        RECT window{};
        GetWindowRect(control, &window);
        // A window 120 wide with a formatting rectangle of 110 has 10 of edges, so text 150 wide
        // needs 160.
        return (window.right - window.left) - (room.right - room.left) +
               TextWidth(control, TextOf(control), false);
    }
    const bool noPrefix = (GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX) != 0;
    return TextWidth(control, TextOf(control), !noPrefix);
}

}  // namespace probe
