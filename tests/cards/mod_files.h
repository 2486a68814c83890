// Small MOD modules built in the tests: a few patterns and short samples.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace qze::emu::test {

struct ModNote {
    // Number counted from 1, as in the file format; 0 names no instrument.
    u8 instrument = 0;
    u16 period = 0;
    u8 effect = 0;
    u8 param = 0;
};

// A module described by plain values, which bytes() turns into a file image. Sizes and loop points
// here are in bytes whatever the layout; the conversion to words happens on writing.
struct ModFile {
    struct Instrument {
        std::vector<std::int8_t> data;
        std::int8_t finetune = 0;
        u8 volume = 64;
        u32 loop_start = 0;   // bytes
        u32 loop_length = 0;  // bytes
        int declared = -1;    // length in bytes as written; -1 = the data's
    };
    using Pattern = std::array<std::array<ModNote, 4>, 64>;

    std::string tag = "M.K.";  // empty: the 15-instrument layout
    std::string title = "test module";
    std::vector<Instrument> instruments;
    u8 song_length = 1;
    u8 restart = 0;
    std::array<u8, 128> orders{};
    std::vector<Pattern> patterns = std::vector<Pattern>(1);

    // Adds empty patterns up to the one asked for. Growing the vector can move the patterns, so a
    // returned reference must not be kept across calls. The orders stay as they are: bytes()
    // writes a pattern only if some order entry is at least its number. Row must be below 64 and
    // channel below 4.
    ModNote& at(u32 pattern, u32 row, u32 channel) {
        if (patterns.size() <= pattern) patterns.resize(pattern + 1);
        return patterns[pattern][row][channel];
    }

    std::vector<u8> bytes() const {
        const u32 count = tag.empty() ? 15 : 31;
        // Title, instrument records, song length, restart and orders: 600 bytes with 15
        // instruments, 1,080 with 31, to which a four-letter tag adds the last 4.
        std::vector<u8> b(20 + 30 * count + 2 + 128, 0);
        for (u32 i = 0; i < title.size() && i < 20; ++i) b[i] = static_cast<u8>(title[i]);
        auto be16 = [&b](u32 at, u32 v) {
            b[at] = static_cast<u8>(v >> 8);
            b[at + 1] = static_cast<u8>(v);
        };
        for (u32 i = 0; i < instruments.size() && i < count; ++i) {
            const Instrument& in = instruments[i];
            const u32 r = 20 + 30 * i;
            const u32 length = in.declared >= 0 ? static_cast<u32>(in.declared) : static_cast<u32>(in.data.size());
            be16(r + 22, length / 2);
            // The low nibble holds the sign in two's complement: -8 is written as 8 and -1 as 15.
            b[r + 24] = static_cast<u8>(in.finetune & 0x0F);
            b[r + 25] = in.volume;
            be16(r + 26, count == 31 ? in.loop_start / 2 : in.loop_start);
            // A length of one word stands for no loop, so 0 becomes 1 here.
            be16(r + 28, in.loop_length ? in.loop_length / 2 : 1);
        }
        const u32 song = 20 + 30 * count;
        b[song] = song_length;
        b[song + 1] = restart;
        for (u32 i = 0; i < 128; ++i) b[song + 2 + i] = orders[i];
        if (!tag.empty()) b.insert(b.end(), tag.begin(), tag.end());
        u32 largest = 0;
        // All 128 entries count, even those past song_length, because the parser finds the sample
        // data the same way.
        for (u8 o : orders) largest = std::max<u32>(largest, o);
        for (u32 p = 0; p <= largest; ++p)
            for (u32 row = 0; row < 64; ++row)
                for (u32 c = 0; c < 4; ++c) {
                    const ModNote n = p < patterns.size() ? patterns[p][row][c] : ModNote{};
                    // The instrument number is split over bytes 0 and 2. Instrument 1, period 428
                    // (0x1AC), effect C and param 0x20 give 01 AC 1C 20.
                    b.push_back(static_cast<u8>((n.instrument & 0xF0) | (n.period >> 8 & 0x0F)));
                    b.push_back(static_cast<u8>(n.period));
                    b.push_back(static_cast<u8>((n.instrument & 0x0F) << 4 | (n.effect & 0x0F)));
                    b.push_back(n.param);
                }
        for (const Instrument& in : instruments)
            for (std::int8_t v : in.data) b.push_back(static_cast<u8>(v));
        return b;
    }
};

// A sample of n bytes all of one value.
inline std::vector<std::int8_t> flat_sample(u32 n, std::int8_t value) { return std::vector<std::int8_t>(n, value); }

}  // namespace qze::emu::test
