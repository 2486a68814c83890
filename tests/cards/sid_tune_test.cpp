/*
 * Checks how the bytes of a .sid file become a SidTune and then a SidPlacement, the set of memory
 * segments a card loads to play it. The tests set fields on a SidFile, flatten it with bytes() and
 * parse the result; the placement tests then hand the tune to prepare_sid_tune, where a refusal
 * shows as an error text and a cleared valid flag. Placed segments are mostly judged as one 64K
 * memory image, so vectors and stub code can be followed the way the 6510 would. The last test
 * ties the same builder to the seed files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cards/SidTune.h"
#include "sid_files.h"

namespace qze::emu {
namespace {

using test::SidFile;

std::optional<SidTune> parse(const std::vector<u8>& b, std::string& error) {
    return parse_sid(b, error);
}

// A parse failure is recorded but does not end the test: the caller goes on with a default
// SidTune, so later failures may merely follow from this one.
SidTune tune_of(const SidFile& f) {
    std::string error;
    auto t = parse(f.bytes(), error);
    EXPECT_TRUE(t) << error;
    return t.value_or(SidTune{});
}

// Compares first addresses only, so null does not mean the address is unused: a segment that
// starts lower may still cover it. The pointer leads into p.segments and is good only while p
// lives unchanged.
const SidPlacement::Segment* segment_at(const SidPlacement& p, u16 address) {
    for (const auto& s : p.segments)
        if (s.address == address) return &s;
    return nullptr;
}

// The placement's bytes as the card RAM would hold them.
std::vector<u8> memory_of(const SidPlacement& p) {
    // Bytes that no segment covers stay 0, and where segments overlap the later one wins. The
    // 16-bit mask makes a segment that runs past $FFFF carry on at $0000 instead of writing
    // outside the vector.
    std::vector<u8> m(0x10000, 0);
    for (const auto& s : p.segments)
        for (size_t i = 0; i < s.bytes.size(); ++i) m[(s.address + i) & 0xFFFF] = s.bytes[i];
    return m;
}

TEST(SidTuneParse, RefusesBrokenFilesWithTheirMessages) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        std::string error;
    };
    // Starts from a default file, which parses, so each case is refused for the fields its change
    // sets and nothing else.
    auto with = [](auto change) {
        SidFile f;
        change(f);
        return f.bytes();
    };
    // A version 1 header is 0x76 = 118 bytes, so 117 is one short. The magic is still intact here;
    // the length alone brings the refusal.
    std::vector<u8> short_file = SidFile{}.bytes();
    short_file.resize(117);
    // A whole version 1 header with a single byte behind it. The same limit is met by the version
    // 2 case with one code byte: one byte after the header is too few.
    std::vector<u8> v1_cut = with([](SidFile& f) { f.version = 1; });
    v1_cut.resize(0x76 + 1);
    // The cases sit right at the limits. An embedded load address uses up two bytes, so with one
    // code byte there are three after the header, still too few. Three bytes from $FFFE would need
    // $FFFE, $FFFF and $10000, one more than memory has. Song counts fail at 0 and at 257.
    const Case cases[] = {
        {"117 bytes", short_file, "not a .sid file (no PSID or RSID header)"},
        {"empty", {}, "not a .sid file (no PSID or RSID header)"},
        {"magic", with([](SidFile& f) { f.magic = "PSIX"; }), "not a .sid file (no PSID or RSID header)"},
        {"version 0", with([](SidFile& f) { f.version = 0; }), "unknown .sid version 0"},
        {"version 5", with([](SidFile& f) { f.version = 5; }), "unknown .sid version 5"},
        {"rsid v1", with([](SidFile& f) { f.magic = "RSID"; f.version = 1; }), "unknown .sid version 1"},
        {"v2 at 0x76", with([](SidFile& f) { f.data_offset = 0x76; }), "bad data offset"},
        {"v1 at 0x7C", with([](SidFile& f) { f.version = 1; f.data_offset = 0x7C; }), "bad data offset"},
        {"one code byte", with([](SidFile& f) { f.code = {0x60}; }), "bad data offset"},
        {"v1 cut short", v1_cut, "bad data offset"},
        {"embedded load cut", with([](SidFile& f) { f.embedded_load = true; f.code = {0x60}; }),
         "bad data offset"},
        {"past $FFFF", with([](SidFile& f) { f.load = 0xFFFE; f.code = {1, 2, 3}; }),
         "code runs past $FFFF"},
        {"no songs", with([](SidFile& f) { f.songs = 0; }), "bad song count 0"},
        {"257 songs", with([](SidFile& f) { f.songs = 257; }), "bad song count 257"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(parse(c.bytes, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(SidTuneParse, ReadsFieldsAndFillsDefaults) {
    SidFile f;
    f.version = 4;
    f.init = 0;
    f.start_song = 0;
    f.songs = 40;
    // Bit 0 stands for song 1 and bit 31 for song 32, so song 2 reads a clear bit while songs 33
    // and 40 fall back on the top one.
    f.speed = 0x80000001;
    f.name = "Tune   ";
    f.flags = 0x2A;
    // A SID address byte gives the middle two digits of $Dxx0: 0x42 becomes $D420 and 0x50 becomes
    // $D500.
    f.second_sid = 0x42;
    f.third_sid = 0x50;
    f.embedded_load = true;
    f.load = 0x2000;
    SidTune t = tune_of(f);
    EXPECT_EQ(t.load, 0x2000);
    EXPECT_EQ(t.init, 0x2000);  // 0: the load address
    EXPECT_EQ(t.start_song, 1);
    EXPECT_EQ(t.code, f.code);  // the embedded address is not code
    EXPECT_EQ(t.name, "Tune");
    EXPECT_EQ(t.flags, 0x2A);
    EXPECT_EQ(t.second_sid, 0xD420);
    EXPECT_EQ(t.third_sid, 0xD500);
    EXPECT_TRUE(t.cia_timed(1));
    EXPECT_TRUE(t.cia_timed(0));
    EXPECT_FALSE(t.cia_timed(2));
    EXPECT_TRUE(t.cia_timed(33));  // songs from 32 on share bit 31
    EXPECT_TRUE(t.cia_timed(40));

    f.version = 2;  // no SID addresses before version 3
    // One above the 40 songs. Like the 0 tried before, it falls back to song 1.
    f.start_song = 41;
    t = tune_of(f);
    EXPECT_EQ(t.second_sid, 0);
    EXPECT_EQ(t.third_sid, 0);
    EXPECT_EQ(t.start_song, 1);
    // A version 1 file ends its header at 0x76, where the flags would be, so the embedded load
    // address 00 20 lies there instead. Reading it as flags would give 0x0020, not 0.
    f.version = 1;  // no flags either
    t = tune_of(f);
    EXPECT_EQ(t.flags, 0);
}

TEST(SidTunePlace, RefusesWhatTheCardCannotPlay) {
    struct Case {
        SidFile file;
        u32 song;
        std::string error;
    };
    auto with = [](auto change) {
        SidFile f;
        change(f);
        return f;
    };
    // Each file parses, so the refusal comes from placing it. Eleven bytes from $FFF0 end at
    // $FFFA, the first vector byte. The last file fills $0200 to $FFF9, stopping just short of the
    // vectors, and so leaves no page for the stub.
    const Case cases[] = {
        {with([](SidFile& f) { f.songs = 3; }), 4, "song 4 of 3"},
        {with([](SidFile& f) { f.flags = 1; }), 0, "a Compute! MUS file needs a player of its own"},
        {with([](SidFile& f) { f.magic = "RSID"; f.play = 0; f.flags = 2; }), 0,
         "the tune is a BASIC program: the card has no C64 BASIC"},
        {with([](SidFile& f) { f.load = 0xFFF0; f.init = 0xFFF0; f.code.resize(11); }), 0,
         "the tune covers the 6510's vectors"},
        {with([](SidFile& f) { f.load = 0x0200; f.init = 0x0200; f.code.resize(0xFFFA - 0x0200); }),
         0, "no free page for the player's stub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        SidPlacement p = prepare_sid_tune(tune_of(c.file), c.song, error);
        EXPECT_FALSE(p.valid);
        EXPECT_EQ(error, c.error);
    }
}

TEST(SidTunePlace, StubGoesToTheStartPageOrTheFirstFreeCandidate) {
    struct Case {
        u16 version;
        u8 start_page;
        u8 page_length;
        u16 load;
        u32 code_length;
        u16 stub;
    };
    // Together the rows fix the order of choice: a usable start page, then $FF00, $FE00, $0400 and
    // $0200. Code at $FF00-$FFEF pushes the stub to $FE00; code at $E000-$FFEF blocks both, and
    // $0400 is taken although $0200 is free too; code at $0300-$FFF9 leaves just $0200.
    const Case cases[] = {
        {2, 0x50, 1, 0x1000, 7, 0x5000},
        {2, 0x50, 0, 0x1000, 7, 0xFF00},       // no page length: the start page is not meant
        {1, 0x50, 1, 0x1000, 7, 0xFF00},       // version 1 has no start page
        {2, 0x10, 1, 0x1000, 7, 0xFF00},       // the start page holds code
        {2, 0xFF, 1, 0x1000, 7, 0xFF00},       // 255 is not a start page
        {2, 0x00, 0, 0xFF00, 0xF0, 0xFE00},
        {2, 0x00, 0, 0xE000, 0x1FF0, 0x0400},
        {2, 0x00, 0, 0x0300, 0xFCFA, 0x0200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.stub << " load " << c.load);
        SidFile f;
        f.version = c.version;
        f.start_page = c.start_page;
        f.page_length = c.page_length;
        f.load = f.init = c.load;
        // The default play address, $1004, would lie outside the code in the rows that load
        // elsewhere.
        f.play = 0;
        // Cuts the default eight bytes to seven or pads them with RTS, so the length alone decides
        // which pages are taken.
        f.code.resize(c.code_length, 0x60);
        std::string error;
        SidPlacement p = prepare_sid_tune(tune_of(f), 0, error);
        ASSERT_TRUE(p.valid) << error;
        EXPECT_EQ(p.stub, c.stub);
        ASSERT_GE(p.segments.size(), 2u);
        EXPECT_EQ(p.segments[0].address, c.load);
        EXPECT_EQ(p.segments[1].address, c.stub);
        // Vectors: NMI at the stub's lone RTI, reset at the stub, IRQ inside it.
        const std::vector<u8> m = memory_of(p);
        EXPECT_EQ(m[0xFFFC] | m[0xFFFD] << 8, c.stub);
        EXPECT_EQ(m[m[0xFFFA] | m[0xFFFB] << 8], 0x40);
        // The play counter has to start from zero; a byte outside the segments counts as zero here
        // too.
        EXPECT_EQ(m[p.counter], 0x00);
    }
}

TEST(SidTunePlace, KernalRoutinesStayOutOfTheTunesOwnCode) {
    SidFile f;
    f.load = f.init = 0xE000;
    f.play = 0xE003;
    f.code.resize(0xEA40 - 0xE000, 0xEA);  // covers $EA31 but not $EA7E
    std::string error;
    SidPlacement p = prepare_sid_tune(tune_of(f), 0, error);
    ASSERT_TRUE(p.valid) << error;
    EXPECT_EQ(segment_at(p, 0xEA31), nullptr);
    ASSERT_NE(segment_at(p, 0xEA7E), nullptr);
    ASSERT_NE(segment_at(p, 0xFEBC), nullptr);
    // The missing segment shows only that none starts at $EA31. The byte itself must still be the
    // tune's own 0xEA filler.
    EXPECT_EQ(memory_of(p)[0xEA31], 0xEA);
    // LDA $DC0D acknowledges the timer interrupt, then Y, X and A are pulled and RTI returns.
    EXPECT_EQ(segment_at(p, 0xEA7E)->bytes,
              (std::vector<u8>{0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}));
}

TEST(SidTunePlace, StubWithoutPlayAddressPointsTheVectorAtItsExit) {
    SidFile f;
    f.play = 0;
    std::string error;
    SidPlacement p = prepare_sid_tune(tune_of(f), 0, error);
    ASSERT_TRUE(p.valid) << error;
    const std::vector<u8> m = memory_of(p);
    // Find LDA #lo; STA $0314; LDA #hi; STA $0315.
    u16 target = 0;
    // At a match, a is the STA $0314 opcode: the low byte is the operand just before it, and the
    // high byte sits four further on, past the STA and the next LDA opcode. A target of 0 means
    // the pattern was not found.
    for (u32 a = p.stub; a < p.stub + 0x80u; ++a)
        if (m[a] == 0x8D && m[a + 1] == 0x14 && m[a + 2] == 0x03) target = u16(m[a - 1] | m[a + 4] << 8);
    ASSERT_NE(target, 0);
    EXPECT_EQ((std::vector<u8>(m.begin() + target, m.begin() + target + 9)),
              (std::vector<u8>{0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}));
    // The interrupt entry saves the registers and goes through $0314.
    const u16 irq = u16(m[0xFFFE] | m[0xFFFF] << 8);
    // PHA, TXA, PHA, TYA, PHA, JMP ($0314). The pushes go A, X, Y, so the exit checked above must
    // pull Y, X, A; a change to one side needs the matching change to the other, or RTI would take
    // a wrong return address.
    EXPECT_EQ((std::vector<u8>(m.begin() + irq, m.begin() + irq + 8)),
              (std::vector<u8>{0x48, 0x8A, 0x48, 0x98, 0x48, 0x6C, 0x14, 0x03}));
}

TEST(SidTunePlace, ControlValueModelAndNotes) {
    struct Case {
        const char* what;
        std::string magic;
        u16 flags;
        u8 second;
        u8 third;
        u8 control;
        bool mos8580;
        std::vector<std::string> notes;
    };
    // Against 0x06 for a second SID at $D420, a lone SID adds 0x10, $D500 adds 0x08 and NTSC adds
    // 0x01. Flags 0x28 are 0x08 for NTSC and 0x20 for the 8580. A second SID at $D440 still gets
    // the $D420 value, and a note tells of the difference; notes never make a placement invalid
    // here.
    const Case cases[] = {
        {"one SID", "PSID", 0, 0, 0, 0x16, false, {}},
        {"NTSC 8580", "PSID", 0x28, 0, 0, 0x17, true, {}},
        {"$D420", "PSID", 0, 0x42, 0, 0x06, false, {}},
        {"$D500", "PSID", 0, 0x50, 0, 0x0E, false, {}},
        {"$D440", "PSID", 0, 0x44, 0, 0x06, false,
         {"its second SID is at $D440; the card's is at $D420 or $D500"}},
        {"third", "PSID", 0, 0x42, 0xE0, 0x06, false, {"it needs a third SID, at $DE00"}},
        {"samples", "PSID", 2, 0, 0, 0x16, false, {"written for PlaySID's sample extensions"}},
        {"rsid", "RSID", 0, 0, 0, 0x16, false,
         {"an RSID tune expects a whole C64 (VIC-II, CIA 2, ROMs)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SidFile f;
        f.magic = c.magic;
        f.version = 4;
        f.flags = c.flags;
        f.second_sid = c.second;
        f.third_sid = c.third;
        std::string error;
        SidPlacement p = prepare_sid_tune(tune_of(f), 0, error);
        ASSERT_TRUE(p.valid) << error;
        EXPECT_EQ(p.control, c.control);
        EXPECT_EQ(p.mos8580, c.mos8580);
        EXPECT_EQ(p.notes, c.notes);
    }
}

// The fuzzer's seeds are these files; QZE_WRITE_SID_SEEDS=1 rewrites them.
TEST(SidTuneSeeds, CorpusHoldsTheBuiltTunes) {
    SidFile frame;
    SidFile cia;
    cia.speed = 1;
    cia.songs = 3;
    SidFile rsid;
    rsid.magic = "RSID";
    rsid.play = 0;
    rsid.version = 3;
    rsid.second_sid = 0x50;
    SidFile v1;
    v1.version = 1;
    v1.embedded_load = true;
    const std::pair<const char*, SidFile> seeds[] = {
        {"frame.sid", frame}, {"cia.sid", cia}, {"rsid.sid", rsid}, {"v1.sid", v1}};
    const std::filesystem::path dir = std::filesystem::path(QZE_SOURCE_DIR) / "fuzz/sid_tune_corpus";
    // The variable only has to exist; its value is not looked at. When it does, the files are
    // written first and then compared like any others.
    const bool write = std::getenv("QZE_WRITE_SID_SEEDS") != nullptr;
    for (const auto& [name, file] : seeds) {
        SCOPED_TRACE(name);
        const std::vector<u8> bytes = file.bytes();
        if (write) {
            std::filesystem::create_directories(dir);
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the file is opened for reading below.
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        // A missing file reads as no bytes and so fails the comparison.
        std::ifstream in(dir / name, std::ios::binary);
        const std::vector<u8> kept{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(kept, bytes);
    }
}

}  // namespace
}  // namespace qze::emu
