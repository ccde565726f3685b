// The modal error dialog: the error icon, the text, OK (default; Escape and
// the close box too) and Abort, owned by the program's main window. A task
// dialog where the text fits one; for a text too long for it, decided from
// the text before any dialog is made, a dialog of our own whose text
// scrolls (win32_scroll_text.cpp). Where neither can be shown, a message
// box; where not even that can, the program ends with the text where the
// command line's output goes and in the debugger's output.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch.hpp"
#include "win32_backend_private.hpp"

namespace toolkit::backend::detail {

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

// The buttons' captions, the layer's, in both dialogs and in what Ctrl+C copies.
constexpr win32::AsciiWide<kOkCaption.size()> kOk{kOkCaption};
constexpr win32::AsciiWide<kAbortCaption.size()> kAbort{kAbortCaption};
constexpr const wchar_t* OkCaption() {
    return kOk.text;
}
constexpr const wchar_t* AbortCaption() {
    return kAbort.text;
}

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

// The message font's average character width, as the system reckons a
// dialog's base unit from its font: the width of the 52 letters of the
// Latin alphabet over 52, rounded. A dialog unit across is a quarter of it.
int DialogBaseWidth(const Screen& screen) {
    const HDC dc = GetDC(nullptr);
    const HFONT font = CreateFontIndirectW(&screen.messageFont);
    const HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size{};
    GetTextExtentPoint32W(dc, kLetters, 52, &size);
    SelectObject(dc, old);
    if (font != nullptr) {
        DeleteObject(font);
    }
    ReleaseDC(nullptr, dc);
    return std::max(1, static_cast<int>((size.cx / 26 + 1) / 2));
}

// The error icon, the text, OK (default; Escape and the close box too) and Abort.
class ErrorDialog {
public:
    ErrorDialog(const Screen& screen, HWND owner, std::wstring title, std::wstring text,
                const ErrorDialogCalls& calls)
        : screen_(screen),
          owner_(owner),
          title_(std::move(title)),
          text_(std::move(text)),
          calls_(calls) {}

    // A request to quit (WM_QUIT) that was posted before the error waits
    // until the user has answered, and is posted again then, with its exit
    // code, for the loop that runs the program to end on. One that comes
    // while a dialog is open ends that dialog's loop, which posts it again,
    // as Windows' modal loops do: the answer is then OK, not "cannot be shown".
    DialogAnswer Run() {
        MSG quit{};
        const bool quitting = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        int pressed = kNotShown;
        if (const int width = TaskDialogWidth(); width > 0) {
            pressed = ShowTaskDialog(width);
        }
        if (pressed == kNotShown && !QuitCame()) {
            pressed = ShowScrollingDialog();
        }
        DialogAnswer answer = pressed == IDABORT ? DialogAnswer::Abort : DialogAnswer::Ok;
        if (pressed == kNotShown && !QuitCame()) {
            answer = ShowMessageBox();
        }
        if (quitting) {
            PostQuitMessage(static_cast<int>(quit.wParam));
        }
        return answer;
    }

private:
    static constexpr int kNotShown = -1;

    static bool QuitCame() {
        MSG quit{};
        return PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
    }

    // The frame the dialog is placed over: the owner's; where the owner is
    // minimised (its frame is far off the screen then) or there is none, the
    // work area of the screen it is on (MonitorFromWindow knows a minimised
    // window's screen).
    [[nodiscard]] RECT OwnerFrame() const {
        RECT owner{};
        if (!Minimised(owner_) && GetWindowRect(owner_, &owner) != FALSE) {
            return owner;
        }
        MONITORINFO screen{};
        screen.cbSize = sizeof screen;
        GetMonitorInfoW(MonitorFromWindow(owner_, MONITOR_DEFAULTTOPRIMARY), &screen);
        return screen.rcWork;
    }

    static bool Minimised(HWND window) {
        return window != nullptr && (GetWindowLongPtrW(window, GWL_STYLE) & WS_MINIMIZE) != 0;
    }

    // Where a dialog of this size goes centred over OwnerFrame(), kept on the work area.
    [[nodiscard]] POINT Centred(LONG width, LONG height) const {
        const RECT over = OwnerFrame();
        RECT centred{(over.left + over.right - width) / 2, (over.top + over.bottom - height) / 2, 0,
                     0};
        centred.right = centred.left + width;
        centred.bottom = centred.top + height;
        return KeptOnScreen(centred);
    }

    // How wide a task dialog's text is at least, for the width of its client
    // area: less the main icon (a large icon) and the margins around and
    // beside it. Windows does not document those margins; this allows more
    // for them than its dialogs use, so that a text judged to fit does, and
    // one that just might fit goes to the scrolling dialog.
    [[nodiscard]] int TaskDialogTextWidth(int clientWidth) const {
        return clientWidth - GetSystemMetrics(SM_CXICON) - screen_.SystemScale(4 * 11);
    }

