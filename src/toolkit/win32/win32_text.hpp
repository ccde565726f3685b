// Text between the layer (UTF-8) and the system (UTF-16), for the Win32 back
// end and the Windows test programs.
#pragma once

#include <string>
#include <string_view>

namespace toolkit::win32 {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
// The layer's line breaks (LF) as Windows writes them, CR LF.
std::wstring WithCrLf(std::wstring_view text);

}  // namespace toolkit::win32
