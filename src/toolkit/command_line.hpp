// The program's command line, read once at start-up before the windowing
// system starts: the options every program on the layer has (--help, -h,
// --version) and the windowing system's own options, which are handed on to
// it. Anything else ends the program before any window is made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"

namespace toolkit {

// Exit statuses of a program that ends before its window opens (help and
// the version end with 0).
inline constexpr int kExitCannotOpenWindow = 1;
inline constexpr int kExitWrongCommandLine = 2;

// What --help and --version tell of the program.
struct ProgramAbout {
    std::string name;     // as the user calls it: the program file's name
    std::string version;  // "1.0.0"
    std::string summary;  // what the program does, one sentence
};

// What the command line asks for: to start, or to tell something and end.
struct StartDecision {
    bool start = false;
    std::vector<std::string> platformArguments;  // to start: for Backend::Initialize
    std::string text;                            // otherwise: what to tell, lines ending in '\n'
    bool error = false;                          // the text reports a fault (standard error)
    int exitStatus = 0;
};

// Reads the arguments in order. Options of the windowing system's own are
// kept with their values for it; --help (-h, or a help switch of the
// platform's) and --version are noted. The first argument that is neither
// refuses the start (status 2), whatever else is given; otherwise help wins
// over the version, and the version over the start.
StartDecision ReadCommandLine(const backend::PlatformCommandLine& commandLine,
                              const ProgramAbout& about);

// Outside text for a message, in single quotes: a quote, a backslash, control
// characters and bytes that are not UTF-8 are written as escapes (\', \\, \n,
// \x1b, \u009b), so nothing a user passed can steer a terminal.
std::string Quoted(std::string_view text);

}  // namespace toolkit
