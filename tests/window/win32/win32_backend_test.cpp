// What only the Win32 back end does, beside the window suite: its scrolling
// error dialog (read by a screen reader's means, Ctrl+C, the wheel as the
// user set it, the end of the text drawn whole, keyboard cues), each
// scrolling text adding up its own small turns of the wheel and answering
// screen readers with one object of its own (its interface ids, place, state
// and end), the dialog's owner and place, a request to quit and a changed
// message font, the message box that takes the place of a dialog that
// cannot be shown, the line a program ends with that can show none, and
// errors that keep the cause of a failed system call. Runs in the window
// suite's program, whose main has initialised the back end.
#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "application.hpp"
#include "backend.hpp"
#include "probe.hpp"
#include "u_teiler.hpp"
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

// The interface ids a screen reader asks for, as Microsoft writes them out.
// The program must answer to these bytes, whatever a library names an id.
struct InterfaceId {
    const char* name;
    const wchar_t* written;
};
constexpr InterfaceId kIAccessible{"IAccessible", L"{618736E0-3C3D-11CF-810C-00AA00389B71}"};
constexpr InterfaceId kIDispatch{"IDispatch", L"{00020400-0000-0000-C000-000000000046}"};
constexpr InterfaceId kIUnknown{"IUnknown", L"{00000000-0000-0000-C000-000000000046}"};
constexpr InterfaceId kIEnumVariant{"IEnumVARIANT", L"{00020404-0000-0000-C000-000000000046}"};

IID Id(const InterfaceId& id) {
    IID iid{};
    EXPECT_EQ(IIDFromString(id.written, &iid), S_OK) << id.name;
    return iid;
}

// The text's object as a screen reader gets it: through the window's
// WM_GETOBJECT for its client area, asked for by IAccessible's id.
IAccessible* AccessibleOf(HWND window, HRESULT* found = nullptr) {
    IAccessible* object = nullptr;
    const IID id = Id(kIAccessible);
    const HRESULT result = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), id,
                                                      reinterpret_cast<void**>(&object));
    if (found != nullptr) {
        *found = result;
    }
    return SUCCEEDED(result) ? object : nullptr;
}

