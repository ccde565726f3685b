// The modal error dialog: the error icon, the text, OK (default; Escape and
// the close box too) and Abort, owned by the program's main window. A task
// dialog where the text fits one; for a text too long for it, decided from
// the text before any dialog is made, a dialog of our own whose text
// scrolls. Where neither can be shown, a message box; where not even that
// can, the program ends with the text on standard error.

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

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
// part of a turn of the wheel not yet scrolled. Screen readers read it
// through the accessible object it answers WM_GETOBJECT with: a read-only
// text whose value is the whole text.
//
// Not a read-only multi-line EDIT: Windows documents one for 32767
// characters, but under Wine 8 it takes about 26 s to wrap 32767 characters
// of short words and about four minutes for 32767 digits (time from its
// creation to shown, measured), and the program is used there too.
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
    // The focus rectangle, unless the system hides keyboard cues until the
    // keyboard is used (the window's UI state, WM_QUERYUISTATE).
    const bool hidden = (SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
    if (GetFocus() == window && !hidden) {
        DrawFocusRect(dc, &client);
    }
    EndPaint(window, &paint);
}

// What screen readers ask of the text (Microsoft Active Accessibility): a
// read-only text named "Message" whose value is the whole text, focusable,
// at the window's place. The object answers for its window while the window
// lives; asked after that, it says the object is gone.
// COM interfaces have no virtual destructor: the object deletes itself in
// Release, as its own class, never through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Accessible final : public IAccessible {
public:
    explicit Accessible(HWND window) : window_(window) {}
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) ||
            IsEqualIID(id, IID_IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IDispatch: none; clients call IAccessible directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (parent == nullptr) {
            return E_POINTER;
        }
        *parent = nullptr;
        if (IsWindow(window_) == FALSE) {
            return RPC_E_DISCONNECTED;
        }
        // The window's own frame object, which the system provides.
        const HRESULT found =
            AccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                       reinterpret_cast<void**>(parent));
        return SUCCEEDED(found) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override {
        if (child != nullptr) {
            *child = nullptr;
        }
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        return Text(child, name, [] { return std::wstring(L"Message"); });
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return Text(child, value, [this] { return WindowTextOf(window_); });
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return Number(child, role, ROLE_SYSTEM_TEXT);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        const bool focused = GetFocus() == window_;
        return Number(
            child, state,
            STATE_SYSTEM_READONLY | STATE_SYSTEM_FOCUSABLE | (focused ? STATE_SYSTEM_FOCUSED : 0));
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (file != nullptr) {
            *file = nullptr;
        }
        if (topic != nullptr) {
            *topic = 0;
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (focus == nullptr) {
            return E_POINTER;
        }
        VariantInit(focus);
        if (GetFocus() != window_) {
            return S_FALSE;
        }
        focus->vt = VT_I4;
        focus->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection == nullptr) {
            return E_POINTER;
        }
        VariantInit(selection);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        if ((flags & SELFLAG_TAKEFOCUS) != 0 && IsWindow(window_) != FALSE) {
            SetFocus(window_);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
            return E_POINTER;
        }
        RECT frame{};
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        if (GetWindowRect(window_, &frame) == FALSE) {
            return RPC_E_DISCONNECTED;
        }
        *left = frame.left;
        *top = frame.top;
        *width = frame.right - frame.left;
        *height = frame.bottom - frame.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) override {
        if (end != nullptr) {
            VariantInit(end);
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
        if (child == nullptr) {
            return E_POINTER;
        }
        VariantInit(child);
        RECT frame{};
        if (GetWindowRect(window_, &frame) == FALSE || PtInRect(&frame, POINT{x, y}) == FALSE) {
            return S_FALSE;
        }
        child->vt = VT_I4;
        child->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~Accessible() = default;

    static bool IsSelf(const VARIANT& child) {
        return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
    }

    template <class Read>
    HRESULT Text(const VARIANT& child, BSTR* out, Read read) const {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        if (IsWindow(window_) == FALSE) {
            return RPC_E_DISCONNECTED;
        }
        const std::wstring text = read();
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    static HRESULT Nothing(const VARIANT& child, BSTR* out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return IsSelf(child) ? S_FALSE : E_INVALIDARG;
    }

    static HRESULT Number(const VARIANT& child, VARIANT* out, LONG value) {
        if (out == nullptr) {
            return E_POINTER;
        }
        VariantInit(out);
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        out->vt = VT_I4;
        out->lVal = value;
        return S_OK;
    }

    HWND window_;
    LONG references_ = 1;
};
#pragma GCC diagnostic pop

}  // namespace

namespace {

// WM_GETOBJECT: the accessible object of the text's client area; other
// objects (its frame, its scroll bar) are the system's.
LRESULT AccessibleObject(HWND window, WPARAM wParam, LPARAM lParam) {
    if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT)) {
        return DefWindowProcW(window, WM_GETOBJECT, wParam, lParam);
    }
    IUnknown* object = NewAccessible(window);
    const LRESULT result = LresultFromObject(IID_IAccessible, wParam, object);
    object->Release();  // the result holds a reference of its own
    return result;
}

}  // namespace

