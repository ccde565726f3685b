// One whole click of the compute button through in-memory controls: clear,
// read, convert, search every candidate, append the lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "divisor_listing.hpp"

namespace {

class MemoryControls : public listing::ListingControls {
public:
    explicit MemoryControls(std::string entry) : entry_(std::move(entry)) {}
    void ClearList() override { lines_.clear(); }
    [[nodiscard]] std::string EntryText() const override { return entry_; }
    void AppendLine(std::string_view line) override { lines_.emplace_back(line); }
    [[nodiscard]] std::size_t Lines() const { return lines_.size(); }

private:
    std::string entry_;
    std::vector<std::string> lines_;
};

void BM_Click(benchmark::State& state, const char* entry) {
    MemoryControls controls(entry);
    for (auto _ : state) {
        listing::ListDivisors(controls);
        benchmark::DoNotOptimize(controls.Lines());
    }
    state.counters["lines"] = static_cast<double>(controls.Lines());
}

// The loop over the state changes it; cppcheck takes the parameter for one that could be const.
// cppcheck-suppress constParameterCallback
void BM_Convert(benchmark::State& state, const char* entry) {
    const std::string text(entry);
    for (auto _ : state) {
        benchmark::DoNotOptimize(listing::ConvertEntry(text));
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Click, 65535_16_divisors, "65535");
BENCHMARK_CAPTURE(BM_Click, 55440_120_divisors, "55440");
BENCHMARK_CAPTURE(BM_Convert, decimal, "  -9223372036854775808");
BENCHMARK_CAPTURE(BM_Convert, hex, "$FFFFFFFFFFFFFFFF");

BENCHMARK_MAIN();
