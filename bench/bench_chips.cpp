// Cycles per second of a decoder-driven access loop, with and without a
// free-running 6522 mapped: a VIA should cost one event per timeout.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "bench/access_loops.h"
#include "core/decoder.h"
#include "devices/SerialCard.h"
#include "devices/Via6522.h"

namespace {

using namespace qze::emu;

class FlatRam final : public Device {
public:
    u64 size() const override { return bytes.size(); }
    u8 read(u32 offset) override { return bytes[offset]; }
    u8 peek(u32 offset) override { return bytes[offset]; }
    void write(u32 offset, u8 value) override { bytes[offset] = value; }
    std::array<u8, 0x8000> bytes{};
};

using bench::service_loop;

void BM_AccessLoop_NoVia(benchmark::State& state) {
    Decoder bus;
    FlatRam ram;
    bus.map(Decoder::MapLine{.first = 0x0000, .last = 0x7FFF, .device = &ram});
    service_loop(state, bus);
}
BENCHMARK(BM_AccessLoop_NoVia);

// Arguments: the latch (a timeout every latch + 2 cycles) and whether the
// interrupt line is wired (then it is enabled and never served, so every
// service polls it).
void BM_AccessLoop_FreeRunningVia(benchmark::State& state) {
    Decoder bus;
    FlatRam ram;
    Via6522 via;
    bus.map(Decoder::MapLine{.first = 0x0000, .last = 0x7FFF, .device = &ram});
    bus.map(Decoder::MapLine{.first = 0x8000, .last = 0x800F, .device = &via, .irq = state.range(1) != 0});
    u16 latch = static_cast<u16>(state.range(0));
    bus.write(0x800B, 0xC0);  // free-running, PB7 square wave
    bus.write(0x800E, 0xC0);
    bus.write(0x8004, static_cast<u8>(latch));
    bus.write(0x8005, static_cast<u8>(latch >> 8));
    service_loop(state, bus);
}
BENCHMARK(BM_AccessLoop_FreeRunningVia)->ArgsProduct({{1000, 100, 10}, {0, 1}});

// A serial card receiving back-to-back characters at divisor 1 (one every
// 710 cycles) into a FIFO nobody reads, with the receive interrupt wired:
// it should cost one event per character. Argument: the interrupt line wired.
void BM_AccessLoop_SerialStream(benchmark::State& state) {
    Decoder bus;
    FlatRam ram;
    SerialCard card;
    bus.map(Decoder::MapLine{.first = 0x0000, .last = 0x7FFF, .device = &ram});
    bus.map(Decoder::MapLine{.first = 0x8000, .last = 0x807F, .device = &card, .irq = state.range(0) != 0});
    bus.write(0x8003, 0x83);
    bus.write(0x8000, 0x01);
    bus.write(0x8001, 0x00);
    bus.write(0x8003, 0x03);
    bus.write(0x8002, 0xC1);  // FIFO on, trigger 14
    card.com1().queue_input(std::string(1u << 20, 'x'));
    service_loop(state, bus);
}
BENCHMARK(BM_AccessLoop_SerialStream)->Arg(0)->Arg(1);

}  // namespace
