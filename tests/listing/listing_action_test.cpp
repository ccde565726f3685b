/*
 * Runs a click against a fake set of controls that supplies the entry text, collects the shown
 * lines and logs the calls made on it. A click clears the list, reads the entry and then appends
 * one numbered line per divisor, so a rejected entry leaves an empty list instead of the earlier
 * result. The tests compare the lines with fixed lists and with plain trial division, and use the
 * log where the order of calls matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "divisor_listing.hpp"

namespace {

// Records every operation in order, so the tests can see that the list is
// cleared before the entry is read.
class FakeControls : public listing::ListingControls {
public:
    std::string entry;
    std::vector<std::string> lines;
    // Mutable because EntryText is const and still has to record that it was called.
    mutable std::vector<std::string> log;

    void ClearList() override {
        log.emplace_back("clear");
        lines.clear();
    }
    [[nodiscard]] std::string EntryText() const override {
        log.emplace_back("read");
        return entry;
    }
    void AppendLine(std::string_view line) override {
        log.emplace_back("append");
        // The view is copied into an owned string, so the line outlives the caller's buffer.
        lines.emplace_back(line);
    }
};

std::vector<std::string> Click(const std::string& entry) {
    FakeControls controls;
    controls.entry = entry;
    listing::ListDivisors(controls);
    return controls.lines;
}

TEST(ListDivisors, ListsEveryDivisorAsNumberedLines) {
    EXPECT_EQ(Click("12"),
              (std::vector<std::string>{"1. 1", "2. 2", "3. 3", "4. 4", "5. 6", "6. 12"}));
    EXPECT_EQ(Click("1"), (std::vector<std::string>{"1. 1"}));
    EXPECT_EQ(Click("7"), (std::vector<std::string>{"1. 1", "2. 7"}));

    struct Count {
        const char* entry;
        std::size_t lines;
        const char* last;
    };
    // The rows follow the low 16 bits of the entry: 65537 is 65536 + 1 and lists like 1, -1 lists
    // like 65535, and 65536 or 4294967296 leave 0, which has no lines.
    const Count counts[] = {
        {"65535", 16, "16. 65535"},
        {"-1", 16, "16. 65535"},
        {"360", 24, "24. 360"},
        {"840", 32, "32. 840"},
        {"65537", 1, "1. 1"},
        {"55440", 120, "120. 55440"},
        {"65520", 120, "120. 65520"},
        {"$FFF0", 120, "120. 65520"},
        {"65536", 0, ""},
        {"0", 0, ""},
        {"-0", 0, ""},
        {"4294967296", 0, ""},
    };
    for (const auto& c : counts) {
        const auto lines = Click(c.entry);
        ASSERT_EQ(lines.size(), c.lines) << c.entry;
        // back() needs a line to look at; for the rows with 0 lines the count alone is checked.
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), c.last) << c.entry;
        }
    }
}

TEST(ListDivisors, EveryValueListsAllItsDivisorsInOrder) {
    // Against an independent count, for every value up to 999 and then every
    // 97th (1000, 1097, ..., 65505): nothing is lost for the six among them
    // with more than 50 divisors either (43680 has 96).
    for (unsigned value = 1; value <= 65535; value += (value < 1000 ? 1 : 97)) {
        const auto lines = Click(std::to_string(value));
        std::vector<std::string> expected;
        for (unsigned d = 1; d <= value; ++d) {
            if (value % d == 0) {
                // The number is taken before the push: for 6, divisor 3 finds two lines there and
                // becomes "3. 3".
                expected.push_back(std::to_string(expected.size() + 1) + ". " + std::to_string(d));
            }
        }
        ASSERT_EQ(lines, expected) << value;
    }
}

TEST(ListDivisors, ClearsBeforeReadingAndAppendsAfterTheSearch) {
    FakeControls controls;
    controls.entry = "6";
    listing::ListDivisors(controls);
    EXPECT_EQ(controls.log,
              (std::vector<std::string>{"clear", "read", "append", "append", "append", "append"}));
}

TEST(ListDivisors, ARejectedEntryLeavesAnEmptyListAndRaisesTheError) {
    for (const std::string& entry :
         std::vector<std::string>{"12 ", "1.5", "abc", "+", "$", "", std::string(256, '1')}) {
        FakeControls controls;
        // 840 first fills the list with 32 lines, so an empty list afterwards shows that the
        // rejected click cleared it.
        controls.entry = "840";
        listing::ListDivisors(controls);
        ASSERT_EQ(controls.lines.size(), 32U);

        controls.entry = entry;
        // Drops the calls of the first click, so the log compared below holds the rejected one
        // alone.
        controls.log.clear();
        try {
            listing::ListDivisors(controls);
            ADD_FAILURE() << "no error for [" << entry << "]";
        } catch (const listing::ConversionError& e) {
            EXPECT_EQ(std::string(e.what()), "\"" + entry + "\" is an invalid integer");
        }
        EXPECT_TRUE(controls.lines.empty()) << entry;
        EXPECT_EQ(controls.log, (std::vector<std::string>{"clear", "read"})) << entry;
    }
}

TEST(ListDivisors, ASecondClickReplacesTheFirst) {
    FakeControls controls;
    controls.entry = "12";
    listing::ListDivisors(controls);
    listing::ListDivisors(controls);
    EXPECT_EQ(controls.lines.size(), 6U);
    controls.entry = "7";
    listing::ListDivisors(controls);
    EXPECT_EQ(controls.lines, (std::vector<std::string>{"1. 1", "2. 7"}));
}

}  // namespace
