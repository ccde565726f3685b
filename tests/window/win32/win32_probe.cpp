// The window probe for the Win32 back end: finds the form's window by its
// class and caption and a control by its id (the back end numbers controls
// 100, 101, ... in the order of the description), and delivers input as the
// system would: messages posted to the focused control, run through the same
// dispatch as the back end's loop (IsDialogMessageW for form windows) or a
// dialog's modal loop (the message filter hooks, then IsDialogMessageW).
//
// The error dialog is read by documented means where it is the back end's
// own (the scrolling dialog: its template's controls, the scrolling text's
// window text, font and scroll range). A task dialog's title, frame and
// screen are read so too; its text, icon and buttons only under Wine, whose
// task dialog is made of STATIC and BUTTON children. Windows draws them in a
// host window of its own and documents no way to read them: there this probe
// finds no text, and the suite fails rather than passes.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>

#include "probe.hpp"
#include "win32/win32_probe.hpp"
#include "win32/win32_text.hpp"

namespace probe {

namespace {

using toolkit::win32::Narrow;
using toolkit::win32::Wide;

using toolkit::backend::Rect;

constexpr wchar_t kFormClass[] = L"TeilerForm";
constexpr wchar_t kScrollTextClass[] = L"TeilerScrollText";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kFirstControlId = 100;

std::string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return name;
}

bool IsClass(HWND window, const wchar_t* name) {
    return lstrcmpiW(ClassOf(window).c_str(), name) == 0;
}

const wchar_t* IntResource(WORD id) {
    return reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(id));
}

constexpr WORD kErrorIcon = 32513;  // IDI_ERROR

// The text's width in the window's font; '&' marks an access key unless the
// window shows it as it is.
int TextWidth(HWND window, const std::wstring& text, bool accessKeys) {
    const HDC dc = GetDC(window);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    RECT r{};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | (accessKeys ? 0U : DT_NOPREFIX));
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return r.right - r.left;
}

// How wide a control must be to show its whole text, as the system draws it,
// in device pixels. Buttons: what the button asks for its text, glyph and
// edges. Edits: the text plus the edges around the formatting rectangle.
// Labels: the text alone.
int NeededWidth(HWND control) {
    if (IsClass(control, L"Button")) {
        SIZE ideal{};
        SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
        return ideal.cx;
    }
    const std::wstring text = Wide(TextOf(control));
    if (IsClass(control, L"Edit")) {
        RECT room{};
        SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        RECT window{};
        GetWindowRect(control, &window);
        return (window.right - window.left) - (room.right - room.left) +
               TextWidth(control, text, false);
    }
    const bool noPrefix = (GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX) != 0;
    return TextWidth(control, text, !noPrefix);
}

// The first column, left to right, that holds a dark pixel within the rows
// [top, bottom) of what `dc` shows, or -1.
int FirstInkColumn(HDC dc, int width, int top, int bottom) {
    for (int x = 0; x < width; ++x) {
        for (int y = top; y < bottom; ++y) {
            const COLORREF colour = GetPixel(dc, x, y);
            if (colour != CLR_INVALID &&
                GetRValue(colour) + GetGValue(colour) + GetBValue(colour) < 3 * 128) {
                return x;
            }
        }
    }
    return -1;
}

