// What only the Win32 back end does, beside the window suite: Ctrl+C in its
// scrolling error dialog, the wheel as the user set it, each scrolling text
// adding up its own small turns of the wheel, and errors that keep the cause
// of a failed system call. Runs in the window suite's program, whose main
// has initialised the back end.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application.hpp"
#include "backend.hpp"
#include "probe.hpp"
#include "win32/win32_probe.hpp"
#include "win32/win32_text.hpp"

namespace {

using toolkit::Application;
using toolkit::win32::Narrow;
using toolkit::win32::Wide;

constexpr wchar_t kScrollTextClass[] = L"TeilerScrollText";

// Far too long for a task dialog: it goes to the scrolling dialog.
std::string LongMessage() {
    std::string message;
    for (int word = 0; message.size() < 20000; ++word) {
        message += "Wort" + std::to_string(word) + ' ';
    }
    return message;
}

// A word far too wide for a task dialog: it goes to the scrolling dialog.
std::string UnbrokenMessage() {
    std::string digits(300, '7');
    return digits;
}

// Runs `handle` with the error dialog of `message` and its window, from
// inside the dialog's modal loop, and then closes it with OK.
void WithErrorDialog(const std::string& message,
                     const std::function<void(probe::Dialog&, HWND)>& handle) {
    static const auto probe = probe::MakeProbe();
    ASSERT_TRUE(probe->WithDialog([&] { Application.ShowException(message); },
                                  [&](probe::Dialog& dialog) {
                                      handle(dialog, probe::WindowOf(dialog));
                                      dialog.Press("OK");
                                  }));
}

int ScrollPosition(HWND window) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS;
    GetScrollInfo(window, SB_VERT, &info);
    return info.nPos;
}

// How far one key (Down, PageDown) scrolls the text from its top.
int KeyStep(HWND text, WPARAM key) {
    SendMessageW(text, WM_VSCROLL, SB_TOP, 0);
    SendMessageW(text, WM_KEYDOWN, key, 1);
    return ScrollPosition(text);
}

void EmptyTheClipboard() {
    if (OpenClipboard(nullptr) != FALSE) {
        EmptyClipboard();
        CloseClipboard();
    }
}

std::string ClipboardText() {
    std::wstring text;
    if (OpenClipboard(nullptr) != FALSE) {
        if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
                text = units;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    }
    return Narrow(text);
}

// The user's lines per notch of the wheel, set for a test and set back after it.
class WheelSetting {
public:
    WheelSetting() { SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &saved_, 0); }
    ~WheelSetting() { Set(saved_); }
    WheelSetting(const WheelSetting&) = delete;
    WheelSetting& operator=(const WheelSetting&) = delete;
    // For this session only: nothing is written to the user's profile.
    static void Set(UINT lines) {
        SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, lines, nullptr, 0);
    }

private:
    UINT saved_ = 3;
};

// The block a message box copies, as the suite reads the dialog.
std::string MessageBoxBlock(const probe::DialogState& state) {
    const std::string rule = "---------------------------\r\n";
    std::string buttons;
    for (const std::string& button : state.buttons) {
        buttons += button + "   ";
    }
    return rule + state.title + "\r\n" + rule + state.text + "\r\n" + rule + buttons + "\r\n" +
           rule;
}

TEST(Win32ErrorDialog, CtrlCAndWmCopyPutTheDialogOnTheClipboardAsAMessageBoxDoes) {
    std::string expected;
    std::vector<std::pair<std::string, std::string>> copies;  // how, what the clipboard held
    WithErrorDialog(UnbrokenMessage(), [&](probe::Dialog& dialog, HWND window) {
        const probe::DialogState state = dialog.Read();
        ASSERT_TRUE(state.textScrolls);
        expected = MessageBoxBlock(state);
        const HWND text = FindWindowExW(window, nullptr, kScrollTextClass, nullptr);
        struct Way {
            const char* name;
            HWND focus;
            std::function<void()> copy;
        };
        const Way ways[] = {
            {"Ctrl+C at OK", GetDlgItem(window, IDOK), [] { probe::PressWithControl('C'); }},
            {"Ctrl+C at the text", text, [] { probe::PressWithControl('C'); }},
            {"Ctrl+Insert at Abort", GetDlgItem(window, IDABORT),
             [] { probe::PressWithControl(VK_INSERT); }},
            {"WM_COPY", text, [window] { SendMessageW(window, WM_COPY, 0, 0); }},
        };
        for (const Way& way : ways) {
            SetFocus(way.focus);
            EmptyTheClipboard();
            way.copy();
            copies.emplace_back(way.name, ClipboardText());
        }
    });
    ASSERT_EQ(copies.size(), 4U);
    EXPECT_NE(expected.find(UnbrokenMessage()), std::string::npos);
    for (const auto& [how, copied] : copies) {
        SCOPED_TRACE(how);
        EXPECT_EQ(copied, expected);
    }
}

