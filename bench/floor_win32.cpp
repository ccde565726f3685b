// The measurement floor for the Windows build: the least a plain Win32 program
// with the same window and the same seven controls needs to start and to hold
// in memory. bench/window-bench.sh compares the real program against it (under
// Wine on Linux).
//
// Everything is created in code; there are no resources, no manifest, no
// settings and no entry conversion beyond a plain decimal read (low 16 bits).
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

namespace {

// WM_COMMAND carries these ids in the low word of wParam; the labels in kControls use 0 because
// nothing looks them up.
constexpr int kCloseId = 101;
constexpr int kCalculateId = 102;
constexpr int kEntryId = 103;
constexpr int kListId = 104;
constexpr int kControlCount = 7;

constexpr wchar_t kClassName[] = L"TeilerFloorWindow";

// Both handles are filled in by createControls and read by calculate, so the controls must exist
// before a click is handled.
HWND gEntry = nullptr;
HWND gList = nullptr;
// One font per entry of kControls. WM_SETFONT does not hand over ownership, so the fonts must
// outlive the controls and are deleted in WinMain after the message loop.
HFONT gFonts[kControlCount] = {};

struct Control {
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    DWORD exStyle;
    int id;
    int left, top, width, height;
    int pixelHeight;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Creation follows this order, and the Tab key follows creation: Close, the entry, the list,
// Berechnen. The labels lack WS_TABSTOP and are skipped.
const Control kControls[kControlCount] = {
    {L"BUTTON", L"&Close", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, kCloseId, 212, 280, 117, 33, 21},
    {L"STATIC", L"Ermittlung aller Teiler einer Zahl", kChild | SS_LEFTNOWORDWRAP, 0, 0, 38, 16,
     293, 30, 21},
    {L"STATIC", L"Zahl eingeben:", kChild | SS_LEFTNOWORDWRAP, 0, 0, 38, 64, 137, 30, 21},
    {L"STATIC", L"Teiler ausgeben:", kChild | SS_LEFTNOWORDWRAP, 0, 0, 38, 107, 149, 30, 21},
    {L"EDIT", L"0", kChild | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kEntryId, 248, 64, 78,
     38, 21},
    {L"LISTBOX", L"", kChild | WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE,
     kListId, 248, 112, 78, 158, 13},
    {L"BUTTON", L"Berechnen", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, kCalculateId, 38, 156, 142,
     37, 21},
};

void fontFace(wchar_t (&face)[LF_FACESIZE]) {
    LOGFONTW guiFont{};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof guiFont, &guiFont) != 0 &&
        guiFont.lfFaceName[0] != L'\0') {
        wcsncpy(face, guiFont.lfFaceName, LF_FACESIZE - 1);
    } else {
        wcsncpy(face, L"MS Shell Dlg 2", LF_FACESIZE - 1);
    }
    // wcsncpy writes no terminator when the source fills the whole count, so the last element is
    // set here.
    face[LF_FACESIZE - 1] = L'\0';
}

void createControls(HWND window, HINSTANCE instance) {
    wchar_t face[LF_FACESIZE] = {};
    fontFace(face);
    for (int i = 0; i < kControlCount; ++i) {
        const Control& c = kControls[i];
        // NOLINTNEXTLINE(performance-no-int-to-ptr): Win32 takes a child's id as its menu
        const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id));
        HWND control = CreateWindowExW(c.exStyle, c.className, c.text, c.style, c.left, c.top,
                                       c.width, c.height, window, id, instance, nullptr);
        // A negative height asks for the character height without internal leading: -21 gives
        // 21-pixel characters, while +21 would fit the whole cell into 21 pixels.
        gFonts[i] = CreateFontW(-c.pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(gFonts[i]), FALSE);
        if (c.id == kEntryId) {
            gEntry = control;
        } else if (c.id == kListId) {
            gList = control;
        }
    }
}

void calculate() {
    wchar_t text[32] = {};
    GetWindowTextW(gEntry, text, 32);
    // wcstol stops at the first character that is no digit and yields 0 when there is none, which
    // leaves the list empty. The mask keeps 16 bits: 70000 becomes 4464 and -1 becomes 65535.
    const unsigned number = static_cast<unsigned>(wcstol(text, nullptr, 10)) & 0xFFFFu;
    SendMessageW(gList, LB_RESETCONTENT, 0, 0);
    unsigned count = 0;
    for (unsigned divisor = 1; divisor <= number; ++divisor) {
        if (number % divisor == 0) {
            ++count;
            wchar_t line[32];
            swprintf(line, 32, L"%u. %u", count, divisor);
            // The list box stores its own copy, so the buffer may be reused on the next pass.
            // Without LBS_SORT the lines stay in the order added; 12 ends with "6. 12".
            SendMessageW(gList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
        }
    }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                if (LOWORD(wParam) == kCalculateId) {
                    calculate();
                    return 0;
                }
                if (LOWORD(wParam) == kCloseId) {
                    // Sends WM_DESTROY to this same procedure before returning, and takes the
                    // child controls down too.
                    DestroyWindow(window);
                    return 0;
                }
            }
            break;
        // Closing from the title bar arrives here as well, since DefWindowProcW answers WM_CLOSE
        // by destroying the window. Without the quit message the loop in WinMain would keep
        // waiting.
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int nShowCmd) {  // as <winbase.h> names it
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExW(&windowClass) == 0) {
        return 1;
    }

    // The client area is 358 x 346 with its top left corner at 656, 265.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame = {656, 265, 656 + 358, 265 + 346};
    // Grows the rectangle outwards by the borders and caption. The styles must match those given
    // to CreateWindowExW, or the client area would come out a different size.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    HWND window = CreateWindowExW(exStyle, kClassName, L"Teiler einer Zahl", style, frame.left,
                                  frame.top, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    // Done before the window is shown, so that its first painting already includes the controls.
    createControls(window, instance);
    ShowWindow(window, nShowCmd);
    UpdateWindow(window);

    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; a plain truth test would keep looping
    // on -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Handles Tab, the arrow keys and the Alt+C mnemonic of "&Close". A message it has
        // processed must not be dispatched a second time.
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    for (HFONT font : gFonts) {
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
    // The value given to PostQuitMessage.
    return static_cast<int>(message.wParam);
}