// Where the list draws the text of its top line in view, measured against the
// same text drawn alone at x 0 in the list's font: the distance between the
// first dark columns of the two.
int DrawnIndent(HWND list) {
    const auto top = static_cast<WPARAM>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    const auto length = SendMessageW(list, LB_GETTEXTLEN, top, 0);
    RECT item{};
    if (length <= 0 ||
        SendMessageW(list, LB_GETITEMRECT, top, reinterpret_cast<LPARAM>(&item)) == LB_ERR) {
        return -1;
    }
    std::wstring line(static_cast<std::size_t>(length) + 1, L'\0');
    line.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, top, reinterpret_cast<LPARAM>(line.data()))));
    RECT inside{};
    GetClientRect(list, &inside);
    UpdateWindow(list);

    // The rows of that line as the list shows them, copied once: reading
    // pixel by pixel from the window itself is slow under Wine.
    const int height = item.bottom - item.top;
    const HDC window = GetDC(list);
    const HDC shown = CreateCompatibleDC(window);
    const HBITMAP shownBitmap = CreateCompatibleBitmap(window, inside.right, height);
    const HGDIOBJ oldShown = SelectObject(shown, shownBitmap);
    BitBlt(shown, 0, 0, inside.right, height, window, 0, item.top, SRCCOPY);
    const int inList = FirstInkColumn(shown, inside.right, 0, height);

    const HDC alone = CreateCompatibleDC(window);
    const HBITMAP aloneBitmap = CreateCompatibleBitmap(window, inside.right, height);
    const HGDIOBJ oldAlone = SelectObject(alone, aloneBitmap);
    const HGDIOBJ oldFont =
        SelectObject(alone, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    RECT all{0, 0, inside.right, height};
    FillRect(alone, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(alone, RGB(0, 0, 0));
    SetBkMode(alone, TRANSPARENT);
    TextOutW(alone, 0, 0, line.c_str(), static_cast<int>(line.size()));
    const int byItself = FirstInkColumn(alone, inside.right, 0, height);

    SelectObject(alone, oldFont);
    SelectObject(alone, oldAlone);
    DeleteObject(aloneBitmap);
    DeleteDC(alone);
    SelectObject(shown, oldShown);
    DeleteObject(shownBitmap);
    DeleteDC(shown);
    ReleaseDC(list, window);
    return inList < 0 || byItself < 0 ? -1 : inList - byItself;
}

Rect ToRect(const RECT& r) {
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::vector<HWND> ThreadWindows() {
    std::vector<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND Window(const toolkit::TForm& form) {
    const std::string& caption = form.Caption();
    const std::vector<HWND> windows = ThreadWindows();
    const auto found = std::ranges::find_if(windows, [&](HWND window) {
        return IsClass(window, kFormClass) && TextOf(window) == caption;
    });
    if (found == windows.end()) {
        throw std::runtime_error("no window for the form " + form.Name());
    }
    return *found;
}

HWND Child(const toolkit::TForm& form, std::string_view name) {
    const auto& controls = form.Controls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i]->Name() == name) {
            if (const HWND child =
                    GetDlgItem(Window(form), kFirstControlId + static_cast<int>(i))) {
                return child;
            }
        }
    }
    throw std::runtime_error("no control named " + std::string(name));
}

// One round of the back end's dispatch for every pending message; a
// dialog's messages go first to the message filter hooks, as its own modal
// loop hands them (CallMsgFilterW).
void Pump() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (message.message == WM_QUIT) {
            continue;
        }
        const HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        const bool dialog = root != nullptr && IsClass(root, kDialogClass);
        if (dialog && CallMsgFilterW(&message, MSGF_DIALOGBOX) != FALSE) {
            continue;
        }
        if (root != nullptr && (dialog || IsClass(root, kFormClass)) &&
            IsDialogMessageW(root, &message) != FALSE) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void PostKey(HWND target, WPARAM key) {
    const auto scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC))
                      << 16;
    PostMessageW(target, WM_KEYDOWN, key, scan | 1);
    PostMessageW(target, WM_KEYUP, key, scan | 1 | LPARAM{3} << 30);
}

class Win32Dialog final : public Dialog {
public:
    explicit Win32Dialog(HWND dialog) : dialog_(dialog) {}

    [[nodiscard]] HWND Window() const { return dialog_; }

