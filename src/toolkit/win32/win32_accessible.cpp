// What screen readers read of the scrolling error text (Microsoft Active
// Accessibility): the accessible object its window answers WM_GETOBJECT with,
// a read-only text named "Message" whose value is the whole text. The only
// COM code of the back end.
//
// One object per window, made on the first request and kept in the window's
// extra bytes; when the window goes (WM_NCDESTROY) it is disconnected from
// every reader (CoDisconnectObject) and released, and whatever still holds it
// is told it is no longer connected. The program's thread is in a
// single-threaded apartment (OleInitialize, win32_backend.cpp), so readers in
// other processes reach the object on the thread of its window.
//
// Interface ids are the compiler's (__uuidof), never the names IID_* from a
// library: mingw-w64's oleacc library exports IID_IAccessible as an import
// thunk, whose code bytes a link order can make the program take for the id.

#include <windows.h>

#include <oleacc.h>

#include <new>

#include "win32_backend_private.hpp"

namespace toolkit::backend::detail::scroll_text {

namespace {

// COM interfaces have no virtual destructor: the object deletes itself in
// Release, as its own class, never through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Accessible final : public IAccessible {
public:
    explicit Accessible(HWND window) noexcept : window_(window) {}
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    // The window has gone: from now on every method says so.
    void Disconnect() noexcept { window_ = nullptr; }

