// The modal error dialog: the error icon, the text, OK (default; Escape and
// the close box too) and Abort. A task dialog where it fits on the screen;
// for a text too long for it, a dialog of our own whose text scrolls.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch.hpp"
#include "win32_backend_private.hpp"

namespace toolkit::backend::detail {

// A text of any length, word-wrapped, with a vertical scroll bar: for
// messages too long for a task dialog. The text is the window text; the font
// comes with WM_SETFONT and is kept in the window's extra bytes, beside the
// part of a turn of the wheel not yet scrolled. (A read-only multi-line EDIT
// would do, were it not far too slow at wrapping a paragraph of 32767
// characters under Wine.)
namespace scroll_text {

namespace {

constexpr UINT kFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT;

// The window's extra bytes (kExtraBytes).
constexpr int kFontSlot = 0;
constexpr int kWheelSlot = sizeof(LONG_PTR);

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
    if (GetFocus() == window) {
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
            default:
                break;
        }
    } catch (...) {
        ReportEscapedError(std::current_exception());
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace scroll_text

namespace {

// Lays a dialog template out in memory: the header and its items, each item
// on a DWORD boundary; the header's count of items counts them as they are
// added. Geometry is left at zero; the dialog places its controls.
class DialogTemplate {
public:
    DialogTemplate(DWORD style, std::wstring_view title) {
        Dword(style);
        Dword(0);                           // extended style
        words_.push_back(0);                // the number of items, kCount
        words_.insert(words_.end(), 4, 0);  // x, y, cx, cy
        words_.push_back(0);                // no menu
        words_.push_back(0);                // the standard dialog class
        String(title);
    }
    // `systemClass` is the atom of a predefined class: 0x80 button, 0x82 static.
    void Item(DWORD style, WORD id, WORD systemClass, std::wstring_view text) {
        Start(style, id);
        words_.push_back(0xFFFF);
        words_.push_back(systemClass);
        End(text);
    }
    void Item(DWORD style, WORD id, std::wstring_view windowClass, std::wstring_view text) {
        Start(style, id);
        String(windowClass);
        End(text);
    }
    [[nodiscard]] const DLGTEMPLATE* Get() const {
        return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
    }

private:
    static constexpr std::size_t kCount = 4;  // the header's word that counts the items

    void Start(DWORD style, WORD id) {
        ++words_[kCount];
        if (words_.size() % 2 != 0) {
            words_.push_back(0);
        }
        Dword(WS_CHILD | WS_VISIBLE | style);
        Dword(0);
        words_.insert(words_.end(), 4, 0);
        words_.push_back(id);
    }
    void End(std::wstring_view text) {
        String(text);
        words_.push_back(0);  // no creation data
    }
    void Dword(DWORD value) {
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void String(std::wstring_view text) {
        words_.insert(words_.end(), text.begin(), text.end());
        words_.push_back(0);
    }
    std::vector<WORD> words_;  // the allocation is aligned for DWORDs
};

// The buttons' captions, in both dialogs and in what Ctrl+C copies.
constexpr wchar_t kOkCaption[] = L"OK";
constexpr wchar_t kAbortCaption[] = L"Abort";

// The text's size in the message font, the font the system gives the text of
// message boxes and task dialogs (NONCLIENTMETRICSW::lfMessageFont), broken
// into lines of at most `width` pixels at word boundaries as DrawTextW breaks
// them. DrawTextW widens the rectangle to the widest word where that is
// wider than `width`: at a width of 1 the width is that of the widest word.
SIZE MessageExtent(const Screen& screen, const std::wstring& text, int width) {
    const HDC dc = GetDC(nullptr);
    const HFONT font = CreateFontIndirectW(&screen.messageFont);
    const HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    RECT box{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_LEFT);
    SelectObject(dc, old);
    if (font != nullptr) {
        DeleteObject(font);
    }
    ReleaseDC(nullptr, dc);
    return {box.right - box.left, box.bottom - box.top};
}

// The error icon, the text, OK (default; Escape and the close box too) and Abort.
class ErrorDialog {
public:
    ErrorDialog(const Screen& screen, HWND owner, std::wstring title, std::wstring text)
        : screen_(screen), owner_(owner), title_(std::move(title)), text_(std::move(text)) {}

    DialogAnswer Run() {
        widestWord_ = MessageExtent(screen_, text_, 1).cx;
        const int pressed = MayFitATaskDialog() ? ShowTaskDialog() : kOwnDialog;
        return (pressed == kOwnDialog ? ShowScrollingDialog() : pressed) == IDABORT
                   ? DialogAnswer::Abort
                   : DialogAnswer::Ok;
    }

private:
    static constexpr int kOwnDialog = -1;

    // The frame the dialog is placed over: the owner's, else the screen's.
    [[nodiscard]] RECT OwnerFrame() const {
        RECT owner{};
        if (owner_ == nullptr || GetWindowRect(owner_, &owner) == FALSE) {
            GetWindowRect(GetDesktopWindow(), &owner);
        }
        return owner;
    }

    // How wide a task dialog's text is at least, for the width of its client
    // area: less the main icon (a large icon) and the margins around and
    // beside it. Windows does not document those margins; this allows more
    // for them than its dialogs use, so that a text judged to fit does, and
    // one that just might fit goes to the scrolling dialog.
    [[nodiscard]] int TaskDialogTextWidth(int clientWidth) const {
        return clientWidth - GetSystemMetrics(SM_CXICON) - screen_.SystemScale(4 * 11);
    }

    // Decided from the text alone, before any dialog is made: a text whose
    // widest word is wider than a task dialog as wide as the screen could
    // show, or whose lines even at that width are taller than the screen,
    // goes straight to the scrolling dialog.
    [[nodiscard]] bool MayFitATaskDialog() const {
        const RECT work = WorkAreaFor(OwnerFrame());
        const int widest = TaskDialogTextWidth(work.right - work.left);
        return widestWord_ <= widest &&
               MessageExtent(screen_, text_, widest).cy <= work.bottom - work.top;
    }

    // Returns the button pressed, or kOwnDialog when the text does not fit on the
    // screen or there is no task dialog.
    int ShowTaskDialog() {
        using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
        // Present in common controls 6 only, which the manifest asks for.
        static const auto taskDialogIndirect =
            LookUp<TaskDialogIndirectFn>(L"comctl32.dll", "TaskDialogIndirect");
        if (taskDialogIndirect == nullptr) {
            return kOwnDialog;
        }
        // OK carries the id of cancelling, so Escape and the close box give the
        // same answer as OK (also where cancelling needs a button of that id).
        const TASKDIALOG_BUTTON buttons[] = {{IDCANCEL, kOkCaption}, {IDABORT, kAbortCaption}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner_;
        config.hInstance = screen_.instance;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = title_.c_str();
        config.pszMainIcon = IntResource(static_cast<WORD>(-2));  // TD_ERROR_ICON
        config.pszContent = text_.c_str();
        config.cButtons = static_cast<UINT>(std::size(buttons));
        config.pButtons = buttons;
        config.nDefaultButton = IDCANCEL;
        config.pfCallback = &ErrorDialog::TaskDialogEvent;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
        int pressed = IDOK;
        if (FAILED(taskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
            return kOwnDialog;  // our own dialog shows it then
        }
        return tooLarge_ ? kOwnDialog : pressed;
    }

    // When the task dialog is made and before it is shown (TDN_CREATED): if
    // its frame is larger than the screen's work area, or the text's widest
    // word is wider than the text's room at the dialog's width (a long run of
    // digits cannot be broken into lines, and would be cut), it is closed
    // unseen and the text goes to the scrolling dialog; otherwise it is moved
    // onto the screen. Only the frame and the client area are read: the
    // system draws a task dialog's insides as it likes.
    static HRESULT CALLBACK TaskDialogEvent(HWND dialog, UINT notification, WPARAM, LPARAM,
                                            LONG_PTR data) noexcept {
        if (notification != TDN_CREATED) {
            return S_OK;
        }
        auto& self = *reinterpret_cast<ErrorDialog*>(data);
        RECT frame{};
        GetWindowRect(dialog, &frame);
        RECT client{};
        GetClientRect(dialog, &client);
        const RECT work = WorkAreaFor(frame);
        if (frame.right - frame.left > work.right - work.left ||
            frame.bottom - frame.top > work.bottom - work.top ||
            self.widestWord_ > self.TaskDialogTextWidth(client.right - client.left)) {
            self.tooLarge_ = true;
            SendMessageW(dialog, TDM_CLICK_BUTTON, IDCANCEL, 0);
        } else {
            const POINT at = KeptOnScreen(frame);
            SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return S_OK;
    }

    enum : WORD { kIconId = 10, kTextId = 11 };
    static constexpr WORD kButton = 0x80;
    static constexpr WORD kStatic = 0x82;

    int ShowScrollingDialog() {
        DialogTemplate layout(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND,
                              title_);
        layout.Item(SS_ICON, kIconId, kStatic, L"");
        layout.Item(WS_TABSTOP | WS_VSCROLL, kTextId, kScrollTextClass, L"");
        layout.Item(WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, kButton, kOkCaption);
        layout.Item(WS_TABSTOP | BS_PUSHBUTTON, IDABORT, kButton, kAbortCaption);
        // Without the hook the dialog works all the same, only Ctrl+C copies nothing.
        const HHOOK copyKeys =
            SetWindowsHookExW(WH_MSGFILTER, &ErrorDialog::CopyKeys, nullptr, GetCurrentThreadId());
        const INT_PTR pressed =
            DialogBoxIndirectParamW(screen_.instance, layout.Get(), owner_,
                                    &ErrorDialog::DialogEvent, reinterpret_cast<LPARAM>(this));
        if (copyKeys != nullptr) {
            UnhookWindowsHookEx(copyKeys);
        }
        if (font_ != nullptr) {
            DeleteObject(font_);
            font_ = nullptr;
        }
        return pressed == IDABORT ? IDABORT : IDOK;
    }

    // The ErrorDialog of a scrolling dialog's window, or nullptr for any other
    // window: a window of the dialog class (WC_DIALOG) whose dialog procedure
    // is ours.
    static ErrorDialog* Of(HWND window) {
        constexpr ATOM kDialogClass = 0x8002;  // WC_DIALOG
        if (window == nullptr ||
            static_cast<ATOM>(GetClassLongPtrW(window, GCW_ATOM)) != kDialogClass ||
            GetWindowLongPtrW(window, DWLP_DLGPROC) !=
                reinterpret_cast<LONG_PTR>(&ErrorDialog::DialogEvent)) {
            return nullptr;
        }
        return reinterpret_cast<ErrorDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    }

    // Ctrl+C (or Ctrl+Insert) copies the dialog whichever of its controls has
    // the focus, as in a message box: the dialog's modal loop hands each
    // message to the thread's message filter hooks (MSGF_DIALOGBOX) before
    // the control gets it.
    static LRESULT CALLBACK CopyKeys(int code, WPARAM wParam, LPARAM lParam) noexcept {
        if (code == MSGF_DIALOGBOX) {
            const MSG& message = *reinterpret_cast<const MSG*>(lParam);
            const bool copyKey = message.wParam == 'C' || message.wParam == VK_INSERT;
            const bool onlyControl = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) >= 0 &&
                                     GetKeyState(VK_MENU) >= 0;
            const HWND root =
                message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
            if (message.message == WM_KEYDOWN && copyKey && onlyControl && Of(root) != nullptr) {
                SendMessageW(root, WM_COPY, 0, 0);
                return TRUE;  // handled: the control does not get the key
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // What Ctrl+C copies: the block the system's message boxes copy, the
    // title, the text and the buttons between lines of dashes; a pasted
    // report says where it came from.
    [[nodiscard]] std::wstring Copied() const {
        const std::wstring rule = L"---------------------------\r\n";
        return rule + title_ + L"\r\n" + rule + text_ + L"\r\n" + rule + kOkCaption + L"   " +
               kAbortCaption + L"   \r\n" + rule;
    }

    // Puts the dialog on the clipboard as text. Where the clipboard cannot be
    // had (another program holds it open), nothing is copied.
    void Copy(HWND dialog) const {
        const std::wstring copied = Copied();
        const std::size_t bytes = (copied.size() + 1) * sizeof(wchar_t);
        const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (memory == nullptr) {
            return;
        }
        void* data = GlobalLock(memory);
        if (data != nullptr) {
            std::memcpy(data, copied.c_str(), bytes);
            GlobalUnlock(memory);
        }
        bool handedOver = false;  // the clipboard owns the memory then
        if (data != nullptr && OpenClipboard(dialog) != FALSE) {
            EmptyClipboard();
            handedOver = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            CloseClipboard();
        }
        if (!handedOver) {
            // SetClipboardData takes the memory only where it succeeds.
            // cppcheck-suppress doubleFree
            GlobalFree(memory);
        }
    }

    static INT_PTR CALLBACK DialogEvent(HWND dialog, UINT message, WPARAM wParam,
                                        LPARAM lParam) noexcept {
        try {
            switch (message) {
                case WM_INITDIALOG:
                    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
                    reinterpret_cast<ErrorDialog*>(lParam)->LayOut(dialog);
                    return FALSE;  // the focus is set
                case WM_COPY:
                    if (const ErrorDialog* self = Of(dialog)) {
                        self->Copy(dialog);
                    }
                    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
                    return TRUE;
                case WM_MOUSEWHEEL:
                    // The wheel scrolls the text whichever control has the
                    // focus: the focused control passes the wheel on to its
                    // parent, the dialog.
                    SendMessageW(GetDlgItem(dialog, kTextId), message, wParam, lParam);
                    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
                    return TRUE;
                case WM_COMMAND:
                    switch (LOWORD(wParam)) {
                        case IDOK:
                        case IDCANCEL:
                            EndDialog(dialog, IDOK);
                            return TRUE;
                        case IDABORT:
                            EndDialog(dialog, IDABORT);
                            return TRUE;
                        default:
                            break;
                    }
                    break;
                default:
                    break;
            }
        } catch (...) {
            ReportEscapedError(std::current_exception());
        }
        return FALSE;
    }

    // Sizes the dialog to half the work area at most, as the task dialog
    // would look: icon at the left, the text beside it, the buttons below.
    void LayOut(HWND dialog) {
        const auto px = [this](int design) { return screen_.SystemScale(design); };
        font_ = CreateFontIndirectW(&screen_.messageFont);
        const RECT owner = OwnerFrame();
        const RECT work = WorkAreaFor(owner);
        const int margin = px(11);
        const int icon = GetSystemMetrics(SM_CXICON);
        const int textWidth = std::min(px(560), static_cast<int>(work.right - work.left) / 2);
        const int textHeight = std::min(px(320), static_cast<int>(work.bottom - work.top) / 2);
        const int buttonWidth = px(75);
        const int buttonHeight = px(23);
        const int clientWidth = margin + icon + margin + textWidth + margin;
        const int buttonTop = margin + textHeight + margin;
        const int clientHeight = buttonTop + buttonHeight + margin;

        const auto place = [&](int id, int left, int top, int width, int height) {
            const HWND control = GetDlgItem(dialog, id);
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
            SetWindowPos(control, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
            return control;
        };
        const HWND iconControl = place(kIconId, margin, margin, icon, icon);
        const HICON errorIcon = LoadIconW(nullptr, IntResource(32513));  // IDI_ERROR, shared
        SendMessageW(iconControl, STM_SETICON, reinterpret_cast<WPARAM>(errorIcon), 0);
        // The title bar shows the error icon too, as the task dialog's does.
        SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(errorIcon));
        const HWND text = place(kTextId, margin + icon + margin, margin, textWidth, textHeight);
        SetWindowTextW(text, text_.c_str());
        place(IDABORT, clientWidth - margin - buttonWidth, buttonTop, buttonWidth, buttonHeight);
        const HWND ok = place(IDOK, clientWidth - margin - 2 * buttonWidth - px(8), buttonTop,
                              buttonWidth, buttonHeight);

        RECT frame{0, 0, clientWidth, clientHeight};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
        const LONG width = frame.right - frame.left;
        const LONG height = frame.bottom - frame.top;
        RECT centred{(owner.left + owner.right - width) / 2,
                     (owner.top + owner.bottom - height) / 2, 0, 0};
        centred.right = centred.left + width;
        centred.bottom = centred.top + height;
        const POINT at = KeptOnScreen(centred);
        SetWindowPos(dialog, nullptr, at.x, at.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        SetFocus(ok);
    }

    const Screen& screen_;
    HWND owner_;
    std::wstring title_;
    std::wstring text_;
    int widestWord_ = 0;  // in the message font, device pixels
    bool tooLarge_ = false;
    HFONT font_ = nullptr;
};

}  // namespace

DialogAnswer RunErrorDialog(const Screen& screen, HWND owner, std::wstring title,
                            std::wstring text) {
    return ErrorDialog(screen, owner, std::move(title), std::move(text)).Run();
}

}  // namespace toolkit::backend::detail
