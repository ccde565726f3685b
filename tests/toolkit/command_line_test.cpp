// The command line is read the same way for both platforms: what starts the
// program, what it tells and with which exit status, and what reaches the
// windowing system. The platform's own options here are a few of the kinds
// Qt has; the back ends' real tables are checked by the acceptance tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

using toolkit::backend::OptionValue;
using toolkit::backend::OwnOption;
using toolkit::backend::PlatformCommandLine;

// The kinds differ in where the value stands: -platform takes the next argument, -style and
// -stylesheet the next or one joined by '=', -qmljsdebugger only a joined one, and -reverse none.
// Since -style is also the beginning of -stylesheet, names have to match as a whole; -styles is
// refused.
constexpr OwnOption kOwnOptions[] = {
    {"-platform", OptionValue::Next},        {"-reverse", OptionValue::None},
    {"-style", OptionValue::NextOrJoined},   {"-stylesheet", OptionValue::NextOrJoined},
    {"-qmljsdebugger", OptionValue::Joined},
};

// The name stands in the usage line, the version text and the refusals, and the description is the
// second line of the help, so the expected texts below have to change along with these values.
const toolkit::ProgramAbout kAbout{"teiler", "1.0.0", "Lists every divisor."};

// Sets no help switches, so '/?' is a stray argument here; the note becomes the last paragraph of
// the help.
PlatformCommandLine WithOptions(std::vector<std::string> arguments) {
    PlatformCommandLine commandLine;
    commandLine.arguments = std::move(arguments);
    commandLine.ownOptions = kOwnOptions;
    commandLine.helpNote = "Qt's options too.";
    return commandLine;
}

// Sets no own options and no note, so '-style' is unknown here and the help ends after its option
// list.
PlatformCommandLine WithHelpSwitch(std::vector<std::string> arguments) {
    PlatformCommandLine commandLine;
    commandLine.arguments = std::move(arguments);
    commandLine.helpSwitches = {"/?"};
    return commandLine;
}

// The problem is passed without the program name and without a line break; both are added here,
// followed by the hint.
std::string Refused(const std::string& problem) {
    return "teiler: " + problem + "\nTry 'teiler --help' for more information.\n";
}

const std::string kHelpWithOptions =
    "Usage: teiler [OPTION]...\n"
    "Lists every divisor.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Qt's options too.\n";

// The descriptions start two columns after the longest switch text. With '/?' the help line is 16
// columns wide instead of the 15 of --version, so the descriptions move one column and --version
// gets three spaces.
const std::string kHelpWithSwitch =
    "Usage: teiler [OPTION]...\n"
    "Lists every divisor.\n"
    "\n"
    "Options:\n"
    "  -h, --help, /?  show this help and exit\n"
    "      --version   show the version and exit\n";

// platformArguments is filled only in rows that start, text only in rows that do not. The exit
// status is 0 for a start, the help or the version, and 2 wherever error is set.
struct Case {
    PlatformCommandLine commandLine;
    bool start;
    std::vector<std::string> platformArguments;  // when it starts
    std::string text;                            // when it does not
    bool error;
    int exitStatus;
};

