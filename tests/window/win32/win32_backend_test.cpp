// What only the Win32 back end does, beside the window suite: its scrolling
// error dialog (read by a screen reader's means, Ctrl+C, the wheel as the
// user set it, the end of the text drawn whole, keyboard cues), each
// scrolling text adding up its own small turns of the wheel, the message box
// that takes the place of a dialog that cannot be shown, and errors that
// keep the cause of a failed system call. Runs in the window suite's
// program, whose main has initialised the back end.
#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application.hpp"
#include "backend.hpp"
#include "probe.hpp"
#include "win32/win32_backend_private.hpp"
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

// The height of a line in the window's font (WM_GETFONT), as the font's
// own metrics give it.
int FontLineHeight(HWND window) {
    const HDC dc = GetDC(window);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return metrics.tmHeight;
}

// What the window's client area shows: its pixels, row by row.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    [[nodiscard]] COLORREF At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

Shot ShotOf(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    RECT client{};
    GetClientRect(window, &client);
    Shot shot{client.right, client.bottom, {}};
    const HDC dc = GetDC(window);
    const HDC copy = CreateCompatibleDC(dc);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, shot.width, shot.height);
    const HGDIOBJ old = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, shot.width, shot.height, dc, 0, 0, SRCCOPY);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            shot.pixels.push_back(GetPixel(copy, x, y));
        }
    }
    SelectObject(copy, old);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(window, dc);
    return shot;
}

bool IsInk(COLORREF colour) {
    return GetRValue(colour) + GetGValue(colour) + GetBValue(colour) < 3 * 128;
}

bool RowHasInk(const Shot& shot, int y) {
    for (int x = 0; x < shot.width; ++x) {
        if (IsInk(shot.At(x, y))) {
            return true;
        }
    }
    return false;
}

// The rows [first, last] of the lowest run of rows with ink, or {-1, -1}.
std::pair<int, int> LowestInk(const Shot& shot) {
    int last = shot.height - 1;
    while (last >= 0 && !RowHasInk(shot, last)) {
        --last;
    }
    int first = last;
    while (first > 0 && RowHasInk(shot, first - 1)) {
        --first;
    }
    return {first, last};
}

