// The Win32 back end: plain system controls, no framework.
//
// Implements:
//  - windows of one registered class: caption, position, a client area of the
//    designed size, the program's icon, a close box;
//  - BUTTON (the close kind with a close glyph drawn here), STATIC (labels,
//    '&' shown as typed, sized to their text), EDIT (one line, 32767
//    characters), LISTBOX (lines in the order added);
//  - one font per control: the system's UI face at the designed pixel height,
//    with the designed pitch, quality and character set;
//  - the focus chain (z-order by tab order, labels just before the control
//    they name), Tab and access keys through IsDialogMessageW, no default button;
//  - scaling from 96 dpi to the system's dpi, once, here (MulDiv);
//  - the error dialog: a task dialog, or for a text too long for the screen a
//    dialog of our own whose text scrolls;
//  - resources (RCDATA) and the program's path.
// Text is UTF-8 in the layer and UTF-16 towards the system. Every window
// procedure and callback catches what escapes and hands it to the layer's
// error report: no C++ exception unwinds through system code.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend.hpp"
#include "dispatch.hpp"
#include "win32_text.hpp"

namespace toolkit::backend {

namespace {

constexpr wchar_t kFormClass[] = L"TeilerForm";
constexpr wchar_t kScrollTextClass[] = L"TeilerScrollText";
constexpr int kDesignDpi = 96;
constexpr int kMaxEntryLength = 32767;  // UTF-16 units, as the system counts
// Controls are numbered from here in the order of the description (clear of
// IDOK, IDCANCEL and friends); the test probe finds them by these numbers.
constexpr int kFirstControlId = 100;
constexpr WORD kAppIconId = 1;

// MAKEINTRESOURCEW without the C-style cast.
const wchar_t* IntResource(WORD id) {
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

[[noreturn]] void ThrowLastError(const std::string& what) {
    const DWORD error = GetLastError();
    throw std::runtime_error(what + " (Windows error " + std::to_string(error) + ")");
}

// ---------------------------------------------------------------------------
// Text

using win32::Narrow;
using win32::Wide;

std::wstring WindowTextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

// ---------------------------------------------------------------------------
// The screen: resolution, the system's UI font, the work area.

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

int SystemDpi() {
    using GetDpiForSystemFn = UINT(WINAPI*)();
    if (const auto getDpiForSystem = LookUp<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem")) {
        return static_cast<int>(getDpiForSystem());
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

LOGFONTW MessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
        return metrics.lfMessageFont;
    }
    LOGFONTW font{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    return font;
}

RECT WorkAreaFor(const RECT& window) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

// Where a window of this frame goes so it lies on its screen's work area.
POINT KeptOnScreen(const RECT& window) {
    const RECT work = WorkAreaFor(window);
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    return {std::max(work.left, std::min(window.left, work.right - width)),
            std::max(work.top, std::min(window.top, work.bottom - height))};
}

BYTE QualityOf(FontQuality quality) {
    switch (quality) {
        case FontQuality::Draft:
            return DRAFT_QUALITY;
        case FontQuality::Proof:
            return PROOF_QUALITY;
        case FontQuality::NonAntialiased:
            return NONANTIALIASED_QUALITY;
        case FontQuality::Antialiased:
            return ANTIALIASED_QUALITY;
        case FontQuality::ClearType:
            return CLEARTYPE_QUALITY;
        case FontQuality::Default:
            break;
    }
    return DEFAULT_QUALITY;
}

BYTE PitchOf(FontPitch pitch) {
    switch (pitch) {
        case FontPitch::Fixed:
            return FIXED_PITCH;
        case FontPitch::Variable:
            return VARIABLE_PITCH;
        case FontPitch::Default:
            break;
    }
    return DEFAULT_PITCH;
}

HFONT MakeFont(const Screen& screen, const FontSpec& design) {
    const LOGFONTW& system = screen.messageFont;
    const int height = design.height > 0 ? -screen.Scale(design.height) : system.lfHeight;
    const HFONT font =
        CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                    static_cast<BYTE>(std::clamp(design.charset, 0, 255)), OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, QualityOf(design.quality),
                    static_cast<BYTE>(PitchOf(design.pitch) | FF_DONTCARE), system.lfFaceName);
    if (font == nullptr) {
        ThrowLastError("cannot create a font");
    }
    return font;
}

// ---------------------------------------------------------------------------
// The close glyph: a red cross with round ends in a square of `size`
// pixels, followed by `gap` clear pixels that part it from the caption.

HICON MakeCloseGlyph(int size, int gap) {
    const int width = size + gap;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -size;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (color == nullptr) {
        ThrowLastError("cannot create the close glyph");
    }
    // The mask: one bit per pixel, rows padded to 16 bits; 1 where nothing is drawn.
    const int maskRow = (width + 15) / 16 * 2;
    std::vector<BYTE> mask(static_cast<std::size_t>(maskRow * size), 0);

    const double s = size;
    const double inset = s * 0.22;
    const double halfStroke = std::max(0.75, s * 0.085);
    const auto distance = [](double px, double py, double ax, double ay, double bx, double by) {
        const double dx = bx - ax;
        const double dy = by - ay;
        const double t =
            std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
    };
    constexpr int kSamples = 4;  // per axis, for smooth edges
    auto* pixels = static_cast<DWORD*>(bits);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < width; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double px = x + (sx + 0.5) / kSamples;
                    const double py = y + (sy + 0.5) / kSamples;
                    const double d = std::min(distance(px, py, inset, inset, s - inset, s - inset),
                                              distance(px, py, s - inset, inset, inset, s - inset));
                    covered += d <= halfStroke ? 1 : 0;
                }
            }
            const auto alpha = static_cast<DWORD>(covered * 255 / (kSamples * kSamples));
            // Straight (not premultiplied) alpha, as icons take it: 0xAARRGGBB.
            pixels[y * width + x] = alpha << 24 | 0xB0U << 16 | 0x1CU << 8 | 0x24U;
            if (alpha == 0) {
                mask[static_cast<std::size_t>(y * maskRow + x / 8)] |=
                    static_cast<BYTE>(0x80U >> (x % 8));
            }
        }
    }
    const HBITMAP maskBitmap = CreateBitmap(width, size, 1, 1, mask.data());
    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmMask = maskBitmap;
    icon.hbmColor = color;
    const HICON glyph = CreateIconIndirect(&icon);
    DeleteObject(maskBitmap);
    DeleteObject(color);
    if (glyph == nullptr) {
        ThrowLastError("cannot create the close glyph");
    }
    return glyph;
}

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

