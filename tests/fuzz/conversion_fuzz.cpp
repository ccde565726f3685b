// Feeds arbitrary bytes to the entry conversion and checks what must hold for
// every text, not only that nothing crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "divisor_listing.hpp"

namespace {

std::optional<std::int32_t> Convert(std::string_view text) {
    try {
        return listing::ConvertEntry(text);
    } catch (const listing::ConversionError& e) {
        if (e.Message() != "\"" + std::string(text) + "\" is an invalid integer") {
            std::fprintf(stderr, "message does not embed the exact text\n");
            std::abort();
        }
        return std::nullopt;
    }
}

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto value = Convert(text);

    Require(size < 256 || !value, "a text of 256 bytes or more is rejected");
    if (!value) {
        return 0;
    }
    Require(size > 0, "the empty text is rejected");
    if (size < 255) {
        Require(Convert(" " + text) == value, "a leading space keeps the value");
        Require(Convert("\t" + text) == value, "a leading tab keeps the value");

        // A leading zero before the digits of a decimal text keeps the value.
        std::size_t digits = text.find_first_not_of(" \t");
        if (text[digits] == '+' || text[digits] == '-') {
            ++digits;
        }
        const bool hexPrefix =
            text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0;
        if (text[digits] >= '0' && text[digits] <= '9' && !hexPrefix) {
            std::string padded = text;
            padded.insert(digits, "0");
            Require(Convert(padded) == value, "a leading zero keeps the value");
        }
    }
    // Spelled back in decimal, with its sign, the value converts to itself.
    Require(Convert(std::to_string(*value)) == value, "the decimal spelling round-trips");
    return 0;
}