TEST(CommandLine, EachArgumentStartsTellsOrRefuses) {
    // Some rows settle which rule wins. In '-style -h' the -h is the value of -style, so the
    // program starts. '--help extra' is refused, so a bad argument outweighs the help, and the
    // help outweighs --version. '--style' is taken like '-style' and handed on with both dashes,
    // but a third dash or a capital letter makes it unknown.
    const Case cases[] = {
        // Starts, with the platform's options and their values handed on.
        {WithOptions({}), true, {}, "", false, 0},
        {WithOptions({"-style", "Fusion"}), true, {"-style", "Fusion"}, "", false, 0},
        {WithOptions({"--style", "Fusion"}), true, {"--style", "Fusion"}, "", false, 0},
        {WithOptions({"-style=Fusion", "-reverse"}),
         true,
         {"-style=Fusion", "-reverse"},
         "",
         false,
         0},
        {WithOptions({"-style", "-h"}), true, {"-style", "-h"}, "", false, 0},
        {WithOptions({"-platform", "offscreen", "-stylesheet", "a.qss"}),
         true,
         {"-platform", "offscreen", "-stylesheet", "a.qss"},
         "",
         false,
         0},
        {WithOptions({"-qmljsdebugger=port:1"}), true, {"-qmljsdebugger=port:1"}, "", false, 0},
        // Tells and ends, whatever else is there.
        {WithOptions({"--help"}), false, {}, kHelpWithOptions, false, 0},
        {WithOptions({"-h"}), false, {}, kHelpWithOptions, false, 0},
        {WithOptions({"-style", "Fusion", "--help"}), false, {}, kHelpWithOptions, false, 0},
        {WithOptions({"--version"}), false, {}, "teiler 1.0.0\n", false, 0},
        {WithOptions({"--version", "--help"}), false, {}, kHelpWithOptions, false, 0},
        {WithHelpSwitch({"/?"}), false, {}, kHelpWithSwitch, false, 0},
        // Refuses, naming the first argument it cannot take.
        {WithOptions({"--hlep"}), false, {}, Refused("unknown option '--hlep'"), true, 2},
        {WithOptions({"stray"}), false, {}, Refused("unexpected argument 'stray'"), true, 2},
        {WithOptions({"--help", "extra"}),
         false,
         {},
         Refused("unexpected argument 'extra'"),
         true,
         2},
        {WithOptions({"-", "--bad"}), false, {}, Refused("unexpected argument '-'"), true, 2},
        {WithOptions({""}), false, {}, Refused("unexpected argument ''"), true, 2},
        {WithOptions({"/?"}), false, {}, Refused("unexpected argument '/?'"), true, 2},
        {WithHelpSwitch({"-style", "Fusion"}),
         false,
         {},
         Refused("unknown option '-style'"),
         true,
         2},
        {WithOptions({"-style"}), false, {}, Refused("option '-style' needs a value"), true, 2},
        {WithOptions({"-reverse=1"}), false, {}, Refused("unknown option '-reverse=1'"), true, 2},
        {WithOptions({"-platform=offscreen"}),
         false,
         {},
         Refused("unknown option '-platform=offscreen'"),
         true,
         2},
        {WithOptions({"-qmljsdebugger", "port:1"}),
         false,
         {},
         Refused("unknown option '-qmljsdebugger'"),
         true,
         2},
        {WithOptions({"-styles", "x"}), false, {}, Refused("unknown option '-styles'"), true, 2},
        {WithOptions({"---style", "x"}), false, {}, Refused("unknown option '---style'"), true, 2},
        {WithOptions({"-Style", "x"}), false, {}, Refused("unknown option '-Style'"), true, 2},
    };
    for (const Case& c : cases) {
        // The brackets make the borders visible: one empty argument shows as ' []', no argument as
        // nothing.
        std::string shown;
        for (const std::string& argument : c.commandLine.arguments) {
            shown += " [" + argument + "]";
        }
        SCOPED_TRACE("arguments:" + shown);
        const toolkit::StartDecision decision = toolkit::ReadCommandLine(c.commandLine, kAbout);
        EXPECT_EQ(decision.start, c.start);
        EXPECT_EQ(decision.platformArguments, c.platformArguments);
        EXPECT_EQ(decision.text, c.text);
        EXPECT_EQ(decision.error, c.error);
        EXPECT_EQ(decision.exitStatus, c.exitStatus);
    }
}

TEST(CommandLine, OutsideTextIsQuotedSafely) {
    const std::pair<std::string, std::string> cases[] = {
        {"stray", "'stray'"},
        {"", "''"},
        {"it's", "'it\\'s'"},
        {"a\\b", "'a\\\\b'"},
        {"tab\tline\nreturn\r", R"('tab\tline\nreturn\r')"},
        {"\x1b]0;title\x07", "'\\x1b]0;title\\x07'"},
        {"\x7f", "'\\x7f'"},
        {"gr\xc3\xb6\xc3\x9f"
         "e",
         "'gr\xc3\xb6\xc3\x9f"
         "e'"},                                      // UTF-8 stays
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // four bytes too
        {"\xc2\x9b"
         "31m",
         "'\\u009b31m'"},                               // C1 control
        {"\xff\xfe", "'\\xff\\xfe'"},                   // not UTF-8
        {"\xc3", "'\\xc3'"},                            // cut short
        {"\xc0\xaf", R"('\xc0\xaf')"},                  // overlong
        {"\xe0\x80\xaf", R"('\xe0\x80\xaf')"},          // overlong
        {"\xed\xa0\x80", R"('\xed\xa0\x80')"},          // a surrogate
        {"\xf4\x90\x80\x80", R"('\xf4\x90\x80\x80')"},  // past U+10FFFF
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(toolkit::Quoted(text), quoted);
    }
}

}  // namespace