IUnknown* NewAccessible(HWND window) {
    return new Accessible(window);
}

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
                return AccessibleObject(window, wParam, lParam);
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

// The buttons' captions, the layer's, in both dialogs and in what Ctrl+C copies.
const wchar_t* OkCaption() {
    static const std::wstring caption = Wide(kOkCaption);
    return caption.c_str();
}
const wchar_t* AbortCaption() {
    static const std::wstring caption = Wide(kAbortCaption);
    return caption.c_str();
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

    DialogAnswer Run() {
        int pressed = kNotShown;
        if (const int width = TaskDialogWidth(); width > 0) {
            pressed = ShowTaskDialog(width);
        }
        if (pressed == kNotShown) {
            pressed = ShowScrollingDialog();
        }
        if (pressed == kNotShown) {
            return ShowMessageBox();
        }
        return pressed == IDABORT ? DialogAnswer::Abort : DialogAnswer::Ok;
    }

private:
    static constexpr int kNotShown = -1;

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
        config.cxWidth = static_cast<UINT>(width);
        int pressed = IDOK;
        if (FAILED(taskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
            return kNotShown;
        }
        return pressed;
    }

    // When the task dialog is made and before it is shown (TDN_CREATED): it
    // is moved onto the work area where placing it over its owner put part
    // of it beyond.
    static HRESULT CALLBACK TaskDialogEvent(HWND dialog, UINT notification, WPARAM, LPARAM,
                                            LONG_PTR) noexcept {
        if (notification == TDN_CREATED) {
            RECT frame{};
            GetWindowRect(dialog, &frame);
            const POINT at = KeptOnScreen(frame);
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
        if (pressed == 0) {
            calls_.giveUp(title_, text_, error);
            return DialogAnswer::Ok;
        }
        return pressed == IDOK && fallbackRelabelled_ ? DialogAnswer::Abort : DialogAnswer::Ok;
    }

    // The message box of ShowMessageBox, once its WM_INITDIALOG has returned.
    static LRESULT CALLBACK Relabel(int code, WPARAM wParam, LPARAM lParam) noexcept {
        const auto& call = *reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (code == HC_ACTION && call.message == WM_INITDIALOG && fallback_ != nullptr &&
            !fallback_->fallbackRelabelled_) {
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
    const ErrorDialogCalls& calls_;
    HFONT font_ = nullptr;
    bool fallbackRelabelled_ = false;
    // The dialog whose message box is being shown: CBT hooks carry no data.
    static inline thread_local ErrorDialog* fallback_ = nullptr;
};

}  // namespace

// Ends the program where no dialog and no message box could tell the user
// of an error: with a line on standard error where there is one, and exit
// status 1.
void EndWithoutADialog(const std::wstring& title, const std::wstring& text, DWORD error) {
    const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        std::wstring line = text;
        std::replace(line.begin(), line.end(), L'\r', L' ');
        std::replace(line.begin(), line.end(), L'\n', L' ');
        const std::string bytes = Narrow(title) +
                                  ": the error dialog cannot be shown (Windows error " +
                                  std::to_string(error) + "): " + Narrow(line) + "\n";
        DWORD written = 0;
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    ExitProcess(1);
}

DialogAnswer RunErrorDialog(const Screen& screen, HWND owner, std::wstring title, std::wstring text,
                            const ErrorDialogCalls& calls) {
    text = win32::WithCrLf(text);  // Windows shows, reads out and copies CR LF line breaks
    return ErrorDialog(screen, owner, std::move(title), std::move(text), calls).Run();
}

}  // namespace toolkit::backend::detail
