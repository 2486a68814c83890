// Cycles per second of the run loop's access pattern with the USB card
// mapped: the card is caught up at every service, so an idle card must cost
// next to nothing. Argument: 0 no card, 1 the card idle, 2 a key held
// (typematic armed), 3 the card idle with its interrupt line wired.
#include <benchmark/benchmark.h>

#include "bench/access_loops.h"
#include "core/decoder.h"
#include "core/memory.h"
#include "devices/UsbCard.h"

namespace {

using namespace qze::emu;

void BM_AccessLoop_UsbCard(benchmark::State& state) {
    Decoder bus;
    Ram ram(0x8000);
    UsbCard card(2);
    bus.map(Decoder::MapLine{.first = 0x0000, .last = 0x7FFF, .device = &ram});
    const auto mode = state.range(0);
    if (mode != 0)
        bus.map(Decoder::MapLine{.first = 0xC000, .last = 0xC07F, .device = &card, .irq = mode == 3});
    if (mode == 2) card.key_event(4, true);
    if (mode == 3) bus.write(0xC000 + UsbCard::IRQ_ENABLE, 0x1F);
    bench::service_loop(state, bus);
}
BENCHMARK(BM_AccessLoop_UsbCard)->DenseRange(0, 3);

}  // namespace
