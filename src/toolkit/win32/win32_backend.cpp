// The Win32 back end's Backend object: start-up (dpi awareness, common
// controls, the window classes), resources (RCDATA), the program's path and
// the message loop. What the other files of the folder hold is listed in
// win32_backend_private.hpp.

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <cwctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "win32_backend_private.hpp"

namespace toolkit::backend {

namespace detail {

namespace {

// The system's text for an error code, in the user's language, without the
// full stop and line break it ends with; empty where the system has none.
std::string SystemText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'.' || iswspace(text.back()) != 0)) {
        text.pop_back();
    }
    return Narrow(text);
}

}  // namespace

[[noreturn]] void ThrowWindowsError(const std::string& what, DWORD code) {
    if (code == ERROR_SUCCESS) {
        throw std::runtime_error(what);  // the call failed without saying why
    }
    const std::string text = SystemText(code);
    throw std::runtime_error(what + (text.empty() ? "" : ": " + text) + " (Windows error " +
                             std::to_string(code) + ")");
}

namespace {

constexpr WORD kAppIconId = 1;

class Win32Backend final : public Backend {
public:
    ~Win32Backend() override {
        if (formClass_ != 0) {
            UnregisterClassW(kFormClass, screen_.instance);
            UnregisterClassW(kScrollTextClass, screen_.instance);
        }
        if (apartment_) {
            OleUninitialize();
        }
    }

    [[nodiscard]] PlatformCommandLine ReadCommandLine(int argc, char** /*argv*/) const override {
        return ReadWin32CommandLine(argc);
    }

    void Tell(std::string_view title, std::string_view text, bool error) override {
        TellWhereTheUserSees(title, text, error);
    }

    // Windows takes no options of its own: `arguments` is empty.
    void Initialize(bool scaled, const std::vector<std::string>& /*arguments*/) override {
        if (formClass_ != 0) {
            throw std::logic_error("the Win32 back end is initialised already");
        }
        // The thread of the windows is a single-threaded apartment from here
        // to the end, so that screen readers in other processes reach the
        // scrolling text's accessible object on it. Without one, the system
        // answers for the text (the window procedure's fallback).
        apartment_ = SUCCEEDED(OleInitialize(nullptr));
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
        form.lpfnWndProc = &FormWindowProcedure;
        form.hInstance = screen_.instance;
        form.hIcon = AppIcon(SM_CXICON, SM_CYICON);
        form.hIconSm = AppIcon(SM_CXSMICON, SM_CYSMICON);
        form.hCursor = LoadCursorW(nullptr, IntResource(32512));  // IDC_ARROW
        form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        form.lpszClassName = kFormClass;
        formClass_ = RegisterClassExW(&form);
        if (formClass_ == 0) {
            const DWORD error = GetLastError();
            ThrowWindowsError("cannot register the window class " + Narrow(kFormClass), error);
        }
        WNDCLASSEXW scrollText{};
        scrollText.cbSize = sizeof scrollText;
        scrollText.style = CS_HREDRAW | CS_VREDRAW;
        scrollText.lpfnWndProc = &scroll_text::Procedure;
        scrollText.cbWndExtra = scroll_text::kExtraBytes;
        scrollText.hInstance = screen_.instance;
        scrollText.hCursor = form.hCursor;
        scrollText.lpszClassName = kScrollTextClass;
        if (RegisterClassExW(&scrollText) == 0) {
            const DWORD error = GetLastError();
            ThrowWindowsError("cannot register the window class " + Narrow(kScrollTextClass),
                              error);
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
                const DWORD error = GetLastError();
                ThrowWindowsError("cannot read the program's path", error);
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
        return NewFormWindow(screen_, design, events);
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
        // Read anew each time: the user may have changed the system's text
        // size or message font (WM_SETTINGCHANGE) since the start, and the
        // choice of dialog measures the text in it.
        screen_.messageFont = MessageFont();
        return RunErrorDialog(screen_, Owner(), Wide(title), Wide(text));
    }

private:
    // The window an error dialog is modal to: the main window, or where a
    // dialog is open over it already (an error while an error is shown), the
    // last one opened (its last active popup), so that the first cannot be
    // clicked while the second is open.
    [[nodiscard]] HWND Owner() const {
        const HWND main = MainWindow();
        const HWND popup = main != nullptr ? GetLastActivePopup(main) : nullptr;
        return popup != nullptr && IsWindowVisible(popup) != FALSE &&
                       IsWindowEnabled(popup) != FALSE
                   ? popup
                   : main;
    }

    // The program's main window: the program's form window (the
    // active one where the program has several and one is active), found
    // whether the program is in front or not. Not GetActiveWindow alone,
    // which is no window while another program is in front: the dialog would
    // then have no owner, and the main window would stay usable under it.
    [[nodiscard]] HWND MainWindow() const {
        struct Search {
            ATOM form;
            HWND found;
        } search{formClass_, nullptr};
        const auto isForm = [&search](HWND window) {
            return window != nullptr &&
                   static_cast<ATOM>(GetClassLongPtrW(window, GCW_ATOM)) == search.form &&
                   IsWindowVisible(window) != FALSE;
        };
        if (const HWND active = GetActiveWindow(); isForm(active)) {
            return active;
        }
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                if (static_cast<ATOM>(GetClassLongPtrW(window, GCW_ATOM)) == s.form &&
                    IsWindowVisible(window) != FALSE) {
                    s.found = window;
                    return FALSE;  // the first in z-order
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    [[nodiscard]] HICON AppIcon(int widthMetric, int heightMetric) const {
        return static_cast<HICON>(LoadImageW(
            screen_.instance, IntResource(kAppIconId), IMAGE_ICON, GetSystemMetrics(widthMetric),
            GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR | LR_SHARED));
    }

    Screen screen_;
    ATOM formClass_ = 0;
    bool looping_ = false;
    bool apartment_ = false;  // OleInitialize succeeded: OleUninitialize at the end
};

}  // namespace

}  // namespace detail

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<detail::Win32Backend>();
}

}  // namespace toolkit::backend
