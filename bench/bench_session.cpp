// A whole opened machine run through qze_run at max speed: the processor, the
// decoder, the device service between instructions and the console pump, with
// the bus-trace recorder off and on. Reports emulated MHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/open_machine.h"

namespace {

using qze::emu::bench::OpenMachine;

void run_machine(benchmark::State& state, const char* cpu, bool trace) {
    // The endless workload image under 32 KB of ROM-shadowed code, RAM below it.
    OpenMachine m(std::string("cpu ") + cpu + "\n" + "rom 0000-FFFF " QZE_ASM_DIR "/tests/core/asm/workload.bin\n" +
                  "ram 0000-03FF\n" + "pia6821 D010-D013 name=terminal\n");
    if (trace && m.error.empty()) qze_set_trace(m.h, true, 4096);
    qze::emu::bench::run_open_machine(state, m);
}

void BM_Nmos6502(benchmark::State& s) { run_machine(s, "nmos6502", false); }
void BM_Nmos6502Traced(benchmark::State& s) { run_machine(s, "nmos6502", true); }
void BM_W65C02S(benchmark::State& s) { run_machine(s, "w65c02s", false); }
void BM_W65C02STraced(benchmark::State& s) { run_machine(s, "w65c02s", true); }

// Opening a description of many one-page RAM lines, each a device of its own
// (written and removed with each open): the time per line should not grow.
void BM_OpenLines(benchmark::State& state) {
    std::string text = "cpu nmos6502\npia6821 010-013 space=io name=terminal\n";
    for (long i = 0; i < state.range(0); ++i) {
        char line[32];
        unsigned first = (static_cast<unsigned>(i) << 8) & 0xFFFF00;
        std::snprintf(line, sizeof line, "ram %06X-%06X\n", first, first + 0xFF);
        text += line;
    }
    for (auto _ : state) {
        OpenMachine m(text);
        if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Nmos6502)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nmos6502Traced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_W65C02S)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_W65C02STraced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLines)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
