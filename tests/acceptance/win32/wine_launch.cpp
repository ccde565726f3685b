// Starts a GUI program as Windows starts one for a user, for the command
// line test under Wine, and ends with the program's exit code.
//
//   wine_launch console PROGRAM [ARGS...]    as cmd.exe or PowerShell start it:
//                                            the program gets no console and
//                                            no standard handles; the console
//                                            it may attach to is this one's
//   wine_launch explorer PROGRAM [ARGS...]   as Explorer or a shortcut start
//                                            it: the same, and this program
//                                            first gives up its console, so
//                                            there is none to attach to
//
// Wine hands a GUI program started from a console program that console and
// its handles, which Windows does not; DETACHED_PROCESS and empty standard
// handles give the program what it gets on Windows.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// One argument as the program's command line parser reads it back.
std::wstring Quoted(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring_view how = argc > 2 ? argv[1] : L"";
    if (how != L"console" && how != L"explorer") {
        std::fputs("usage: wine_launch console|explorer PROGRAM [ARGS...]\n", stderr);
        return 125;
    }
    if (how == L"explorer") {
        FreeConsole();
    }
    std::wstring commandLine;
    for (int i = 2; i < argc; ++i) {
        commandLine += (i > 2 ? L" " : L"") + Quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three empty
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                       nullptr, nullptr, &startup, &process) == FALSE) {
        std::fprintf(stderr, "wine_launch: cannot start the program (Windows error %lu)\n",
                     GetLastError());
        return 125;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