VARIANT Self() {
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

// What a screen reader reads of a text: role, name, value and state.
struct Reading {
    HRESULT found = E_FAIL;
    LONG role = 0;
    std::wstring name;
    std::wstring value;
    LONG state = 0;
};

Reading ReadAsAScreenReader(HWND window) {
    Reading read;
    IAccessible* object = AccessibleOf(window, &read.found);
    if (object == nullptr) {
        return read;
    }
    BSTR name = nullptr;
    if (SUCCEEDED(object->get_accName(Self(), &name)) && name != nullptr) {
        read.name.assign(name, SysStringLen(name));
    }
    SysFreeString(name);
    BSTR value = nullptr;
    if (SUCCEEDED(object->get_accValue(Self(), &value)) && value != nullptr) {
        read.value.assign(value, SysStringLen(value));
    }
    SysFreeString(value);
    VARIANT role{};
    if (SUCCEEDED(object->get_accRole(Self(), &role)) && role.vt == VT_I4) {
        read.role = role.lVal;
    }
    VARIANT state{};
    if (SUCCEEDED(object->get_accState(Self(), &state)) && state.vt == VT_I4) {
        read.state = state.lVal;
    }
    object->Release();
    return read;
}

// A screen reader reads the scrolling text through Active Accessibility, as
// it asks for it (AccessibleObjectFromWindow): a read-only text named
// "Message" whose value is all of the text, focused where the text has the
// focus. The acceptance test reads it from another process.
TEST(Win32ErrorDialog, AScreenReaderReadsTheWholeScrollingText) {
    Reading read;
    std::string windowText;
    std::string expected;
    WithErrorDialog(LongMessage(), [&](probe::Dialog& dialog, HWND window) {
        expected = dialog.Read().text;
        const HWND text = FindWindowExW(window, nullptr, kScrollTextClass, nullptr);
        ASSERT_NE(text, nullptr);
        SetFocus(text);
        windowText = Narrow(toolkit::backend::detail::WindowTextOf(text));
        read = ReadAsAScreenReader(text);
    });
    ASSERT_EQ(read.found, S_OK);
    EXPECT_EQ(windowText, expected);
    EXPECT_EQ(Narrow(read.value), expected);
    EXPECT_NE(expected.find(LongMessage()), std::string::npos);
    EXPECT_EQ(Narrow(read.name), "Message");
    EXPECT_EQ(read.role, ROLE_SYSTEM_TEXT);
    EXPECT_NE(read.state & STATE_SYSTEM_READONLY, 0);
    EXPECT_NE(read.state & STATE_SYSTEM_FOCUSED, 0);
}

// A scrolling text of its own, in a window of its own, for as long as the
// case runs.
class Win32ScrollTextWindow : public ::testing::Test {
protected:
    void SetUp() override {
        owner = CreateWindowExW(0, L"Static", L"", WS_POPUP, 100, 100, 400, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(owner, nullptr);
        const std::wstring content = Wide(LongMessage());
        text = CreateWindowExW(0, kScrollTextClass, content.c_str(),
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL, 10, 20, 300, 200, owner, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(text, nullptr);
        SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     FALSE);
    }
    void TearDown() override {
        if (owner != nullptr) {
            DestroyWindow(owner);
        }
    }
    HWND owner = nullptr;
    HWND text = nullptr;
};

// Every interface id the text's object answers to is the one written out
// above; it answers to no other.
TEST_F(Win32ScrollTextWindow, ItsObjectAnswersToTheWrittenOutInterfaceIds) {
    HRESULT found = E_FAIL;
    IAccessible* object = AccessibleOf(text, &found);
    ASSERT_EQ(found, S_OK) << "AccessibleObjectFromWindow for " << kIAccessible.name;
    ASSERT_NE(object, nullptr);
    struct Case {
        InterfaceId id;
        HRESULT expected;
    };
    const Case cases[] = {{kIAccessible, S_OK},
                          {kIDispatch, S_OK},
                          {kIUnknown, S_OK},
                          {kIEnumVariant, E_NOINTERFACE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.name);
        void* answered = nullptr;
        EXPECT_EQ(object->QueryInterface(Id(c.id), &answered), c.expected);
        if (answered != nullptr) {
            static_cast<IUnknown*>(answered)->Release();
        }
    }
    object->Release();
}

// One object for the text, whoever asks and how often, at the text's client
// area on the screen, in a state that follows the window's; once the window
// has gone, every method of it says it is no longer connected.
TEST_F(Win32ScrollTextWindow, OneObjectAnswersWhileTheWindowLivesAndSaysSoWhenItHasGone) {
    IAccessible* first = AccessibleOf(text);
    IAccessible* second = AccessibleOf(text);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    IUnknown* firstIdentity = nullptr;
    IUnknown* secondIdentity = nullptr;
    first->QueryInterface(Id(kIUnknown), reinterpret_cast<void**>(&firstIdentity));
    second->QueryInterface(Id(kIUnknown), reinterpret_cast<void**>(&secondIdentity));
    EXPECT_EQ(firstIdentity, secondIdentity);
    firstIdentity->Release();
    secondIdentity->Release();
    second->Release();

    RECT client{};
    GetClientRect(text, &client);
    MapWindowPoints(text, nullptr, reinterpret_cast<POINT*>(&client), 2);
    long left = 0;
    long top = 0;
    long width = 0;
    long height = 0;
    EXPECT_EQ(first->accLocation(&left, &top, &width, &height, Self()), S_OK);
    EXPECT_EQ((std::vector<long>{left, top, width, height}),
              (std::vector<long>{client.left, client.top, client.right - client.left,
                                 client.bottom - client.top}));
    RECT frame{};
    GetWindowRect(text, &frame);
    ASSERT_GT(frame.right, client.right) << "the scroll bar lies right of the client area";
    struct Hit {
        const char* where;
        POINT at;
        VARTYPE type;
    };
    const Hit hits[] = {{"the client area", {client.left + 5, client.top + 5}, VT_I4},
                        {"the scroll bar", {frame.right - 2, client.top + 5}, VT_EMPTY},
                        {"beside the window", {frame.left - 5, frame.top + 5}, VT_EMPTY}};
    for (const Hit& hit : hits) {
        SCOPED_TRACE(hit.where);
        VARIANT found{};
        first->accHitTest(hit.at.x, hit.at.y, &found);
        EXPECT_EQ(found.vt, hit.type);
    }

    const auto state = [&] {
        VARIANT read{};
        first->get_accState(Self(), &read);
        return read.lVal;
    };
    EXPECT_NE(state() & STATE_SYSTEM_INVISIBLE, 0) << "its window is hidden";
    ShowWindow(owner, SW_SHOWNOACTIVATE);
    EXPECT_EQ(state() & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE), 0);
    EnableWindow(text, FALSE);
    EXPECT_NE(state() & STATE_SYSTEM_UNAVAILABLE, 0) << "its window is disabled";
    EnableWindow(text, TRUE);

    DestroyWindow(owner);
    owner = nullptr;
    VARIANT variant{};
    BSTR string = nullptr;
    long number = 0;
    IDispatch* dispatch = nullptr;
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"get_accParent", [&] { return first->get_accParent(&dispatch); }},
        {"get_accChildCount", [&] { return first->get_accChildCount(&number); }},
        {"get_accChild", [&] { return first->get_accChild(Self(), &dispatch); }},
        {"get_accName", [&] { return first->get_accName(Self(), &string); }},
        {"get_accValue", [&] { return first->get_accValue(Self(), &string); }},
        {"get_accDescription", [&] { return first->get_accDescription(Self(), &string); }},
        {"get_accRole", [&] { return first->get_accRole(Self(), &variant); }},
        {"get_accState", [&] { return first->get_accState(Self(), &variant); }},
        {"get_accHelp", [&] { return first->get_accHelp(Self(), &string); }},
        {"get_accHelpTopic", [&] { return first->get_accHelpTopic(&string, Self(), &number); }},
        {"get_accKeyboardShortcut",
         [&] { return first->get_accKeyboardShortcut(Self(), &string); }},
        {"get_accFocus", [&] { return first->get_accFocus(&variant); }},
        {"get_accSelection", [&] { return first->get_accSelection(&variant); }},
        {"get_accDefaultAction", [&] { return first->get_accDefaultAction(Self(), &string); }},
        {"accSelect", [&] { return first->accSelect(SELFLAG_TAKEFOCUS, Self()); }},
        {"accLocation", [&] { return first->accLocation(&left, &top, &width, &height, Self()); }},
        {"accNavigate", [&] { return first->accNavigate(NAVDIR_NEXT, Self(), &variant); }},
        {"accHitTest",
         [&] { return first->accHitTest(client.left + 5, client.top + 5, &variant); }},
        {"accDoDefaultAction", [&] { return first->accDoDefaultAction(Self()); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), CO_E_OBJNOTCONNECTED);
    }
    EXPECT_EQ(first->Release(), 0U) << "the window released its reference when it went";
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

