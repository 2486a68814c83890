// Small expected pictures for the video tests: a block of frame pixels is
// turned back into one key character per pixel, so a failing test prints the
// picture it got next to the one it wanted.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cards/ScanlineRenderer.h"

namespace qze::emu::test {

using Legend = std::vector<std::pair<char, Pixel>>;
using Picture = std::vector<std::string>;

// `rows` gives the first pixel of each frame row asked for.
template <typename RowOf>
Picture picture_of(RowOf row_of, u32 x0, u32 y0, u32 width, u32 height, const Legend& legend) {
    Picture out;
    for (u32 y = y0; y < y0 + height; ++y) {
        const Pixel* row = row_of(y);
        std::string line;
        for (u32 x = x0; x < x0 + width; ++x) {
            char key = '?';
            for (const auto& [k, p] : legend)
                if (p == row[x]) {
                    key = k;
                    break;
                }
            line += key;
        }
        out.push_back(line);
    }
    return out;
}

inline Picture frame_picture(const Pixel* frame, u32 x0, u32 y0, u32 width, u32 height,
                             const Legend& legend) {
    return picture_of([&](u32 y) { return frame + y * FRAME_WIDTH; }, x0, y0, width, height, legend);
}

// The test palette: entry i is 12-bit colour i, so small indices stay distinct.
inline Palette index_palette() {
    Palette p;
    for (u32 i = 0; i < 256; ++i) p[i] = COLOUR12[i];
    return p;
}

// Keys for palette entries of index_palette(): key k stands for entry `index`.
inline Legend index_legend(std::vector<std::pair<char, u32>> keys) {
    Legend l;
    for (auto [k, i] : keys) l.emplace_back(k, COLOUR12[i]);
    return l;
}

// Follows a device's completed frames one by one: a picture stamp seen on
// the frame before must show the very same pixels.
struct StampWatch {
    std::vector<Pixel> last = std::vector<Pixel>(FRAME_PIXELS);
    u64 stamp = 0;
    u32 still = 0;  // frames whose stamp stood still

    // Whether the frame just completed agrees with its stamp.
    bool agrees(const Pixel* frame, u64 now) {
        const bool same = std::equal(last.begin(), last.end(), frame);
        const bool ok = now != stamp || same;
        if (now == stamp) ++still;
        std::copy(frame, frame + FRAME_PIXELS, last.begin());
        stamp = now;
        return ok;
    }
};

// Where two frames part: how many pixels differ, and the line of the first.
struct FrameDifference {
    u32 pixels = 0;
    u32 first_line = 0;
};
inline FrameDifference frame_difference(const Pixel* a, const Pixel* b) {
    FrameDifference d;
    for (u32 i = 0; i < FRAME_PIXELS; ++i)
        if (a[i] != b[i] && d.pixels++ == 0) d.first_line = i / FRAME_WIDTH;
    return d;
}

}  // namespace qze::emu::test
