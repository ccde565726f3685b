// The command line of the web back end. A page has none of its own: what the
// page hands the program as its arguments (Module.arguments; none by
// default) is read as the desktop's command line is, without options of the
// windowing system's own.
#include <string>
#include <vector>

#include "web_backend_private.hpp"

namespace toolkit::backend::detail {

PlatformCommandLine ReadPageCommandLine(int argc, char** argv) {
    PlatformCommandLine line;
    for (int i = 1; i < argc; ++i) {
        line.arguments.emplace_back(argv[i]);  // NOLINT(*-pointer-arithmetic): argv is an array
    }
    return line;
}

}  // namespace toolkit::backend::detail
