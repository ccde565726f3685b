// A reader of another program's windows, for the acceptance test under Wine.
//
// Wine has no accessibility tree, so the test asks this program, run in the
// same prefix, what the windows show. It reads: typing, clicks and keys
// come from outside as real input (XTEST on the X server). A few commands
// act where real input cannot, each named so below: a click on a button
// that leaves its program in the background, a text set in a control, and
// a window of this program's own in front of the one under test.
//
//   wine_driver COMMAND [ARGS...]   runs one command and prints its answer
//   wine_driver serve               reads one command a line from standard
//                                   input and answers each on one line, until
//                                   the input ends (no start-up per question);
//                                   between commands it handles its messages,
//                                   so that its window stays drawn and what
//                                   it watches is recorded as it happens
//
// A command or an answer is a line of fields parted by tabs; in a field a
// backslash, a tab, a line feed and a carriage return are written \\, \t, \n
// and \r. Text is UTF-8. An answer starts with "ok" or "error".
//
// Commands (handles in hexadecimal as "0x..."; rectangles are screen
// coordinates "left top right bottom" in physical pixels):
//   find-window TITLE   every visible top-level window titled exactly TITLE:
//                       per window the fields HANDLE CLASS PROCESS_ID RECT
//   read-window HANDLE  the window and its descendants, in z-order, depth
//                       first: per window HANDLE PARENT CLASS ID STYLE RECT TEXT
//                       (STYLE hexadecimal)
//   client HANDLE       the client area: WIDTH HEIGHT and its screen origin X Y
//   read-list HANDLE    every line of a list box
//   list-view HANDLE    how a list box shows its lines: the top line in view,
//                       the horizontal extent and the height of a line
//   default-id HANDLE   a dialog's default button id (DM_GETDEFID), or "none"
//   focused HANDLE      of the thread that owns the window: the focused window
//                       and the active window (HANDLE or "0x0" for none)
//   thread-state HANDLE  why a window's thread may take no keyboard: whether
//                       it answers a message within 3 s and how long it
//                       took (ms), its GUI flags (GUITHREADINFO, hexadecimal),
//                       the window holding the mouse capture, whether the
//                       window is enabled, and the foreground window with
//                       its class and process id
//   state HANDLE        the window's owner (GW_OWNER, "0x0" for none), whether
//                       it is enabled and whether it is visible ("1" or "0"),
//                       and the foreground window
//   accessible HANDLE   what a screen reader reads of the window's client
//                       area, asked for as one asks (AccessibleObjectFromWindow,
//                       OBJID_CLIENT, from this thread's COM apartment): its
//                       ROLE (a number), NAME, VALUE and STATE (hexadecimal);
//                       a name or value it has none of is empty
//   watch PROCESS_ID    starts recording what the system reports (WinEvents,
//                       out of context) of that process's top-level windows:
//                       made, shown, hidden, destroyed, brought to the
//                       foreground; forgets what an earlier watch recorded
//   watched             what was recorded since, in order: per event the
//                       fields EVENT HANDLE CLASS, EVENT one of "create",
//                       "show", "hide", "destroy" and "foreground", CLASS as
//                       the window had it when the event was handled here
//                       ("" where it was gone by then)
//   unwatch             stops recording; answers as watched does
//   post-click HANDLE   posts to a button's parent what a click on the
//                       button tells it (WM_COMMAND, BN_CLICKED): a click
//                       that does not bring the button's program to the
//                       front, as a real one would
//   set-text HANDLE TEXT  sets a control's text (WM_SETTEXT)
//   front-window TITLE LEFT TOP WIDTH HEIGHT
//                       shows a top-level window of this program's own
//                       there (a frame of that size), titled TITLE, and
//                       asks for it to be the foreground window: HANDLE
//   close-front         closes that window again

#include <windows.h>

#include <oleacc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "win32_text.hpp"

namespace {

using toolkit::win32::Narrow;
using toolkit::win32::Wide;

using Fields = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The line format

std::string Escape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (const char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Fields Split(std::string_view line) {
    Fields fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string Join(const Fields& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += '\t';
        }
        line += Escape(fields[i]);
    }
    return line + '\n';
}

void Write(const std::string& text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 16));
        if (WriteFile(out, text.data() + done, chunk, &written, nullptr) == FALSE || written == 0) {
            return;
        }
        done += written;
    }
}

