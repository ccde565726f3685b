// The command line of the web back end. A page has none: start.js calls main
// with no arguments (argc 0). What main is given is read as the desktop's
// command line is, without options of the windowing system's own.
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