// A notch scrolls the lines the user set, or a page for "a page at a time",
// or nothing where wheel scrolling is off; eight turns of an eighth of a
// notch scroll exactly as far.
TEST(Win32ErrorDialog, ANotchOfTheWheelScrollsAsTheUserSetIt) {
    const WheelSetting setting;
    WithErrorDialog(LongMessage(), [&](probe::Dialog& dialog, HWND window) {
        const HWND text = FindWindowExW(window, nullptr, kScrollTextClass, nullptr);
        ASSERT_NE(text, nullptr);
        const int line = KeyStep(text, VK_DOWN);
        const int page = KeyStep(text, VK_NEXT);
        ASSERT_GT(line, 0);
        ASSERT_GT(page, 3 * line);
        struct Case {
            UINT setting;
            int expected;
        };
        const Case cases[] = {
            {3, 3 * line}, {1, line}, {7, 7 * line}, {WHEEL_PAGESCROLL, page}, {0, 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.setting);
            WheelSetting::Set(c.setting);
            SendMessageW(text, WM_VSCROLL, SB_TOP, 0);
            EXPECT_EQ(dialog.Wheel(-120), c.expected);
            EXPECT_EQ(dialog.Wheel(120), 0);
            int position = 0;
            for (int i = 0; i < 8; ++i) {
                position = dialog.Wheel(-15);
            }
            EXPECT_EQ(position, c.expected);
        }
    });
}

// Each scrolling text adds up the turns it was given, not another's: three
// eighths of a notch (at three lines a notch) scroll a line, whichever turns
// went to another text between them.
TEST(Win32ScrollText, EachTextAddsUpItsOwnTurnsOfTheWheel) {
    const WheelSetting setting;
    WheelSetting::Set(3);
    const HWND owner = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 400, 400, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    const std::wstring content = Wide(LongMessage());
    HWND texts[2] = {};
    for (HWND& text : texts) {
        text = CreateWindowExW(0, kScrollTextClass, content.c_str(), WS_CHILD | WS_VSCROLL, 0, 0,
                               300, 200, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(text, nullptr);
        SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     FALSE);
    }
    const int line = KeyStep(texts[0], VK_DOWN);
    ASSERT_GT(line, 0);
    for (const HWND text : texts) {
        SendMessageW(text, WM_VSCROLL, SB_TOP, 0);
    }
    std::vector<std::vector<int>> positions;  // after each turn: both texts'
    for (int turn = 0; turn < 6; ++turn) {
        SendMessageW(texts[turn % 2], WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-15)), 0);
        positions.push_back({ScrollPosition(texts[0]), ScrollPosition(texts[1])});
    }
    DestroyWindow(owner);
    EXPECT_EQ(positions, (std::vector<std::vector<int>>{
                             {0, 0}, {0, 0}, {0, 0}, {0, 0}, {line, 0}, {line, line}}));
}

std::wstring SystemTextOf(DWORD code) {
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, static_cast<DWORD>(std::size(text)), nullptr);
    return text;
}

// A second back end in the same program cannot register the window classes
// the first has: the error names the call that failed, the system's code and
// its text for it.
TEST(Win32Backend, AFailedCallKeepsItsCause) {
    const auto second = toolkit::backend::CreateBackend();
    try {
        second->Initialize(true, {});
        FAIL() << "a second back end registered the window classes again";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        const std::string failed = "cannot register the window class TeilerForm: ";
        const std::string code = " (Windows error 1410)";  // ERROR_CLASS_ALREADY_EXISTS
        ASSERT_GT(what.size(), failed.size() + code.size()) << what;
        EXPECT_EQ(what.substr(0, failed.size()), failed);
        EXPECT_EQ(what.substr(what.size() - code.size()), code);
        const std::string text =
            what.substr(failed.size(), what.size() - failed.size() - code.size());
        EXPECT_NE(Narrow(SystemTextOf(ERROR_CLASS_ALREADY_EXISTS)).find(text), std::string::npos)
            << what;
    }
}

}  // namespace
