// Sets the system's colours in a Wine prefix, for the high contrast test:
//
//   wine_colours set [--save] NAME=R,G,B...   SetSysColors (every top-level
//                           window gets WM_SYSCOLORCHANGE); with --save also
//                           written under HKCU\Control Panel\Colors, where a
//                           program started later finds them
//   wine_colours get NAME...  the colours as GetSysColor has them: R,G,B each
//   wine_colours theme on|off  the visual style for programs started later
//                           (ThemeActive under HKCU\...\ThemeManager); high
//                           contrast turns it off on Windows
//
// NAME is a colour's name under Control Panel\Colors (ButtonFace,
// ButtonText, Window, WindowText, ...). Prints "ok" or "error: WHAT".

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Named {
    const wchar_t* name;
    // Read through find_if in IndexOf, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    int index;
};

// The strings serve twice: as the names accepted on the command line and, with --save, as the
// registry value names. Their spelling therefore has to stay as it is, "Hilight" included, even
// where the constant beside it is spelled otherwise. The order is free, since IndexOf searches
// from the front.
const Named kColours[] = {
    {L"Scrollbar", COLOR_SCROLLBAR},
    {L"Background", COLOR_BACKGROUND},
    {L"ActiveTitle", COLOR_ACTIVECAPTION},
    {L"InactiveTitle", COLOR_INACTIVECAPTION},
    {L"Menu", COLOR_MENU},
    {L"Window", COLOR_WINDOW},
    {L"WindowFrame", COLOR_WINDOWFRAME},
    {L"MenuText", COLOR_MENUTEXT},
    {L"WindowText", COLOR_WINDOWTEXT},
    {L"TitleText", COLOR_CAPTIONTEXT},
    {L"ActiveBorder", COLOR_ACTIVEBORDER},
    {L"InactiveBorder", COLOR_INACTIVEBORDER},
    {L"AppWorkSpace", COLOR_APPWORKSPACE},
    {L"Hilight", COLOR_HIGHLIGHT},
    {L"HilightText", COLOR_HIGHLIGHTTEXT},
    {L"ButtonFace", COLOR_BTNFACE},
    {L"ButtonShadow", COLOR_BTNSHADOW},
    {L"GrayText", COLOR_GRAYTEXT},
    {L"ButtonText", COLOR_BTNTEXT},
    {L"InactiveTitleText", COLOR_INACTIVECAPTIONTEXT},
    {L"ButtonHilight", COLOR_BTNHIGHLIGHT},
    {L"ButtonDkShadow", COLOR_3DDKSHADOW},
    {L"ButtonLight", COLOR_3DLIGHT},
    {L"InfoText", COLOR_INFOTEXT},
    {L"InfoWindow", COLOR_INFOBK},
    {L"HotTrackingColor", COLOR_HOTLIGHT},
    {L"GradientActiveTitle", COLOR_GRADIENTACTIVECAPTION},
    {L"GradientInactiveTitle", COLOR_GRADIENTINACTIVECAPTION},
    {L"MenuHilight", COLOR_MENUHILIGHT},
    {L"MenuBar", COLOR_MENUBAR},
};

// The comparison is exact and minds case: "ButtonFace" is found, "buttonface" throws.
int IndexOf(const std::wstring& name) {
    const auto* found = std::find_if(std::begin(kColours), std::end(kColours),
                                     [&name](const Named& colour) { return name == colour.name; });
    if (found == std::end(kColours)) {
        throw std::runtime_error("no such colour name");
    }
    return found->index;
}

// Writes one string value under HKEY_CURRENT_USER, making the key first if it does not exist.
// Either failure throws, which wmain turns into the error line.
void SetString(const wchar_t* key, const std::wstring& name, const std::wstring& value) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot open the registry key");
    }
    // The size is in bytes and counts the terminating null, as REG_SZ wants: "1" gives (1 + 1) * 2
    // = 4.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(opened, name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    // Closed before the status is looked at, so that the throw below does not leave the key open.
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("cannot write the registry value");
    }
}

