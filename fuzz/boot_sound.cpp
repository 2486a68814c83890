// Boot sound images come from the host through the sound module: the parser
// must refuse what the player cannot take. Inputs are also bent into images
// that keep every stated rule and played to their end, so the player meets
// wild tables, start frames, indices and volumes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cards/SoundFw.h"
#include "tests/support/quiet_sound_port.h"

using namespace qze::emu;

namespace {

void put16(std::vector<u8>& b, u32 at, u32 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BootSound record;
    bootsound::parse(data, size, record, true);
    bootsound::parse(data, size, record, false);
    if (size < 80 || size > 16 + 58 + 4 * 255 + bootsound::MAX_DATA) return 0;

    std::vector<u8> image(data, data + size);
    const u32 n = image[18] ? image[18] : 1;
    const u32 descriptor = 58 + 4 * n;
    if (image.size() < 16 + descriptor + 1) image.resize(16 + descriptor + 1, 0x80);
    const u32 length = static_cast<u32>(image.size()) - 16 - descriptor;
    std::memcpy(image.data(), "QZBS", 4);
    image[4] = 1;
    image[5] = 16;
    put16(image, 6, descriptor);
    put16(image, 8, length);
    put16(image, 10, length >> 16);
    image[16] %= 64;  // frames, kept short
    image[17] = 0;
    image[18] = static_cast<u8>(n);
    image[19] = 6;
    image[20] = 24;
    if (!bootsound::parse(image.data(), image.size(), record, false)) std::abort();

    test::QuietSoundPort port;
    SoundFw fw(port, 1);
    fw.start_boot_sound(record, image.data());
    fw.run((u64{record.frames} * 1000 / 60 + 20) * SoundFw::SAMPLES_PER_MS);
    if (fw.boot_playing() || port.ram_overruns) std::abort();
    return 0;
}