// Another dialog of the thread that lays itself out (WM_INITDIALOG) just
// before the message box does, with buttons of the ids a message box has;
// its buttons' captions as they were after, OK's first.
std::vector<std::string> otherButtons;

int WINAPI MessageBoxAfterAnotherDialog(HWND owner, LPCWSTR text, LPCWSTR title, UINT type) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const HWND other = CreateWindowExW(0, L"Static", L"Ein anderer Dialog", WS_POPUP, 0, 0, 300,
                                       100, nullptr, nullptr, instance, nullptr);
    const std::pair<int, const wchar_t*> buttons[] = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}};
    for (const auto& [id, caption] : buttons) {
        const HWND button = CreateWindowExW(
            0, L"Button", caption, WS_CHILD | BS_PUSHBUTTON, 10 + id * 90, 10, 80, 24, other,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        EXPECT_NE(button, nullptr);
    }
    SendMessageW(other, WM_INITDIALOG, 0, 0);
    for (const auto& [id, caption] : buttons) {
        otherButtons.push_back(
            Narrow(toolkit::backend::detail::WindowTextOf(GetDlgItem(other, id))));
    }
    DestroyWindow(other);
    return MessageBoxW(owner, text, title, type);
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
        bool anotherDialogFirst = false;
    };
    const Case cases[] = {
        {"short text, dialog box -1, OK", text, shown, -1, "OK", DialogAnswer::Ok},
        {"short text, dialog box 0, Abort", text, shown, 0, "Abort", DialogAnswer::Abort},
        {"long text, dialog box -1, Escape", Wide(LongMessage()), LongMessage().substr(0, 200), -1,
         "Escape", DialogAnswer::Ok},
        {"another dialog laid out first, Abort", text, shown, -1, "Abort", DialogAnswer::Abort,
         true},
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
        if (c.anotherDialogFirst) {
            calls.messageBox = &fallback::MessageBoxAfterAnotherDialog;
        }
        fallback::otherButtons.clear();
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
        if (c.anotherDialogFirst) {
            EXPECT_EQ(fallback::otherButtons, (std::vector<std::string>{"OK", "Cancel"}))
                << "the other dialog's buttons";
        }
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

// A request to quit (WM_QUIT) posted before the error waits until the user
// has answered, and one posted while the dialog is open ends it as OK; either
// is posted again, with its exit code, for the program's loop to end on.
// Neither is taken for a dialog that cannot be shown.
TEST(Win32ErrorDialog, ARequestToQuitIsKeptForTheProgramsLoop) {
    using toolkit::backend::DialogAnswer;
    struct Case {
        const char* name;
        std::wstring message;
        bool whileOpen;  // else before
        int code;
        DialogAnswer expected;
    };
    const Case cases[] = {
        {"before a task dialog, Abort", L"the text", false, 7, DialogAnswer::Abort},
        {"before the scrolling dialog, Abort", Wide(LongMessage()), false, 8, DialogAnswer::Abort},
        {"while a task dialog is open", L"the text", true, 9, DialogAnswer::Ok},
        {"while the scrolling dialog is open", Wide(LongMessage()), true, 10, DialogAnswer::Ok},
    };
    static const auto probe = probe::MakeProbe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::backend::detail::ErrorDialogCalls calls;
        calls.giveUp = &fallback::ThrowGaveUp;
        bool gaveUp = false;
        bool shown = false;
        MSG quit{};
        bool quitPosted = false;
        DialogAnswer answer =
            c.expected == DialogAnswer::Ok ? DialogAnswer::Abort : DialogAnswer::Ok;
        if (!c.whileOpen) {
            PostQuitMessage(c.code);
        }
        probe->WithDialog(
            [&] {
                try {
                    answer = toolkit::backend::detail::RunErrorDialog(
                        fallback::ThisScreen(), nullptr, L"teiler", c.message, calls);
                } catch (const fallback::GaveUp&) {
                    gaveUp = true;
                }
                // Read before the probe handles the thread's messages.
                quitPosted = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
            },
            [&](probe::Dialog& dialog) {
                shown = true;
                if (c.whileOpen) {
                    PostQuitMessage(c.code);
                } else {
                    dialog.Press("Abort");
                }
            });
        EXPECT_FALSE(gaveUp) << "the program would have ended with status 1";
        EXPECT_TRUE(shown);
        EXPECT_EQ(answer, c.expected);
        ASSERT_TRUE(quitPosted) << "the request to quit was lost";
        EXPECT_EQ(quit.wParam, static_cast<WPARAM>(c.code));
    }
}

