// The form window and the peers of its controls:
//  - windows of one registered class: caption, position, a client area of the
//    designed size, the program's icon, a close box;
//  - BUTTON (the close kind with the close glyph), STATIC (labels, '&' shown
//    as typed, sized to their text), EDIT (one line, 32767 characters),
//    LISTBOX (lines in the order added, scrolling sideways to the widest);
//  - the focus chain (z-order in the chain the layer hands over, labels just
//    before the control they name), Tab and access keys through IsDialogMessageW, no default
//    button.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "win32_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

constexpr int kMaxEntryLength = 32767;  // UTF-16 units, as the system counts
// Controls are numbered from here in the order of the description (clear of
// IDOK, IDCANCEL and friends); the test probe finds them by these numbers.
constexpr int kFirstControlId = 100;
// The system's list box draws a line's text one pixel in from its inside
// edge, at any resolution; a list scrolled to its end leaves as much room
// after its widest line.
constexpr int kListIndent = 1;

// ---------------------------------------------------------------------------
// Controls. Their windows and fonts belong to the form window; a peer only
// holds the handle.

class ButtonPeer final : public TextPeer {
public:
    explicit ButtonPeer(HWND button) : button_(button) {}
    [[nodiscard]] std::string Text() const override { return Narrow(WindowTextOf(button_)); }
    void SetText(std::string_view text) override { SetWindowTextW(button_, Wide(text).c_str()); }

private:
    HWND button_;
};

class LabelPeer final : public TextPeer {
public:
    LabelPeer(HWND label, bool autoSize) : label_(label), autoSize_(autoSize) { FitText(); }
    [[nodiscard]] std::string Text() const override { return Narrow(WindowTextOf(label_)); }
    void SetText(std::string_view text) override {
        SetWindowTextW(label_, Wide(text).c_str());
        FitText();
    }

private:
    // Sizes the label to its text, from its top left corner.
    void FitText() {
        if (!autoSize_) {
            return;
        }
        const std::wstring text = WindowTextOf(label_);
        const HDC dc = GetDC(label_);
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label_, WM_GETFONT, 0, 0)));
        RECT size{};
        if (text.empty()) {
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            size.bottom = metrics.tmHeight;
        } else {
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &size,
                      DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | DT_LEFT);
        }
        SelectObject(dc, old);
        ReleaseDC(label_, dc);
        SetWindowPos(label_, nullptr, 0, 0, size.right, size.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    HWND label_;
    bool autoSize_;
};

class EditPeer final : public TextPeer {
public:
    explicit EditPeer(HWND edit) : edit_(edit) {
        SendMessageW(edit_, EM_SETLIMITTEXT, kMaxEntryLength, 0);
    }
    [[nodiscard]] std::string Text() const override { return Narrow(WindowTextOf(edit_)); }
    void SetText(std::string_view text) override {
        std::wstring wide = Wide(text);
        // As typing would: no more than the limit, and never half a surrogate pair.
        if (wide.size() > kMaxEntryLength) {
            wide.resize(kMaxEntryLength);
            if (IS_HIGH_SURROGATE(wide.back())) {
                wide.pop_back();
            }
        }
        SetWindowTextW(edit_, wide.c_str());
    }

private:
    HWND edit_;
};

// A line wider than the list's inside scrolls sideways: the list's horizontal
// extent is the widest line, measured in the list's own font, with the list's
// indent on both sides. The system shows the scroll bar only when the extent
// exceeds the inside width.
class ListBoxPeer final : public ListPeer {
public:
    explicit ListBoxPeer(HWND list) : list_(list) {}
    void ClearItems() override {
        SendMessageW(list_, LB_RESETCONTENT, 0, 0);
        widest_ = 0;
        SendMessageW(list_, LB_SETHORIZONTALEXTENT, 0, 0);
    }
    void AppendItem(std::string_view line) override {
        const std::wstring wide = Wide(line);
        const LRESULT added =
            SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        if (added == LB_ERR || added == LB_ERRSPACE) {
            throw std::runtime_error("the list box cannot take another line");
        }
        const int width = TextWidth(wide);
        if (width > widest_) {
            widest_ = width;
            const int extent = widest_ + 2 * kListIndent;
            SendMessageW(list_, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent), 0);
        }
    }

private:
    [[nodiscard]] int TextWidth(const std::wstring& text) const {
        const HDC dc = GetDC(list_);
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list_, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(list_, dc);
        return size.cx;
    }

    HWND list_;
    int widest_ = 0;  // the widest line so far, in device pixels
};

// ---------------------------------------------------------------------------
// Form windows