    DialogState Read() override {
        DialogState state;
        state.title = TextOf(dialog_);
        std::vector<std::tuple<LONG, LONG, HWND>> buttons;  // in reading order: top, then left
        for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (IsClass(child, L"Button")) {
                RECT r{};
                GetWindowRect(child, &r);
                buttons.emplace_back(r.top, r.left, child);
            } else if (IsClass(child, L"Static") &&
                       (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                state.errorIcon =
                    IsErrorIcon(reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)));
            } else if (IsClass(child, kScrollTextClass)) {
                state.text = TextOf(child);
                state.textScrolls = true;
                state.textWhole = ScrollsToItsEnd(child);
            } else if (const std::string text = TextOf(child); !text.empty()) {
                // Under Wine: the task dialog's content.
                state.text += text;
                state.textWhole = IsWholeInStatic(child);
            }
        }
        std::sort(buttons.begin(), buttons.end());
        for (const auto& [top, left, button] : buttons) {
            state.buttons.push_back(toolkit::StripAccessKey(TextOf(button)));
        }
        const LRESULT defaultId = SendMessageW(dialog_, DM_GETDEFID, 0, 0);
        if (HIWORD(defaultId) == DC_HASDEFID) {
            state.defaultButton =
                toolkit::StripAccessKey(TextOf(GetDlgItem(dialog_, LOWORD(defaultId))));
        }
        RECT frame{};
        GetWindowRect(dialog_, &frame);
        state.bounds = ToRect(frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(dialog_, MONITOR_DEFAULTTONEAREST), &monitor);
        state.screen = ToRect(monitor.rcMonitor);
        return state;
    }

    void Press(std::string_view caption) override {
        for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (IsClass(child, L"Button") && toolkit::StripAccessKey(TextOf(child)) == caption) {
                SendMessageW(child, BM_CLICK, 0, 0);
                return;
            }
        }
        throw std::runtime_error("no button " + std::string(caption));
    }

    void PressEscape() override { PostKey(Focused(), VK_ESCAPE); }

    // As the system delivers the wheel: to the window with the focus, which
    // passes it on to its parent unless it scrolls itself.
    int Wheel(int delta) override {
        const HWND text = FindWindowExW(dialog_, nullptr, kScrollTextClass, nullptr);
        if (text == nullptr) {
            return 0;
        }
        RECT r{};
        GetWindowRect(text, &r);
        PostMessageW(Focused(), WM_MOUSEWHEEL,
                     MAKEWPARAM(0, static_cast<WORD>(static_cast<SHORT>(delta))),
                     MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        Pump();
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_POS;
        GetScrollInfo(text, SB_VERT, &info);
        return info.nPos;
    }

private:
    [[nodiscard]] HWND Focused() const {
        const HWND focus = GetFocus();
        return focus != nullptr && IsChild(dialog_, focus) != FALSE ? focus : dialog_;
    }

    // The text's height, broken into lines of the window's client width in
    // its font (WM_GETFONT), as DrawTextW breaks and measures it with `format`.
    static RECT Needed(HWND window, UINT format) {
        RECT needed{};
        GetClientRect(window, &needed);
        needed.bottom = 0;
        const std::wstring text = Wide(TextOf(window));
        const HDC dc = GetDC(window);
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                  format | DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        SelectObject(dc, old);
        ReleaseDC(window, dc);
        return needed;
    }

    // The scrolling text breaks a word too long for a line, and its vertical
    // scroll range takes in all of its lines (at least as many as at its
    // whole width).
    static bool ScrollsToItsEnd(HWND text) {
        SCROLLINFO range{};
        range.cbSize = sizeof range;
        range.fMask = SIF_RANGE;
        GetScrollInfo(text, SB_VERT, &range);
        return range.nMax - range.nMin + 1 >= Needed(text, DT_EDITCONTROL).bottom;
    }

    // Only under Wine: the STATIC that shows a task dialog's content is wide
    // and high enough for it, and lies within the dialog.
    bool IsWholeInStatic(HWND label) const {
        RECT box{};
        GetClientRect(label, &box);
        const RECT needed = Needed(label, 0);
        RECT place{};
        GetWindowRect(label, &place);
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&place), 2);
        RECT client{};
        GetClientRect(dialog_, &client);
        return needed.right <= box.right && needed.bottom <= box.bottom && place.left >= 0 &&
               place.top >= 0 && place.right <= client.right && place.bottom <= client.bottom;
    }

    // The system's error icon, at whatever size the dialog shows it.
    static bool IsErrorIcon(HICON icon) {
        if (icon == nullptr) {
            return false;
        }
        ICONINFO info{};
        if (GetIconInfo(icon, &info) == FALSE) {
            return false;
        }
        BITMAP bitmap{};
        GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        const auto error =
            static_cast<HICON>(LoadImageW(nullptr, IntResource(kErrorIcon), IMAGE_ICON,
                                          bitmap.bmWidth, bitmap.bmWidth, LR_SHARED));
        return icon == error || icon == LoadIconW(nullptr, IntResource(kErrorIcon)) ||
               SameImage(icon, error);
    }

    static bool SameImage(HICON a, HICON b) {
        const auto pixels = [](HICON icon) {
            ICONINFO info{};
            std::vector<BYTE> bytes;
            if (icon == nullptr || GetIconInfo(icon, &info) == FALSE) {
                return bytes;
            }
            BITMAP bitmap{};
            if (info.hbmColor != nullptr &&
                GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0) {
                bytes.resize(static_cast<std::size_t>(bitmap.bmWidthBytes) *
                             static_cast<std::size_t>(bitmap.bmHeight));
                GetBitmapBits(info.hbmColor, static_cast<LONG>(bytes.size()), bytes.data());
            }
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            return bytes;
        };
        const auto first = pixels(a);
        return !first.empty() && first == pixels(b);
    }

    HWND dialog_;
};

