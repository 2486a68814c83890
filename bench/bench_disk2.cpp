// Controller ticks per second while a disk turns under the head: each tick
// runs the read pulse and one sequencer step. The processor-polled form is a
// nibble-read loop as the boot code runs it, two ticks per processor cycle.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/decoder.h"
#include "devices/Disk2Controller.h"

namespace {

using namespace qze::emu;

// Shift a 1 in on a pulse and a 0 otherwise: the same one lookup per tick as any sequencer.
std::string sequencer_file() {
    auto path = std::filesystem::temp_directory_path() / "qze-bench-disk2-sequencer.rom";
    std::vector<char> prom(256);
    for (u32 a = 0; a < 256; ++a) prom[a] = static_cast<char>((a & 0x10) ? 0x09 : 0x0D);
    std::ofstream(path, std::ios::binary).write(prom.data(), 256);
    return path.string();
}

std::shared_ptr<DiskImage> disk() {
    std::vector<u8> sectors(DiskImage::SECTOR_IMAGE_BYTES);
    for (size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<u8>(i * 37 + (i >> 9));
    return DiskImage::from_sectors(sectors, DiskImage::ORDER_DOS);
}

void BM_Disk2_ReadTicks(benchmark::State& state) {
    Disk2Controller c;
    std::string error;
    c.load_proms("", sequencer_file(), error);
    c.insert(0, disk());
    c.access(9, false, 0, true);
    u64 master = 0, ticks = 0;
    for (auto _ : state) {
        master += 1000 * 140;  // below the skip threshold: every tick runs
        c.sync(master);
        ticks += 1000;
        benchmark::DoNotOptimize(c.data_register());
    }
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Disk2_ReadTicks);

void BM_Disk2_PolledByProcessor(benchmark::State& state) {
    Decoder decoder;
    Disk2Card card;
    decoder.map({0xC0E0, 0xC0EF, &card});
    Disk2Controller& c = card.controller();
    std::string error;
    c.load_proms("", sequencer_file(), error);
    c.set_decoder(&decoder);
    c.set_free_running(false);
    c.insert(0, disk());
    decoder.read(0xC0E9);
    u64 start = decoder.counter();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // LDA $C0EC / BPL: four bus cycles of program, one of the switch.
            for (int k = 0; k < 4; ++k) decoder.idle();
            benchmark::DoNotOptimize(decoder.read(0xC0EC));
        }
    }
    state.counters["cycles/s"] =
        benchmark::Counter(static_cast<double>(decoder.counter() - start), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Disk2_PolledByProcessor);

}  // namespace
