/*
 * Parses the entry in one pass from left to right: blanks, sign, base prefix, leading zeros, then
 * digits. The value is gathered in 64 bits and cut to 32 by ConvertEntry, then to 16 by
 * ListDivisors, which finds the divisors by trial division. They are collected first and written
 * to the controls afterwards. Nothing is kept between calls.
 */
#include "divisor_listing.hpp"

#include <limits>
#include <utility>

namespace listing {

namespace {

constexpr std::size_t kMaxEntryBytes = 255;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The value of c as a digit in any base up to 16, or 16 when it is none.
unsigned DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A') + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a') + 10;
    }
    // Not below any base in use, so the digit test in ConvertEntry rejects it.
    return 16;
}

std::string InvalidIntegerMessage(std::string_view text) {
    return "\"" + std::string(text) + "\" is an invalid integer";
}

std::string Decimal(std::uint16_t value) {
    return std::to_string(value);
}

}  // namespace

ConversionError::ConversionError(std::string_view text)
    : ConversionError(InvalidIntegerMessage(text)) {}

// The base class is initialised first and copies the message; only then may it be moved into the
// member.
ConversionError::ConversionError(std::string message)
    : std::runtime_error(message), message_(std::move(message)) {}

std::int32_t ConvertEntry(std::string_view text) {
    if (text.empty() || text.size() > kMaxEntryBytes) {
        throw ConversionError(text);
    }
    std::size_t pos = 0;
    // Reading past the end yields NUL, so the prefix tests can look ahead without their own bounds
    // checks.
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };

    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (at(pos) == '-' || at(pos) == '+') {
        negative = at(pos) == '-';
        ++pos;
    }
    unsigned base = 10;
    if (at(pos) == '$' || at(pos) == 'x' || at(pos) == 'X') {
        base = 16;
        pos += 1;
    } else if (at(pos) == '0' && (at(pos + 1) == 'x' || at(pos + 1) == 'X')) {
        base = 16;
        pos += 2;
    } else if (at(pos) == '%') {
        base = 2;
        pos += 1;
    } else if (at(pos) == '&') {
        base = 8;
        pos += 1;
    }
    // Stops before the last character, so "0" and "000" keep one digit to convert.
    while (pos + 1 < text.size() && text[pos] == '0') {
        ++pos;
    }
    // Nothing follows the blanks, sign or prefix, as in "-" or "$".
    if (pos >= text.size()) {
        throw ConversionError(text);
    }

    constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();
    // Decimal is held to the signed 64-bit range, whose negative side reaches one further; the
    // other bases may fill all 64 bits.
    const std::uint64_t limit = base != 10 ? std::numeric_limits<std::uint64_t>::max()
                                : negative ? kSignedMax + 1
                                           : kSignedMax;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const unsigned digit = DigitValue(text[pos]);
        // Tested before multiplying, so value cannot wrap. With the positive decimal limit,
        // 922337203685477580 may still take a 7 but not an 8.
        if (digit >= base || value > (limit - digit) / base) {
            throw ConversionError(text);
        }
        value = value * base + digit;
    }
    if (negative) {
        value = 0 - value;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void ListDivisors(ListingControls& controls) {
    std::array<std::uint16_t, kMaxDivisors + 1> Teiler{};  // positions 1 to kMaxDivisors
    std::uint16_t Zahl = 0;
    std::uint16_t N = 1;

    controls.ClearList();
    Zahl = static_cast<std::uint16_t>(ConvertEntry(controls.EntryText()));

    if (Zahl != 0) {
        // Every candidate is tried, up to and including Zahl itself; I is wider
        // than 16 bits so the loop ends after 65535.
        for (std::uint32_t I = 1; I <= Zahl; ++I) {
            if (Zahl % I == 0) {
                // N is the next free position, starting at 1.
                Teiler.at(N) = static_cast<std::uint16_t>(I);
                ++N;
            }
        }
    }
    const auto found = static_cast<std::uint16_t>(N - 1);
    for (N = 1; N <= found; ++N) {
        controls.AppendLine(Decimal(N) + ". " + Decimal(Teiler[N]));
    }
}

}  // namespace listing
