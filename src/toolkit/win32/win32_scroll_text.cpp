// The scrolling text of the error dialog (kScrollTextClass): a text of any
// length, word-wrapped, with a vertical scroll bar, for messages too long for
// a task dialog. The text is the window text; the font comes with WM_SETFONT.
// The window's extra bytes keep the font, the part of a turn of the wheel not
// yet scrolled and the accessible object (win32_accessible.cpp), which
// screen readers read the whole text through.
//
// Not a read-only multi-line EDIT: Windows documents one for 32767
// characters, but under Wine 8 it takes about 26 s to wrap 32767 characters
// of short words and about four minutes for 32767 digits (time from its
// creation to shown, measured), and the program is used there too.

#include <windows.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <iterator>
#include <string>

#include "dispatch.hpp"
#include "win32_backend_private.hpp"

namespace toolkit::backend::detail::scroll_text {

namespace {

constexpr UINT kFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT;

HFONT FontOf(HWND window) {
    return reinterpret_cast<HFONT>(GetWindowLongPtrW(window, kFontSlot));
}

TEXTMETRICW Metrics(HWND window) {
    const HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, FontOf(window));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return metrics;
}

int LineHeight(HWND window) {
    return std::max(1, static_cast<int>(Metrics(window).tmHeight));
}

// Where the text goes: the client area less a character's width on the right,
// which keeps it off the scroll bar.
RECT TextArea(HWND window) {
    RECT area{};
    GetClientRect(window, &area);
    area.right = std::max(area.left, area.right - Metrics(window).tmAveCharWidth);
    return area;
}

// The text's height at the window's width decides the scroll range.
void Measure(HWND window) {
    const RECT client = TextArea(window);
    const std::wstring text = WindowTextOf(window);
    RECT needed{0, 0, client.right, 0};
    const HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, FontOf(window));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, kFormat | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
    info.nMax = std::max(0, static_cast<int>(needed.bottom) - 1);
    info.nPage = static_cast<UINT>(client.bottom);
    SetScrollInfo(window, SB_VERT, &info, TRUE);
    InvalidateRect(window, nullptr, TRUE);
}

void ScrollTo(HWND window, int position) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(window, SB_VERT, &info, TRUE);  // the system keeps it within the range
    InvalidateRect(window, nullptr, TRUE);
}

// One page: what is in view, less a line that stays in view.
int PageHeight(HWND window, const SCROLLINFO& info) {
    const int line = LineHeight(window);
    return std::max(line, static_cast<int>(info.nPage) - line);
}

// Where a scroll bar request (WM_VSCROLL's wParam) takes the text.
int Target(HWND window, WPARAM request) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(window, SB_VERT, &info);
    const int line = LineHeight(window);
    const int page = PageHeight(window, info);
    switch (LOWORD(request)) {
        case SB_LINEUP:
            return info.nPos - line;
        case SB_LINEDOWN:
            return info.nPos + line;
        case SB_PAGEUP:
            return info.nPos - page;
        case SB_PAGEDOWN:
            return info.nPos + page;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            return info.nTrackPos;
        case SB_TOP:
            return info.nMin;
        case SB_BOTTOM:
            return info.nMax;
        default:
            return info.nPos;
    }
}

