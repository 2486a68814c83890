// Samples per second of the two sound chips: a SID with three voices through
// the filter (one output value per chip cycle), and the wavetable chip with
// all 32 oscillators running (one step gives a sample of every oscillator).
#include <benchmark/benchmark.h>

#include "cards/SidChip.h"
#include "cards/WaveChip.h"

namespace {

using namespace qze::emu;

void voice(SidChip& sid, u32 v, u16 freq, u8 control) {
    sid.write(7 * v + 0, static_cast<u8>(freq));
    sid.write(7 * v + 1, static_cast<u8>(freq >> 8));
    sid.write(7 * v + 2, 0x00);
    sid.write(7 * v + 3, 0x08);
    sid.write(7 * v + 5, 0x22);
    sid.write(7 * v + 6, 0xA4);
    sid.write(7 * v + 4, control);
}

// Arguments: model, and the cycles per call (about 20.5 per sample at 48 kHz).
void BM_SidThreeVoicesFiltered(benchmark::State& state) {
    SidChip sid;
    sid.set_model(static_cast<u8>(state.range(0)));
    voice(sid, 0, 0x1D45, 0x21);  // saw
    voice(sid, 1, 0x0E8F, 0x41);  // pulse
    voice(sid, 2, 0x2B00, 0x11);  // triangle
    sid.write(21, 0x03);
    sid.write(22, 0x60);
    sid.write(23, 0xA7);  // resonance 10, all three voices filtered
    sid.write(24, 0x3F);  // low-pass and band-pass, full volume
    u32 batch = static_cast<u32>(state.range(1));
    u64 cycles = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(sid.clock(batch).sum);
        cycles += 100 * batch;
    }
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(cycles) / SidChip::PAL_CLOCK, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SidThreeVoicesFiltered)->Args({0, 20})->Args({1, 20})->Args({0, 1000});

// The same voices without output, as a card without an output rate runs them.
void BM_SidClockFast(benchmark::State& state) {
    SidChip sid;
    voice(sid, 0, 0x1D45, 0x23);  // saw, synced to voice 2
    voice(sid, 1, 0x0E8F, 0x81);  // noise
    voice(sid, 2, 0x2B00, 0x11);
    u64 cycles = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) sid.clock_fast(20);
        cycles += 100 * 20;
        benchmark::DoNotOptimize(sid.voice(1).noise);
    }
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SidClockFast);

void BM_WaveChip32Oscillators(benchmark::State& state) {
    WaveChip chip;
    u8* ram = chip.wave_ram();
    for (u32 i = 0; i < WaveChip::WAVE_RAM_SIZE; ++i) ram[i] = static_cast<u8>(0x80 + ((i * 37) & 0x3F) + 1);
    chip.write(0xE1, 0x3E);
    for (u8 n = 0; n < 32; ++n) {
        chip.write(static_cast<u8>(0x00 + n), static_cast<u8>(0x31 * n));
        chip.write(static_cast<u8>(0x20 + n), static_cast<u8>(1 + n % 5));
        chip.write(static_cast<u8>(0x40 + n), static_cast<u8>(0x80 + n));
        chip.write(static_cast<u8>(0x80 + n), static_cast<u8>(n * 4));
        chip.write(static_cast<u8>(0xC0 + n), static_cast<u8>(((n % 3) << 3) | (n % 4)));
        chip.write(static_cast<u8>(0xA0 + n), static_cast<u8>((n % 16) << 4));  // free-run, running
    }
    u64 steps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            chip.step();
            benchmark::DoNotOptimize(chip.channel(0));
        }
        steps += 100;
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(steps * 32), benchmark::Counter::kIsRate);
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(steps) / chip.step_rate(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveChip32Oscillators);

}  // namespace