    // IUnknown: answers as long as a reference is held, window or not.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) noexcept override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(IDispatch)) ||
            IsEqualIID(id, __uuidof(IAccessible))) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IDispatch: none; clients call IAccessible directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
        return Begin(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept override {
        return Refuse(Begin(info), E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID,
                                            DISPID*) noexcept override {
        return Refuse(Begin(), E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) noexcept override {
        return Refuse(Begin(), E_NOTIMPL);
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) noexcept override {
        if (const HRESULT begun = Begin(parent); begun != S_OK) {
            return begun;
        }
        // The window's own frame object, which the system provides.
        const HRESULT found =
            AccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW),
                                       __uuidof(IDispatch), reinterpret_cast<void**>(parent));
        return SUCCEEDED(found) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) noexcept override {
        return Begin(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) noexcept override {
        return Refuse(Begin(child), E_INVALIDARG);
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) noexcept override {
        return Text(child, name, false);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) noexcept override {
        return Text(child, value, true);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) noexcept override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) noexcept override {
        return Number(child, role, ROLE_SYSTEM_TEXT);
    }
    // The state follows the window: unavailable while it is disabled,
    // invisible while it (or a window it lies in) is hidden.
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) noexcept override {
        return Number(child, state,
                      window_ == nullptr
                          ? 0
                          : STATE_SYSTEM_READONLY | STATE_SYSTEM_FOCUSABLE |
                                (GetFocus() == window_ ? STATE_SYSTEM_FOCUSED : 0) |
                                (IsWindowEnabled(window_) == FALSE ? STATE_SYSTEM_UNAVAILABLE : 0) |
                                (IsWindowVisible(window_) == FALSE ? STATE_SYSTEM_INVISIBLE : 0));
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) noexcept override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) noexcept override {
        if (topic != nullptr) {
            *topic = 0;
        }
        return Refuse(Begin(file), S_FALSE);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) noexcept override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) noexcept override {
        if (const HRESULT begun = Begin(focus); begun != S_OK) {
            return begun;
        }
        if (GetFocus() != window_) {
            return S_FALSE;
        }
        focus->vt = VT_I4;
        focus->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) noexcept override {
        return Refuse(Begin(selection), S_FALSE);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) noexcept override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) noexcept override {
        if (const HRESULT begun = Begin(); begun != S_OK) {
            return begun;
        }
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        if ((flags & SELFLAG_TAKEFOCUS) == 0) {
            return DISP_E_MEMBERNOTFOUND;
        }
        SetFocus(window_);
        return S_OK;
    }
    // The client area, in screen coordinates: what a client object covers.
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) noexcept override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
            return E_POINTER;
        }
        *left = *top = *width = *height = 0;
        if (const HRESULT begun = Begin(); begun != S_OK) {
            return begun;
        }
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        const RECT client = ClientOnScreen();
        *left = client.left;
        *top = client.top;
        *width = client.right - client.left;
        *height = client.bottom - client.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) noexcept override {
        return Refuse(Begin(end), S_FALSE);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) noexcept override {
        if (const HRESULT begun = Begin(child); begun != S_OK) {
            return begun;
        }
        const RECT client = ClientOnScreen();
        if (PtInRect(&client, POINT{x, y}) == FALSE) {
            return S_FALSE;
        }
        child->vt = VT_I4;
        child->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) noexcept override {
        return Refuse(Begin(), DISP_E_MEMBERNOTFOUND);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) noexcept override {
        return Refuse(Begin(), E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) noexcept override {
        return Refuse(Begin(), E_NOTIMPL);
    }

private:
    ~Accessible() = default;

    static bool IsSelf(const VARIANT& child) {
        return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
    }

    // The one guard, first in every method but IUnknown's: S_OK where the
    // method may answer; once the window has gone, "not connected". A
    // method's result, where it has one, is emptied first, whatever the
    // answer. Nothing in the methods throws: they call the system alone.
    [[nodiscard]] HRESULT Begin() const noexcept {
        return window_ != nullptr ? S_OK : CO_E_OBJNOTCONNECTED;
    }
    static void Empty(UINT& out) { out = 0; }
    static void Empty(long& out) { out = 0; }
    static void Empty(BSTR& out) { out = nullptr; }
    static void Empty(VARIANT& out) { out.vt = VT_EMPTY; }  // as VariantInit does
    template <class Interface>
    static void Empty(Interface*& out) {
        out = nullptr;
    }
    template <class Out>
    HRESULT Begin(Out* out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        Empty(*out);
        return Begin();
    }
    // The guard's answer where there is a window, else `answer`.
    static HRESULT Refuse(HRESULT begun, HRESULT answer) noexcept {
        return begun != S_OK ? begun : answer;
    }

    // The name, or the whole text as the value: read straight into the
    // string handed out, so that nothing on the way can throw.
    HRESULT Text(const VARIANT& child, BSTR* out, bool value) const noexcept {
        if (const HRESULT begun = Begin(out); begun != S_OK) {
            return begun;
        }
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        if (!value) {
            *out = SysAllocString(L"Message");
        } else if (BSTR text = SysAllocStringLen(
                       nullptr, static_cast<UINT>(GetWindowTextLengthW(window_)))) {
            const int copied =
                GetWindowTextW(window_, text, static_cast<int>(SysStringLen(text)) + 1);
            // The length asked for first may be more than what is copied.
            *out = SysAllocStringLen(text, static_cast<UINT>(copied));
            SysFreeString(text);
        }
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Nothing(const VARIANT& child, BSTR* out) const noexcept {
        return Refuse(Begin(out), IsSelf(child) ? S_FALSE : E_INVALIDARG);
    }

    HRESULT Number(const VARIANT& child, VARIANT* out, LONG value) const noexcept {
        if (const HRESULT begun = Begin(out); begun != S_OK) {
            return begun;
        }
        if (!IsSelf(child)) {
            return E_INVALIDARG;
        }
        out->vt = VT_I4;
        out->lVal = value;
        return S_OK;
    }

    [[nodiscard]] RECT ClientOnScreen() const {
        RECT client{};
        GetClientRect(window_, &client);
        MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
        return client;
    }

    HWND window_;
    LONG references_ = 1;
};
#pragma GCC diagnostic pop

Accessible* ObjectOf(HWND window) {
    return reinterpret_cast<Accessible*>(GetWindowLongPtrW(window, kAccessibleSlot));
}

}  // namespace

LRESULT AnswerGetObject(HWND window, WPARAM wParam, LPARAM lParam) noexcept {
    // The client area's object is ours; the others (the frame, the scroll
    // bar) are the system's.
    if (static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT)) {
        Accessible* object = ObjectOf(window);
        if (object == nullptr) {
            object = new (std::nothrow) Accessible(window);
            SetWindowLongPtrW(window, kAccessibleSlot, reinterpret_cast<LONG_PTR>(object));
        }
        // A negative answer is the error of a failed call: then the system's.
        const LRESULT answer =
            object != nullptr ? LresultFromObject(__uuidof(IAccessible), wParam, object) : -1;
        if (answer >= 0) {
            return answer;
        }
    }
    return DefWindowProcW(window, WM_GETOBJECT, wParam, lParam);
}

void DisconnectAccessible(HWND window) noexcept {
    Accessible* object = ObjectOf(window);
    if (object == nullptr) {
        return;
    }
    SetWindowLongPtrW(window, kAccessibleSlot, 0);
    object->Disconnect();
    CoDisconnectObject(object, 0);
    object->Release();
}

}  // namespace toolkit::backend::detail::scroll_text
