#include <gtest/gtest.h>

#include <string>

#include "divisor_listing.hpp"

namespace {

using listing::ConversionError;
using listing::ConvertEntry;

struct Accepted {
    std::string text;
    std::int32_t value;
};

TEST(ConvertEntry, AcceptsIntegersInEveryBase) {
    const Accepted cases[] = {
        {"12", 12},
        {" 12", 12},
        {"\t12", 12},
        {" \t \t12", 12},
        {"+12", 12},
        {"012", 12},
        {"$C", 12},
        {"xc", 12},
        {"x0c", 12},
        {"0XC", 12},
        {"0x0c", 12},
        {"X00000000000c", 12},
        {"%1100", 12},
        {"&14", 12},
        {"-0", 0},
        {"0", 0},
        {"-$0", 0},
        {"65537", 65537},
        {"-1", -1},
        {"4294967296", 0},
        {"2147483648", INT32_MIN},
        {"-2147483648", INT32_MIN},
        {"9223372036854775807", -1},  // 2^63 - 1: low 32 bits all ones
        {"-9223372036854775808", 0},  // 2^63 is allowed for a negative text
        {"$FFFFFFFFFFFFFFFF", -1},    // 2^64 - 1, the limit of the other bases
        {"-$FFFFFFFF", 1},
        {"&1777777777777777777777", -1},
        {"%" + std::string(64, '1'), -1},
        {std::string(255, '0'), 0},
        {std::string(254, ' ') + "7", 7},
        {std::string(250, '0') + "12345", 12345},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertEntry(c.text), c.value) << "entry: [" << c.text << "]";
    }
}

TEST(ConvertEntry, RejectsTextThatIsNoIntegerWithItsExactText) {
    const std::string rejected[] = {
        "",
        "12 ",
        "1.5",
        "abc",
        "+",
        "-",
        "$",
        "x",
        "0x",
        "%",
        "&",
        "   ",
        "+-1",
        "--1",
        "- 1",
        "1 2",
        "12\n",
        "\n12",
        "1e3",
        "%102",
        "&8",
        "$G",
        "0$1",
        "$$1",
        "0x0x1",
        "9223372036854775808",   // 2^63 is over the limit of a positive decimal text
        "-9223372036854775809",  // 2^63 + 1
        "$10000000000000000",    // 2^64
        "99999999999999999999999",
        std::string(256, '0'),  // 256 bytes, even though the value is 0
        std::string(256, '1'),
        "\xC3\x84",          // Ä
        "\xF0\x9F\x98\x80",  // 😀
        "\xFF\xFE",          // not UTF-8 at all
        std::string("1\0"
                    "2",
                    3),  // an embedded NUL is no digit
        "\xEF\xBC\x91",  // fullwidth digit one
    };
    for (const auto& text : rejected) {
        try {
            const auto value = ConvertEntry(text);
            ADD_FAILURE() << "accepted [" << text << "] as " << value;
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.Message(), "\"" + text + "\" is an invalid integer");
            EXPECT_EQ(std::string(e.what()), e.Message().substr(0, e.Message().find('\0')));
        }
    }
}

TEST(ConvertEntry, CountsTheByteLimitInUtf8Bytes) {
    // 127 two-byte characters and one more byte make 255 bytes: still read in
    // full (and rejected as no digits); one more byte and the length alone rejects.
    std::string text = "1";
    for (int i = 0; i < 127; ++i) {
        text += "\xC3\xA4";
    }
    ASSERT_EQ(text.size(), 255U);
    EXPECT_THROW(ConvertEntry(text), ConversionError);
    EXPECT_EQ(ConvertEntry(std::string(253, ' ') + "42"), 42);
    EXPECT_THROW(ConvertEntry(std::string(254, ' ') + "42"), ConversionError);
}

}  // namespace
