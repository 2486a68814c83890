// Emulated cycles per second of the 6502-family core on the benchmark
// workload: a flat RAM bus the core calls directly, the same with an
// observer, the abstract Bus (as the sound card runs it) and the Decoder.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/cpu6502.h"
#include "core/decoder.h"

namespace qze::emu {
namespace {

class FlatRam final : public Bus {
public:
    std::array<u8, 0x10000> memory{};

    u8 read(u16 address) override { return memory[address]; }
    void write(u16 address, u8 value) override { memory[address] = value; }
    void poke(u16 address, u8 value) override { memory[address] = value; }
    u8 peek(u16 address) override { return memory[address]; }
    void idle() override {}
    void vector_pull(bool) override {}
    u32 wait_cycles() override { return 0; }
    u8 read_long(u32 address) override { return memory[address & 0xFFFF]; }
    void write_long(u32 address, u8 value) override { memory[address & 0xFFFF] = value; }
    u8 peek_long(u32 address) override { return memory[address & 0xFFFF]; }
    u8 read_cycle(u32 address, u8) override { return memory[address & 0xFFFF]; }
    void write_cycle(u32 address, u8 value, u8) override { memory[address & 0xFFFF] = value; }
    bool take_abort() override { return false; }
};

// Until the core has its own Ram device.
class BenchRam final : public Device {
public:
    std::array<u8, 0x10000> memory{};

    u64 size() const override { return memory.size(); }
    u8 read(u32 offset) override { return memory[offset & 0xFFFF]; }
    u8 peek(u32 offset) override { return memory[offset & 0xFFFF]; }
    void write(u32 offset, u8 value) override { memory[offset & 0xFFFF] = value; }
};

class CountingObserver final : public CycleObserver {
public:
    u64 seen = 0;
    void on_cycle(const BusCycle& cycle) override { seen += cycle.data; }
};

bool load_workload(std::array<u8, 0x10000>& memory) {
    std::ifstream in(std::string(QZE_ASM_DIR) + "/tests/core/asm/workload.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    return in.gcount() == static_cast<std::streamsize>(memory.size());
}

template <class Cpu>
void run(benchmark::State& state, Cpu& cpu) {
    cpu.reset();
    u64 first = cpu.cycles;
    for (auto _ : state) {
        u64 end = cpu.cycles + 1'000'000;
        while (cpu.cycles < end) cpu.step();
    }
    state.counters["cycles/s"] =
        benchmark::Counter(static_cast<double>(cpu.cycles - first), benchmark::Counter::kIsRate);
}

void flat(benchmark::State& state, u32 variant, bool observed) {
    FlatRam ram;
    if (!load_workload(ram.memory)) {
        state.SkipWithError("workload.bin missing");
        return;
    }
    CountingObserver observer;
    Cpu6502Core<FlatRam> cpu(&ram, variant);
    if (observed) cpu.observer = &observer;
    run(state, cpu);
    benchmark::DoNotOptimize(observer.seen);
}

void abstract_bus(benchmark::State& state, u32 variant) {
    FlatRam ram;
    if (!load_workload(ram.memory)) {
        state.SkipWithError("workload.bin missing");
        return;
    }
    Cpu6502 cpu(&ram, variant);
    run(state, cpu);
}

void decoder(benchmark::State& state, u32 variant) {
    BenchRam ram;
    if (!load_workload(ram.memory)) {
        state.SkipWithError("workload.bin missing");
        return;
    }
    Decoder bus;
    bus.map(Decoder::MapLine{0x0000, 0xFFFF, &ram});
    Cpu6502Core<Decoder> cpu(&bus, variant);
    run(state, cpu);
}

constexpr u32 NMOS = Cpu6502::NMOS;
constexpr u32 CMOS = Cpu6502::W65C02S;

BENCHMARK_CAPTURE(flat, nmos, NMOS, false);
BENCHMARK_CAPTURE(flat, w65c02s, CMOS, false);
BENCHMARK_CAPTURE(flat, nmos_observer, NMOS, true);
BENCHMARK_CAPTURE(flat, w65c02s_observer, CMOS, true);
BENCHMARK_CAPTURE(abstract_bus, nmos, NMOS);
BENCHMARK_CAPTURE(abstract_bus, w65c02s, CMOS);
BENCHMARK_CAPTURE(decoder, nmos, NMOS);
BENCHMARK_CAPTURE(decoder, w65c02s, CMOS);

}  // namespace
}  // namespace qze::emu
