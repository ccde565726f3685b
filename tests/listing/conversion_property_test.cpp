// Random values spelled every way the entry accepts them must convert to the
// low 32 bits of their value, and be rejected exactly when they pass the limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "divisor_listing.hpp"

namespace {

__extension__ using Wide = unsigned __int128;  // holds every value we spell

struct Base {
    unsigned radix;
    const char* prefixes[5];
};

const Base kBases[] = {
    {10, {""}},
    {16, {"$", "x", "X", "0x", "0X"}},
    {2, {"%"}},
    {8, {"&"}},
};

std::string Spell(Wide value, unsigned radix, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[static_cast<unsigned>(value % radix)]);
        value /= radix;
    } while (value != 0);
    return out;
}

// What the conversion must give for this value, or nothing when it is over the limit.
std::optional<std::int32_t> Expected(Wide value, unsigned radix, bool negative) {
    const Wide two63 = Wide{1} << 63;
    const Wide limit = radix != 10 ? (Wide{1} << 64) - 1 : negative ? two63 : two63 - 1;
    if (value > limit) {
        return std::nullopt;
    }
    auto low = static_cast<std::uint64_t>(value);
    if (negative) {
        low = 0 - low;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(low));
}

Wide RandomValue(std::mt19937_64& rng) {
    // Mostly values of a random bit length up to 70, so both sides of every
    // limit are common; sometimes exactly the limits and their neighbours.
    const Wide edges[] = {0,
                          1,
                          (Wide{1} << 63) - 1,
                          Wide{1} << 63,
                          (Wide{1} << 63) + 1,
                          (Wide{1} << 64) - 1,
                          Wide{1} << 64};
    if (rng() % 8 == 0) {
        return edges[rng() % std::size(edges)];
    }
    const auto bits = static_cast<unsigned>(rng() % 70) + 1;
    const Wide value = (Wide{rng()} << 64) | rng();
    return value & ((Wide{1} << bits) - 1);
}

// Every run tries the same spellings, from a fixed seed; another seed, or the
// one of a failure to replay, is given in this variable.
constexpr char kSeedVariable[] = "TEILER_CONVERSION_SEED";
constexpr std::uint64_t kDefaultSeed = 20261216;

TEST(ConvertEntryProperty, RandomSpellingsConvertToTheLow32BitsOrPassTheLimit) {
    std::uint64_t seed = kDefaultSeed;
    if (const char* given = std::getenv(kSeedVariable); given != nullptr && *given != '\0') {
        const std::string text(given);
        ASSERT_TRUE(text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos)
            << kSeedVariable << " is no seed (a whole number of up to 19 digits): [" << text << "]";
        seed = std::stoull(text);
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", again with " + kSeedVariable + "=" +
                 std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 20000; ++round) {
        const Base& base = kBases[rng() % std::size(kBases)];
        const Wide value = RandomValue(rng);
        const int sign = static_cast<int>(rng() % 3);  // none, '+', '-'
        const bool negative = sign == 2;

        std::string text(rng() % 4, ' ');
        if (rng() % 2 == 0) {
            text += '\t';
        }
        text += sign == 0 ? "" : negative ? "-" : "+";
        int prefixCount = 0;
        while (prefixCount < 5 && base.prefixes[prefixCount] != nullptr) {
            ++prefixCount;
        }
        text += base.prefixes[rng() % static_cast<unsigned>(prefixCount)];
        text += std::string(rng() % 5, '0');
        text += Spell(value, base.radix, rng() % 2 == 0);

        const auto expected = Expected(value, base.radix, negative);
        if (expected) {
            ASSERT_NO_THROW({
                EXPECT_EQ(listing::ConvertEntry(text), *expected) << "[" << text << "]";
            }) << "["
               << text << "]";
        } else {
            ASSERT_THROW(listing::ConvertEntry(text), listing::ConversionError)
                << "[" << text << "]";
        }
    }
}

}  // namespace
