// Card cycles per second of the SID card: its processor in a loop that either
// only spins or writes a SID register every few cycles (each write catches
// both SIDs up), with the card rendering 48 kHz stereo.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cards/SoundCard.h"

namespace {

using namespace qze::emu;

void load(SoundCard& card, u16 at, const std::vector<u8>& bytes) {
    card.write(SoundCard::REG_POINTER_LO, static_cast<u8>(at));
    card.write(SoundCard::REG_POINTER_HI, static_cast<u8>(at >> 8));
    for (u8 b : bytes) card.write(SoundCard::REG_DATA, b);
}

// Argument: 1 = the loop writes the SID (INX; STX $D400; STX $D401; JMP), 0 = it only spins.
void BM_SoundCardRun(benchmark::State& state) {
    auto card = std::make_unique<SoundCard>();
    card->set_output_rate(48'000);
    for (auto [reg, v] : {std::pair<u32, u8>{5, 0x22}, {6, 0xA4}, {24, 0x0F}, {4, 0x21}})
        card->write(reg, v);
    if (state.range(0))
        load(*card, 0x1000, {0xE8, 0x8E, 0x00, 0xD4, 0x8E, 0x01, 0xD4, 0x4C, 0x00, 0x10});
    else
        load(*card, 0x1000, {0xE8, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0x4C, 0x00, 0x10});
    load(*card, 0xFFFC, {0x00, 0x10});
    card->write(SoundCard::REG_CONTROL, 0x06);
    std::vector<float> out(2 * 4'096);
    u64 tick = 0;
    u64 cycles = 0;
    constexpr u64 STEP = 20'000;  // about a millisecond of card time per sync
    for (auto _ : state) {
        tick += card->clock_domain().to_master(STEP);
        card->sync(tick);
        card->take_samples(out.data(), 4'096);
        cycles += STEP;
    }
    state.counters["card cycles/s"] =
        benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundCardRun)->Arg(0)->Arg(1);

}  // namespace