// Reads every argument before it changes anything, so one bad word leaves both the registry and
// the system colours as they were.
void Set(int argc, wchar_t** argv) {
    bool save = false;
    std::vector<int> indices;
    std::vector<COLORREF> values;
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    for (int i = 2; i < argc; ++i) {
        const std::wstring word = argv[i];
        // Accepted at any place among the colours, and it then holds for all of them.
        if (word == L"--save") {
            save = true;
            continue;
        }
        const auto equals = word.find(L'=');
        unsigned r = 0;
        unsigned g = 0;
        unsigned b = 0;
        // Catches whatever follows the third number. "1,2,3" converts three fields and passes;
        // "1,2,3x" converts four and "1,2" only two, so both are refused.
        wchar_t rest = 0;
        if (equals == std::wstring::npos ||
            swscanf(word.c_str() + equals + 1, L"%u,%u,%u%lc", &r, &g, &b, &rest) != 3 || r > 255 ||
            g > 255 || b > 255) {
            throw std::runtime_error("a colour is NAME=R,G,B");
        }
        const std::wstring name = word.substr(0, equals);
        indices.push_back(IndexOf(name));
        values.push_back(RGB(r, g, b));
        // The registry form parts the numbers by spaces: "ButtonFace=255,128,0" is saved as "255
        // 128 0".
        saved.emplace_back(
            name, std::to_wstring(r) + L' ' + std::to_wstring(g) + L' ' + std::to_wstring(b));
    }
    if (indices.empty()) {
        throw std::runtime_error("no colours given");
    }
    // Saving comes first: if a write fails, the throw leaves the running colours untouched, though
    // values already written stay in the registry.
    if (save) {
        for (const auto& [name, value] : saved) {
            SetString(L"Control Panel\\Colors", name, value);
        }
    }
    // indices and values run in parallel, one entry each per colour. A single call sets them all,
    // so windows are not told anew for each colour.
    if (SetSysColors(static_cast<int>(indices.size()), indices.data(), values.data()) == FALSE) {
        throw std::runtime_error("SetSysColors failed");
    }
}

// Answers in the order of the names, each colour with a space in front. An unknown name throws,
// and the colours gathered before it are not printed.
std::string Get(int argc, wchar_t** argv) {
    std::string out;
    for (int i = 2; i < argc; ++i) {
        const COLORREF colour = GetSysColor(IndexOf(argv[i]));
        // The longest text, " 255,255,255", takes 12 characters and its terminator.
        char text[32];
        std::snprintf(text, sizeof text, " %u,%u,%u", GetRValue(colour), GetGValue(colour),
                      GetBValue(colour));
        out += text;
    }
    return out;
}

void Theme(int argc, wchar_t** argv) {
    // Any other number of arguments leaves the state empty, which the next check refuses along
    // with misspelled words.
    const std::wstring state = argc == 3 ? argv[2] : L"";
    if (state != L"on" && state != L"off") {
        throw std::runtime_error("theme takes on or off");
    }
    SetString(L"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager", L"ThemeActive",
              state == L"on" ? L"1" : L"0");
}

}  // namespace

// Built with -municode: the arguments come as UTF-16.
int wmain(int argc, wchar_t** argv) {
    // Without a command this is empty, matches no branch and ends in the usage error.
    const std::wstring command = argc > 1 ? argv[1] : L"";
    try {
        std::string answer;
        if (command == L"set") {
            Set(argc, argv);
        } else if (command == L"get") {
            answer = Get(argc, argv);
        } else if (command == L"theme") {
            Theme(argc, argv);
        } else {
            throw std::runtime_error(
                "usage: wine_colours set [--save] NAME=R,G,B... | get NAME... | theme on|off");
        }
        // Get's answer brings its own leading space, giving "ok 255,128,0"; set and theme leave it
        // empty and print a bare "ok".
        std::printf("ok%s\n", answer.c_str());
        return 0;
    } catch (const std::exception& error) {
        // Errors go to standard output too, so a caller reads one stream and can tell failure by
        // the word or by the exit code.
        std::printf("error: %s\n", error.what());
        return 1;
    }
}