class ListBoxPeer final : public ListPeer {
public:
    explicit ListBoxPeer(HWND list) : list_(list) {}
    void ClearItems() override { SendMessageW(list_, LB_RESETCONTENT, 0, 0); }
    void AppendItem(std::string_view line) override {
        const std::wstring wide = Wide(line);
        const LRESULT added =
            SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        if (added == LB_ERR || added == LB_ERRSPACE) {
            throw std::runtime_error("the list box cannot take another line");
        }
    }

private:
    HWND list_;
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
        if (CreateWindowExW(kExStyle, kFormClass, Wide(design.caption).c_str(), kStyle, at.x, at.y,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            screen.instance, this) == nullptr) {
            ThrowLastError("cannot create the window " + design.name);
        }
        // Should the frame differ from what was reckoned, the client area still gets its size.
        RECT client{};
        GetClientRect(window_, &client);
        const int dx = screen.Scale(design.clientWidth) - client.right;
        const int dy = screen.Scale(design.clientHeight) - client.bottom;
        if (dx != 0 || dy != 0) {
            SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left + dx,
                         frame.bottom - frame.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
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
                    if (closeGlyph_ == nullptr) {
                        closeGlyph_ = MakeCloseGlyph(screen_.Scale(16), screen_.Scale(4));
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
        const HWND list = AddControl(design, L"LISTBOX",
                                     WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                                     WS_EX_CLIENTEDGE);
        if (design.itemHeight > 0) {
            SendMessageW(list, LB_SETITEMHEIGHT, 0, screen_.Scale(design.itemHeight));
        }
        return std::make_unique<ListBoxPeer>(list);
    }

    // Tab and the dialog manager follow the z-order: the controls that take
    // the focus by tab order, each just after the labels that name it; the
    // rest, in the order of the description, before them.
    void FinishControls() override {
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
        for (const auto& control : controls_) {
            if (control.tabOrder < 0 && control.labelFor.empty()) {
                place(control, place);
            }
        }
        std::vector<const Control*> chain;
        for (const auto& control : controls_) {
            if (control.tabOrder >= 0) {
                chain.push_back(&control);
            }
        }
        std::stable_sort(chain.begin(), chain.end(), [](const Control* a, const Control* b) {
            return a->tabOrder < b->tabOrder;
        });
        for (const Control* control : chain) {
            place(*control, place);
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
        int tabOrder;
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
        const HWND control = CreateWindowExW(
            exStyle, windowClass,
            design.kind == ControlKind::Edit ? L"" : Wide(design.text).c_str(),
            WS_CHILD | WS_VISIBLE | style, screen_.Scale(b.left), screen_.Scale(b.top),
            screen_.Scale(b.width), screen_.Scale(b.height), window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), screen_.instance, nullptr);
        if (control == nullptr) {
            ThrowLastError("cannot create the control " + design.name);
        }
        fonts_.push_back(MakeFont(screen_, design.font));
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.back()), FALSE);
        controls_.push_back({control, design.name, design.tabOrder, design.labelFor, events});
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
            default:
                return std::nullopt;
        }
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
    HWND focus_ = nullptr;
};

