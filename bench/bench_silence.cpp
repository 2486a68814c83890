// What a second of silence costs the QZ-1's sound path at its prompt: the
// sound card (SID card, wave chip and firmware) synced at each of its events
// and read at 44.1 kHz once a frame, and the USB card's speaker read the same
// way. Argument 1 forces every sample through the full path, as before the
// cheap one. "x realtime" is seconds of sound made per second of one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cards/SoundCard3.h"
#include "core/timebase.h"
#include "devices/UsbCard.h"

namespace {

using namespace qze::emu;

constexpr u32 HOST_RATE = 44'100;
constexpr u32 FRAMES = 60;
const u64 SECOND = SoundEngine::CODEC.to_master(SoundFw::RATE);

// One second before the clock starts, past the firmware's start; then one per iteration.
template <typename Second>
void run_seconds(benchmark::State& state, Second second) {
    second();
    u64 seconds = 0;
    for (auto _ : state) {
        second();
        ++seconds;
    }
    state.counters["x realtime"] = benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate);
}

void BM_SilenceSoundCard(benchmark::State& state) {
    auto card = std::make_unique<SoundCard3>(128);
    card->engine().set_full_path(state.range(0) != 0);
    card->engine().set_output_rate(HOST_RATE);
    std::vector<float> out(2 * HOST_RATE);
    u64 now = 0;
    auto second = [&] {
        for (u32 f = 1; f <= FRAMES; ++f) {
            const u64 frame_end = now + SECOND * f / FRAMES;
            for (u64 t = std::min(card->next_event(), frame_end); t < frame_end; t = std::min(card->next_event(), frame_end))
                card->sync(t);
            card->sync(frame_end);
            card->engine().read_samples(out.data(), HOST_RATE / FRAMES);
        }
        now += SECOND;
    };
    run_seconds(state, second);
}
BENCHMARK(BM_SilenceSoundCard)->Arg(0)->Arg(1);

void BM_SilenceSpeaker(benchmark::State& state) {
    UsbCard card(1, 0);
    card.set_full_path(state.range(0) != 0);
    card.set_sample_rate(HOST_RATE);
    std::vector<float> out(HOST_RATE);
    u64 now = 0;
    auto second = [&] {
        for (u32 f = 1; f <= FRAMES; ++f) {
            card.sync(now + SECOND * f / FRAMES);
            card.take_samples(out.data(), HOST_RATE / FRAMES);
        }
        now += SECOND;
    };
    run_seconds(state, second);
}
BENCHMARK(BM_SilenceSpeaker)->Arg(0)->Arg(1);

}  // namespace