    // Decided from the text alone, before any dialog is made: the width of a
    // task dialog's client area in dialog units (TASKDIALOGCONFIG::cxWidth,
    // which the program sets, so that it knows where the text breaks), or 0
    // where the text does not fit one and goes to the scrolling dialog. It
    // fits where its widest word (a run of digits cannot be broken) fits the
    // text's width, and its lines at that width, with the title bar, the
    // buttons and the margins, fit the work area's height.
    [[nodiscard]] int TaskDialogWidth() const {
        const RECT work = WorkAreaFor(OwnerFrame());
        const int workWidth = work.right - work.left;
        const int baseWidth = DialogBaseWidth(screen_);
        const int wanted = std::min(screen_.SystemScale(600), workWidth * 9 / 10);
        const int units = wanted * 4 / baseWidth;
        const int textWidth = TaskDialogTextWidth(MulDiv(units, baseWidth, 4));
        if (units <= 0 || textWidth <= 0 || MessageExtent(screen_, text_, 1).cx > textWidth) {
            return 0;
        }
        RECT frame{0, 0, 0, 0};
        AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, FALSE,
                           WS_EX_DLGMODALFRAME);
        // Above and below the text: margins, and the band of buttons.
        const int room = (frame.bottom - frame.top) + screen_.SystemScale(3 * 11 + 2 * 23 + 11);
        const int height = MessageExtent(screen_, text_, textWidth).cy;
        return height + room <= work.bottom - work.top ? units : 0;
    }

