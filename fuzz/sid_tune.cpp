// SID tunes are outside files: the parser must refuse what it cannot hold,
// every placement must stay inside the card's 64 KB, and the card must run
// whatever code a placement starts without leaving its own memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "cards/SidTune.h"
#include "cards/SoundCard.h"

using namespace qze::emu;

namespace {

void check_placement(const SidTune& tune, const SidPlacement& p) {
    if (!p.valid) return;
    for (const auto& s : p.segments)
        if (s.bytes.empty() || s.address + s.bytes.size() > 0x10000) std::abort();
    // The stub never sits on the tune's code.
    const SidPlacement::Segment& stub = p.segments.at(1);
    const u32 stub_end = stub.address + static_cast<u32>(stub.bytes.size()) - 1;
    if (stub.address <= tune.code_end() && tune.load <= stub_end) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SoundCard* card = new SoundCard();
    static u64 tick = 0;
    std::string error;
    auto tune = parse_sid(std::span<const u8>(data, size), error);
    if (!tune) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (tune->code.empty() || tune->code_end() > 0xFFFF || tune->songs == 0 || tune->songs > 256 ||
        tune->start_song == 0 || tune->start_song > tune->songs)
        std::abort();
    SidPlacement played;
    for (u32 song : {0u, 1u, u32{tune->songs}, u32{tune->songs} + 1u}) {
        SidPlacement p = prepare_sid_tune(*tune, song, error);
        if (!p.valid && error.empty()) std::abort();
        check_placement(*tune, p);
        if (p.valid && !played.valid) played = std::move(p);
    }
    if (played.valid) {
        card->reset_card();
        card->upload_and_start(played);
        tick += card->clock_domain().to_master(30'000);
        card->sync(tick);
    }
    return 0;
}
