// What the sound firmware keeps only inside the backplane sound module: the
// map from module objects to its slots, the MOD modules and boot sound images
// it verified, the tags that module events carry, and the MOD player with its
// duration and fade. The firmware's store there is the module's memory.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "cards/ModPlayer.h"
#include "cards/SoundFwBoot.h"
#include "core/types.h"

namespace qze::emu {

struct SoundFwObject {
    enum Kind : u8 { TUNE = 1, SAMPLE = 2, SONG = 3, STREAM = 4, MOD = 5, BOOT = 7 };

    u8 kind = 0;
    u16 slot = 0;  // or the stream's index
    u32 offset = 0;
    u32 length = 0;
    bool pending = false;  // its upload has not completed
};

struct SoundFwModule {
    static constexpr u32 MAX_MODS = 256;
    static constexpr u32 MAX_BOOT_IMAGES = 16;
    static constexpr u32 BATCH_AREA = 0x10000;  // the top of module memory
    static constexpr u32 HANDLES = 256;

    void size_tables(u32 tunes, u32 samples, u32 songs) {
        tune_ids.assign(tunes, 0);
        sample_ids.assign(samples, 0);
        song_ids.assign(songs, 0);
        song_tags.assign(songs, 0);
    }

    std::map<u16, SoundFwObject> objects;
    // The object each slot was loaded from, 0 = none.
    std::vector<u16> tune_ids;
    std::vector<u16> sample_ids;
    std::vector<u16> song_ids;
    std::array<u16, 2> stream_ids{};
    std::array<u16, 256> instrument_samples{};
    std::map<u16, ModSummary> mods;
    std::map<u16, BootSound> boot_images;
    u16 boot_playing = 0;

    u8 tune_tag = 0;
    u8 low_water_tag = 0;
    u8 tone_tag = 0;
    u8 pending_tone_tag = 0;
    u8 mod_tag = 0;
    std::array<u8, 2> stream_tags{};
    std::array<u8, 2> link_tags{};
    std::array<u8, HANDLES> voice_tags{};
    std::vector<u8> song_tags;
    // The song whose end event 66 reports, kept past its object's removal.
    u16 ended_song = 0;
    u8 ended_song_tag = 0;

    u8 batch_first = 0;  // the first instrument slot of the batch on its way
    // The payload of the last upload-finished event, kept instead of posted.
    std::vector<u8> last_upload;

    ModPlayer mod;
    u16 mod_id = 0;
    u8 mod_volume = 255;  // mixer volume 5
    u64 mod_samples = 0;
    u32 mod_duration_ms = 0;
    u32 mod_fade_ms = 0;
    bool mod_reported = true;  // event 129 went out for the last song
};

}  // namespace qze::emu
