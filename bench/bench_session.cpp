// A whole opened machine run through qze_run at max speed: the processor, the
// decoder, the device service between instructions and the console pump, with
// the bus-trace recorder off and on. Reports emulated MHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/qze.h"

namespace {

struct OpenMachine {
    OpenMachine(const char* cpu, bool trace) {
        dir = std::filesystem::temp_directory_path() / ("qze-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string description = (dir / "bench.machine").string();
        // The endless workload image under 32 KB of ROM-shadowed code, RAM below it.
        std::ofstream(description) << "cpu " << cpu << "\n"
                                   << "rom 0000-FFFF " << QZE_ASM_DIR "/tests/core/asm/workload.bin\n"
                                   << "ram 0000-03FF\n"
                                   << "pia6821 D010-D013 name=terminal\n";
        h = qze_create();
        if (!qze_open(h, description.c_str(), nullptr, nullptr)) error = qze_error(h);
        if (trace) qze_set_trace(h, true, 4096);
    }
    ~OpenMachine() {
        qze_destroy(h);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    QzeHandle* h = nullptr;
    std::string error;
};

void run_machine(benchmark::State& state, const char* cpu, bool trace) {
    OpenMachine m(cpu, trace);
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    uint64_t cycles = 0;
    for (auto _ : state) {
        qze_run(m.h, 1'000'000);
        cycles += qze_last_run_cycles(m.h);
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Nmos6502(benchmark::State& s) { run_machine(s, "nmos6502", false); }
void BM_Nmos6502Traced(benchmark::State& s) { run_machine(s, "nmos6502", true); }
void BM_W65C02S(benchmark::State& s) { run_machine(s, "w65c02s", false); }
void BM_W65C02STraced(benchmark::State& s) { run_machine(s, "w65c02s", true); }

BENCHMARK(BM_Nmos6502)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nmos6502Traced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_W65C02S)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_W65C02STraced)->Unit(benchmark::kMillisecond);

}  // namespace
