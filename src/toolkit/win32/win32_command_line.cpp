// The command line on Windows: the arguments from the wide command line, "/?"
// as a help switch, and where the help, the version and errors go. The
// program is a GUI program without a console of its own: its text goes to
// the standard handles where the caller gave some (a pipe, a file, a
// console), else to the console of the program that started it (cmd.exe,
// PowerShell), else, started from Explorer or a shortcut, into a message box.

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "win32_backend_private.hpp"
#include "win32_text.hpp"

namespace toolkit::backend::detail {

namespace {

using SplitCommandLine = LPWSTR*(WINAPI*)(LPCWSTR, int*);

// shell32.dll is loaded only for a command line with arguments: most starts
// have none, and go without it.
std::vector<std::string> ArgumentsFromTheWideCommandLine() {
    std::vector<std::string> arguments;
    const HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) {
        const DWORD error = GetLastError();
        ThrowWindowsError("cannot load shell32.dll to read the command line", error);
    }
    const auto split = reinterpret_cast<SplitCommandLine>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "CommandLineToArgvW")));
    if (split == nullptr) {
        const DWORD error = GetLastError();
        FreeLibrary(shell);
        ThrowWindowsError("cannot find CommandLineToArgvW in shell32.dll", error);
    }
    int count = 0;
    LPWSTR* const words = split(GetCommandLineW(), &count);
    if (words == nullptr) {
        const DWORD error = GetLastError();
        FreeLibrary(shell);
        ThrowWindowsError("cannot read the command line", error);
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(Narrow(words[i]));
    }
    LocalFree(words);
    FreeLibrary(shell);
    return arguments;
}

// Writes to a console as UTF-16, to a file or a pipe as UTF-8; false where
// the handle is none of these or the text did not go out whole.
bool WriteTo(HANDLE handle, const std::wstring& text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) != FALSE) {
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 4096));
            if (WriteConsoleW(handle, text.data() + done, chunk, &written, nullptr) == FALSE ||
                written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) {
        return false;
    }
    const std::string bytes = Narrow(text);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
        if (WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) == FALSE ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool WriteToTheParentsConsole(const std::wstring& text) {
    if (AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) {
        return false;
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const bool written = WriteTo(console, text);
    if (console != INVALID_HANDLE_VALUE) {
        CloseHandle(console);
    }
    return written;
}

}  // namespace

PlatformCommandLine ReadWin32CommandLine(int argc) {
    PlatformCommandLine commandLine;
    if (argc > 1) {
        commandLine.arguments = ArgumentsFromTheWideCommandLine();
    }
    commandLine.helpSwitches = {"/?"};
    return commandLine;
}

bool TellTheCommandLine(std::string_view text, bool error) {
    const std::wstring lines = win32::WithCrLf(Wide(text));
    return WriteTo(GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), lines) ||
           WriteToTheParentsConsole(lines);
}

void TellWhereTheUserSees(std::string_view title, std::string_view text, bool error) {
    if (TellTheCommandLine(text, error)) {
        return;
    }
    std::wstring message = win32::WithCrLf(Wide(text));
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    MessageBoxW(nullptr, message.c_str(), Wide(title).c_str(),
                MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace toolkit::backend::detail
