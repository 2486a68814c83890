// 48 kHz samples per second of the sound firmware over a port that only keeps
// register values: idle, or busy with the boot sound, a tone, six SID notes,
// the equaliser and a stream of SID input.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "cards/SoundFw.h"
#include "tests/support/quiet_sound_port.h"

namespace {

using namespace qze::emu;

// Argument: 0 idle, 1 busy.
void BM_SoundFwRun(benchmark::State& state) {
    auto port = std::make_unique<test::QuietSoundPort>();
    port->groups = {1000, -1000, 0, 0};
    auto fw = std::make_unique<SoundFw>(*port, 32);
    fw->run(960);
    if (state.range(0)) {
        port->rate = 48'000;
        const u8 sid[15] = {1, 0, 0xFF, 0xFF, 0x41, 0, 16, 0, 0, 8, 0x09, 0xA0, 1, 0, 1};
        fw->define_instrument(1, SoundFw::INSTRUMENT_SID, sid);
        for (int i = 0; i < 6; ++i) {
            u8 handle = 0;
            const u8 note[7] = {1, 200, 128, 0, 0, 0, 0};
            fw->play_note(note, handle);
        }
        fw->start_tone(440, 60'000, 100);
        fw->start_boot_sound(bootsound::builtin(), bootsound::IMAGE);
        std::array<std::int8_t, 11> gains{2, 4, -4, 6, 0, 0, 8, 0, 0, -6, 0};
        fw->equaliser().design(gains, true, SoundFw::RATE);
    }
    std::vector<std::int16_t> out;
    u64 samples = 0;
    constexpr u64 CHUNK = 480;  // 10 ms
    for (auto _ : state) {
        fw->run(CHUNK);
        out.clear();
        fw->take_output(out);
        samples += CHUNK;
    }
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundFwRun)->Arg(0)->Arg(1);

}  // namespace