// The open error dialog of this thread, if any.
HWND OpenDialog() {
    for (const HWND window : ThreadWindows()) {
        if (IsClass(window, kDialogClass) && IsWindowVisible(window) != FALSE) {
            return window;
        }
    }
    return nullptr;
}

class Win32Probe final : public WindowProbe {
public:
    double Scale() override {
        const HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        return dpi / 96.0;
    }

    Rect ClientArea(const toolkit::TForm& form) override {
        RECT client{};
        GetClientRect(Window(form), &client);
        return ToRect(client);
    }

    bool IsShown(const toolkit::TForm& form) override {
        return IsWindowVisible(Window(form)) != FALSE;
    }

    std::string Caption(const toolkit::TForm& form) override { return TextOf(Window(form)); }

    NativeControl Control(const toolkit::TForm& form, std::string_view name) override {
        const HWND window = Child(form, name);
        NativeControl control;
        RECT r{};
        GetWindowRect(window, &r);
        MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
        control.bounds = ToRect(r);
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        control.fontHeight = std::abs(font.lfHeight);
        const LONG style = GetWindowLongW(window, GWL_STYLE);
        control.tabStop = (style & WS_TABSTOP) != 0;
        control.text = TextOf(window);
        control.neededWidth = NeededWidth(window);
        if (IsClass(window, L"Button")) {
            control.kind = NativeKind::Button;
            control.closeGlyph = SendMessageW(window, BM_GETIMAGE, IMAGE_ICON, 0) != 0;
            control.isDefault =
                (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ||
                (SendMessageW(window, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
        } else if (IsClass(window, L"Static")) {
            control.kind = NativeKind::Label;
        } else if (IsClass(window, L"Edit")) {
            control.kind = NativeKind::Edit;
        } else if (IsClass(window, L"ListBox")) {
            control.kind = NativeKind::List;
            const auto count = SendMessageW(window, LB_GETCOUNT, 0, 0);
            for (WPARAM row = 0; static_cast<LRESULT>(row) < count; ++row) {
                std::wstring line(
                    static_cast<std::size_t>(SendMessageW(window, LB_GETTEXTLEN, row, 0)) + 1,
                    L'\0');
                line.resize(static_cast<std::size_t>(
                    SendMessageW(window, LB_GETTEXT, row, reinterpret_cast<LPARAM>(line.data()))));
                control.lines.push_back(Narrow(line));
            }
        }
        return control;
    }

    ListReach Reach(const toolkit::TForm& form, std::string_view name) override {
        const HWND list = Child(form, name);
        ListReach reach;
        RECT inside{};
        GetClientRect(list, &inside);
        reach.insideWidth = inside.right;
        SCROLLBARINFO bar{};
        bar.cbSize = sizeof bar;
        reach.horizontalBar = GetScrollBarInfo(list, OBJID_HSCROLL, &bar) != FALSE &&
                              (bar.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0;
        reach.reach = reach.insideWidth;
        if (reach.horizontalBar) {
            SCROLLINFO range{};
            range.cbSize = sizeof range;
            range.fMask = SIF_RANGE;
            GetScrollInfo(list, SB_HORZ, &range);
            reach.reach = range.nMax - range.nMin + 1;
        }
        const std::vector<std::string> lines = Control(form, name).lines;
        for (const std::string& line : lines) {
            reach.widestLine = std::max(reach.widestLine, TextWidth(list, Wide(line), false));
        }
        reach.drawnIndent = DrawnIndent(list);
        return reach;
    }

    void ScrollToEnd(const toolkit::TForm& form, std::string_view name) override {
        // What the scroll bars send when they are dragged to their ends.
        const HWND list = Child(form, name);
        SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
        SendMessageW(list, WM_VSCROLL, SB_ENDSCROLL, 0);
        SendMessageW(list, WM_HSCROLL, SB_RIGHT, 0);
        SendMessageW(list, WM_HSCROLL, SB_ENDSCROLL, 0);
        Pump();
    }

    void Focus(const toolkit::TForm& form, std::string_view name) override {
        SetActiveWindow(Window(form));
        SetFocus(Child(form, name));
        Pump();
    }

    std::string FocusedControl(const toolkit::TForm& form) override {
        const HWND focus = GetFocus();
        const auto& controls = form.Controls();
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (focus != nullptr && GetDlgCtrlID(focus) == kFirstControlId + static_cast<int>(i) &&
                GetParent(focus) == Window(form)) {
                return controls[i]->Name();
            }
        }
        return {};
    }

    void PressTab(const toolkit::TForm& form) override { KeyToFocused(form, VK_TAB); }
    void PressEnter(const toolkit::TForm& form) override { KeyToFocused(form, VK_RETURN); }

    void Type(const toolkit::TForm& form, std::string_view name, std::string_view text) override {
        Focus(form, name);
        const HWND edit = Child(form, name);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        const std::wstring wide = Wide(text);
        if (wide.empty()) {
            PostKey(edit, VK_DELETE);
        } else if (wide.size() > 200) {
            // As a user would enter a long text: by pasting it.
            Paste(edit, wide);
        } else {
            // A character beyond 16 bits comes as two units, as from the system.
            for (const wchar_t unit : wide) {
                PostMessageW(edit, WM_CHAR, unit, 1);
            }
        }
        Pump();
    }

    void Click(const toolkit::TForm& form, std::string_view name) override {
        const HWND control = Child(form, name);
        RECT client{};
        GetClientRect(control, &client);
        const LPARAM middle = MAKELPARAM(client.right / 2, client.bottom / 2);
        PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, middle);
        PostMessageW(control, WM_LBUTTONUP, 0, middle);
        Pump();
    }

    bool WithDialog(const std::function<void()>& action,
                    const std::function<void(Dialog&)>& handle) override {
        // A thread timer runs inside the dialog's own loop, as a user acts while it is open.
        current_ = this;
        handle_ = &handle;
        watch_ = DialogWatch();
        timer_ = SetTimer(nullptr, 0, 10, &Win32Probe::Tick);
        action();
        KillTimer(nullptr, timer_);
        timer_ = 0;
        Pump();
        handle_ = nullptr;
        watch_.RethrowFailure();
        return watch_.Handled();
    }

    void ProcessEvents() override { Pump(); }

private:
    // Thread timers carry no data: the one probe is found here.
    static inline Win32Probe* current_ = nullptr;

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) noexcept { current_->OnTick(); }

    // Until `action` returns: hands the dialog to the test once, then waits
    // for it to close; past the limit, closes what is still open.
    void OnTick() noexcept {
        const HWND dialog = OpenDialog();
        if (dialog == nullptr) {
            return;
        }
        if (watch_.Seen([&] {
                Win32Dialog opened(dialog);
                (*handle_)(opened);
            })) {
            // The dialog's loop ends, as after OK, and with it `action`.
            EndDialog(dialog, IDCANCEL);
        }
    }

    static void KeyToFocused(const toolkit::TForm& form, WPARAM key) {
        const HWND focus = GetFocus();
        PostKey(focus != nullptr ? focus : Window(form), key);
        Pump();
    }

    static void Paste(HWND edit, const std::wstring& text) {
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        if (OpenClipboard(edit) == FALSE) {
            GlobalFree(memory);
            throw std::runtime_error("cannot open the clipboard");
        }
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, memory);
        CloseClipboard();
        SendMessageW(edit, WM_PASTE, 0, 0);
    }