// The rows of ink of `line` drawn alone in `window`'s font, from its top.
int InkHeight(HWND window, const std::wstring& line) {
    const int height = 3 * FontLineHeight(window);
    const int width = 4000;
    const HDC dc = GetDC(window);
    const HDC copy = CreateCompatibleDC(dc);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    const HGDIOBJ oldBitmap = SelectObject(copy, bitmap);
    const HGDIOBJ oldFont =
        SelectObject(copy, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    RECT all{0, 0, width, height};
    FillRect(copy, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(copy, RGB(0, 0, 0));
    SetBkMode(copy, TRANSPARENT);
    TextOutW(copy, 0, height / 3, line.c_str(), static_cast<int>(line.size()));
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (IsInk(GetPixel(copy, x, y))) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    SelectObject(copy, oldFont);
    SelectObject(copy, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(window, dc);
    return top < 0 ? 0 : bottom - top + 1;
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

// The copy's lines, the message's own included (a LF or a CR LF of its
// entry), end in CR LF, as Windows' texts do.
TEST(Win32ErrorDialog, CtrlCAndWmCopyPutTheDialogOnTheClipboardAsAMessageBoxDoes) {
    std::string expected;
    std::string shown;
    std::vector<std::pair<std::string, std::string>> copies;  // how, what the clipboard held
    WithErrorDialog(UnbrokenMessage() + "\n1\r\n2", [&](probe::Dialog& dialog, HWND window) {
        const probe::DialogState state = dialog.Read();
        ASSERT_TRUE(state.textScrolls);
        shown = state.text;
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
    EXPECT_EQ(shown, UnbrokenMessage() +
                         "\r\n1\r\n2.\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
                         "Press Abort to kill the program.");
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
        // A line is the height of a line of the text's font; a page (what
        // PageDown scrolls) at most what is in view.
        const int line = FontLineHeight(text);
        const int page = KeyStep(text, VK_NEXT);
        RECT inView{};
        GetClientRect(text, &inView);
        ASSERT_GT(line, 0);
        ASSERT_GT(page, 3 * line);
        EXPECT_LE(page, inView.bottom);
        EXPECT_EQ(KeyStep(text, VK_DOWN), line);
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

// A screen reader reads the scrolling text through Active Accessibility: a
// read-only text named "Message" whose value is all of the text, focused
// where the text has the focus.
TEST(Win32ErrorDialog, AScreenReaderReadsTheWholeScrollingText) {
    struct Read {
        HRESULT found = E_FAIL;
        std::wstring name;
        std::wstring value;
        LONG role = 0;
        LONG state = 0;
        std::string windowText;
    } read;
    std::string expected;
    WithErrorDialog(LongMessage(), [&](probe::Dialog& dialog, HWND window) {
        expected = dialog.Read().text;
        const HWND text = FindWindowExW(window, nullptr, kScrollTextClass, nullptr);
        ASSERT_NE(text, nullptr);
        SetFocus(text);
        read.windowText = Narrow(toolkit::backend::detail::WindowTextOf(text));
        // The object the text answers WM_GETOBJECT with. Windows hands it to
        // a screen reader marshalled (LresultFromObject); Wine 8 cannot
        // marshal IAccessible (E_NOINTERFACE), so it is asked for here as
        // the window procedure makes it.
        IUnknown* answered = toolkit::backend::detail::scroll_text::NewAccessible(text);
        IAccessible* object = nullptr;
        read.found = answered->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&object));
        answered->Release();
        if (object == nullptr) {
            return;
        }
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        if (SUCCEEDED(object->get_accName(self, &name)) && name != nullptr) {
            read.name.assign(name, SysStringLen(name));
        }
        SysFreeString(name);
        BSTR value = nullptr;
        if (SUCCEEDED(object->get_accValue(self, &value)) && value != nullptr) {
            read.value.assign(value, SysStringLen(value));
        }
        SysFreeString(value);
        VARIANT role{};
        if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) {
            read.role = role.lVal;
        }
        VARIANT state{};
        if (SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4) {
            read.state = state.lVal;
        }
        object->Release();
    });
    ASSERT_EQ(read.found, S_OK);
    EXPECT_EQ(read.windowText, expected);
    EXPECT_EQ(Narrow(read.value), expected);
    EXPECT_NE(expected.find(LongMessage()), std::string::npos);
    EXPECT_EQ(Narrow(read.name), "Message");
    EXPECT_EQ(read.role, ROLE_SYSTEM_TEXT);
    EXPECT_NE(read.state & STATE_SYSTEM_READONLY, 0);
    EXPECT_NE(read.state & STATE_SYSTEM_FOCUSED, 0);
}

// Scrolled to its end (End, as the scroll bar's bottom), the text's last
// line is drawn whole at the bottom of what is in view, as the screen shows
// it; PageDown moves the text by no more than is in view.
TEST(Win32ErrorDialog, TheEndOfTheTextIsDrawnWhole) {
    for (const std::string& message : {LongMessage(), std::string(8000, '7')}) {
        SCOPED_TRACE(message.substr(0, 20));
        WithErrorDialog(message, [&](probe::Dialog&, HWND window) {
            const HWND text = FindWindowExW(window, nullptr, kScrollTextClass, nullptr);
            ASSERT_NE(text, nullptr);
            SetFocus(GetDlgItem(window, IDOK));  // no focus rectangle around the text
            const Shot top = ShotOf(text);
            SendMessageW(text, WM_KEYDOWN, VK_END, 1);
            const Shot end = ShotOf(text);
            const auto [first, last] = LowestInk(end);
            const int line = FontLineHeight(text);
            ASSERT_GE(first, 0);
            // The last line's ink ends within a line of the bottom edge ...
            EXPECT_GE(last, end.height - 1 - line);
            // ... and all of its ink is there, as the line drawn alone has it.
            EXPECT_EQ(last - first + 1, InkHeight(text, L"Press Abort to kill the program."));
            EXPECT_NE(top.pixels, end.pixels);

            SendMessageW(text, WM_KEYDOWN, VK_HOME, 1);
            const int page = KeyStep(text, VK_NEXT);
            EXPECT_GT(page, 0);
            EXPECT_LE(page, end.height);
        });
    }
}

// Where neither the task dialog nor the program's own dialog can be shown,
// the system's message box shows the text with OK (the default, and what
// Escape answers) and Abort, and answers as the dialog would.
namespace fallback {

int taskDialogs = 0;
int dialogBoxes = 0;
INT_PTR dialogBoxAnswer = -1;

HRESULT WINAPI FailingTaskDialog(const TASKDIALOGCONFIG*, int*, int*, BOOL*) {
    ++taskDialogs;
    return E_OUTOFMEMORY;
}

INT_PTR WINAPI FailingDialogBox(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM) {
    ++dialogBoxes;
    return dialogBoxAnswer;
}

int WINAPI FailingMessageBox(HWND, LPCWSTR, LPCWSTR, UINT) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

struct GaveUp {
    std::wstring title;
    std::wstring text;
    DWORD error;
};

void ThrowGaveUp(const std::wstring& title, const std::wstring& text, DWORD error) {
    throw GaveUp{title, text, error};
}

toolkit::backend::detail::Screen ThisScreen() {
    toolkit::backend::detail::Screen screen;
    screen.instance = GetModuleHandleW(nullptr);
    screen.systemDpi = toolkit::backend::detail::SystemDpi();
    screen.dpi = screen.systemDpi;
    screen.messageFont = toolkit::backend::detail::MessageFont();
    return screen;
}

}  // namespace fallback

TEST(Win32ErrorDialog, AMessageBoxTakesThePlaceOfADialogThatCannotBeShown) {
    using toolkit::backend::DialogAnswer;
    // The layer's text, its line breaks LF; the message box's, CR LF.
    const std::wstring text = L"\"1\n2\" is an invalid integer.\n\nPress OK to ignore.";
    const std::string shown = "\"1\r\n2\" is an invalid integer.\r\n\r\nPress OK to ignore.";
    struct Case {
        const char* name;
        std::wstring message;  // the short text goes to the task dialog first
        std::string shown;     // the text the message box shows, or its start
        INT_PTR dialogBoxAnswer;
        const char* press;  // a button, or "Escape"
        DialogAnswer expected;
    };
    const Case cases[] = {
        {"short text, dialog box -1, OK", text, shown, -1, "OK", DialogAnswer::Ok},
        {"short text, dialog box 0, Abort", text, shown, 0, "Abort", DialogAnswer::Abort},
        {"long text, dialog box -1, Escape", Wide(LongMessage()), LongMessage().substr(0, 200), -1,
         "Escape", DialogAnswer::Ok},
    };
    static const auto probe = probe::MakeProbe();
    const auto screen = fallback::ThisScreen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fallback::taskDialogs = 0;
        fallback::dialogBoxes = 0;
        fallback::dialogBoxAnswer = c.dialogBoxAnswer;
        toolkit::backend::detail::ErrorDialogCalls calls;
        calls.taskDialog = &fallback::FailingTaskDialog;
        calls.dialogBox = &fallback::FailingDialogBox;
        calls.giveUp = &fallback::ThrowGaveUp;
        probe::DialogState state;
        DialogAnswer answer =
            c.expected == DialogAnswer::Ok ? DialogAnswer::Abort : DialogAnswer::Ok;
        ASSERT_TRUE(probe->WithDialog(
            [&] {
                answer = toolkit::backend::detail::RunErrorDialog(screen, nullptr, L"teiler",
                                                                  c.message, calls);
            },
            [&](probe::Dialog& dialog) {
                state = dialog.Read();
                if (std::string(c.press) == "Escape") {
                    dialog.PressEscape();
                } else {
                    dialog.Press(c.press);
                }
            }));
        EXPECT_EQ(fallback::taskDialogs, c.message == text ? 1 : 0);
        EXPECT_EQ(fallback::dialogBoxes, 1);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(state.title, "teiler");
        EXPECT_EQ(state.text.substr(0, c.shown.size()), c.shown);
        if (c.message == text) {
            EXPECT_EQ(state.text, c.shown);
        }
        EXPECT_TRUE(state.errorIcon);
        EXPECT_EQ(state.buttons, (std::vector<std::string>{"OK", "Abort"}));
        EXPECT_EQ(state.defaultButton, "OK");
    }
}

// Where not even the message box can be shown, the program ends: the last
// step is asked to, with the title, the text and the system's error code.
TEST(Win32ErrorDialog, WithoutAMessageBoxTheProgramEnds) {
    toolkit::backend::detail::ErrorDialogCalls calls;
    calls.taskDialog = &fallback::FailingTaskDialog;
    calls.dialogBox = &fallback::FailingDialogBox;
    calls.messageBox = &fallback::FailingMessageBox;
    calls.giveUp = &fallback::ThrowGaveUp;
    fallback::dialogBoxAnswer = -1;
    try {
        toolkit::backend::detail::RunErrorDialog(fallback::ThisScreen(), nullptr, L"teiler",
                                                 L"the text", calls);
        FAIL() << "the program went on without showing the error";
    } catch (const fallback::GaveUp& gaveUp) {
        EXPECT_EQ(Narrow(gaveUp.title), "teiler");
        EXPECT_EQ(Narrow(gaveUp.text), "the text");
        EXPECT_EQ(gaveUp.error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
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
