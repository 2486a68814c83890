// A machine opened through the qze_ interface from a description the
// benchmark writes into a folder of its own, and the loop that runs it a
// million cycles at a time, reporting emulated MHz.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/qze.h"

namespace qze::emu::bench {

struct OpenMachine {
    explicit OpenMachine(const std::string& text) {
        dir = std::filesystem::temp_directory_path() / ("qze-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string description = (dir / "bench.machine").string();
        std::ofstream(description) << text;
        h = qze_create();
        if (!qze_open(h, description.c_str(), nullptr, nullptr)) error = qze_error(h);
    }
    ~OpenMachine() {
        qze_destroy(h);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    OpenMachine(const OpenMachine&) = delete;
    OpenMachine& operator=(const OpenMachine&) = delete;

    std::filesystem::path dir;
    QzeHandle* h = nullptr;
    std::string error;
};

inline void run_open_machine(benchmark::State& state, OpenMachine& m) {
    if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
    uint64_t cycles = 0;
    for (auto _ : state) {
        qze_run(m.h, 1'000'000);
        cycles += qze_last_run_cycles(m.h);
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace qze::emu::bench
