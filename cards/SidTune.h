// PSID and RSID tunes: the file's header and code, and their layout in the
// SID card's RAM beside a small player stub that stands in for the C64's
// reset and interrupt code.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/types.h"

namespace qze::emu {

struct SidTune {
    bool rsid = false;
    u16 version = 0;
    u16 load = 0;
    u16 init = 0;
    u16 play = 0;
    u16 songs = 0;
    u16 start_song = 0;
    u32 speed = 0;
    u16 flags = 0;
    u8 start_page = 0;
    u8 page_length = 0;
    u16 second_sid = 0;
    u16 third_sid = 0;
    std::string name;
    std::string author;
    std::string released;
    std::vector<u8> code;

    // The song is timed by the CIA timer rather than by the frame; songs from
    // 32 on share bit 31, and song 0 tests bit 0.
    bool cia_timed(u32 song) const;
    u32 code_end() const { return u32{load} + static_cast<u32>(code.size()) - 1; }
};

struct SidPlacement {
    struct Segment {
        u16 address = 0;
        std::vector<u8> bytes;
    };
    std::vector<Segment> segments;
    u8 control = 0;
    bool mos8580 = false;
    u16 stub = 0;
    u16 counter = 0;
    u16 init_return = 0;
    std::vector<std::string> notes;
    bool valid = false;
};

std::optional<SidTune> parse_sid(std::span<const u8> bytes, std::string& error);
// Song 0 plays the tune's start song. On failure the placement is not valid.
SidPlacement prepare_sid_tune(const SidTune& tune, u32 song, std::string& error);

}  // namespace qze::emu
