// What the front panel card costs the W65C02S on the decoder: the fetch gate
// before each instruction and the card watching every cycle, with and
// without lamp sampling, against the same loop with no card.
#include <benchmark/benchmark.h>


#include "bench/workload.h"
#include "core/cpu6502.h"
#include "core/decoder.h"
#include "core/memory.h"
#include "devices/ConsoleCard.h"

namespace qze::emu {
namespace {

using bench::load_workload;

enum Mode { NO_CARD, CARD, CARD_SAMPLING };

void gated(benchmark::State& state, Mode mode) {
    Ram ram(0x10000);
    if (!load_workload(ram.bytes())) {
        state.SkipWithError("workload.bin missing");
        return;
    }
    Decoder bus;
    bus.map(Decoder::MapLine{0x0000, 0xFFFF, &ram});
    ConsoleCard card(false);
    card.set_decoder(&bus);
    card.set_lamp_sampling(mode == CARD_SAMPLING);
    ConsoleCard* gate = mode == NO_CARD ? nullptr : &card;
    Cpu6502Core<Decoder> cpu(&bus, Cpu6502::W65C02S);
    if (gate) cpu.observer = gate;
    cpu.reset();
    u64 first = cpu.cycles;
    for (auto _ : state) {
        u64 end = cpu.cycles + 1'000'000;
        while (cpu.cycles < end) {
            if (gate && !gate->fetch_gate(cpu.PC)) break;
            cpu.step();
        }
        benchmark::DoNotOptimize(card.take_lamps());
    }
    state.counters["cycles/s"] =
        benchmark::Counter(static_cast<double>(cpu.cycles - first), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(gated, no_card, NO_CARD);
BENCHMARK_CAPTURE(gated, card, CARD);
BENCHMARK_CAPTURE(gated, card_sampling, CARD_SAMPLING);

}  // namespace
}  // namespace qze::emu
