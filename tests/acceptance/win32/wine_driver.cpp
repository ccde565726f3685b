// A reader of another program's windows, for the acceptance test under Wine.
//
// Wine has no accessibility tree, so the test asks this program, run in the
// same prefix, what the windows show. It only reads: typing, clicks and keys
// come from outside as real input (XTEST on the X server).
//
//   wine_driver COMMAND [ARGS...]   runs one command and prints its answer
//   wine_driver serve               reads one command a line from standard
//                                   input and answers each on one line, until
//                                   the input ends (no start-up per question)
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

#include <windows.h>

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

// Reads one line (without its end) from standard input; false at its end.
bool ReadLine(std::string& line) {
    static std::string pending;
    static bool ended = false;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line.assign(pending, 0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        if (ended) {
            line = pending;
            pending.clear();
            return !line.empty();
        }
        char buffer[4096];
        DWORD got = 0;
        if (ReadFile(in, buffer, sizeof buffer, &got, nullptr) == FALSE || got == 0) {
            ended = true;
        } else {
            pending.append(buffer, got);
        }
    }
}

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

Fields Focused(const Fields& args) {
    Need(args, 1);
    const DWORD thread = GetWindowThreadProcessId(ParseHandle(args[1]), nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(thread, &info) == FALSE) {
        throw std::runtime_error("no input state of the window's thread");
    }
    return {HandleText(info.hwndFocus), HandleText(info.hwndActive)};
}

Fields Run(const Fields& command) {
    static const std::map<std::string, std::function<Fields(const Fields&)>> commands = {
        {"find-window", FindWindow}, {"read-window", ReadWindow}, {"client", Client},
        {"read-list", ReadList},     {"list-view", ListView},     {"default-id", DefaultId},
        {"focused", Focused},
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
    std::string line;
    while (ReadLine(line)) {
        Write(line.empty() ? Join({"error", "empty command"}) : Answer(Split(line)));
    }
    return 0;
}