// Standard input, read by a thread of its own, so that the serve loop can
// wait for a line and for this thread's messages at once.
class Input {
public:
    Input() { InitializeCriticalSection(&lock_); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Starts the reading; false where it cannot be started.
    bool Start() {
        ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (ready_ == nullptr) {
            return false;
        }
        // It reads until the input ends; the process ends with it.
        const HANDLE reader = CreateThread(nullptr, 0, &Input::Read, this, 0, nullptr);
        if (reader == nullptr) {
            return false;
        }
        CloseHandle(reader);
        return true;
    }

    // Signalled when more has been read, or the input has ended.
    [[nodiscard]] HANDLE Ready() const { return ready_; }

    // Takes the next line (without its end) that has come whole, true then;
    // false where none has. `ended` tells whether more can come.
    bool Next(std::string& line, bool& ended) {
        EnterCriticalSection(&lock_);
        const std::size_t end = pending_.find('\n');
        bool taken = true;
        if (end != std::string::npos) {
            line.assign(pending_, 0, end);
            pending_.erase(0, end + 1);
        } else if (ended_ && !pending_.empty()) {
            line = pending_;  // the last line, without a line end
            pending_.clear();
        } else {
            taken = false;
        }
        ended = ended_ && pending_.empty();
        LeaveCriticalSection(&lock_);
        if (taken && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return taken;
    }

private:
    static DWORD WINAPI Read(void* data) {
        auto& self = *static_cast<Input*>(data);
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        for (;;) {
            char buffer[4096];
            DWORD got = 0;
            const bool more =
                ReadFile(in, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0;
            EnterCriticalSection(&self.lock_);
            if (more) {
                self.pending_.append(buffer, got);
            } else {
                self.ended_ = true;
            }
            LeaveCriticalSection(&self.lock_);
            SetEvent(self.ready_);
            if (!more) {
                return 0;
            }
        }
    }

    CRITICAL_SECTION lock_{};
    HANDLE ready_ = nullptr;
    std::string pending_;
    bool ended_ = false;
};

// ---------------------------------------------------------------------------
// Windows

std::string HandleText(HWND window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    return text;
}

HWND ParseHandle(const std::string& text) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty()) {
        throw std::runtime_error("not a window handle: " + text);
    }
    const auto window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
    if (IsWindow(window) == FALSE) {
        throw std::runtime_error("no window " + text);
    }
    return window;
}

// SendMessageW bounded in time: a program that hangs fails the question
// instead of holding it up.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    constexpr UINT kLimitMs = 3000;
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kLimitMs, &result) ==
        0) {
        throw std::runtime_error("no answer from window " + HandleText(window));
    }
    return static_cast<LRESULT>(result);
}