class FormWindow final : public WindowPeer {
public:
    FormWindow(const Screen& screen, const WindowSpec& design, WindowEvents& events)
        : screen_(screen), events_(events) {
        constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
        constexpr DWORD kExStyle = 0;
        RECT frame{0, 0, screen.Scale(design.clientWidth), screen.Scale(design.clientHeight)};
        AdjustFrame(frame, kStyle, kExStyle);
        OffsetRect(&frame, screen.Scale(design.left) - frame.left,
                   screen.Scale(design.top) - frame.top);
        const POINT at = KeptOnScreen(frame);
        const std::wstring caption = Wide(design.caption);
        if (CreateWindowExW(kExStyle, kFormClass, caption.c_str(), kStyle, at.x, at.y,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            screen.instance, this) == nullptr) {
            const DWORD error = GetLastError();
            ThrowWindowsError("cannot create the window " + design.name, error);
        }
        // Should the frame differ from what was reckoned, the client area still gets its size.
        RECT client{};
        GetClientRect(window_, &client);
        const int dx = screen.Scale(design.clientWidth) - client.right;
        const int dy = screen.Scale(design.clientHeight) - client.bottom;
        if (dx != 0 || dy != 0) {
            // The larger frame is placed by the same rule as the one reckoned.
            const RECT resized{frame.left, frame.top, frame.right + dx, frame.bottom + dy};
            const POINT kept = KeptOnScreen(resized);
            SetWindowPos(window_, nullptr, kept.x, kept.y, resized.right - resized.left,
                         resized.bottom - resized.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    ~FormWindow() override {
        if (window_ != nullptr) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);  // no more events
            DestroyWindow(window_);
        }
        for (const HFONT font : fonts_) {
            DeleteObject(font);
        }
        if (closeGlyph_ != nullptr) {
            DestroyIcon(closeGlyph_);
        }
    }
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    std::unique_ptr<TextPeer> NewTextControl(const ControlSpec& design,
                                             ControlEvents& events) override {
        switch (design.kind) {
            case ControlKind::Button:
            case ControlKind::CloseButton: {
                const HWND button =
                    AddControl(design, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, &events);
                if (design.kind == ControlKind::CloseButton) {
                    closeButtons_.push_back(button);
                    if (closeGlyph_ == nullptr) {
                        closeGlyph_ = MakeCloseGlyph(screen_.Scale(16), screen_.Scale(4),
                                                     SystemCloseGlyphColour());
                    }
                    SendMessageW(button, BM_SETIMAGE, IMAGE_ICON,
                                 reinterpret_cast<LPARAM>(closeGlyph_));
                }
                return std::make_unique<ButtonPeer>(button);
            }
            case ControlKind::Label:
                return std::make_unique<LabelPeer>(
                    AddControl(design, L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0),
                    design.autoSize);
            case ControlKind::Edit: {
                const HWND edit = AddControl(design, L"EDIT", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
                                             WS_EX_CLIENTEDGE);
                auto peer = std::make_unique<EditPeer>(edit);
                peer->SetText(design.text);
                return peer;
            }
            case ControlKind::ListBox:
                break;
        }
        throw std::logic_error("a list box has no text peer");
    }

    std::unique_ptr<ListPeer> NewListBox(const ControlSpec& design) override {
        const HWND list =
            AddControl(design, L"LISTBOX",
                       WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                       WS_EX_CLIENTEDGE);
        if (design.itemHeight > 0) {
            SendMessageW(list, LB_SETITEMHEIGHT, 0, screen_.Scale(design.itemHeight));
        }
        return std::make_unique<ListBoxPeer>(list);
    }

    // Tab and the dialog manager follow the z-order: the controls that take
    // the focus in the chain's order, each just after the labels that name
    // it; the rest, in the order of the description, before them. The layer
    // made the chain from the controls it asked for: each index is one of them.
    void FinishControls(std::span<const std::size_t> focusChain) override {
        std::vector<bool> inChain(controls_.size(), false);
        for (const std::size_t index : focusChain) {
            inChain[index] = true;
        }
        std::vector<const Control*> order;
        const auto place = [&](const Control& control, const auto& self) -> void {
            if (std::find(order.begin(), order.end(), &control) != order.end()) {
                return;
            }
            for (const auto& label : controls_) {
                if (!label.labelFor.empty() && label.labelFor == control.name &&
                    &label != &control) {
                    self(label, self);
                }
            }
            order.push_back(&control);
        };
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            if (!inChain[i] && controls_[i].labelFor.empty()) {
                place(controls_[i], place);
            }
        }
        for (const std::size_t index : focusChain) {
            place(controls_[index], place);
        }
        for (const auto& control : controls_) {
            place(control, place);  // labels of nothing known here keep their place at the end
        }
        HWND previous = HWND_TOP;
        for (const Control* control : order) {
            SetWindowPos(control->window, previous, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            previous = control->window;
        }
    }

    void Show() override {
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
    }

    void Close() override { SendMessageW(window_, WM_CLOSE, 0, 0); }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* self =
                static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            self->window_ = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            try {
                if (const auto result = self->Handle(message, wParam, lParam)) {
                    return *result;
                }
            } catch (...) {
                ReportEscapedError(std::current_exception());
                return 0;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

private:
    struct Control {
        HWND window;
        std::string name;
        std::string labelFor;
        // Read through an iterator in WM_COMMAND, which cppcheck does not follow.
        // cppcheck-suppress unusedStructMember
        ControlEvents* events;
    };

    void AdjustFrame(RECT& frame, DWORD style, DWORD exStyle) const {
        using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
        static const auto adjustForDpi =
            LookUp<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
        if (adjustForDpi != nullptr) {
            adjustForDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(screen_.systemDpi));
        } else {
            AdjustWindowRectEx(&frame, style, FALSE, exStyle);
        }
    }

    HWND AddControl(const ControlSpec& design, const wchar_t* windowClass, DWORD style,
                    DWORD exStyle, ControlEvents* events = nullptr) {
        const int id = kFirstControlId + static_cast<int>(controls_.size());
        const Rect& b = design.bounds;
        const std::wstring text = design.kind == ControlKind::Edit ? L"" : Wide(design.text);
        const HWND control = CreateWindowExW(
            exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style,
            screen_.Scale(b.left), screen_.Scale(b.top), screen_.Scale(b.width),
            screen_.Scale(b.height), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
            screen_.instance, nullptr);
        if (control == nullptr) {
            const DWORD error = GetLastError();
            ThrowWindowsError("cannot create the control " + design.name, error);
        }
        fonts_.push_back(MakeFont(screen_, design.font));
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.back()), FALSE);
        controls_.push_back({control, design.name, design.labelFor, events});
        return control;
    }

    // The answer to a message, or nothing to leave it to DefWindowProcW.
    std::optional<LRESULT> Handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_COMMAND:
                if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                    const auto from = reinterpret_cast<HWND>(lParam);
                    const auto clicked = std::find_if(
                        controls_.begin(), controls_.end(), [from](const auto& control) {
                            return control.window == from && control.events != nullptr;
                        });
                    if (clicked != controls_.end()) {
                        ControlEvents& events = *clicked->events;
                        GuardedDispatch([&events] { events.Clicked(); });
                    }
                }
                return 0;  // Enter and Escape arrive as IDOK and IDCANCEL: nothing to do
            case WM_CLOSE:
                ShowWindow(window_, SW_HIDE);
                GuardedDispatch([this] { events_.Closed(); });
                return 0;
            case DM_GETDEFID:
                return 0;  // no default button: Enter runs nothing
            case WM_ACTIVATE:
                if (LOWORD(wParam) == WA_INACTIVE) {
                    const HWND focus = GetFocus();
                    if (focus != nullptr && IsChild(window_, focus) != FALSE) {
                        focus_ = focus;
                    }
                    return std::nullopt;
                }
                RestoreFocus();
                return 0;
            case WM_SETFOCUS:
                RestoreFocus();
                return 0;
            case WM_SYSCOLORCHANGE:
                // The common controls learn of new colours only from their
                // top-level window.
                for (const auto& control : controls_) {
                    SendMessageW(control.window, WM_SYSCOLORCHANGE, wParam, lParam);
                }
                RemakeCloseGlyph();
                return 0;
            case WM_SETTINGCHANGE:
                // Among others, high contrast turned on or off.
                RemakeCloseGlyph();
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    // The close glyph in the colour the system's colours now call for, given
    // to every close button, which draws it anew; the old one goes.
    void RemakeCloseGlyph() {
        if (closeGlyph_ == nullptr) {
            return;
        }
        const HICON glyph =
            MakeCloseGlyph(screen_.Scale(16), screen_.Scale(4), SystemCloseGlyphColour());
        for (const HWND button : closeButtons_) {
            SendMessageW(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(glyph));
            InvalidateRect(button, nullptr, TRUE);
        }
        DestroyIcon(closeGlyph_);
        closeGlyph_ = glyph;
    }

    // The control that had the focus when the window was last left, or else the first in the chain.
    void RestoreFocus() {
        if (focus_ == nullptr || IsWindow(focus_) == FALSE || IsChild(window_, focus_) == FALSE) {
            focus_ = GetNextDlgTabItem(window_, nullptr, FALSE);
        }
        if (focus_ != nullptr) {
            SetFocus(focus_);
        }
    }

    const Screen& screen_;
    WindowEvents& events_;
    HWND window_ = nullptr;
    std::vector<Control> controls_;
    std::vector<HFONT> fonts_;
    HICON closeGlyph_ = nullptr;
    std::vector<HWND> closeButtons_;  // the buttons that show closeGlyph_
    HWND focus_ = nullptr;
};

}  // namespace

std::wstring WindowTextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

std::unique_ptr<WindowPeer> NewFormWindow(const Screen& screen, const WindowSpec& design,
                                          WindowEvents& events) {
    return std::make_unique<FormWindow>(screen, design, events);
}

LRESULT CALLBACK FormWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return FormWindow::Procedure(window, message, wParam, lParam);
}

}  // namespace toolkit::backend::detail
