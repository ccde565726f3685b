// Text between the layer (UTF-8) and the system (UTF-16), for the Win32 back
// end and the Windows test programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace toolkit::win32 {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
// The layer's line breaks (LF) as Windows writes them, CR LF.
std::wstring WithCrLf(std::wstring_view text);

// An ASCII text of the layer's, made wide when the program is compiled: no
// conversion, allocation or guarded static at run time. A letter beyond ASCII
// stops the compiler (the throw cannot be evaluated in a constant).
template <std::size_t Length>
struct AsciiWide {
    wchar_t text[Length + 1] = {};
    constexpr explicit AsciiWide(std::string_view ascii) {
        for (std::size_t i = 0; i < Length; ++i) {
            if (static_cast<unsigned char>(ascii[i]) > 0x7f) {
                throw "not an ASCII text";
            }
            text[i] = static_cast<wchar_t>(ascii[i]);
        }
    }
};

}  // namespace toolkit::win32
