// Reading hostile descriptions as large as a description may be: every kind
// of line stretched to the file cap must open or be refused in time in
// proportion to its size. Run one with --benchmark_filter under
// /usr/bin/time -v to see its peak memory as well.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/open_machine.h"
#include "core/log.h"
#include "core/machine.h"

namespace qze::emu {
namespace {

constexpr size_t CAP = Machine::MAX_DESCRIPTION_BYTES;

// `head`, then `word(i)` for i = 0, 1, ... while the text stays under the cap.
template <typename Word>
std::string up_to_cap(std::string head, Word word, const std::string& tail = "") {
    std::string text = std::move(head);
    for (u64 i = 0;; ++i) {
        const std::string next = word(i);
        if (text.size() + next.size() + tail.size() > CAP) break;
        text += next;
    }
    return text + tail;
}

// Opened as a front end opens it, through the qze_ interface, once per
// iteration; whether it opened or was refused does not matter here.
void parse(benchmark::State& state, const std::string& text) {
    log_set_stream(nullptr);
    for (auto _ : state) {
        bench::OpenMachine m(text);
        benchmark::DoNotOptimize(m.h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string RAM = "ram 0-FFFF\n";

void BM_SpeedsEntries(benchmark::State& state) {
    static const std::string text =
        up_to_cap(RAM + "speeds native", [](u64 i) { return std::string(" ").append(std::to_string(i + 1)); }, "\n");
    parse(state, text);
}
BENCHMARK(BM_SpeedsEntries)->Unit(benchmark::kMillisecond);

void BM_RangeLineOptions(benchmark::State& state) {
    static const std::string text = up_to_cap(RAM + "dma 100-10F", [](u64) { return std::string(" rev=4"); }, "\n");
    parse(state, text);
}
BENCHMARK(BM_RangeLineOptions)->Unit(benchmark::kMillisecond);

void BM_KeyLineOptions(benchmark::State& state) {
    static const std::string text =
        up_to_cap(RAM + "via6522 200-20F name=v\nps2kbd via=v",
                  [](u64 i) { return std::string(" k").append(std::to_string(i)).append("=1"); }, "\n");
    parse(state, text);
}
BENCHMARK(BM_KeyLineOptions)->Unit(benchmark::kMillisecond);

void BM_WordLineWords(benchmark::State& state) {
    static const std::string text =
        up_to_cap("northbridge backplane", [](u64) { return std::string(" backplane"); }, "\n" + RAM);
    parse(state, text);
}
BENCHMARK(BM_WordLineWords)->Unit(benchmark::kMillisecond);

void BM_DeviceLines(benchmark::State& state) {
    // As many lines as a machine may build, each over the whole address space.
    static const std::string text = [] {
        std::string t;
        for (size_t i = 0; i < Machine::MAX_DEVICES; ++i)
            t.append("via6522 0-FFFFFF name=v").append(std::to_string(i)).append("\n");
        return up_to_cap(t, [](u64) { return std::string("# a comment line\n"); });
    }();
    parse(state, text);
}
BENCHMARK(BM_DeviceLines)->Unit(benchmark::kMillisecond);

void BM_BlankLines(benchmark::State& state) {
    static const std::string text = up_to_cap(RAM, [](u64) { return std::string("\n"); });
    parse(state, text);
}
BENCHMARK(BM_BlankLines)->Unit(benchmark::kMillisecond);

void BM_OneLongName(benchmark::State& state) {
    static const std::string text = up_to_cap("ram 0-FFFF name=", [](u64) { return std::string("n"); }, "\n");
    parse(state, text);
}
BENCHMARK(BM_OneLongName)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qze::emu
