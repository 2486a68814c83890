// One compiled C program (bench/cc65/sieve.c, built with cc65 by the build)
// run three ways for the same number of cycles: the bare NMOS core on a flat
// array, the core on a Decoder with RAM and ROM, and a whole machine opened
// and run through the qze_ interface, with and without a front panel card.
// Each reports emulated MHz; the ratios between them are the machine's cost.
// BoardPerCore measures the last against the first in one run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/flat_bus.h"
#include "bench/open_machine.h"
#include "core/cpu6502.h"
#include "core/decoder.h"
#include "core/memory.h"

namespace qze::emu {
namespace {

constexpr u64 SLICE = 1'000'000;
const std::string PROGRAM = std::string(QZE_BENCH_PROGRAMS) + "/sieve.bin";

// The 32 KB image for 8000-FFFF.
std::vector<u8> load_program() {
    std::ifstream in(PROGRAM, std::ios::binary);
    std::vector<u8> image(0x8000);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (in.gcount() != static_cast<std::streamsize>(image.size())) image.clear();
    return image;
}

// The bare core's memory with the program at 8000; false without the program.
bool load_flat(bench::FlatBus& bus) {
    std::vector<u8> image = load_program();
    std::copy(image.begin(), image.end(), bus.memory.begin() + 0x8000);
    return !image.empty();
}

void report(benchmark::State& state, u64 cycles) {
    state.counters["emulated_MHz"] =
        benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
}

template <class Cpu>
void run_core(benchmark::State& state, Cpu& cpu) {
    cpu.reset();
    u64 first = cpu.cycles;
    for (auto _ : state) {
        u64 end = cpu.cycles + SLICE;
        while (cpu.cycles < end) cpu.step();
    }
    report(state, cpu.cycles - first);
}

void BM_BareCore(benchmark::State& state) {
    bench::FlatBus bus;
    if (!load_flat(bus)) return state.SkipWithError("sieve.bin missing");
    Cpu6502Core<bench::FlatBus> cpu(&bus);
    run_core(state, cpu);
}

void BM_CoreOnDecoder(benchmark::State& state) {
    std::vector<u8> image = load_program();
    if (image.empty()) return state.SkipWithError("sieve.bin missing");
    Ram ram(0x8000);
    Rom rom(0x8000);
    std::copy(image.begin(), image.end(), rom.image_bytes().begin());
    Decoder bus;
    bus.map(Decoder::MapLine{.first = 0x0000, .last = 0x7FFF, .device = &ram});
    bus.map(Decoder::MapLine{.first = 0x8000, .last = 0xFFFF, .device = &rom});
    Cpu6502Core<Decoder> cpu(&bus);
    run_core(state, cpu);
}

enum Watch { NOBODY, TRACE, LAMPS };

const std::string BOARD =
    "cpu nmos6502\nram 0000-7FFF\nrom 8000-FFFF " + PROGRAM + "\npia6821 D010-D013 name=terminal\n";

void run_machine(benchmark::State& state, const std::string& extra, Watch watch) {
    bench::OpenMachine m(BOARD + extra);
    if (m.error.empty() && watch == TRACE) qze_set_trace(m.h, true, 4096);
    if (m.error.empty() && watch == LAMPS) qze_set_lamp_sampling(m.h, true);
    bench::run_open_machine(state, m);
}

const std::string CONSOLE = "console C080-C0FF\n";

void BM_Machine(benchmark::State& s) { run_machine(s, "", NOBODY); }
void BM_MachineWithConsole(benchmark::State& s) { run_machine(s, CONSOLE, NOBODY); }
void BM_MachineWithConsoleLamps(benchmark::State& s) { run_machine(s, CONSOLE, LAMPS); }
void BM_MachineTraced(benchmark::State& s) { run_machine(s, "", TRACE); }

// The whole board against the bare core, a slice of each in turn, each timed
// by the thread's own processor time, so that a loaded host slows both
// alike: board_per_core is their ratio. Host instructions per cycle come
// from callgrind counting one side alone over one slice of each:
//   valgrind --tool=callgrind --toggle-collect='*core_slice*' bench_compiled
//       --benchmark_filter=BoardPerCore/console:0 --benchmark_min_time=0
// and the same with '*board_slice*', divided by the cycles reported.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[gnu::noinline]] u64 core_slice(Cpu6502Core<bench::FlatBus>& cpu) {
    u64 start = cpu.cycles;
    while (cpu.cycles < start + SLICE) cpu.step();
    return cpu.cycles - start;
}

[[gnu::noinline]] u64 board_slice(QzeHandle* h) {
    qze_run(h, SLICE);
    return qze_last_run_cycles(h);
}

void BM_BoardPerCore(benchmark::State& state) {
    bench::FlatBus bus;
    if (!load_flat(bus)) return state.SkipWithError("sieve.bin missing");
    Cpu6502Core<bench::FlatBus> cpu(&bus);
    cpu.reset();
    bench::OpenMachine m(BOARD + (state.range(0) ? CONSOLE : ""));
    if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
    u64 core_cycles = 0, board_cycles = 0;
    double core_time = 0, board_time = 0;
    for (auto _ : state) {
        double t0 = thread_seconds();
        core_cycles += core_slice(cpu);
        double t1 = thread_seconds();
        board_cycles += board_slice(m.h);
        double t2 = thread_seconds();
        core_time += t1 - t0;
        board_time += t2 - t1;
    }
    // Per emulated cycle, so that a slice's overshoot counts for nothing.
    state.counters["board_per_core"] = (board_time / static_cast<double>(board_cycles)) /
                                       (core_time / static_cast<double>(core_cycles));
    state.counters["core_MHz"] = static_cast<double>(core_cycles) / core_time / 1e6;
    state.counters["board_MHz"] = static_cast<double>(board_cycles) / board_time / 1e6;
    state.counters["core_cycles"] = static_cast<double>(core_cycles);
    state.counters["board_cycles"] = static_cast<double>(board_cycles);
}

BENCHMARK(BM_BareCore);
BENCHMARK(BM_CoreOnDecoder);
BENCHMARK(BM_Machine);
BENCHMARK(BM_MachineWithConsole);
BENCHMARK(BM_MachineWithConsoleLamps);
BENCHMARK(BM_MachineTraced);
BENCHMARK(BM_BoardPerCore)->ArgName("console")->Arg(0)->Arg(1);

}  // namespace
}  // namespace qze::emu
