// Emulated W65C816S cycles per second in native mode, on a flat bus and
// through the machine's decoder.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/cpu65816_impl.h"
#include "bench/flat_bus.h"
#include "core/decoder.h"
#include "core/memory.h"

namespace {

using namespace qze::emu;

using bench::FlatBus;

// Native mode, 16-bit registers: indexed loads and stores, a long indirect
// load, a read-modify-write, a subroutine call and a counted loop.
const std::vector<u8> PROGRAM = {
    0x18,              // 8000 CLC
    0xFB,              // 8001 XCE
    0xC2, 0x30,        // 8002 REP #$30
    0xA2, 0x00, 0x00,  // 8004 LDX #$0000
    0xA0, 0x00, 0x10,  // 8007 LDY #$1000
    0xBD, 0x00, 0x20,  // 800A LDA $2000,X
    0x18,              // 800D CLC
    0x69, 0x34, 0x12,  // 800E ADC #$1234
    0x99, 0x00, 0x30,  // 8011 STA $3000,Y
    0xB7, 0x10,        // 8014 LDA [$10],Y
    0x85, 0x20,        // 8016 STA $20
    0xE6, 0x22,        // 8018 INC $22
    0x20, 0x30, 0x80,  // 801A JSR $8030
    0xE8,              // 801D INX
    0xE8,              // 801E INX
    0xC8,              // 801F INY
    0xE0, 0x00, 0x10,  // 8020 CPX #$1000
    0xD0, 0xE5,        // 8023 BNE $800A
    0x4C, 0x04, 0x80,  // 8025 JMP $8004
};
const std::vector<u8> SUBROUTINE = {
    0xA5, 0x20,  // 8030 LDA $20
    0x0A,        // 8032 ASL A
    0x60,        // 8033 RTS
};

template <class Memory>
void load(Memory&& memory) {
    for (size_t i = 0; i < PROGRAM.size(); ++i) memory[0x8000 + i] = PROGRAM[i];
    for (size_t i = 0; i < SUBROUTINE.size(); ++i) memory[0x8030 + i] = SUBROUTINE[i];
    memory[0x10] = 0x00;  // [$10] points at 01:0000
    memory[0x11] = 0x00;
    memory[0x12] = 0x01;
    memory[0xFFFC] = 0x00;
    memory[0xFFFD] = 0x80;
}

template <class BusT>
void run(benchmark::State& state, BusT& bus) {
    Cpu65816Core<BusT> cpu{&bus};
    cpu.reset();
    u64 start = cpu.cycles;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) cpu.step();
    }
    state.counters["cycles/s"] =
        benchmark::Counter(static_cast<double>(cpu.cycles - start), benchmark::Counter::kIsRate);
}

void BM_Cpu65816FlatBus(benchmark::State& state) {
    FlatBus bus;
    load(bus.memory);
    run(state, bus);
}
BENCHMARK(BM_Cpu65816FlatBus);

void BM_Cpu65816Decoder(benchmark::State& state) {
    Ram ram(0x1000000);
    load(ram.bytes());
    Decoder decoder;
    decoder.map({0x000000, 0xFFFFFF, &ram, 255, 0});
    run(state, decoder);
}
BENCHMARK(BM_Cpu65816Decoder);

}  // namespace
