// Tiny PSID and RSID files built field by field, for the tune and card tests
// and for the tune fuzzer's seeds.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace qze::emu::test {

struct SidFile {
    std::string magic = "PSID";
    u16 version = 2;
    u16 data_offset = 0;  // 0: the right one for the version
    u16 load = 0x1000;
    u16 init = 0x1000;
    u16 play = 0x1004;
    u16 songs = 1;
    u16 start_song = 1;
    u32 speed = 0;
    std::string name = "Test tune";
    u16 flags = 0;
    u8 start_page = 0;
    u8 page_length = 0;
    u8 second_sid = 0;
    u8 third_sid = 0;
    bool embedded_load = false;  // the header's load is 0 and the code starts with it
    // INIT: STA $C000; RTS. PLAY: INC $C001; RTS.
    std::vector<u8> code = {0x8D, 0x00, 0xC0, 0x60, 0xEE, 0x01, 0xC0, 0x60};

    std::vector<u8> bytes() const {
        const u32 data = data_offset ? data_offset : (version == 1 ? 0x76 : 0x7C);
        std::vector<u8> b(std::max<u32>(data, 0x7C), 0);
        auto put16 = [&](u32 at, u32 v) {
            b[at] = static_cast<u8>(v >> 8);
            b[at + 1] = static_cast<u8>(v);
        };
        for (size_t i = 0; i < 4 && i < magic.size(); ++i) b[i] = static_cast<u8>(magic[i]);
        put16(4, version);
        put16(6, data);
        put16(8, embedded_load ? 0 : load);
        put16(10, init);
        put16(12, play);
        put16(14, songs);
        put16(16, start_song);
        put16(18, speed >> 16);
        put16(20, speed & 0xFFFF);
        for (size_t i = 0; i < name.size() && i < 32; ++i) b[22 + i] = static_cast<u8>(name[i]);
        put16(118, flags);
        b[120] = start_page;
        b[121] = page_length;
        b[122] = second_sid;
        b[123] = third_sid;
        b.resize(data);
        if (embedded_load) {
            b.push_back(static_cast<u8>(load));
            b.push_back(static_cast<u8>(load >> 8));
        }
        b.insert(b.end(), code.begin(), code.end());
        return b;
    }
};

// A tune that starts a pulse wave on SID 0 from its init routine.
inline SidFile pulse_tune() {
    SidFile file;
    file.name = "Pulse";
    file.code = {
        0xA9, 0x0F, 0x8D, 0x18, 0xD4,  // lda #$0F / sta $D418
        0xA9, 0x00, 0x8D, 0x05, 0xD4,  // lda #$00 / sta $D405
        0xA9, 0xF0, 0x8D, 0x06, 0xD4,  // lda #$F0 / sta $D406
        0xA9, 0x20, 0x8D, 0x01, 0xD4,  // lda #$20 / sta $D401
        0xA9, 0x08, 0x8D, 0x03, 0xD4,  // lda #$08 / sta $D403
        0xA9, 0x41, 0x8D, 0x04, 0xD4,  // lda #$41 / sta $D404
        0x60,                          // rts
        0x60,                          // play: rts
    };
    file.play = 0x1000 + 31;
    return file;
}

}  // namespace qze::emu::test