std::string TextOf(HWND window) {
    // WM_GETTEXT rather than GetWindowText, which does not ask the controls of
    // another process for their text.
    const auto length = Send(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    const auto copied = Send(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                             reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
    return Narrow(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return Narrow(name);
}

std::string RectText(const RECT& r) {
    return std::to_string(r.left) + ' ' + std::to_string(r.top) + ' ' + std::to_string(r.right) +
           ' ' + std::to_string(r.bottom);
}

std::string ScreenRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return RectText(r);
}

void Need(const Fields& args, std::size_t count) {
    if (args.size() != count + 1) {
        throw std::runtime_error(args[0] + " takes " + std::to_string(count) + " argument(s)");
    }
}

Fields FindWindow(const Fields& args) {
    Need(args, 1);
    struct Search {
        std::string title;
        Fields found;
    } search{args[1], {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            // The caption as stored: no message to a program that may be busy.
            wchar_t title[512] = {};
            GetWindowTextW(window, title, static_cast<int>(std::size(title)));
            if (IsWindowVisible(window) != FALSE && Narrow(title) == s.title) {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                s.found.insert(s.found.end(), {HandleText(window), ClassOf(window),
                                               std::to_string(process), ScreenRect(window)});
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void Describe(HWND window, Fields& out) {
    char style[16];
    std::snprintf(style, sizeof style, "%lx",
                  static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)));
    out.insert(out.end(),
               {HandleText(window), HandleText(GetAncestor(window, GA_PARENT)), ClassOf(window),
                std::to_string(GetDlgCtrlID(window)), style, ScreenRect(window), TextOf(window)});
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        Describe(child, out);
    }
}

Fields ReadWindow(const Fields& args) {
    Need(args, 1);
    Fields out;
    Describe(ParseHandle(args[1]), out);
    return out;
}

Fields Client(const Fields& args) {
    Need(args, 1);
    const HWND window = ParseHandle(args[1]);
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return {std::to_string(client.right), std::to_string(client.bottom), std::to_string(origin.x),
            std::to_string(origin.y)};
}

Fields ListView(const Fields& args) {
    Need(args, 1);
    const HWND list = ParseHandle(args[1]);
    const LRESULT top = Send(list, LB_GETTOPINDEX, 0, 0);
    const LRESULT height = Send(list, LB_GETITEMHEIGHT, 0, 0);
    if (top == LB_ERR || height == LB_ERR || height <= 0) {
        throw std::runtime_error("not a list box: " + args[1]);
    }
    return {std::to_string(top), std::to_string(Send(list, LB_GETHORIZONTALEXTENT, 0, 0)),
            std::to_string(height)};
}

Fields ReadList(const Fields& args) {
    Need(args, 1);
    const HWND list = ParseHandle(args[1]);
    const LRESULT count = Send(list, LB_GETCOUNT, 0, 0);
    if (count == LB_ERR) {
        throw std::runtime_error("not a list box: " + args[1]);
    }
    Fields lines;
    for (LRESULT row = 0; row < count; ++row) {
        const auto index = static_cast<WPARAM>(row);
        const LRESULT length = Send(list, LB_GETTEXTLEN, index, 0);
        if (length == LB_ERR) {
            throw std::runtime_error("the list changed while it was read");
        }
        std::wstring line(static_cast<std::size_t>(length) + 1, L'\0');
        const LRESULT copied = Send(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(line.data()));
        if (copied == LB_ERR) {
            throw std::runtime_error("the list changed while it was read");
        }
        line.resize(static_cast<std::size_t>(copied));
        lines.push_back(Narrow(line));
    }
    return lines;
}

Fields DefaultId(const Fields& args) {
    Need(args, 1);
    const LRESULT answer = Send(ParseHandle(args[1]), DM_GETDEFID, 0, 0);
    if (HIWORD(answer) != DC_HASDEFID) {
        return {"none"};
    }
    return {std::to_string(LOWORD(answer))};
}

// The input state of the thread that owns the window.
GUITHREADINFO ThreadInfo(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) == FALSE) {
        throw std::runtime_error("no input state of the window's thread");
    }
    return info;
}

Fields Focused(const Fields& args) {
    Need(args, 1);
    const GUITHREADINFO info = ThreadInfo(ParseHandle(args[1]));
    return {HandleText(info.hwndFocus), HandleText(info.hwndActive)};
}

Fields ThreadState(const Fields& args) {
    Need(args, 1);
    const HWND window = ParseHandle(args[1]);
    const GUITHREADINFO info = ThreadInfo(window);
    const ULONGLONG asked = GetTickCount64();
    bool answers = true;
    try {
        Send(window, WM_NULL, 0, 0);
    } catch (const std::runtime_error&) {
        answers = false;
    }
    const ULONGLONG took = GetTickCount64() - asked;
    char flags[16];
    std::snprintf(flags, sizeof flags, "%lx", static_cast<unsigned long>(info.flags));
    const HWND front = GetForegroundWindow();
    DWORD front_process = 0;
    if (front != nullptr) {
        GetWindowThreadProcessId(front, &front_process);
    }
    return {answers ? "1" : "0",
            std::to_string(took),
            flags,
            HandleText(info.hwndCapture),
            IsWindowEnabled(window) != FALSE ? "1" : "0",
            HandleText(front),
            front != nullptr ? ClassOf(front) : "",
            std::to_string(front_process)};
}

Fields State(const Fields& args) {
    Need(args, 1);
    const HWND window = ParseHandle(args[1]);
    return {HandleText(GetWindow(window, GW_OWNER)), IsWindowEnabled(window) != FALSE ? "1" : "0",
            IsWindowVisible(window) != FALSE ? "1" : "0", HandleText(GetForegroundWindow())};
}

// ---------------------------------------------------------------------------
// Reading as a screen reader reads, through Active Accessibility

std::string HresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    return text;
}

// Of the object's self (CHILDID_SELF): a text, empty where it has none.
template <class Read>
std::string TextOfObject(Read read) {
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    const HRESULT result = read(self, &text);
    std::wstring value;
    if (result == S_OK && text != nullptr) {
        value.assign(text, SysStringLen(text));
    }
    SysFreeString(text);
    if (FAILED(result)) {
        throw std::runtime_error("the object does not answer: " + HresultText(result));
    }
    return Narrow(value);
}

// Of the object's self: a number (role, state).
template <class Read>
LONG NumberOfObject(Read read) {
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT number{};
    const HRESULT result = read(self, &number);
    if (FAILED(result) || number.vt != VT_I4) {
        VariantClear(&number);
        throw std::runtime_error("the object does not answer: " + HresultText(result));
    }
    return number.lVal;
}