// The main window, shown, for the cases about the dialog's owner.
class Win32MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        toolkit::RequireDerivedFormResource = true;
        Application.CreateForm(f_teiler);
        f_teiler->Show();
        probe::MakeProbe()->ProcessEvents();
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM found) -> BOOL {
                wchar_t name[64] = {};
                GetClassNameW(window, name, 64);
                if (std::wstring(name) == L"TeilerForm" && IsWindowVisible(window) != FALSE) {
                    *reinterpret_cast<HWND*>(found) = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&main));
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override {
        Application.DestroyForm(f_teiler);
        f_teiler = nullptr;
        probe::MakeProbe()->ProcessEvents();
    }
    HWND main = nullptr;
};

// What a second error dialog, opened while the first is open, was owned by,
// and whether the first was enabled then; the second is closed at once.
namespace second {
HWND first = nullptr;
HWND found = nullptr;
HWND owner = nullptr;
bool firstEnabled = true;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) noexcept {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (found == nullptr && window != first && std::wstring(name) == L"#32770" &&
                IsWindowVisible(window) != FALSE) {
                found = window;
                owner = GetWindow(window, GW_OWNER);
                firstEnabled = IsWindowEnabled(first) != FALSE;
                EndDialog(window, IDCANCEL);
            }
            return TRUE;
        },
        0);
}
}  // namespace second

