// A kit booted from its staged resources to its prompt and then run as the
// application runs it at max speed: a frame's worth of cycles at a time,
// then the terminal output, the audio samples and the frame taken out.
// Reports emulated MHz.
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "system/qze.h"

namespace qze::bench {

struct Kit {
    std::string folder;       // below <build dir>/machines/
    std::string description;  // and the label file, in that folder
    std::string labels;
    std::string prompt;       // what the terminal shows once the kit is up
    std::string card;         // an SD card image in the folder, or none
};

inline constexpr uint64_t KIT_FRAME = 136'364;  // 1/60 s at the kits' 8.18 MHz
inline constexpr uint32_t KIT_AUDIO_HZ = 48'000;

// The kit opened from the build's staged resources, started with `switches`
// and run until the terminal shows its prompt; null, with the benchmark
// skipped, when it cannot be.
inline QzeHandle* open_at_prompt(benchmark::State& state, const Kit& kit, uint32_t switches) {
    const std::string folder = QZE_BUILD_DIR "/machines/" + kit.folder + "/";
    QzeHandle* h = qze_create();
    if (!qze_open(h, (folder + kit.description).c_str(), nullptr, (folder + kit.labels).c_str())) {
        state.SkipWithError(qze_error(h));
        qze_destroy(h);
        return nullptr;
    }
    qze_set_switch_register(h, switches);
    qze_power_on(h);
    if (!kit.card.empty()) {
        std::ifstream in(folder + kit.card, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> card(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(card.data()), static_cast<std::streamsize>(card.size()));
        qze_insert_sd(h, card.data(), card.size(), kit.card.c_str());
    }
    qze_set_sample_rate(h, KIT_AUDIO_HZ);
    std::string out;
    for (int i = 0; i < 400 && out.find(kit.prompt) == std::string::npos; ++i) {
        qze_run(h, 20'000);
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        out.append(text, n);
    }
    if (out.find(kit.prompt) == std::string::npos) {
        state.SkipWithError("the kit never showed its prompt");
        qze_destroy(h);
        return nullptr;
    }
    return h;
}

// Room for a frame's samples, and a little more.
inline std::vector<float> frame_samples() { return std::vector<float>(2 * KIT_AUDIO_HZ / 60 + 64); }

// One frame as the application runs it at max speed: a frame's worth of
// cycles, then the terminal output (returned), the audio samples and the
// frame taken out. Out of line, so that callgrind can count the frames
// alone (--toggle-collect='qze::bench::kit_frame(*'; the run prints the cycles).
[[gnu::noinline]] inline std::string_view kit_frame(QzeHandle* h, std::vector<float>& samples) {
    qze_run(h, KIT_FRAME);
    size_t n = 0;
    const char* text = qze_take_output(h, &n);
    benchmark::DoNotOptimize(qze_take_samples(h, samples.data(), samples.size() / 2));
    benchmark::DoNotOptimize(qze_frame_pixels(h));
    return {text, n};
}

// busy: a command typed again each time the prompt comes back, so that
// the processor always has work. lamps: the front panel's lamps sampled
// and taken at every frame, as while the panel is open.
inline void run_kit_frames(benchmark::State& state, const Kit& kit, uint32_t switches,
                           const std::string& busy = {}, bool lamps = false) {
    QzeHandle* h = open_at_prompt(state, kit, switches);
    if (!h) return;
    qze_set_lamp_sampling(h, lamps);
    float lamp_values[32];
    std::vector<float> samples = frame_samples();
    uint64_t cycles = 0;
    std::string since;  // the output since the command was last typed
    if (!busy.empty()) qze_type_text(h, busy.data(), busy.size());
    for (auto _ : state) {
        const std::string_view text = kit_frame(h, samples);
        cycles += qze_last_run_cycles(h);
        if (lamps) benchmark::DoNotOptimize(qze_panel_lamps(h, lamp_values));
        if (!busy.empty()) {
            since.append(text);
            if (since.find(kit.prompt) != std::string::npos) {
                since.clear();
                qze_type_text(h, busy.data(), busy.size());
            }
        }
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cycles"] = static_cast<double>(cycles);
    qze_destroy(h);
}

}  // namespace qze::bench