Fields ReadAccessible(const Fields& args) {
    Need(args, 1);
    IAccessible* object = nullptr;
    // The compiler's id of the interface, never a library's name for it.
    const HRESULT found =
        AccessibleObjectFromWindow(ParseHandle(args[1]), static_cast<DWORD>(OBJID_CLIENT),
                                   __uuidof(IAccessible), reinterpret_cast<void**>(&object));
    if (FAILED(found) || object == nullptr) {
        throw std::runtime_error("AccessibleObjectFromWindow answers " + HresultText(found));
    }
    Fields answer;
    try {
        const LONG role = NumberOfObject(
            [&](VARIANT self, VARIANT* out) { return object->get_accRole(self, out); });
        answer.push_back(std::to_string(role));
        answer.push_back(
            TextOfObject([&](VARIANT self, BSTR* out) { return object->get_accName(self, out); }));
        answer.push_back(
            TextOfObject([&](VARIANT self, BSTR* out) { return object->get_accValue(self, out); }));
        const LONG state = NumberOfObject(
            [&](VARIANT self, VARIANT* out) { return object->get_accState(self, out); });
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(state));
        answer.emplace_back(hex);
    } catch (...) {
        object->Release();
        throw;
    }
    object->Release();
    return answer;
}

// ---------------------------------------------------------------------------
// Watching another process's top-level windows, through WinEvents delivered
// out of context: to this thread, while it handles its messages.

struct Watch {
    DWORD process = 0;
    std::vector<HWINEVENTHOOK> hooks;
    Fields events;  // three fields an event
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

const char* EventName(DWORD event) {
    switch (event) {
        case EVENT_OBJECT_CREATE:
            return "create";
        case EVENT_OBJECT_SHOW:
            return "show";
        case EVENT_OBJECT_HIDE:
            return "hide";
        case EVENT_OBJECT_DESTROY:
            return "destroy";
        case EVENT_SYSTEM_FOREGROUND:
            return "foreground";
        default:
            return nullptr;
    }
}

void CALLBACK Noticed(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                      DWORD) {
    const char* name = EventName(event);
    if (name == nullptr || window == nullptr || object != OBJID_WINDOW || child != CHILDID_SELF) {
        return;
    }
    // A window gone by now is recorded without its class: it may have been
    // the watched process's, made and destroyed at once.
    std::string klass;
    if (IsWindow(window) != FALSE) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != TheWatch().process || GetAncestor(window, GA_PARENT) != GetDesktopWindow()) {
            return;  // another process's window, or a control
        }
        klass = ClassOf(window);
    }
    auto& events = TheWatch().events;
    events.insert(events.end(), {name, HandleText(window), std::move(klass)});
}

void StopWatching() {
    for (const HWINEVENTHOOK hook : TheWatch().hooks) {
        UnhookWinEvent(hook);
    }
    TheWatch().hooks.clear();
}

Fields StartWatching(const Fields& args) {
    Need(args, 1);
    std::size_t used = 0;
    unsigned long process = 0;
    try {
        process = std::stoul(args[1], &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != args[1].size() || process == 0) {
        throw std::runtime_error("not a process id: " + args[1]);
    }
    StopWatching();
    TheWatch().events.clear();
    TheWatch().process = static_cast<DWORD>(process);
    // Of every process, the window's own picked out as each event comes:
    // Wine 8.0 reports nothing to a hook for another process's id.
    constexpr DWORD kFlags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
    const std::pair<DWORD, DWORD> ranges[] = {{EVENT_OBJECT_CREATE, EVENT_OBJECT_HIDE},
                                              {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND}};
    for (const auto& [first, last] : ranges) {
        const HWINEVENTHOOK hook = SetWinEventHook(first, last, nullptr, Noticed, 0, 0, kFlags);
        if (hook == nullptr) {
            StopWatching();
            throw std::runtime_error("the system does not report the events of process " + args[1]);
        }
        TheWatch().hooks.push_back(hook);
    }
    return {};
}

Fields Watched(const Fields& args) {
    Need(args, 0);
    return TheWatch().events;
}

Fields Unwatch(const Fields& args) {
    Need(args, 0);
    StopWatching();
    Fields events;
    std::swap(events, TheWatch().events);
    return events;
}

// ---------------------------------------------------------------------------
// Acting where real input cannot

Fields PostClick(const Fields& args) {
    Need(args, 1);
    const HWND button = ParseHandle(args[1]);
    if (ClassOf(button) != "Button") {
        throw std::runtime_error("not a button: " + args[1]);
    }
    // What a click on the button tells its parent. Not BM_CLICK: the button
    // takes the focus on it, which makes its window the active one of its
    // thread, as if the program had been brought to the front.
    const WPARAM clicked = MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(button)), BN_CLICKED);
    if (PostMessageW(GetParent(button), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(button)) ==
        FALSE) {
        throw std::runtime_error("the click could not be posted");
    }
    return {};
}