// An error while an error is shown: the second dialog is owned by the first,
// which cannot be clicked until the second is answered.
TEST_F(Win32MainWindow, ASecondErrorIsOwnedByTheFirstDialog) {
    for (const std::string& message : {std::string("abc"), LongMessage()}) {
        SCOPED_TRACE(message.substr(0, 20));
        HWND first = nullptr;
        second::found = nullptr;
        second::owner = nullptr;
        second::firstEnabled = true;
        WithErrorDialog("the first error", [&](probe::Dialog&, HWND window) {
            first = second::first = window;
            const UINT_PTR timer = SetTimer(nullptr, 0, 10, &second::Tick);
            Application.ShowException(message);
            KillTimer(nullptr, timer);
        });
        ASSERT_NE(second::found, nullptr) << "no second dialog opened";
        EXPECT_EQ(second::owner, first) << "the main window is " << main;
        EXPECT_FALSE(second::firstEnabled);
    }
}

// Over a minimised main window, whose frame lies far off the screen, each
// dialog is centred on the work area of the screen the window is on.
TEST_F(Win32MainWindow, OverAMinimisedMainWindowTheDialogIsCentredOnItsScreen) {
    ShowWindow(main, SW_MINIMIZE);
    probe::MakeProbe()->ProcessEvents();
    ASSERT_NE(IsIconic(main), FALSE);
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &screen);
    const RECT work = screen.rcWork;
    for (const std::string& message : {std::string("abc"), LongMessage()}) {
        SCOPED_TRACE(message.substr(0, 20));
        RECT frame{};
        WithErrorDialog(message,
                        [&](probe::Dialog&, HWND window) { GetWindowRect(window, &frame); });
        // Twice the centres, in whole pixels: within two pixels of each other.
        EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 4);
        EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 4);
    }
    ShowWindow(main, SW_RESTORE);
}

// The system's message font, set for a test and set back after it.
class MessageFontSetting {
public:
    MessageFontSetting() {
        saved_.cbSize = sizeof saved_;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof saved_, &saved_, 0);
    }
    ~MessageFontSetting() { Set(saved_); }
    MessageFontSetting(const MessageFontSetting&) = delete;
    MessageFontSetting& operator=(const MessageFontSetting&) = delete;
    // Three times as high, as a user who wants larger text sets it; the
    // windows are told (WM_SETTINGCHANGE).
    void Enlarge() const {
        NONCLIENTMETRICSW larger = saved_;
        const LONG height = saved_.lfMessageFont.lfHeight;
        larger.lfMessageFont.lfHeight = height != 0 ? 3 * height : -36;
        Set(larger);
    }

private:
    static void Set(NONCLIENTMETRICSW metrics) {
        SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, SPIF_SENDCHANGE);
    }
    NONCLIENTMETRICSW saved_{};
};