    const std::function<void(Dialog&)>* handle_ = nullptr;
    UINT_PTR timer_ = 0;
    DialogWatch watch_;
};

}  // namespace

std::string_view DialogLineBreak() {
    return "\r\n";
}

std::unique_ptr<WindowProbe> MakeProbe() {
    return std::make_unique<Win32Probe>();
}

HWND WindowOf(Dialog& dialog) {
    return dynamic_cast<Win32Dialog&>(dialog).Window();
}

void PressWithControl(WPARAM key) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    const BYTE control = keys[VK_CONTROL];
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    PostKey(GetFocus(), key);
    Pump();
    keys[VK_CONTROL] = control;
    SetKeyboardState(keys);
}

int RunThisProgram(std::string_view argument, int limitSeconds) {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) {
            throw std::runtime_error("GetModuleFileNameW failed");
        }
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // The argument is ours and has no quotes or spaces; the path may have spaces.
    std::wstring commandLine = L"\"" + program + L"\" " + Wide(argument);
    // The child writes to the same standard output and error as this process.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &child)) {
        throw std::runtime_error("cannot start " + Narrow(program) + ": error " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(child.hThread);
    const DWORD waited =
        WaitForSingleObject(child.hProcess, static_cast<DWORD>(limitSeconds) * 1000);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 9);
        WaitForSingleObject(child.hProcess, INFINITE);
        CloseHandle(child.hProcess);
        throw std::runtime_error(Narrow(program) + " did not end within " +
                                 std::to_string(limitSeconds) + " s");
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    return static_cast<int>(code);
}

}  // namespace probe
