// The sound engine's cost per second of output at 48 kHz: a SID tune on the
// card, eight looping wave voices and an MP3 stream, all at once, read out at
// 44.1 kHz as the session does. "x realtime" is seconds of sound made per
// second of one core.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cards/SoundEngine.h"
#include "tests/cards/sid_files.h"

namespace {

using namespace qze::emu;

std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void command(SoundFw& fw, std::vector<u8> frame) {
    fw.execute(frame);
    while (fw.events_waiting()) fw.read_event_byte();
}

void BM_SoundEngine(benchmark::State& state) {
    auto engine = std::make_unique<SoundEngine>(128);
    SoundFw& fw = engine->firmware();
    engine->set_output_rate(44'100);
    u64 samples = 960;
    engine->run_to(SoundEngine::CODEC.to_master(samples));

    // A tune that sets up a pulse on each SID voice and moves one every frame.
    test::SidFile tune;
    tune.code = {0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0xA2, 0x00, 0xA9, 0x20, 0x9D, 0x01, 0xD4, 0xA9, 0x08, 0x9D,
                 0x03, 0xD4, 0xA9, 0x09, 0x9D, 0x05, 0xD4, 0xA9, 0xF0, 0x9D, 0x06, 0xD4, 0xA9, 0x41, 0x9D,
                 0x04, 0xD4, 0x8A, 0x18, 0x69, 0x07, 0xAA, 0xE0, 0x15, 0xD0, 0xDE, 0x60,  // init
                 0xEE, 0x00, 0xD4, 0x60};                                            // play: inc $D400
    tune.play = static_cast<u16>(0x1000 + tune.code.size() - 4);
    std::string error;
    fw.load_tune(tune.bytes(), 0, error);

    // Eight wave voices looping a 1 KB sample.
    std::vector<u8> sample(1024);
    for (u32 i = 0; i < sample.size(); ++i) sample[i] = static_cast<u8>(128 + 100 * ((i / 64) % 2 ? 1 : -1));
    command(fw, {48, 13, 0, 0, 0x00, 0x04, 0, 2, 0x40, 0x1F, 0, 0, 0, 0x00, 0x04, 0});
    for (u8 b : sample) fw.write_data_byte(b);
    fw.tick();
    const u8 wave[11] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    fw.define_instrument(2, SoundFw::INSTRUMENT_WAVE, wave);
    for (int i = 0; i < 8; ++i) command(fw, {51, 7, 0, 2, 100, static_cast<u8>(i * 32), 0, static_cast<u8>(i * 100), 0, 2});

    // An MP3 stream, kept a little ahead.
    const std::vector<u8> mp3 = read_file(std::string(QZE_MP3_DIR) + "/cbr_untagged.mp3");
    command(fw, {80, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 100, 0});
    auto feed = [&] {
        const SoundFw::Stream& s = fw.stream(0);
        while (s.write - s.read < 4 * mp3.size()) {
            command(fw, {81, 4, 0, 0, static_cast<u8>(mp3.size()), static_cast<u8>(mp3.size() >> 8), 0});
            for (u8 b : mp3) fw.write_data_byte(b);
            fw.tick();
        }
    };

    std::vector<float> out(2 * 48'000);
    auto run = [&](u64 n) {
        feed();
        samples += n;
        engine->run_to(SoundEngine::CODEC.to_master(samples));
        engine->read_samples(out.data(), 48'000);
    };
    for (int i = 0; i < 10; ++i) run(480);
    if (fw.stream(0).frames == 0 || engine->play_calls() == 0 || fw.voice(6).state != SoundFw::VOICE_NOTE)
        state.SkipWithError("not everything plays");

    u64 made = 0;
    constexpr u64 CHUNK = 480;  // 10 ms
    for (auto _ : state) {
        run(CHUNK);
        made += CHUNK;
    }
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(made) / SoundFw::RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundEngine);

}  // namespace
