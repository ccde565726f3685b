// The command line on Linux: the arguments as given, Qt's standard options
// (handed on to QApplication), and the help, the version and errors on the
// standard streams. Nothing here needs Qt to have started, nor a display.
#include <cstdio>
#include <string>
#include <string_view>

#include "qt_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

// The options Qt 6 takes from the command line, each also with "--" in front:
// those of QGuiApplication and QApplication, and those of the X11 platform
// plugin (xcb), which other platforms leave unused.
constexpr OwnOption kQtOptions[] = {
    {"-platform", OptionValue::Next},
    {"-platformpluginpath", OptionValue::Next},
    {"-platformtheme", OptionValue::Next},
    {"-plugin", OptionValue::Next},
    {"-qmljsdebugger", OptionValue::Joined},
    {"-qwindowgeometry", OptionValue::Next},
    {"-qwindowicon", OptionValue::Next},
    {"-qwindowtitle", OptionValue::Next},
    {"-reverse", OptionValue::None},
    {"-session", OptionValue::Next},
    {"-style", OptionValue::NextOrJoined},
    {"-stylesheet", OptionValue::NextOrJoined},
    {"-widgetcount", OptionValue::None},
    {"-display", OptionValue::Next},
    {"-geometry", OptionValue::Next},
    {"-title", OptionValue::Next},
    {"-name", OptionValue::Next},
    {"-visual", OptionValue::Next},
    {"-nograb", OptionValue::None},
    {"-dograb", OptionValue::None},
};

}  // namespace

PlatformCommandLine ReadQtCommandLine(int argc, char** argv) {
    PlatformCommandLine commandLine;
    for (int i = 1; i < argc; ++i) {
        commandLine.arguments.emplace_back(argv[i]);
    }
    commandLine.ownOptions = kQtOptions;
    commandLine.helpNote =
        "Qt's standard options are passed on to Qt, for example -style Fusion,\n"
        "-platform offscreen or -display :1.\n";
    return commandLine;
}

void TellOnStandardStreams(std::string_view text, bool error) {
    std::FILE* stream = error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::string LastOwnOptionValue(const std::vector<std::string>& arguments, std::string_view name) {
    std::string value;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument.starts_with("--")) {
            argument.remove_prefix(1);
        }
        if (argument == name) {
            value = arguments[++i];
        }
    }
    return value;
}

}  // namespace toolkit::backend::detail
