// The divisor listing: turns the text of the entry into a number and lists
// every divisor of it as numbered lines. Knows nothing of windows: it works
// through the three control operations of ListingControls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace listing {

// Raised for an entry that is not an integer. The message quotes the text
// exactly as read: "<text>" is an invalid integer
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
    // The whole message, also when the text holds a NUL byte (what() stops there).
    [[nodiscard]] const std::string& Message() const { return message_; }

private:
    explicit ConversionError(std::string message);
    std::string message_;
};

// Converts the entry text to a signed 32-bit integer (low 32 bits of the value)
// or throws ConversionError. Accepts decimal, and $/x/X/0x/0X (hex), % (binary)
// and & (octal) prefixes after leading blanks and one sign.
std::int32_t ConvertEntry(std::string_view text);

// The three operations the listing needs from the window.
class ListingControls {
public:
    virtual ~ListingControls() = default;
    virtual void ClearList() = 0;
    [[nodiscard]] virtual std::string EntryText() const = 0;
    virtual void AppendLine(std::string_view line) = 0;

protected:
    ListingControls() = default;
    ListingControls(const ListingControls&) = default;
    ListingControls& operator=(const ListingControls&) = default;
};

// The largest number of divisors a value up to `limit` has, computed at
// compile time. The count of p1^e1 * p2^e2 * ... is (e1+1)(e2+1)...; giving the
// largest exponents to the smallest primes keeps the count and never makes the
// number larger, so the most divisors are found among 2^a 3^b 5^c ... with
// a >= b >= c >= ... . Seven primes suffice below 510510 (2*3*5*7*11*13*17).
consteval std::size_t MostDivisors(std::uint32_t limit, std::size_t prime = 0,
                                   std::uint32_t maxExponent = 32) {
    constexpr std::uint32_t kPrimes[] = {2, 3, 5, 7, 11, 13, 17};
    std::size_t best = 1;
    if (prime == std::size(kPrimes)) {
        return best;
    }
    std::uint32_t power = 1;
    for (std::uint32_t e = 1; e <= maxExponent && power <= limit / kPrimes[prime]; ++e) {
        power *= kPrimes[prime];
        const std::size_t count = (e + 1) * MostDivisors(limit / power, prime + 1, e);
        best = count > best ? count : best;
    }
    return best;
}

// Room for every divisor any 16-bit value has.
inline constexpr std::size_t kMaxDivisors = MostDivisors(65535);
static_assert(kMaxDivisors == 120, "55440 and 65520 have 120 divisors, the most below 65536");

// One click of the compute button: clears the list, reads and converts the
// entry (ConversionError propagates, leaving the list empty), then appends
// "position. divisor" for every divisor of the low 16 bits, ascending.
void ListDivisors(ListingControls& controls);

}  // namespace listing
