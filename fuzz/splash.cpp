// Splash images come from the host through the video module: the check must
// refuse what the drawing cannot take, and drawing must stay inside the image.
// Inputs are also bent into images that keep every stated rule, so the
// drawing gets exercised with wild positions, curves and frames.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cards/Splash.h"

using namespace qze::emu;

namespace {

u32 get16(const std::vector<u8>& b, u32 at) { return b[at] | b[at + 1] << 8; }
void set16(std::vector<u8>& b, u32 at, u32 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}

void draw_some(const std::vector<u8>& image) {
    MemoryView view{image.data(), static_cast<u32>(image.size())};
    std::array<Pixel, FRAME_WIDTH> row{};
    const u32 duration = get16(image, 8);
    for (u32 frame : {0u, 1u, duration / 2, duration - 1, duration, duration + 7})
        for (u32 line : {0u, 100u, 239u, 479u}) draw_splash_line(view, frame, line, row.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x10000) return 0;
    std::vector<u8> image(data, data + size);
    if (splash_valid({image.data(), static_cast<u32>(image.size())})) draw_some(image);

    if (image.size() < SPLASH_HEADER) image.resize(SPLASH_HEADER, 0);
    const u32 length = static_cast<u32>(image.size());
    std::memcpy(image.data(), "QZES", 4);
    image[5] %= SPLASH_MAX_SPRITES + 1;
    image[6] %= SPLASH_MAX_CURVES + 1;
    if (get16(image, 8) == 0) image[8] = 1;
    for (u32 c = 0; c < image[6]; ++c) {
        u32 rec = 224 + 4 * c;
        u32 bytes = 2 * image[rec + 2];
        if (bytes > length) {
            image[rec + 2] = 0;
            bytes = 0;
        }
        set16(image, rec, get16(image, rec) % (length - bytes + 1));
    }
    for (u32 n = 0; n < image[5]; ++n) {
        u32 rec = 128 + 12 * n;
        u32 width = get16(image, rec + 2) % 1100;  // some past the 1,023 limit
        u32 height = get16(image, rec + 4) % 64;
        if ((width + 3) / 4 * height > length) height = 0;
        set16(image, rec + 2, width);
        set16(image, rec + 4, height);
        set16(image, rec, get16(image, rec) % (length - (width + 3) / 4 * height + 1));
    }
    if (!splash_valid({image.data(), length})) std::abort();
    draw_some(image);
    return 0;
}
