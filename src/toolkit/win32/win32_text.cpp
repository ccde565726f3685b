// UTF-8 and UTF-16 conversions with the system's own functions.
#include <windows.h>

#include <climits>
#include <stdexcept>

#include "win32_text.hpp"

namespace toolkit::win32 {

std::wstring Wide(std::string_view text) {
    // The system's conversion fails on a length of 0, so an empty text is answered before it.
    if (text.empty()) {
        return {};
    }
    if (text.size() > INT_MAX) {
        throw std::length_error("text too long");
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills. As the size is passed, no terminating null
    // is counted: the two bytes of "é" give a length of 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // Measured in bytes, which can outnumber the units: one unit "é" needs two.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

// Expects bare LF: a CR already there is kept, so CR LF would become CR CR LF.
std::wstring WithCrLf(std::wstring_view text) {
    std::wstring lines;
    // Room for one break in eight units; more only reallocates.
    lines.reserve(text.size() + text.size() / 8);
    for (const wchar_t unit : text) {
        if (unit == L'\n') {
            lines += L'\r';
        }
        lines += unit;
    }
    return lines;
}

}  // namespace toolkit::win32