// A turn of the wheel by `delta` (WHEEL_DELTA, 120, is one notch; positive is
// away from the user, up). A notch scrolls as many lines as the user set
// (SPI_GETWHEELSCROLLLINES), or a page where the setting says a page at a
// time. A wheel of finer steps, or a touchpad, sends smaller deltas: they add
// up, in this window's extra bytes, and each whole line (or page) is
// scrolled as it is reached, so that eight turns of 15 go as far as one of
// 120, and slow scrolling moves the text.
void Wheel(HWND window, int delta) {
    UINT setting = 3;  // the system's own default
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &setting, 0);
    if (setting == 0) {
        return;  // the user turned wheel scrolling off
    }
    const bool pages = setting == WHEEL_PAGESCROLL;
    // In lines (or pages) times WHEEL_DELTA; a setting beyond a thousand
    // lines per notch goes more than a page of any text anyway.
    const LONG_PTR units = pages ? 1 : std::min<UINT>(setting, 1000);
    const LONG_PTR turned = GetWindowLongPtrW(window, kWheelSlot) + delta * units;
    const LONG_PTR steps = turned / WHEEL_DELTA;  // whole lines (or pages), towards zero
    SetWindowLongPtrW(window, kWheelSlot, turned - steps * WHEEL_DELTA);
    if (steps == 0) {
        return;
    }
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(window, SB_VERT, &info);
    const LONG_PTR step = pages ? PageHeight(window, info) : LineHeight(window);
    const LONG_PTR target = info.nPos - steps * step;  // up for a positive delta
    ScrollTo(window, static_cast<int>(std::clamp<LONG_PTR>(target, info.nMin, info.nMax)));
}

void Paint(HWND window) {
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const HGDIOBJ old = SelectObject(dc, FontOf(window));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT text = TextArea(window);
    OffsetRect(&text, 0, -GetScrollPos(window, SB_VERT));
    text.bottom = LONG_MAX / 2;
    const std::wstring content = WindowTextOf(window);
    DrawTextW(dc, content.c_str(), static_cast<int>(content.size()), &text, kFormat);
    SelectObject(dc, old);
    // The focus rectangle, unless the system hides keyboard cues until the
    // keyboard is used (the window's UI state, WM_QUERYUISTATE).
    const bool hidden = (SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
    if (GetFocus() == window && !hidden) {
        DrawFocusRect(dc, &client);
    }
    EndPaint(window, &paint);
}

}  // namespace

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    try {
        switch (message) {
            case WM_SETFONT:
                SetWindowLongPtrW(window, kFontSlot, static_cast<LONG_PTR>(wParam));
                Measure(window);
                return 0;
            case WM_GETFONT:
                return static_cast<LRESULT>(GetWindowLongPtrW(window, kFontSlot));
            case WM_SETTEXT: {
                const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
                Measure(window);
                return result;
            }
            case WM_SIZE:
                Measure(window);
                return 0;
            case WM_PAINT:
                Paint(window);
                return 0;
            case WM_VSCROLL:
                ScrollTo(window, Target(window, wParam));
                return 0;
            case WM_MOUSEWHEEL:
                Wheel(window, GET_WHEEL_DELTA_WPARAM(wParam));
                return 0;
            case WM_KEYDOWN: {
                const WPARAM keys[][2] = {{VK_UP, SB_LINEUP},    {VK_DOWN, SB_LINEDOWN},
                                          {VK_PRIOR, SB_PAGEUP}, {VK_NEXT, SB_PAGEDOWN},
                                          {VK_HOME, SB_TOP},     {VK_END, SB_BOTTOM}};
                const auto* key = std::find_if(std::begin(keys), std::end(keys),
                                               [wParam](const auto& k) { return k[0] == wParam; });
                if (key != std::end(keys)) {
                    ScrollTo(window, Target(window, (*key)[1]));
                    return 0;
                }
                break;
            }
            case WM_GETDLGCODE:
                return DLGC_WANTARROWS;
            case WM_LBUTTONDOWN:
                SetFocus(window);
                return 0;
            case WM_SETFOCUS:
            case WM_KILLFOCUS:
                InvalidateRect(window, nullptr, FALSE);
                return 0;
            case WM_UPDATEUISTATE: {
                // The system keeps the state; the focus rectangle follows it.
                const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
                InvalidateRect(window, nullptr, FALSE);
                return result;
            }
            case WM_GETOBJECT:
                return AnswerGetObject(window, wParam, lParam);
            case WM_NCDESTROY:
                DisconnectAccessible(window);
                break;
            default:
                break;
        }
    } catch (...) {
        ReportEscapedError(std::current_exception());
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace toolkit::backend::detail::scroll_text
