/*
 * Sorts a program's arguments into a decision to start or to tell something and end, and builds
 * the texts for the second case. ReadCommandLine walks the arguments once, asks MatchOwnOption
 * about those that are neither help nor version switches, and leaves through Refuse at the first
 * one it cannot place. Nothing here prints or exits; the caller acts on the returned
 * StartDecision. Arguments enter a refusal only through Quoted, which uses DecodeUtf8 to step
 * through them character by character. No state survives a call.
 */
#include "command_line.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace toolkit {

namespace {

using backend::OptionValue;
using backend::OwnOption;

// A null `option` means no match. Otherwise it points into the span given to MatchOwnOption, so it
// is valid only while that table lives.
struct OptionMatch {
    const OwnOption* option = nullptr;
    bool needsNext = false;  // the value is the next argument
};

// "--style" is taken as "-style", as the windowing system takes it.
OptionMatch MatchOwnOption(std::string_view argument, std::span<const OwnOption> options) {
    if (argument.starts_with("--")) {
        argument.remove_prefix(1);
    }
    for (const OwnOption& option : options) {
        // A shared prefix is not yet a match: "-styles" starts with "-style" but leaves "s", fails
        // both tests below, and the search goes on to the next option.
        if (!argument.starts_with(option.name)) {
            continue;
        }
        const std::string_view rest = argument.substr(option.name.size());
        const bool separate =
            option.value == OptionValue::Next || option.value == OptionValue::NextOrJoined;
        const bool joined =
            option.value == OptionValue::NextOrJoined || option.value == OptionValue::Joined;
        // For a NextOrJoined "-style", the bare form leaves nothing and needs the next argument,
        // while "-style=Fusion" leaves "=Fusion" and carries its value. A Joined option without
        // '=' matches neither test.
        if (rest.empty() && (separate || option.value == OptionValue::None)) {
            return {&option, separate};
        }
        if (joined && rest.starts_with('=')) {
            return {&option, false};
        }
    }
    return {};
}

// `start` keeps its default of false, which is what makes the caller tell the text and end.
StartDecision Refuse(const ProgramAbout& about, const std::string& problem) {
    StartDecision decision;
    decision.text =
        about.name + ": " + problem + "\nTry '" + about.name + " --help' for more information.\n";
    decision.error = true;
    decision.exitStatus = kExitWrongCommandLine;
    return decision;
}

std::string HelpText(const backend::PlatformCommandLine& commandLine, const ProgramAbout& about) {
    std::string helpSpellings = "-h, --help";
    for (const std::string& alias : commandLine.helpSwitches) {
        helpSpellings += ", " + alias;
    }
    const std::pair<std::string, std::string> rows[] = {
        {helpSpellings, "show this help and exit"},
        {"    --version", "show the version and exit"},
    };
    // The longest spelling sets the column, so the subtraction below cannot wrap around. Without
    // aliases the spellings have 10 and 13 characters, giving 5 and 2 spaces of padding.
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    std::string text = "Usage: " + about.name + " [OPTION]...\n" + about.summary + "\n\nOptions:\n";
    for (const auto& [spelling, meaning] : rows) {
        text.append("  ").append(spelling).append(width - spelling.size() + 2, ' ');
        text.append(meaning).append(1, '\n');
    }
    if (!commandLine.helpNote.empty()) {
        text += '\n' + commandLine.helpNote;
        if (text.back() != '\n') {
            text += '\n';
        }
    }
    return text;
}

// Writes exactly `digits` digits, highest first, and drops higher bits: 0x1b with 2 digits gives
// "1" at shift 4, then "b" at shift 0.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
    constexpr char kHex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xFU];
    }
}

// The length of the UTF-8 sequence at the start of `text` and its code point,
// or a length of 0 where the bytes are not UTF-8 (overlong forms and
// surrogates included).
std::pair<std::size_t, std::uint32_t> DecodeUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // Reads the first byte unconditionally, so `text` must not be empty; the loop in Quoted
    // ensures that.
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {1, lead};
    }
    // The lead byte gives the length; the shortest code point of that length
    // rules out overlong forms.
    std::size_t length = 4;
    std::uint32_t least = 0x10000;
    // C0 and C1 could only begin overlong forms, so the range starts at C2. They and stray
    // continuation bytes (80 to BF) end in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead < 0xF0 || lead > 0xF4) {
        return {0, 0};
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C2 9B
    // gives 2, then (2 << 6) | 0x1B = 0x9B.
    std::uint32_t code = lead & (0x7FU >> length);
    if (text.size() < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80) {
            return {0, 0};
        }
        code = (code << 6) | (byte(i) & 0x3FU);
    }
    // Some bad sequences pass the lead byte test and show only in the result: E0 80 80 decodes to
    // 0, below the 0x800 that three bytes must reach.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {0, 0};
    }
    return {length, code};
}

}  // namespace

std::string Quoted(std::string_view text) {
    std::string out = "'";
    while (!text.empty()) {
        const auto [length, code] = DecodeUtf8(text);
        // Only one byte is consumed here, so decoding resumes at the next one and valid text after
        // a stray byte stays readable.
        if (length == 0) {
            out += "\\x";
            AppendHex(out, static_cast<std::uint8_t>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        if (code == '\'' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7F) {
            out += "\\x";
            AppendHex(out, code, 2);
        } else if (code >= 0x80 && code <= 0x9F) {
            out += "\\u";
            AppendHex(out, code, 4);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "'";
}

StartDecision ReadCommandLine(const backend::PlatformCommandLine& commandLine,
                              const ProgramAbout& about) {
    const std::vector<std::string>& arguments = commandLine.arguments;
    const auto isHelpSwitch = [&](const std::string& argument) {
        return argument == "--help" || argument == "-h" ||
               std::find(commandLine.helpSwitches.begin(), commandLine.helpSwitches.end(),
                         argument) != commandLine.helpSwitches.end();
    };
    bool help = false;
    bool version = false;
    std::vector<std::string> platformArguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (isHelpSwitch(argument)) {
            help = true;
            continue;
        }
        if (argument == "--version") {
            version = true;
            continue;
        }
        const OptionMatch match = MatchOwnOption(argument, commandLine.ownOptions);
        if (match.option != nullptr) {
            platformArguments.push_back(argument);
            // The next argument is taken unseen, even if it looks like a switch: after an option
            // of kind Next, "--help" is that option's value and shows no help.
            if (match.needsNext) {
                if (i + 1 == arguments.size()) {
                    return Refuse(about, "option " + Quoted(argument) + " needs a value");
                }
                platformArguments.push_back(arguments[++i]);
            }
            continue;
        }
        // A lone "-" is too short to count as an option and is reported as an unexpected argument.
        const bool looksLikeOption = argument.size() > 1 && argument.front() == '-';
        return Refuse(about, (looksLikeOption ? "unknown option " : "unexpected argument ") +
                                 Quoted(argument));
    }
    // Reached only when every argument was accepted. The collected platform arguments are dropped
    // unless the program starts.
    StartDecision decision;
    if (help) {
        decision.text = HelpText(commandLine, about);
    } else if (version) {
        decision.text = about.name + ' ' + about.version + '\n';
    } else {
        decision.start = true;
        decision.platformArguments = std::move(platformArguments);
    }
    return decision;
}

}  // namespace toolkit
