// MP3 and PCM streams come from the machine's program, byte by byte: the
// framer and the decoder must take anything. The input is fed through a
// ring small enough to wrap, in pieces whose size the first byte chooses,
// then ended and played out. The seeds are cut from the streams that
// tests/cards/make_mp3_fixtures.py makes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cards/SoundFw.h"
#include "tests/support/quiet_sound_port.h"

using namespace qze::emu;

namespace {

void command(SoundFw& fw, std::vector<u8> frame) {
    fw.execute(frame);
    while (fw.events_waiting()) fw.read_event_byte();
}

void play(const u8* data, size_t size, u8 format) {
    test::QuietSoundPort port;
    auto fw = std::make_unique<SoundFw>(port, 32);
    fw->run(960);
    // What is left of the store makes a ring of 8 KB.
    fw->sample_span(0) = SoundFw::Span{.used = true, .offset = 0, .length = fw->store_length() - 16'384};
    const u8 flags = size ? data[0] & 3 : 0;
    command(*fw, {80, 10, 0, 0, format, 0x80, 0xBB, flags, 0, 0x10, 0, 1, 0});
    const size_t piece = size ? 1 + data[0] * 13u : 1;
    size_t at = 1;
    for (u32 round = 0; at < size && round < 4096; ++round) {
        const SoundFw::Stream& s = fw->stream(0);
        const size_t room = static_cast<size_t>(s.ring.length + s.read - s.write);
        const size_t n = std::min<size_t>({piece, size - at, room});
        if (n) {
            command(*fw, {81, 4, 0, 0, static_cast<u8>(n), static_cast<u8>(n >> 8), static_cast<u8>(n >> 16)});
            for (size_t i = 0; i < n; ++i) fw->write_data_byte(data[at + i]);
            at += n;
        }
        fw->run(48);
        std::vector<std::int16_t> out;
        fw->take_output(out);
    }
    command(*fw, {82, 1, 0, 0});
    for (u32 ms = 0; ms < 2000 && fw->stream(0).state < SoundFw::STREAM_ENDED; ms += 10) {
        fw->run(480);
        std::vector<std::int16_t> out;
        fw->take_output(out);
    }
    command(*fw, {87, 1, 0, 0});
    command(*fw, {86, 1, 0, 0});
    command(*fw, {88, 1, 0, 0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    play(data, size, SoundFw::FORMAT_MP3);
    if (size && (data[0] & 0x80)) play(data, size, SoundFw::FORMAT_PCM);
    return 0;
}