// ---------------------------------------------------------------------------
// The error dialog

// A text of any length, word-wrapped, with a vertical scroll bar: for
// messages too long for a task dialog. The text is the window text; the font
// comes with WM_SETFONT and is kept in the window's extra bytes. (A read-only
// multi-line EDIT would do, were it not far too slow at wrapping a paragraph
// of 32767 characters under Wine.)
namespace scroll_text {

constexpr UINT kFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT;

HFONT FontOf(HWND window) {
    return reinterpret_cast<HFONT>(GetWindowLongPtrW(window, 0));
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

// Where a scroll bar request (WM_VSCROLL's wParam) or, for any other
// request, a turn of the wheel by `wheelLines` lines takes the text.
int Target(HWND window, WPARAM request, int wheelLines) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(window, SB_VERT, &info);
    const int line = LineHeight(window);
    const int page = std::max(line, static_cast<int>(info.nPage) - line);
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
            return info.nPos - wheelLines * line;
    }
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

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    try {
        switch (message) {
            case WM_SETFONT:
                SetWindowLongPtrW(window, 0, static_cast<LONG_PTR>(wParam));
                Measure(window);
                return 0;
            case WM_GETFONT:
                return static_cast<LRESULT>(GetWindowLongPtrW(window, 0));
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
                ScrollTo(window, Target(window, wParam, 0));
                return 0;
            case WM_MOUSEWHEEL:
                ScrollTo(window, Target(window, SB_ENDSCROLL,
                                        3 * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA));
                return 0;
            case WM_KEYDOWN: {
                const WPARAM keys[][2] = {{VK_UP, SB_LINEUP},    {VK_DOWN, SB_LINEDOWN},
                                          {VK_PRIOR, SB_PAGEUP}, {VK_NEXT, SB_PAGEDOWN},
                                          {VK_HOME, SB_TOP},     {VK_END, SB_BOTTOM}};
                const auto* key = std::find_if(std::begin(keys), std::end(keys),
                                               [wParam](const auto& k) { return k[0] == wParam; });
                if (key != std::end(keys)) {
                    ScrollTo(window, Target(window, (*key)[1], 0));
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

// Lays a dialog template out in memory: the header and its items, each item
// on a DWORD boundary. Geometry is left at zero; the dialog places its controls.
class DialogTemplate {
public:
    DialogTemplate(DWORD style, std::wstring_view title, WORD items) {
        Dword(style);
        Dword(0);  // extended style
        words_.push_back(items);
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
    void Start(DWORD style, WORD id) {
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

// The error icon, the text, OK (default; Escape and the close box too) and Abort.
class ErrorDialog {
public:
    ErrorDialog(const Screen& screen, HWND owner, std::wstring title, std::wstring text)
        : screen_(screen), owner_(owner), title_(std::move(title)), text_(std::move(text)) {}

    DialogAnswer Run() {
        const int pressed = ShowTaskDialog();
        return (pressed == kOwnDialog ? ShowScrollingDialog() : pressed) == IDABORT
                   ? DialogAnswer::Abort
                   : DialogAnswer::Ok;
    }

private:
    static constexpr int kOwnDialog = -1;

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
        const TASKDIALOG_BUTTON buttons[] = {{IDCANCEL, L"OK"}, {IDABORT, L"Abort"}};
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

    // Whether the task dialog's text control shows the whole text: a long
    // run of digits cannot be broken into lines and would be cut at the right.
    // Where the text is not in a control we can measure, the dialog is trusted.
    static bool TextFits(HWND dialog, const std::wstring& text) {
        struct Search {
            const std::wstring* text;
            HWND found;
        } search{&text, nullptr};
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                wchar_t name[16]{};
                GetClassNameW(child, name, static_cast<int>(std::size(name)));
                if (lstrcmpiW(name, L"Static") == 0 &&
                    GetWindowTextLengthW(child) == static_cast<int>(s.text->size())) {
                    s.found = child;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) {
            return true;
        }
        RECT box{};
        GetClientRect(search.found, &box);
        HDC dc = GetDC(search.found);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(search.found, WM_GETFONT, 0, 0));
        const HGDIOBJ previous = SelectObject(dc, font);
        RECT needed = box;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        SelectObject(dc, previous);
        ReleaseDC(search.found, dc);
        return needed.right - needed.left <= box.right - box.left &&
               needed.bottom - needed.top <= box.bottom - box.top;
    }

    // Before the task dialog is shown: if it is larger than the screen's work
    // area, or its text does not fit its place (a text of thousands of
    // characters), it is closed unseen and the text goes to the scrolling
    // dialog; otherwise it is moved onto the screen.
    static HRESULT CALLBACK TaskDialogEvent(HWND dialog, UINT notification, WPARAM, LPARAM,
                                            LONG_PTR data) noexcept {
        if (notification != TDN_CREATED) {
            return S_OK;
        }
        auto& self = *reinterpret_cast<ErrorDialog*>(data);
        RECT frame{};
        GetWindowRect(dialog, &frame);
        const RECT work = WorkAreaFor(frame);
        if (frame.right - frame.left > work.right - work.left ||
            frame.bottom - frame.top > work.bottom - work.top || !TextFits(dialog, self.text_)) {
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
                              title_, 4);
        layout.Item(SS_ICON, kIconId, kStatic, L"");
        layout.Item(WS_TABSTOP | WS_VSCROLL, kTextId, kScrollTextClass, L"");
        layout.Item(WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, kButton, L"OK");
        layout.Item(WS_TABSTOP | BS_PUSHBUTTON, IDABORT, kButton, L"Abort");
        const INT_PTR pressed =
            DialogBoxIndirectParamW(screen_.instance, layout.Get(), owner_,
                                    &ErrorDialog::DialogEvent, reinterpret_cast<LPARAM>(this));
        if (font_ != nullptr) {
            DeleteObject(font_);
            font_ = nullptr;
        }
        return pressed == IDABORT ? IDABORT : IDOK;
    }

    static INT_PTR CALLBACK DialogEvent(HWND dialog, UINT message, WPARAM wParam,
                                        LPARAM lParam) noexcept {
        try {
            switch (message) {
                case WM_INITDIALOG:
                    reinterpret_cast<ErrorDialog*>(lParam)->LayOut(dialog);
                    return FALSE;  // the focus is set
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
        RECT owner{};
        if (owner_ == nullptr || GetWindowRect(owner_, &owner) == FALSE) {
            GetWindowRect(GetDesktopWindow(), &owner);
        }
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
    bool tooLarge_ = false;
    HFONT font_ = nullptr;
};

// ---------------------------------------------------------------------------

class Win32Backend final : public Backend {
public:
    ~Win32Backend() override {
        if (formClass_ != 0) {
            UnregisterClassW(kFormClass, screen_.instance);
            UnregisterClassW(kScrollTextClass, screen_.instance);
        }
    }

    void Initialize(bool scaled) override {
        if (formClass_ != 0) {
            throw std::logic_error("the Win32 back end is initialised already");
        }
        // The manifest declares it; this covers a program built without one.
        SetProcessDPIAware();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);

        screen_.instance = GetModuleHandleW(nullptr);
        screen_.systemDpi = SystemDpi();
        screen_.dpi = scaled ? screen_.systemDpi : kDesignDpi;
        screen_.messageFont = MessageFont();

        WNDCLASSEXW form{};
        form.cbSize = sizeof form;
        form.lpfnWndProc = &FormWindow::Procedure;
        form.hInstance = screen_.instance;
        form.hIcon = AppIcon(SM_CXICON, SM_CYICON);
        form.hIconSm = AppIcon(SM_CXSMICON, SM_CYSMICON);
        form.hCursor = LoadCursorW(nullptr, IntResource(32512));  // IDC_ARROW
        form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        form.lpszClassName = kFormClass;
        formClass_ = RegisterClassExW(&form);
        if (formClass_ == 0) {
            ThrowLastError("cannot register the window class");
        }
        WNDCLASSEXW scrollText{};
        scrollText.cbSize = sizeof scrollText;
        scrollText.style = CS_HREDRAW | CS_VREDRAW;
        scrollText.lpfnWndProc = &scroll_text::Procedure;
        scrollText.cbWndExtra = sizeof(HFONT);
        scrollText.hInstance = screen_.instance;
        scrollText.hCursor = form.hCursor;
        scrollText.lpszClassName = kScrollTextClass;
        if (RegisterClassExW(&scrollText) == 0) {
            ThrowLastError("cannot register the window class");
        }
    }

    [[nodiscard]] std::optional<std::string> ReadResource(std::string_view name) const override {
        const HMODULE module = GetModuleHandleW(nullptr);
        const HRSRC found =
            FindResourceW(module, Wide(name).c_str(), IntResource(10));  // RT_RCDATA
        if (found == nullptr) {
            return std::nullopt;
        }
        const HGLOBAL loaded = LoadResource(module, found);
        const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (data == nullptr) {
            return std::nullopt;
        }
        return std::string(static_cast<const char*>(data), SizeofResource(module, found));
    }

    [[nodiscard]] std::string ProgramPath() const override {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                ThrowLastError("cannot read the program's path");
            }
            if (length < path.size()) {
                path.resize(length);
                return Narrow(path);
            }
            if (path.size() >= 65536) {
                throw std::runtime_error("the program's path is too long");
            }
            path.resize(path.size() * 2);
        }
    }

    std::unique_ptr<WindowPeer> NewWindow(const WindowSpec& design, WindowEvents& events) override {
        if (formClass_ == 0) {
            throw std::logic_error("the Win32 back end is not initialised");
        }
        return std::make_unique<FormWindow>(screen_, design, events);
    }

    void RunLoop() override {
        looping_ = true;
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Tab, arrows and access keys in a form window, as in a dialog.
            const HWND root =
                message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
            if (root != nullptr &&
                static_cast<ATOM>(GetClassLongPtrW(root, GCW_ATOM)) == formClass_ &&
                IsDialogMessageW(root, &message) != FALSE) {
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        looping_ = false;
    }

    // Like the loop it ends, a request to quit outside of it has no effect.
    void QuitLoop() override {
        if (looping_) {
            PostQuitMessage(0);
        }
    }

    DialogAnswer ShowErrorDialog(std::string_view title, std::string_view text) override {
        return ErrorDialog(screen_, GetActiveWindow(), Wide(title), Wide(text)).Run();
    }

private:
    [[nodiscard]] HICON AppIcon(int widthMetric, int heightMetric) const {
        return static_cast<HICON>(LoadImageW(
            screen_.instance, IntResource(kAppIconId), IMAGE_ICON, GetSystemMetrics(widthMetric),
            GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR | LR_SHARED));
    }

    Screen screen_;
    ATOM formClass_ = 0;
    bool looping_ = false;
};

}  // namespace

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<Win32Backend>();
}

}  // namespace toolkit::backend