    // Returns the button pressed, or kNotShown where there is no task
    // dialog or it could not be shown.
    int ShowTaskDialog(int width) {
        using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
        // Present in common controls 6 only, which the manifest asks for.
        static const auto systemTaskDialog =
            LookUp<TaskDialogIndirectFn>(L"comctl32.dll", "TaskDialogIndirect");
        const TaskDialogIndirectFn taskDialogIndirect =
            calls_.taskDialog != nullptr ? calls_.taskDialog : systemTaskDialog;
        if (taskDialogIndirect == nullptr) {
            return kNotShown;
        }
        // OK carries the id of cancelling, so Escape and the close box give the
        // same answer as OK (also where cancelling needs a button of that id).
        const TASKDIALOG_BUTTON buttons[] = {{IDCANCEL, OkCaption()}, {IDABORT, AbortCaption()}};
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
        config.cxWidth = static_cast<UINT>(width);
        int pressed = IDOK;
        if (FAILED(taskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
            return kNotShown;
        }
        return pressed;
    }

    // When the task dialog is made and before it is shown (TDN_CREATED): it
    // is moved onto the work area where placing it over its owner put part
    // of it beyond, and centred on the work area where the owner is minimised.
    static HRESULT CALLBACK TaskDialogEvent(HWND dialog, UINT notification, WPARAM, LPARAM,
                                            LONG_PTR data) noexcept {
        if (notification == TDN_CREATED) {
            const auto& self = *reinterpret_cast<const ErrorDialog*>(data);
            RECT frame{};
            GetWindowRect(dialog, &frame);
            const POINT at = Minimised(self.owner_)
                                 ? self.Centred(frame.right - frame.left, frame.bottom - frame.top)
                                 : KeptOnScreen(frame);
            SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return S_OK;
    }

    enum : WORD { kIconId = 10, kTextId = 11 };
    static constexpr WORD kButton = 0x80;
    static constexpr WORD kStatic = 0x82;

    // Returns the button pressed, or kNotShown where the dialog could not be shown.
    int ShowScrollingDialog() {
        DialogTemplate layout(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND,
                              title_);
        layout.Item(SS_ICON, kIconId, kStatic, L"");
        layout.Item(WS_TABSTOP | WS_VSCROLL, kTextId, kScrollTextClass, L"");
        layout.Item(WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, kButton, OkCaption());
        layout.Item(WS_TABSTOP | BS_PUSHBUTTON, IDABORT, kButton, AbortCaption());
        // Without the hook the dialog works all the same, only Ctrl+C copies nothing.
        const HHOOK copyKeys =
            SetWindowsHookExW(WH_MSGFILTER, &ErrorDialog::CopyKeys, nullptr, GetCurrentThreadId());
        const INT_PTR pressed =
            calls_.dialogBox(screen_.instance, layout.Get(), owner_, &ErrorDialog::DialogEvent,
                             reinterpret_cast<LPARAM>(this));
        if (copyKeys != nullptr) {
            UnhookWindowsHookEx(copyKeys);
        }
        if (font_ != nullptr) {
            DeleteObject(font_);
            font_ = nullptr;
        }
        // 0: no owner of that handle; -1: any other failure. Our dialog
        // procedure ends it with IDOK or IDABORT.
        if (pressed == 0 || pressed == -1) {
            return kNotShown;
        }
        return pressed == IDABORT ? IDABORT : IDOK;
    }

    // Where neither dialog could be shown: the system's message box, with
    // the same text. A message box has OK and Cancel, but none has OK and
    // Abort; Escape and the close box press its Cancel. So, once the box has
    // laid itself out (its WM_INITDIALOG has returned, seen by a hook) and
    // before it is shown: its Cancel button is captioned OK and made the
    // default and the focus, its OK button is captioned Abort, and the two
    // change places, on the screen and in the tab order, so that OK comes
    // first. Escape and the close box then answer OK. Where the hook did not
    // do its work, the box shows OK and Cancel, and both answer OK: a button
    // captioned OK or Cancel never ends the program. Where not even a
    // message box can be shown, the program ends (calls_.giveUp).
    DialogAnswer ShowMessageBox() {
        fallbackRelabelled_ = false;
        fallback_ = this;
        const HHOOK relabel = SetWindowsHookExW(WH_CALLWNDPROCRET, &ErrorDialog::Relabel, nullptr,
                                                GetCurrentThreadId());
        const int pressed = calls_.messageBox(owner_, text_.c_str(), title_.c_str(),
                                              MB_OKCANCEL | MB_ICONERROR | MB_APPLMODAL);
        const DWORD error = pressed == 0 ? GetLastError() : ERROR_SUCCESS;
        if (relabel != nullptr) {
            UnhookWindowsHookEx(relabel);
        }
        fallback_ = nullptr;
        if (pressed == 0 && !QuitCame()) {
            calls_.giveUp(title_, text_, error);
            return DialogAnswer::Ok;
        }
        return pressed == IDOK && fallbackRelabelled_ ? DialogAnswer::Abort : DialogAnswer::Ok;
    }

    // The message box of ShowMessageBox, once its WM_INITDIALOG has returned.
    static LRESULT CALLBACK Relabel(int code, WPARAM wParam, LPARAM lParam) noexcept {
        const auto& call = *reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        // Only this dialog's message box: a dialog of its owner and title.
        wchar_t title[256] = {};
        if (code == HC_ACTION && call.message == WM_INITDIALOG && fallback_ != nullptr &&
            !fallback_->fallbackRelabelled_ &&
            GetWindow(call.hwnd, GW_OWNER) == fallback_->owner_ &&
            GetWindowTextW(call.hwnd, title, static_cast<int>(std::size(title))) >= 0 &&
            fallback_->title_ == title) {
            const HWND box = call.hwnd;
            const HWND abort = GetDlgItem(box, IDOK);
            const HWND ok = GetDlgItem(box, IDCANCEL);
            RECT abortPlace{};
            RECT okPlace{};
            if (abort != nullptr && ok != nullptr && GetWindowRect(abort, &abortPlace) != FALSE &&
                GetWindowRect(ok, &okPlace) != FALSE) {
                MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&abortPlace), 2);
                MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&okPlace), 2);
                SetWindowTextW(ok, OkCaption());
                SetWindowTextW(abort, AbortCaption());
                // OK where OK was, Abort where Cancel was; OK first in the tab order.
                SetWindowPos(ok, GetWindow(abort, GW_HWNDPREV), abortPlace.left, abortPlace.top, 0,
                             0, SWP_NOSIZE | SWP_NOACTIVATE);
                SetWindowPos(abort, ok, okPlace.left, okPlace.top, 0, 0,
                             SWP_NOSIZE | SWP_NOACTIVATE);
                SendMessageW(abort, BM_SETSTYLE, BS_PUSHBUTTON, FALSE);
                SendMessageW(ok, BM_SETSTYLE, BS_DEFPUSHBUTTON, FALSE);
                SendMessageW(box, DM_SETDEFID, IDCANCEL, 0);
                SetFocus(ok);
                fallback_->fallbackRelabelled_ = true;
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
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
        return rule + title_ + L"\r\n" + rule + text_ + L"\r\n" + rule + OkCaption() + L"   " +
               AbortCaption() + L"   \r\n" + rule;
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
        const RECT work = WorkAreaFor(OwnerFrame());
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
        const POINT at = Centred(width, height);
        SetWindowPos(dialog, nullptr, at.x, at.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        SetFocus(ok);
    }

    const Screen& screen_;
    HWND owner_;
    std::wstring title_;
    std::wstring text_;
    const ErrorDialogCalls& calls_;
    HFONT font_ = nullptr;
    bool fallbackRelabelled_ = false;
    // The dialog whose message box is being shown: CBT hooks carry no data.
    static inline thread_local ErrorDialog* fallback_ = nullptr;
};

}  // namespace

// Ends the program where no dialog and no message box could tell the user
// of an error, with exit status 1 and one line: where the command line's
// output goes (standard error, else the parent's console; a program started
// from Explorer has neither) and to the debugger's output.
void EndWithoutADialog(const std::wstring& title, const std::wstring& text, DWORD error) {
    std::string line = Narrow(title) + ": the error dialog cannot be shown (Windows error " +
                       std::to_string(error) + "): " + Narrow(text);
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    OutputDebugStringW(Wide(line).c_str());
    TellTheCommandLine(line, true);
    ExitProcess(1);
}

DialogAnswer RunErrorDialog(const Screen& screen, HWND owner, std::wstring title, std::wstring text,
                            const ErrorDialogCalls& calls) {
    text = win32::WithCrLf(text);  // Windows shows, reads out and copies CR LF line breaks
    return ErrorDialog(screen, owner, std::move(title), std::move(text), calls).Run();
}

}  // namespace toolkit::backend::detail
