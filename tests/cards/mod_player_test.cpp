/*
 * Checks the MOD parser and player by building small modules in memory, parsing them and rendering
 * them one sample at a time at 48,000 Hz. Playback tests go through Rig: a test edits the module,
 * start() writes it out, parses it and hands it to the player, and the run helpers advance to an
 * exact tick where channel state is compared with worked-out values. Tick 0 of the first row has
 * already been carried out when start() returns, so edits must come before it, and running zero
 * ticks is a meaningful case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>

#include "cards/ModPlayer.h"
#include "tests/cards/mod_files.h"

namespace qze::emu {
namespace {

using test::flat_sample;
using test::ModFile;
using test::ModNote;

// Tempo 125 gives 125 x 2 / 5 = 50 ticks a second, and 48,000 / 50 = 960.
constexpr u32 TICK = 960;  // samples per tick at tempo 125
// Holds at speed 6, the speed a song has until an F effect changes it.
constexpr u32 ROW = 6 * TICK;

u16 note(u32 n, i32 finetune = 0) { return ModPlayer::period(n, finetune); }

// Wraps mod_parse for tests that care about the message only sometimes; a given error string is
// overwritten even when parsing succeeds.
std::optional<ModSummary> parse(const std::vector<u8>& bytes, std::string* error = nullptr) {
    std::string e;
    auto s = mod_parse(bytes, e);
    if (error) *error = e;
    return s;
}

// One module and the player that plays it. The file image is a member because the player is given
// a pointer into it, which has to stay valid while samples are rendered.
struct Rig {
    ModFile file;
    std::vector<u8> bytes;
    ModPlayer player;
    // Flags gathered from every sample rendered through sample(). They are never cleared, so they
    // tell that something happened, not when or how often.
    u32 events = 0;

    // Instrument 1 loops, so it sounds however long a case runs.
    Rig() { file.instruments.push_back({.data = flat_sample(512, 64), .loop_start = 0, .loop_length = 512}); }

    // Rebuilds the image from the module, so later edits to file are not heard until the next
    // start. A failed assertion here returns from start() alone; the calling test goes on.
    void start(u8 position = 0, u8 options = 0, u8 separation = 0) {
        bytes = file.bytes();
        std::string error;
        const auto summary = mod_parse(bytes, error);
        ASSERT_TRUE(summary) << error;
        player.start(*summary, bytes.data(), position, options, separation);
    }
    std::array<float, 2> sample() {
        std::array<float, 2> out{};
        events |= player.render(out);
        return out;
    }
    void run(u64 samples) {
        for (u64 i = 0; i < samples; ++i) sample();
    }
    // Stops exactly on a tick boundary, with that tick's effects applied and no sample of it
    // rendered yet. It counts 960 samples a tick, so it suits songs that keep tempo 125.
    void ticks(u32 n) { run(u64{n} * TICK); }
    const ModPlayer::Channel& ch(u32 n = 0) const { return player.channel(n); }
    // Position and row at the start of each of the next n rows (speed 6).
    std::vector<std::pair<u32, u32>> rows(u32 n) {
        // The place is noted before its row is rendered. A song that ends while entering a row
        // therefore leaves that row out of the list.
        std::vector<std::pair<u32, u32>> out;
        for (u32 i = 0; i < n && player.state() == ModPlayer::PLAYING; ++i) {
            out.emplace_back(player.position(), player.row());
            run(ROW);
        }
        return out;
    }
};

TEST(ModTables, PeriodsFollowTheFinetuneRule) {
    const struct {
        u32 note;
        i32 finetune;
        u16 period;
    } cases[] = {{0, 0, 856}, {35, 0, 113}, {12, 0, 428}, {24, 0, 214}, {0, -8, 907}, {0, 7, 814}, {40, 0, 113}};
    // A finetune step is an eighth of a semitone: 856 x 2^(8/96) is 907 for -8, and 856 x
    // 2^(-7/96) is 814 for 7. Note 40 lies above the top note, 35, and gets that note's 113.
    for (const auto& c : cases) EXPECT_EQ(ModPlayer::period(c.note, c.finetune), c.period) << c.note << " " << c.finetune;
}

TEST(ModParse, TagsDecideTheLayout) {
    const struct {
        const char* tag;
        bool ok;
    } cases[] = {{"M.K.", true},  {"M!K!", true},  {"FLT4", true},  {"4CHN", true},  {"6CHN", false},
                 {"8CHN", false}, {"FLT8", false}, {"OKTA", false}, {"CD81", false}, {"16CH", false},
                 {"10CN", false}, {"TDZ4", false}};
    for (const auto& c : cases) {
        ModFile f;
        f.tag = c.tag;
        std::string error;
        const auto s = parse(f.bytes(), &error);
        EXPECT_EQ(s.has_value(), c.ok) << c.tag;
        if (s) {
            EXPECT_EQ(s->instruments, 31);
            // 20 + 31 x 30 + 2 + 128 + 4 bytes come before the patterns.
            EXPECT_EQ(s->pattern_offset, 1084u);
            // The tag has four bytes and no terminator, hence memcmp rather than a string
            // comparison.
            EXPECT_EQ(std::memcmp(s->tag.data(), c.tag, 4), 0);
        } else {
            EXPECT_EQ(error, "a MOD module of more than four channels") << c.tag;
        }
    }
}

TEST(ModParse, FifteenInstrumentFiles) {
    ModFile f;
    f.tag.clear();
    f.title = "old";
    // The odd loop start matters: stored in words it would come back as 6, so 7 proves that the
    // old layout is read in bytes.
    f.instruments.push_back({.data = flat_sample(20, 1), .finetune = -1, .loop_start = 7, .loop_length = 8});
    const auto s = parse(f.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->instruments, 15);
    // 20 + 15 x 30 + 2 + 128, with no tag after the orders.
    EXPECT_EQ(s->pattern_offset, 600u);
    EXPECT_EQ(s->tag, (std::array<u8, 4>{}));
    EXPECT_EQ(s->instrument[0].offset, 600u + 1024);
    EXPECT_EQ(s->instrument[0].finetune, -1);
    EXPECT_EQ(s->instrument[0].loop_start, 7u);  // bytes in the old layout
    EXPECT_EQ(s->instrument[0].loop_length, 8u);

    // Its tag area is pattern data: a volume above 64 shows it is no module.
    f.instruments[0].volume = 65;
    std::string error;
    // Without a tag the volume is evidence about the file type, so 65 refuses it. In a tagged file
    // a volume of 70 is cut to 64 instead, as InstrumentsKeepToTheFile shows.
    EXPECT_FALSE(parse(f.bytes(), &error));
    EXPECT_EQ(error, "an instrument's volume is above 64");
}

TEST(ModParse, RefusesBrokenHeaders) {
    ModFile good;
    const std::vector<u8> bytes = good.bytes();
    ASSERT_EQ(bytes.size(), 2108u);  // one pattern after a 1,084-byte header

    // Works on a copy, so each edited case differs from the good file in one byte. With 31
    // instruments the song length is at 950, the restart position at 951 and the orders at 952 to
    // 1,079.
    auto edited = [&](u32 at, u8 value) {
        std::vector<u8> b = bytes;
        b[at] = value;
        return b;
    };
    const struct {
        const char* what;
        std::vector<u8> bytes;
        const char* error;
    } cases[] = {
        {"a byte short of its pattern", {bytes.begin(), bytes.end() - 1}, "the file ends inside the patterns"},
        {"shorter than 600 bytes", std::vector<u8>(599, 1), "too short for a MOD module"},
        {"song length 0", edited(950, 0), "the song length must be 1 to 128"},
        {"song length 129", edited(950, 129), "the song length must be 1 to 128"},
        {"an order entry of 128", edited(952 + 127, 128), "an order entry names pattern 128 or above"},
        {"a late order entry needs its pattern", edited(952 + 127, 1), "the file ends inside the patterns"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.bytes, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }

    // Dereferences the result unchecked, so it needs a length the parser accepts. Both positions
    // name pattern 0, which is why length 2 fits the one-pattern file.
    auto restart = [&](u8 length, u8 value) {
        std::vector<u8> b = edited(950, length);
        b[951] = value;
        return parse(b)->restart;
    };
    EXPECT_EQ(restart(2, 1), 1);
    EXPECT_EQ(restart(2, 2), 0);  // not below the song length
}

TEST(ModParse, InstrumentsKeepToTheFile) {
    ModFile f;
    // The second loop would run from 40 to 80 in 64 bytes, so 24 remain. The third would run from
    // 62 to 66, and the 2 bytes left count as no loop.
    f.instruments = {
        {.data = flat_sample(64, 1), .finetune = -8, .volume = 70, .loop_start = 16, .loop_length = 32},
        {.data = flat_sample(64, 2), .loop_start = 40, .loop_length = 40},  // loop cut at the end
        {.data = flat_sample(64, 3), .loop_start = 62, .loop_length = 4},   // 2 bytes left: no loop
        {.data = flat_sample(64, 4), .loop_start = 80, .loop_length = 8},   // starts past the end
        {.data = flat_sample(60, 5), .declared = 100},                      // the file ends early
    };
    const auto s = parse(f.bytes());
    ASSERT_TRUE(s);
    const u32 data = 1084 + 1024;
    const struct {
        u32 offset, length, loop_start, loop_length;
    } want[] = {{data, 64, 16, 32}, {data + 64, 64, 40, 24}, {data + 128, 64, 0, 0},
                {data + 192, 64, 0, 0}, {data + 256, 60, 0, 0}};
    for (u32 i = 0; i < 5; ++i) {
        const ModInstrument& in = s->instrument[i];
        EXPECT_EQ(in.offset, want[i].offset) << i;
        EXPECT_EQ(in.length, want[i].length) << i;
        EXPECT_EQ(in.loop_start, want[i].loop_start) << i;
        EXPECT_EQ(in.loop_length, want[i].loop_length) << i;
    }
    EXPECT_EQ(s->instrument[0].volume, 64);
    EXPECT_EQ(s->instrument[0].finetune, -8);
    // Four samples of 64 bytes and the declared 100 make 356, although the file holds just 60
    // bytes of the fifth.
    EXPECT_EQ(s->instrument[5].offset, data + 356);  // the declared length counts
    EXPECT_EQ(s->instrument[5].length, 0u);
}

TEST(ModPlayer, TempoAndSpeedSetTheRowRate) {
    Rig r;
    r.start();
    // The change to the first position belongs to start() but is reported by the first render
    // call.
    EXPECT_EQ(r.events, 0u);
    r.sample();
    EXPECT_EQ(r.events, ModPlayer::POSITION_CHANGED);
    // With the sample before it this makes ROW - 1 samples: the row changes on the very last
    // sample of its time, not on the one after.
    r.run(ROW - 2);
    EXPECT_EQ(r.player.row(), 0);
    r.sample();
    EXPECT_EQ(r.player.row(), 1);
    // 50 ticks a second: 8.33 rows.
    r.run(48'000 - ROW);
    EXPECT_EQ(r.player.row(), 8);

    Rig fast;
    // Small values of effect F set the speed and large ones the tempo, so both fit in one row on
    // two channels. They already apply to row 0, which lasts 3 x 480 = 1,440 samples.
    fast.file.at(0, 0, 0) = {.effect = 0xF, .param = 3};
    fast.file.at(0, 0, 1) = {.effect = 0xF, .param = 250};  // tempo 250: a tick every 480 samples
    fast.start();
    fast.run(3 * 480 - 1);
    EXPECT_EQ(fast.player.row(), 0);
    fast.sample();
    EXPECT_EQ(fast.player.row(), 1);
    EXPECT_EQ(fast.player.speed(), 3);
    EXPECT_EQ(fast.player.tempo(), 250);
}

// Plays a song of two positions, patterns 0 and 1, and compares the places visited. Break rows are
// written as decimal digits: param 0x12 means row 12, and 0x70 means row 70, which does not exist
// and becomes 0. A loop param of 0x62 goes back twice, so its rows are heard three times in all.
TEST(ModPlayer, SongFlowThroughJumpsBreaksAndLoops) {
    using Rows = std::vector<std::pair<u32, u32>>;
    struct Case {
        const char* what;
        std::vector<std::pair<std::array<u32, 3>, ModNote>> notes;  // {pattern, row, channel}
        u8 options;
        u32 rows;
        // Left empty when the list would be too long to write out; then just the final state and
        // the end event are compared.
        Rows want;
        ModPlayer::State state;
    };
    // In the two-channel loop case, channel 1 goes back to row 0 after channel 0 has used up its
    // own loop. Channel 0 then starts counting afresh, so rows 1 and 2 repeat again on the second
    // pass.
    const Case cases[] = {
        {"a break to row 64 or more starts the next pattern at row 0",
         {{{0, 1, 0}, {.effect = 0xD, .param = 0x70}}}, 0, 3, {{0, 0}, {0, 1}, {1, 0}}, ModPlayer::PLAYING},
        {"a break goes to its row of the next position",
         {{{0, 0, 2}, {.effect = 0xD, .param = 0x12}}}, 0, 2, {{0, 0}, {1, 12}}, ModPlayer::PLAYING},
        {"B00 on the last position ends the song without looping",
         {{{1, 0, 0}, {.effect = 0xB, .param = 0}}}, 0, 66, Rows{}, ModPlayer::ENDED},
        {"with looping it plays on",
         {{{1, 0, 0}, {.effect = 0xB, .param = 0}}}, ModPlayer::LOOP, 66, Rows{}, ModPlayer::PLAYING},
        {"a jump with a break goes to the break row",
         {{{0, 0, 0}, {.effect = 0xB, .param = 1}}, {{0, 0, 1}, {.effect = 0xD, .param = 0x05}}}, 0, 2,
         {{0, 0}, {1, 5}}, ModPlayer::PLAYING},
        {"a jump to its own position is a jump back",
         {{{0, 1, 0}, {.effect = 0xB, .param = 0}}}, 0, 3, {{0, 0}, {0, 1}}, ModPlayer::ENDED},
        {"a pattern loop repeats its rows",
         {{{0, 1, 0}, {.effect = 0xE, .param = 0x60}}, {{0, 2, 0}, {.effect = 0xE, .param = 0x62}}}, 0, 8,
         {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}}, ModPlayer::PLAYING},
        {"each channel loops with its own row and count",
         {{{0, 0, 1}, {.effect = 0xE, .param = 0x60}},
          {{0, 1, 0}, {.effect = 0xE, .param = 0x60}},
          {{0, 2, 0}, {.effect = 0xE, .param = 0x61}},
          {{0, 3, 1}, {.effect = 0xE, .param = 0x61}}},
         0, 10, {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}, {0, 0}, {0, 1}, {0, 2}, {0, 1}},
         ModPlayer::PLAYING},
        {"F00 ends the song at once", {{{0, 2, 3}, {.effect = 0xF, .param = 0}}}, 0, 4, {{0, 0}, {0, 1}},
         ModPlayer::ENDED},
    };
    for (const Case& c : cases) {
        Rig r;
        r.file.song_length = 2;
        r.file.orders[1] = 1;
        r.file.at(1, 0, 0) = {};
        for (const auto& [where, n] : c.notes) r.file.at(where[0], where[1], where[2]) = n;
        // B00 in pattern 1 takes effect after 64 + 1 rows, so asking for 66 reaches the moment
        // where the song either ends or goes on.
        r.start(0, c.options);
        const Rows seen = r.rows(c.rows);
        if (!c.want.empty()) {
            EXPECT_EQ(seen, c.want) << c.what;
        }
        EXPECT_EQ(r.player.state(), c.state) << c.what;
        if (c.state == ModPlayer::ENDED) {
            EXPECT_TRUE(r.events & ModPlayer::SONG_ENDED) << c.what;
        }
    }
}

TEST(ModPlayer, SongEndsOrRestartsPastItsLastPosition) {
    Rig once;
    // The orders stay 0, so both positions play pattern 0 and 64 rows separate them.
    once.file.song_length = 2;
    once.start();
    once.run(ROW * 64);
    EXPECT_EQ(once.player.position(), 1);
    EXPECT_EQ(once.events & ModPlayer::POSITION_CHANGED, ModPlayer::POSITION_CHANGED);
    once.run(ROW * 64);
    EXPECT_EQ(once.player.state(), ModPlayer::ENDED);
    EXPECT_TRUE(once.events & ModPlayer::SONG_ENDED);
    EXPECT_FALSE(once.ch().active);
    std::array<float, 2> out{};
    EXPECT_EQ(once.player.render(out), 0u);  // reported once

    Rig looped;
    looped.file.song_length = 3;
    looped.file.restart = 1;
    looped.start(5, ModPlayer::LOOP);  // a start past the song plays from 0
    EXPECT_EQ(looped.player.position(), 0);
    // Positions 0, 1 and 2 take 64 rows each; the song then returns to its restart position, 1,
    // rather than to 0.
    looped.run(ROW * 64 * 3);
    EXPECT_EQ(looped.player.position(), 1);
    EXPECT_EQ(looped.player.state(), ModPlayer::PLAYING);
}

TEST(ModPlayer, PatternDelayHoldsTheRow) {
    Rig r;
    // EE2 adds two more row lengths, so row 0 lasts three. The EE5 on the next channel comes while
    // that delay is set and adds nothing.
    r.file.at(0, 0, 0) = {.effect = 0xE, .param = 0xE2};
    r.file.at(0, 0, 1) = {.effect = 0xE, .param = 0xE5};  // one delay runs at a time
    r.start();
    EXPECT_EQ(r.rows(4), (std::vector<std::pair<u32, u32>>{{0, 0}, {0, 0}, {0, 0}, {0, 1}}));
}

// Channel 0 plays instrument 1 with the row's note; the sounding period after n ticks.
struct PeriodCase {
    const char* what;
    std::vector<ModNote> rows;  // channel 0, rows 0, 1, ...
    // Counted from the start at six ticks a row, so 6 + 2 is tick 2 of row 1.
    u32 ticks;
    // The period heard now. Arpeggio, vibrato and glissando change this one and leave the stored
    // period alone, while slides move both.
    u16 sounding;
    u16 stored;
};

// Slides act on ticks 1 to 5 of a row and not on tick 0, so a full row of speed 32 moves 160.
// Vibrato tick 2 reads sine position 8, value 180, and 180 x 15 / 128 adds 21. A 3xx at speed 255
// from 856 passes 601 and would reach 346, so it stops at its target, 428.
TEST(ModPlayer, PeriodEffects) {
    const u16 c2 = note(12);
    const PeriodCase cases[] = {
        {"a plain note", {{1, c2}}, 0, c2, c2},
        {"arpeggio tick 1 adds x", {{1, c2, 0x0, 0x47}}, 1, note(16), c2},
        {"arpeggio tick 2 adds y", {{1, c2, 0x0, 0x47}}, 2, note(19), c2},
        {"arpeggio tick 3 is the note", {{1, c2, 0x0, 0x47}}, 3, c2, c2},
        {"arpeggio stops at note 35", {{1, note(34), 0x0, 0x37}}, 2, 113, note(34)},
        {"slide up", {{1, c2, 0x1, 0x10}}, 2, static_cast<u16>(c2 - 32), static_cast<u16>(c2 - 32)},
        {"slide up stops at 113", {{1, note(35), 0x1, 0x05}}, 1, 113, 113},
        {"slide down stops at 856", {{1, note(1), 0x2, 0x40}}, 2, 856, 856},
        {"fine slide up", {{1, c2, 0xE, 0x13}}, 0, static_cast<u16>(c2 - 3), static_cast<u16>(c2 - 3)},
        {"fine slide down", {{1, c2, 0xE, 0x24}}, 0, static_cast<u16>(c2 + 4), static_cast<u16>(c2 + 4)},
        {"vibrato starts at the sine's zero", {{1, c2, 0x4, 0x8F}}, 1, c2, c2},
        {"vibrato depth scales the sine", {{1, c2, 0x4, 0x8F}}, 2, static_cast<u16>(c2 + 180 * 15 / 128), c2},
        {"portamento slides toward its target",
         {{1, note(0)}, {0, c2, 0x3, 0x20}}, 6 + 2, static_cast<u16>(note(0) - 64), static_cast<u16>(note(0) - 64)},
        {"portamento stops at its target", {{1, note(0)}, {0, c2, 0x3, 0xFF}}, 6 + 3, c2, c2},
        {"portamento remembers its speed",
         {{1, note(0)}, {0, c2, 0x3, 0x20}, {0, 0, 0x3, 0x00}}, 12 + 1, static_cast<u16>(note(0) - 6 * 32),
         static_cast<u16>(note(0) - 6 * 32)},
        {"a 3xx before any target does nothing", {{1, c2}, {0, 0, 0x3, 0x20}}, 6 + 3, c2, c2},
        {"tone portamento with volume slide", {{1, note(0)}, {0, c2, 0x3, 0x10}, {0, 0, 0x5, 0x01}}, 12 + 2,
         static_cast<u16>(note(0) - 5 * 16 - 2 * 16), static_cast<u16>(note(0) - 5 * 16 - 2 * 16)},
        {"glissando sounds whole notes",
         {{1, note(0), 0xE, 0x31}, {0, c2, 0x3, 0x20}}, 6 + 1, note(1), static_cast<u16>(note(0) - 32)},
        {"a period near a note takes the finetune's", {{1, static_cast<u16>(c2 + 2), 0xE, 0x5F}}, 0, note(12, -1),
         note(12, -1)},
        {"a period far from every note stays", {{1, static_cast<u16>(c2 + 6), 0xE, 0x5F}}, 0,
         static_cast<u16>(c2 + 6), static_cast<u16>(c2 + 6)},
    };
    for (const PeriodCase& c : cases) {
        Rig r;
        for (u32 i = 0; i < c.rows.size(); ++i) r.file.at(0, i, 0) = c.rows[i];
        r.start();
        // Zero ticks looks at what tick 0 did inside start().
        r.ticks(c.ticks);
        EXPECT_EQ(r.ch().applied, c.sounding) << c.what;
        EXPECT_EQ(r.ch().period, c.stored) << c.what;
        // The playback rate has to follow the sounding period, or an arpeggio would change the
        // numbers without being heard.
        EXPECT_EQ(r.ch().step, r.player.step(c.sounding)) << c.what;
    }
}

TEST(ModPlayer, InstrumentFinetuneTunesItsNotes) {
    Rig r;
    r.file.instruments[0].finetune = -8;
    // The cell holds the plain period 428. The player finds the note it belongs to and takes that
    // note's period at the instrument's finetune.
    r.file.at(0, 0, 0) = {1, note(12)};
    r.start();
    EXPECT_EQ(r.ch().period, note(12, -8));
    EXPECT_EQ(r.ch().finetune, -8);
}

struct VolumeCase {
    const char* what;
    std::vector<ModNote> rows;
    u32 ticks;
    // The volume after slides, cuts and tremolo, from 0 to 64.
    u8 out_volume;
};

// Instrument 2 has volume 32, halfway, so changes in both directions show before a limit is met.
// Slides skip tick 0: 0x20 for three ticks adds 6, giving 38. Tremolo at depth 8 reads 180 on tick
// 2, and 180 x 8 / 64 adds 22, giving 54; depth 15 would give 74 and stops at 64.
TEST(ModPlayer, VolumeEffects) {
    const u16 p = note(12);
    const VolumeCase cases[] = {
        {"the instrument's volume", {{2, p}}, 0, 32},
        {"set volume", {{2, p, 0xC, 0x20}}, 0, 32},
        {"set volume stops at 64", {{2, p, 0xC, 0x50}}, 0, 64},
        {"slide up each tick after 0", {{2, p, 0xA, 0x20}}, 3, 38},
        {"slide down", {{2, p, 0xA, 0x05}}, 3, 17},
        {"slide down stops at 0", {{2, p, 0xA, 0x0F}}, 5, 0},
        {"slide up stops at 64", {{2, p, 0xA, 0xF0}}, 5, 64},
        {"vibrato with a volume slide", {{2, p, 0x6, 0x02}}, 2, 28},
        {"fine volume up", {{2, p, 0xE, 0xA4}}, 0, 36},
        {"fine volume down", {{2, p, 0xE, 0xB4}}, 0, 28},
        {"fine volume down past 0", {{2, p, 0xC, 0x05}, {0, 0, 0xE, 0xBF}}, 6, 0},
        {"EC0 cuts at once", {{2, p, 0xE, 0xC0}}, 0, 0},
        {"ECy cuts on tick y", {{2, p, 0xE, 0xC2}}, 1, 32},
        {"ECy has cut by tick y", {{2, p, 0xE, 0xC2}}, 2, 0},
        {"tremolo on the sine", {{2, p, 0x7, 0x88}}, 2, static_cast<u8>(32 + 180 * 8 / 64)},
        {"tremolo stays within 0-64", {{2, p, 0x7, 0x8F}}, 2, 64},
    };
    for (const VolumeCase& c : cases) {
        Rig r;
        r.file.instruments.push_back({.data = flat_sample(512, 64), .volume = 32});
        for (u32 i = 0; i < c.rows.size(); ++i) r.file.at(0, i, 0) = c.rows[i];
        r.start();
        r.ticks(c.ticks);
        EXPECT_EQ(r.ch().out_volume, c.out_volume) << c.what;
        EXPECT_LT(r.ch().tremolo_position, 64) << c.what;
    }
}

TEST(ModPlayer, TremoloPositionWrapsAt64) {
    Rig r;
    r.file.instruments.push_back({.data = flat_sample(512, 64), .volume = 32});
    r.file.at(0, 0, 0) = {2, note(12), 0xE, 0x71};  // ramp waveform
    // Speed 31 makes row 0 last 31 ticks, and row 1 long enough for the position to pass 64 within
    // one row.
    r.file.at(0, 0, 1) = {0, 0, 0xF, 31};
    r.file.at(0, 1, 0) = {0, 0, 0x7, 0xF4};
    r.start();
    // Speed 15 from position 0: the sixth tick reads position 75, which is 11.
    r.ticks(31 + 6);
    // The ramp at 11 is 255 - 88 = 167, and 167 x 4 / 64 adds 10, for a volume of 42.
    EXPECT_EQ(r.ch().out_volume, 32 + (255 - 11 * 8) * 4 / 64);
    // The position moves on by 15 after being read, from 11 to 26.
    EXPECT_EQ(r.ch().tremolo_position, 26);
}

// The four waveforms of E4y and E7y, position 0-63: sine (the 32-entry
// table, negative in the second half), ramp down, square, and random from
// the player's own generator, which starts at 0x1234567.
int wave_value(u8 wave, u32 position, u32& seed) {
    // Bit 2 is left out because it does not choose a shape; it decides whether a new note resets
    // the position.
    switch (wave & 3) {
    case 0: {
        // Rounded to whole numbers as in the table: position 8 gives 180 and position 40 gives
        // -180.
        const int v = static_cast<int>(std::lround(std::sin((position % 32) * std::numbers::pi / 32) * 255));
        return position >= 32 ? -v : v;
    }
    // Falls from 255 at position 0 to -249 at position 63, with no jump in the middle.
    case 1: return 255 - static_cast<int>(position) * 8;
    case 2: return position >= 32 ? -255 : 255;
    default:
        // The seed is passed by reference and moves on once per value, so calls must match the
        // ticks on which the player reads the waveform, in the same order. The other shapes leave
        // it alone.
        seed = seed * 1'103'515'245u + 12'345u;
        // The remainder is 0 to 510, so values run from -255 to 255.
        return static_cast<int>((seed >> 16) % 511) - 255;
    }
}

TEST(ModPlayer, VibratoAndTremoloFollowTheirWaveforms) {
    // Row 0 chooses the waveform, row 1 runs the effect at speed 8 (param 8F
    // or 88): ticks 1-5 of row 1 read positions 0, 8, 16, 24 and 32.
    const u16 p = note(12);
    for (bool tremolo : {false, true}) {
        for (u8 wave = 0; wave < 4; ++wave) {
            SCOPED_TRACE(std::string(tremolo ? "tremolo" : "vibrato") + ", waveform " + std::to_string(wave));
            Rig r;
            // Looping, so it sounds through every row.
            r.file.instruments.push_back({.data = flat_sample(512, 64), .volume = 32, .loop_start = 0, .loop_length = 512});
            r.file.at(0, 0, 0) = {2, p, 0xE, static_cast<u8>((tremolo ? 0x70 : 0x40) | wave)};
            r.file.at(0, 1, 0) = {0, 0, static_cast<u8>(tremolo ? 0x7 : 0x4), static_cast<u8>(tremolo ? 0x88 : 0x8F)};
            r.start();
            // Row 0 and tick 0 of row 1 have passed: the effect has read its waveform once, at
            // position 0.
            r.ticks(6 + 1);
            u32 seed = 0x1234567;
            for (u32 k = 0; k < 5; ++k) {
                // Integer division below rounds toward zero on both sides: -255 x 15 / 128 lowers
                // the period by 29, just as 255 raises it by 29.
                const int v = wave_value(wave, 8 * k, seed);
                if (tremolo)
                    EXPECT_EQ(r.ch().out_volume, std::clamp(32 + v * 8 / 64, 0, 64)) << "tick " << k + 1;
                else
                    EXPECT_EQ(r.ch().applied, std::max(p + v * 15 / 128, 1)) << "tick " << k + 1;
                r.ticks(1);
            }
        }
    }
}

TEST(ModPlayer, WaveformBitTwoKeepsThePositionAcrossNotes) {
    // Row 1 runs the effect five ticks at speed 8 (position 40); row 2 starts
    // a note and goes on with the effect: tick 1 reads position 0 again, or 40 with bit 2.
    const u16 p = note(12);
    // Position 40 is 8 steps into the negative half, so the value is -180.
    const int sine40 = -static_cast<int>(std::lround(std::sin(8 * std::numbers::pi / 32) * 255));
    struct Case {
        bool tremolo;
        u8 wave;
        int value;  // the waveform value row 2's tick 1 hears
    } cases[] = {{false, 0, 0}, {false, 4, sine40}, {true, 0, 0}, {true, 4, sine40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tremolo ? "tremolo" : "vibrato") + ", waveform " + std::to_string(c.wave));
        Rig r;
        r.file.instruments.push_back({.data = flat_sample(512, 64), .volume = 32, .loop_start = 0, .loop_length = 512});
        const u8 effect = c.tremolo ? 0x7 : 0x4;
        r.file.at(0, 0, 0) = {2, p, 0xE, static_cast<u8>((c.tremolo ? 0x70 : 0x40) | c.wave)};
        r.file.at(0, 1, 0) = {0, 0, effect, static_cast<u8>(c.tremolo ? 0x88 : 0x8F)};
        // A param of 0 goes on with the speed and depth of row 1.
        r.file.at(0, 2, 0) = {2, p, effect, 0x00};
        r.start();
        // Tick 1 of row 2. With bit 2 set, the vibrato gives 428 - 21 = 407 and the tremolo 32 -
        // 22 = 10; without it, both start at the sine's zero and change nothing.
        r.ticks(12 + 1);
        if (c.tremolo)
            EXPECT_EQ(r.ch().out_volume, 32 + c.value * 8 / 64);
        else
            EXPECT_EQ(r.ch().applied, p + c.value * 15 / 128);
    }
}

TEST(ModPlayer, NoteStarts) {
    const u16 p = note(12);
    struct Case {
        const char* what;
        std::vector<ModNote> rows;
        u32 ticks;
        bool active;
        // Compared just for channels that sound, since a silent one has no meaningful position.
        u32 position;  // whole bytes into the sample
    };
    const Case cases[] = {
        {"a note starts at 0", {{1, p}}, 0, true, 0},
        {"9xx starts at xx x 256", {{1, p, 0x9, 0x01}}, 0, true, 256},
        {"9 00 reuses the last offset", {{1, p, 0x9, 0x01}, {1, p, 0x9, 0x00}}, 6, true, 256},
        {"an offset past a one-shot sample silences it", {{4, p, 0x9, 0x01}}, 0, false, 0},
        {"an offset past a looping sample starts its loop", {{2, p, 0x9, 0x02}}, 0, true, 100},
        {"E9y restarts the note every y ticks", {{1, p, 0xE, 0x93}}, 3, true, 0},
        {"EDy holds the note back", {{1, p, 0xE, 0xD2}}, 1, false, 0},
        {"EDy starts it on tick y", {{1, p, 0xE, 0xD2}}, 2, true, 0},
        {"an empty instrument does not sound", {{3, p}}, 0, false, 0},
        {"no instrument yet: nothing starts", {{0, p}}, 0, false, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        // Instruments 2, 3 and 4 are a 400-byte sample looping from 100, an empty one, and a
        // 256-byte one-shot. Offset 0x01 is 256, exactly the end of instrument 4, so nothing is
        // left to play; 0x02 is 512, past instrument 2, which enters its loop at 100 instead.
        r.file.instruments.push_back({.data = flat_sample(400, 64), .loop_start = 100, .loop_length = 200});
        r.file.instruments.push_back({});
        r.file.instruments.push_back({.data = flat_sample(256, 64)});
        for (u32 i = 0; i < c.rows.size(); ++i) r.file.at(0, i, 0) = c.rows[i];
        r.start();
        r.ticks(c.ticks);
        EXPECT_EQ(r.ch().active, c.active) << c.what;
        if (c.active) {
            // Positions are fixed point with 32 fraction bits, so the shift leaves whole bytes.
            EXPECT_EQ(r.ch().position >> 32, c.position) << c.what;
        }
    }
}

TEST(ModPlayer, AnInstrumentWithoutANoteKeepsTheSampleSounding) {
    Rig r;
    // The negative data tells by the sign of the output which sample is playing.
    r.file.instruments.push_back({.data = flat_sample(512, -64), .volume = 20});
    r.file.at(0, 0, 0) = {1, note(12)};
    r.file.at(0, 1, 0) = {2, 0};
    r.file.at(0, 3, 0) = {0, note(12)};
    r.start();
    r.run(ROW);
    EXPECT_TRUE(r.ch().active);
    EXPECT_EQ(r.ch().sample, 1);
    EXPECT_EQ(r.ch().instrument, 2);
    // The volume changes at once, even though the old sample sounds on.
    EXPECT_EQ(r.ch().out_volume, 20);
    EXPECT_GT(r.ch().position >> 32, 0u);  // not restarted
    r.run(2 * ROW);
    EXPECT_EQ(r.ch().sample, 2);  // the next note plays the new instrument
    EXPECT_LT(r.sample()[0], 0);
}

TEST(ModPlayer, EdWithoutANoteRestartsNothing) {
    Rig r;
    // A long sample without a loop replaces the usual one, whose position would wrap at 512 and
    // could not show how far the note has played.
    r.file.instruments[0] = {.data = flat_sample(4000, 64)};
    r.file.at(0, 0, 0) = {1, note(12)};
    r.file.at(0, 1, 0) = {0, 0, 0xE, 0xD2};
    r.start();
    // Nine ticks at about 166 bytes each come to almost 1,500, well above the limit checked below.
    r.run(ROW + 3 * TICK);
    EXPECT_TRUE(r.ch().active);
    EXPECT_GT(r.ch().position >> 32, 1000u);  // a restart two ticks ago would be near 166
}

// Sample value 64 of 128 at full volume gives 0.5. Half of separation / 255 crosses to the other
// side: 51 is a fifth, so a tenth of 0.5 crosses and 0.45 stays, while 255 moves half and makes
// both sides equal.
TEST(ModPlayer, MixesChannelsIntoStereo) {
    struct Case {
        const char* what;
        u32 channel;
        u8 volume;
        u8 separation;
        float left, right;
    };
    const Case cases[] = {
        {"channel 0 is left", 0, 64, 0, 0.5f, 0},
        {"channel 1 is right", 1, 64, 0, 0, 0.5f},
        {"channel 2 is right", 2, 64, 0, 0, 0.5f},
        {"channel 3 is left", 3, 64, 0, 0.5f, 0},
        {"volume scales", 0, 32, 0, 0.25f, 0},
        {"separation 255 is mono", 0, 64, 255, 0.25f, 0.25f},
        {"separation 51 blends a tenth", 1, 64, 51, 0.05f, 0.45f},
    };
    for (const Case& c : cases) {
        Rig r;
        r.file.at(0, 0, c.channel) = {1, note(12), 0xC, c.volume};
        r.start(0, 0, c.separation);
        const auto out = r.sample();
        EXPECT_NEAR(out[0], c.left, 1e-6) << c.what;
        EXPECT_NEAR(out[1], c.right, 1e-6) << c.what;
    }
}

TEST(ModPlayer, SamplesEndOrLoop) {
    Rig r;
    r.file.instruments[0] = {.data = flat_sample(64, 64)};
    r.file.instruments.push_back({.data = flat_sample(64, 64), .loop_start = 32, .loop_length = 8});
    r.file.at(0, 0, 0) = {1, note(35)};  // 113: 0.65 bytes a sample
    r.file.at(0, 0, 1) = {2, note(35)};
    r.start();
    const u64 step = r.ch().step;
    // Rounded up: the number of samples after which the position has reached byte 64. The channel
    // is still active then, because the end is noticed when the next sample is fetched.
    const u32 one_shot = static_cast<u32>(((u64{64} << 32) + step - 1) / step);
    r.run(one_shot);
    EXPECT_TRUE(r.ch(0).active);
    EXPECT_EQ(r.sample()[0], 0);  // the one-shot sample ran out
    EXPECT_FALSE(r.ch(0).active);
    r.run(10'000);
    EXPECT_TRUE(r.ch(1).active);
    EXPECT_GE(r.ch(1).position >> 32, 32u);
    // The position may stand just past the loop's end at 40 until the next fetch wraps it. A step
    // is below one byte, so it stays under 41.
    EXPECT_LT(r.ch(1).position >> 32, 40u + 1);
    EXPECT_NEAR(r.sample()[1], 0.5f, 1e-6);
}

TEST(ModPlayer, InterpolatesBetweenBytes) {
    for (u8 options : {0, int{ModPlayer::INTERPOLATE}}) {
        Rig r;
        r.file.instruments[0] = {.data = {0, 127, 0, 0}};
        r.file.at(0, 0, 0) = {1, note(0)};
        r.start(0, options);
        // The first sample falls exactly on byte 0; the second lies one step further, between the
        // bytes 0 and 127.
        r.sample();
        // Dividing by 2^32 turns the step into a fraction of a byte. At period 856 the step is
        // less than one, so it is also the position.
        const float fraction = static_cast<float>(r.ch().step) / 4294967296.0f;
        const float want = options ? 127 * fraction / 128 : 0;
        EXPECT_NEAR(r.sample()[0], want, 1e-4) << int{options};
    }
}

TEST(ModPlayer, NtscClockRaisesTheStep) {
    Rig pal, ntsc;
    pal.file.at(0, 0, 0) = ntsc.file.at(0, 0, 0) = {1, 428};
    pal.start();
    ntsc.start(0, ModPlayer::NTSC);
    // The clock is widened to 64 bits before the shift, which would not fit in 32. The same period
    // gives a larger step with the faster clock.
    EXPECT_EQ(pal.ch().step, (u64{ModPlayer::PAL_CLOCK} << 32) / (428u * 48'000));
    EXPECT_EQ(ntsc.ch().step, (u64{ModPlayer::NTSC_CLOCK} << 32) / (428u * 48'000));
}

TEST(ModPlayer, StopPauseAndQueries) {
    Rig r;
    r.file.at(0, 0, 2) = {1, note(12), 0xC, 0x30};
    r.start();
    // Bytes of the cell as packed in the file: byte 1 is the low half of the period, 0xAC of
    // 0x1AC, and byte 3 the param.
    EXPECT_EQ(r.player.note_byte(2, 1), static_cast<u8>(note(12)));
    EXPECT_EQ(r.player.note_byte(2, 3), 0x30);
    r.player.pause();
    std::array<float, 2> out{};
    r.player.render(out);
    // Channel 2 plays on the right, so index 1 is the side that must go silent and come back.
    EXPECT_EQ(out[1], 0);
    r.player.resume();
    r.player.render(out);
    EXPECT_NE(out[1], 0);
    r.player.stop(false);
    EXPECT_EQ(r.player.state(), ModPlayer::STOPPED);
    EXPECT_FALSE(r.ch(2).active);
    // The argument chooses the final state, and a player that is already stopped can still be
    // moved to ENDED.
    r.player.stop(true);
    EXPECT_EQ(r.player.state(), ModPlayer::ENDED);
}

}  // namespace
}  // namespace qze::emu
