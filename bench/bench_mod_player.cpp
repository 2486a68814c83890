// 48 kHz samples per second of the MOD player: four channels of looping
// samples under vibrato, arpeggio, slides and tremolo, plain or interpolated.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "cards/ModPlayer.h"
#include "tests/cards/mod_files.h"

namespace {

using namespace qze::emu;

// Builds one 64-row pattern in which channel c plays instrument c + 1 and carries its own effect
// on every row, so no row is idle.
std::vector<u8> busy_module() {
    test::ModFile f;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::int8_t> data(2000);
        // The product wraps at 256 and the cast makes 128 to 255 negative, giving a sawtooth that
        // climbs 7 to 10 per sample.
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::int8_t>((k * (7 + i)) & 0xFF);
        f.instruments.push_back({.data = data, .loop_start = 1000, .loop_length = 1000});
    }
    const u8 effects[][2] = {{0x4, 0x48}, {0x0, 0x37}, {0x1, 0x01}, {0x7, 0x64}};
    for (u32 row = 0; row < 64; ++row)
        for (u32 c = 0; c < 4; ++c) {
            // Rows 0, 8 and 16 give notes 12, 20 and 28, then row 24 starts again at 12; period 0
            // means no new note.
            const u16 period = row % 8 == 0 ? ModPlayer::period(12 + row % 24, 0) : 0;
            f.at(0, row, c) = {static_cast<u8>(row % 8 == 0 ? c + 1 : 0), period, effects[c][0], effects[c][1]};
        }
    return f.bytes();
}

// Argument: the option bits (4: interpolate).
void BM_ModPlayerRender(benchmark::State& state) {
    const std::vector<u8> bytes = busy_module();
    std::string error;
    const ModSummary summary = *mod_parse(bytes, error);
    ModPlayer player;
    // LOOP is always set, because the benchmark may run longer than the single pattern lasts.
    player.start(summary, bytes.data(), 0, static_cast<u8>(ModPlayer::LOOP | state.range(0)), 64);
    u64 samples = 0;
    std::array<float, 2> out{};
    for (auto _ : state) {
        for (int i = 0; i < 480; ++i) player.render(out);
        // Counts one per render call, so a stereo pair is one sample.
        samples += 480;
        benchmark::DoNotOptimize(out);
    }
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModPlayerRender)->Arg(0)->Arg(ModPlayer::INTERPOLATE);

}  // namespace