Fields SetText(const Fields& args) {
    Need(args, 2);
    const std::wstring text = Wide(args[2]);
    if (Send(ParseHandle(args[1]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) ==
        FALSE) {
        throw std::runtime_error("the window did not take the text");
    }
    return {};
}

HWND& FrontWindow() {
    static HWND window = nullptr;
    return window;
}

int Number(const std::string& text) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty()) {
        throw std::runtime_error("not a number: " + text);
    }
    return value;
}

Fields ShowFrontWindow(const Fields& args) {
    Need(args, 5);
    if (FrontWindow() != nullptr) {
        throw std::runtime_error("the window in front is shown already");
    }
    static const ATOM frontClass = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        type.hbrBackground = GetSysColorBrush(COLOR_INFOBK);
        type.lpszClassName = L"WineDriverFront";
        return RegisterClassExW(&type);
    }();
    if (frontClass == 0) {
        throw std::runtime_error("the window class cannot be registered");
    }
    const HWND window = CreateWindowExW(0, MAKEINTATOM(frontClass), Wide(args[1]).c_str(),
                                        WS_OVERLAPPEDWINDOW | WS_VISIBLE, Number(args[2]),
                                        Number(args[3]), Number(args[4]), Number(args[5]), nullptr,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        throw std::runtime_error("the window cannot be made");
    }
    FrontWindow() = window;
    SetForegroundWindow(window);
    UpdateWindow(window);
    return {HandleText(window)};
}

Fields CloseFrontWindow(const Fields& args) {
    Need(args, 0);
    if (FrontWindow() != nullptr) {
        DestroyWindow(FrontWindow());
        FrontWindow() = nullptr;
    }
    return {};
}

Fields Run(const Fields& command) {
    static const std::map<std::string, std::function<Fields(const Fields&)>> commands = {
        {"find-window", FindWindow},
        {"read-window", ReadWindow},
        {"client", Client},
        {"read-list", ReadList},
        {"list-view", ListView},
        {"default-id", DefaultId},
        {"focused", Focused},
        {"state", State},
        {"accessible", ReadAccessible},
        {"thread-state", ThreadState},
        {"watch", StartWatching},
        {"watched", Watched},
        {"unwatch", Unwatch},
        {"post-click", PostClick},
        {"set-text", SetText},
        {"front-window", ShowFrontWindow},
        {"close-front", CloseFrontWindow},
    };
    const auto found = commands.find(command[0]);
    if (found == commands.end()) {
        throw std::runtime_error("unknown command: " + command[0]);
    }
    return found->second(command);
}

std::string Answer(const Fields& command) {
    try {
        Fields answer = Run(command);
        answer.insert(answer.begin(), "ok");
        return Join(answer);
    } catch (const std::exception& error) {
        return Join({"error", error.what()});
    }
}

}  // namespace

// Built with -municode: the arguments come as UTF-16.
int wmain(int argc, wchar_t** argv) {
    // Coordinates in physical pixels, as the X server has them, at any dpi.
    SetProcessDPIAware();
    // A screen reader's thread is in a COM apartment: objects of other
    // programs reach it marshalled, and it handles its messages meanwhile.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Write(Join({"error", "COM cannot be initialised"}));
        return 1;
    }
    Fields command;
    for (int i = 1; i < argc; ++i) {
        command.push_back(Narrow(argv[i]));
    }
    if (command.empty()) {
        Write("usage: wine_driver serve | COMMAND [ARGS...]\n");
        return 2;
    }
    if (command[0] != "serve") {
        const std::string answer = Answer(command);
        Write(answer);
        return answer.rfind("ok", 0) == 0 ? 0 : 1;
    }
    Input input;
    if (!input.Start()) {
        Write(Join({"error", "standard input cannot be read"}));
        return 1;
    }
    const HANDLE ready = input.Ready();
    for (;;) {
        std::string line;
        bool ended = false;
        while (input.Next(line, ended)) {
            Write(line.empty() ? Join({"error", "empty command"}) : Answer(Split(line)));
        }
        if (ended) {
            return 0;
        }
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &ready, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_FAILED) {
            return 1;
        }
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}