// The choice between the task dialog and the scrolling one measures the text
// in the message font as it is when the error comes: forty digits fit a
// task dialog, but not at three times the height.
TEST(Win32ErrorDialog, TheChoiceOfDialogFollowsAChangedMessageFont) {
    const std::string digits(40, '7');
    const auto scrolls = [&] {
        bool textScrolls = false;
        WithErrorDialog(
            digits, [&](probe::Dialog& dialog, HWND) { textScrolls = dialog.Read().textScrolls; });
        return textScrolls;
    };
    const MessageFontSetting setting;
    EXPECT_FALSE(scrolls()) << "in the font as it was";
    setting.Enlarge();
    EXPECT_TRUE(scrolls()) << "in a font three times as high";
}

// A program that can show no dialog at all ends with one line: where the
// command line's output goes and in the debugger's output. It ends the
// process, so this program is run again for it, with TEILER_END_WITHOUT_A_DIALOG
// set: then it ends so as soon as it starts, before main, and what a debugger
// would be told (OutputDebugStringW raises it as an exception, which a
// handler sees first) goes to its standard output after "debugger: ".
namespace without_a_dialog {

constexpr wchar_t kChild[] = L"TEILER_END_WITHOUT_A_DIALOG";
constexpr DWORD kDebuggerText = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kDebuggerWideText = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

void WriteOut(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

LONG CALLBACK DebuggerOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const ULONG_PTR text = record.ExceptionInformation[1];
    if (record.ExceptionCode == kDebuggerWideText) {
        WriteOut("debugger: " + Narrow(reinterpret_cast<const wchar_t*>(text)));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record.ExceptionCode == kDebuggerText) {
        WriteOut(std::string("debugger: ") + reinterpret_cast<const char*>(text));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

bool EndIfAsked() {
    if (GetEnvironmentVariableW(kChild, nullptr, 0) == 0) {
        return false;
    }
    AddVectoredExceptionHandler(1, &DebuggerOutput);
    toolkit::backend::detail::EndWithoutADialog(L"teiler", L"the\r\ntext", ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

// In the child, before main.
const bool kEnded = EndIfAsked();

// A file the child writes one of its standard handles to.
class Capture {
public:
    explicit Capture(const wchar_t* name) {
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        path_ = std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId()) + L".txt";
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    }
    ~Capture() {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
        DeleteFileW(path_.c_str());
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    [[nodiscard]] HANDLE File() const { return file_; }
    [[nodiscard]] std::string Read() const {
        std::string text;
        const HANDLE file =
            CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
            text.append(buffer, got);
        }
        CloseHandle(file);
        return text;
    }

private:
    std::wstring path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace without_a_dialog

TEST(Win32ErrorDialog, WithoutAnyDialogTheProgramEndsWithALineForTheConsoleAndTheDebugger) {
    using without_a_dialog::Capture;
    ASSERT_FALSE(without_a_dialog::kEnded);
    const Capture out(L"teiler-child-out-");
    const Capture error(L"teiler-child-error-");
    ASSERT_NE(out.File(), INVALID_HANDLE_VALUE);
    ASSERT_NE(error.File(), INVALID_HANDLE_VALUE);
    const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE savedError = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, out.File());
    SetStdHandle(STD_ERROR_HANDLE, error.File());
    SetEnvironmentVariableW(without_a_dialog::kChild, L"1");
    int code = -1;
    try {
        // Should the child not end before main, it runs no test.
        code = probe::RunThisProgram("--gtest_filter=-*", 60);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    SetEnvironmentVariableW(without_a_dialog::kChild, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
    SetStdHandle(STD_ERROR_HANDLE, savedError);
    const std::string line =
        "teiler: the error dialog cannot be shown (Windows error 8): the  text";
    EXPECT_EQ(code, 1);
    EXPECT_NE(error.Read().find(line), std::string::npos) << "standard error: " << error.Read();
    EXPECT_NE(out.Read().find("debugger: " + line), std::string::npos)
        << "standard output: " << out.Read();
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
