/*
 * Checks the start-up sound's parser and player and the firmware's update blobs, on the built-in
 * image and on small ones made in memory. Image and Blob lay out valid bytes with their CRCs; a
 * test changes one thing and then parses, plays or uploads the result. The player takes 240 steps
 * a second, four to a frame, so tests run to the millisecond before an event, look, and run one
 * more, reading the registers a fake port recorded. A blob passes through upload, install, a 50 ms
 * countdown and a reset, in that order, before its version runs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/crc32.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FwRecord;
using test::FwRig;
using test::le_bytes;

// What machines/bootsound/make_bootsound.py writes.
constexpr u16 BUILTIN_FRAMES = 216;
constexpr u8 BUILTIN_CHORD = 100;
constexpr u8 BUILTIN_TABLE = 96;
constexpr u32 BUILTIN_DATA = 0xC000;

// Low byte first; b must already hold at + 4 bytes.
void put32(std::vector<u8>& b, u32 at, u32 v) {
    for (u32 i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// A small image: voice 0 alone from frame 0, the rest after the chord.
struct Image {
    u32 n = 2;
    u32 data = 64;
    u16 frames = 20;
    u8 chord = 10;
    std::vector<u8> left = {0x40, 0x40};
    std::vector<u8> right = {0x40, 0x40};
    std::vector<u16> pitch = {1000, 2000};

    std::vector<u8> bytes() const {
        // The part between the 16-byte header and the wave data: 58 fixed bytes and four for each
        // table entry. With n = 2 it is 66 bytes long, so the data begins at byte 82.
        const u32 d = 58 + 4 * n;
        std::vector<u8> b(16 + d + data, 0);
        std::memcpy(b.data(), "QZBS", 4);
        b[4] = 1;
        b[5] = 16;
        b[6] = static_cast<u8>(d);
        b[7] = static_cast<u8>(d >> 8);
        put32(b, 8, data);
        b[16] = static_cast<u8>(frames);
        b[17] = static_cast<u8>(frames >> 8);
        b[18] = static_cast<u8>(n);
        b[19] = 6;
        b[20] = 24;
        b[21] = chord;
        b[22] = 200;  // no second accent
        // Voices 1 to 5 start at frame 250, beyond the sound's 20 frames, so tests can follow
        // voice 0 on its own.
        for (u32 v = 1; v < 6; ++v) b[44 + v] = 250;
        // The table is four columns of n bytes, not a row of records: low pitch bytes, high pitch
        // bytes, left volumes, right volumes. For n = 2, entry 1 has its bytes at 75, 77, 79 and
        // 81.
        for (u32 k = 0; k < n && k < pitch.size(); ++k) {
            b[74 + k] = static_cast<u8>(pitch[k]);
            b[74 + n + k] = static_cast<u8>(pitch[k] >> 8);
            b[74 + 2 * n + k] = left[k];
            b[74 + 3 * n + k] = right[k];
        }
        for (u32 i = 16 + d; i < b.size(); ++i) b[i] = 0x80;
        seal(b);
        return b;
    }
    // The CRC covers everything from byte 16 on, so it leaves out the header it is stored in and
    // has to be made after the last change behind that header.
    static void seal(std::vector<u8>& b) { put32(b, 12, crc32(std::span<const u8>(b).subspan(16))); }
};

TEST(SoundFwBoot, TheBuiltInImageParsesAsGenerated) {
    BootSound r;
    ASSERT_TRUE(bootsound::parse(bootsound::IMAGE, bootsound::IMAGE_SIZE, r, true));
    EXPECT_EQ(r.frames, BUILTIN_FRAMES);
    EXPECT_EQ(r.chord_frame, BUILTIN_CHORD);
    EXPECT_EQ(r.table_length, BUILTIN_TABLE);
    EXPECT_EQ(r.data_length, BUILTIN_DATA);
    EXPECT_EQ(r.data_offset, 16 + 58 + 4 * BUILTIN_TABLE);
    EXPECT_EQ(bootsound::IMAGE_SIZE, r.data_offset + r.data_length);
    const BootSound& b = bootsound::builtin();
    EXPECT_EQ(std::memcmp(&b, &r, sizeof r), 0);
    // Volume bytes of 128 and up play as silence, so one in the built-in table would mute its
    // entry.
    for (u32 k = 0; k < r.table_length; ++k) {
        EXPECT_LT(r.volume_left[k], 128) << k;
        EXPECT_LT(r.volume_right[k], 128) << k;
    }
}

TEST(SoundFwBoot, ParseRefusesDamagedImages) {
    // The CRC is made again after the change, so the refusal comes from the changed field and not
    // from the checksum. The two cases with a flipped data byte pass false to keep the old CRC.
    auto with = [](auto change, bool reseal = true) {
        std::vector<u8> b = Image{}.bytes();
        change(b);
        if (reseal) Image::seal(b);
        return b;
    };
    Image big;
    big.data = 81'920;
    Image too_big;
    too_big.data = 81'921;
    Image empty;
    empty.data = 0;
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        bool checked;
        bool ok;
    } cases[] = {
        {"good", Image{}.bytes(), true, true},
        {"largest", big.bytes(), true, true},
        {"81,921 data bytes", too_big.bytes(), false, false},
        {"no data", empty.bytes(), false, false},
        {"magic", with([](auto& b) { b[3] = 'X'; }), true, false},
        {"version", with([](auto& b) { b[4] = 2; }), true, false},
        {"header length", with([](auto& b) { b[5] = 17; }), true, false},
        {"voices", with([](auto& b) { b[19] = 5; }), true, false},
        {"oscillators", with([](auto& b) { b[20] = 32; }), true, false},
        {"table length", with([](auto& b) { b[18] = 3; }), true, false},
        {"one byte more", with([](auto& b) { b.push_back(0); }), false, false},
        {"a data byte flipped", with([](auto& b) { b.back() ^= 1; }, false), true, false},
        {"a data byte flipped, unchecked", with([](auto& b) { b.back() ^= 1; }, false), false, true},
    };
    for (const Case& c : cases) {
        BootSound r;
        // A marker that differs from the 20 frames of a good image: a refused image must leave the
        // result untouched.
        r.frames = 0x5555;
        EXPECT_EQ(bootsound::parse(c.bytes.data(), c.bytes.size(), r, c.checked), c.ok) << c.name;
        EXPECT_EQ(r.frames, c.ok ? 20 : 0x5555) << c.name;
    }
    BootSound r;
    EXPECT_FALSE(bootsound::parse(Image{}.bytes().data(), 43, r, false));
}

TEST(SoundFwBoot, TheBuiltInSoundPlaysItsFramesAndEndsOnTheChord) {
    FwRig r;
    const BootSound& b = bootsound::builtin();
    r.fw.start_boot_sound(b, bootsound::IMAGE);
    ASSERT_EQ(r.port.ram_writes.size(), 1u);
    EXPECT_EQ(r.port.ram_writes[0].offset, 0u);
    EXPECT_TRUE(std::equal(r.port.ram_writes[0].bytes.begin(), r.port.ram_writes[0].bytes.end(),
                           bootsound::IMAGE + b.data_offset));
    EXPECT_EQ(r.port.ram_writes[0].bytes.size(), BUILTIN_DATA);
    EXPECT_EQ(r.port.wave[0xE1], 46);
    EXPECT_NE(r.fw.boot_player().active, 0) << "voice 0 starts at once";

    // 240 steps a second, four a frame: the chord's frame begins with step 400.
    const u64 chord_ms = (u64{BUILTIN_CHORD} * 4 * 1000 + 239) / 240;
    // Step n is due at n x 1,000 / 240 ms, and adding 239 rounds up: step 400, at 1,666.7, makes
    // chord_ms 1,667. This run stops at 1,666.
    r.run_ms(chord_ms - 1);
    EXPECT_FALSE(r.fw.boot_player().frozen);
    r.port.wave_writes.clear();
    r.run_ms(1);
    EXPECT_TRUE(r.fw.boot_player().frozen);
    EXPECT_EQ(r.fw.boot_player().frame, BUILTIN_CHORD);
    const auto& w = r.port.wave_writes;
    ASSERT_GE(w.size(), 20u);
    // The last twenty writes are the control registers 0xA0 to 0xB3 in order, so frequency,
    // volume, pointer and size were set before the first oscillator started. Even oscillators get
    // channel 0 and odd ones channel 1.
    for (u32 j = 0; j < 20; ++j) {
        const u8 odd = j & 1;
        EXPECT_EQ(w[w.size() - 20 + j],
                  (test::FakeSoundPort::Write{static_cast<u8>(0xA0 + j), static_cast<u8>(2 + 16 * odd)}))
            << "all twenty start together";
        EXPECT_EQ(r.port.wave[0xC0 + j], b.size_chord[odd]);
        EXPECT_EQ(r.port.wave[0x80 + j], b.pointer_chord[odd]);
        EXPECT_EQ(r.port.wave[0x00 + j], b.chord_frequency[0]);
        EXPECT_EQ(r.port.wave[0x20 + j], b.chord_frequency[1]);
        EXPECT_EQ(r.port.wave[0x40 + j], 255);
    }

    // F frames are 4F steps; the last one is due at ceil((4F - 1) x 1000 / 240) ms.
    const u64 end_ms = (u64{BUILTIN_FRAMES} * 4 - 1) * 1000 / 240 + 1;
    // 863 x 1,000 / 240 is 3,595.8, so end_ms is 3,596 and this run stops at 3,595, just before
    // the last step.
    r.run_ms(end_ms - chord_ms - 1);
    EXPECT_TRUE(r.fw.boot_playing());
    r.run_ms(1);
    EXPECT_FALSE(r.fw.boot_playing());
    EXPECT_EQ(r.fw.boot_player().frame, BUILTIN_FRAMES);
    for (u32 j = 0; j < 24; ++j) EXPECT_EQ(r.port.wave[0xA0 + j] & 1, 1) << "oscillator " << j << " halted";
    EXPECT_FALSE(r.fw.sample_mode());
}

TEST(SoundFwBoot, VolumesAreEightDotEightInSixteenBits) {
    // Table bytes of 128 and up wrap below zero and so are silent; 127 is the loudest.
    Image image;
    image.left = {200, 100};
    image.right = {127, 0x40};
    image.pitch = {1000, 2000};
    const std::vector<u8> bytes = image.bytes();
    BootSound b;
    ASSERT_TRUE(bootsound::parse(bytes.data(), bytes.size(), b, true));
    FwRig r;
    r.fw.start_boot_sound(b, bytes.data());
    // 200 x 256 is 51,200, which as a signed 16-bit number is -14,336 and plays as 0. The right
    // side has 127 x 256 >> 7 = 254.
    EXPECT_EQ(r.port.wave[0x40], 0);
    EXPECT_EQ(r.port.wave[0x41], 254);
    EXPECT_EQ(r.port.wave[0x00] | r.port.wave[0x20] << 8, 1000);
    EXPECT_EQ(r.port.wave[0xA0], 0) << "restarted";
    EXPECT_EQ(r.port.wave[0xA1], 0x10);

    // Frame 1 glides to entry 1 over its four steps, the last of them at 30 ms.
    r.run_ms(30);
    EXPECT_EQ(r.fw.boot_player().frame, 2);
    EXPECT_EQ(r.fw.boot_player().frequency[0], 2000);
    EXPECT_EQ(r.port.wave[0x00] | r.port.wave[0x20] << 8, 2000);
    EXPECT_EQ(r.port.wave[0x40], (100 * 256 >> 7) & ~1) << "from -14336 up to 25600";
}

struct Blob {
    u8 major = 2, minor = 3;
    u16 build = 7;
    std::vector<u8> data = std::vector<u8>(100, 0x5A);
    std::vector<u8> bytes() const {
        std::vector<u8> b(32 + data.size(), 0);
        std::copy(data.begin(), data.end(), b.begin() + 32);
        std::memcpy(b.data(), "QZSD", 4);
        b[4] = 163;
        b[5] = 1;
        b[6] = major;
        b[7] = minor;
        b[8] = static_cast<u8>(build);
        b[9] = static_cast<u8>(build >> 8);
        put32(b, 12, static_cast<u32>(data.size()));
        put32(b, 16, crc32(data));
        // Written last because it covers the first 28 bytes, among them the data's CRC at byte 16.
        put32(b, 28, crc32(std::span<const u8>(b).first(28)));
        return b;
    }
};

TEST(SoundFwBoot, UpdateBlobsAreChecked) {
    auto with = [](auto change) {
        std::vector<u8> b = Blob{}.bytes();
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u8 status;
    } cases[] = {
        {"good", Blob{}.bytes(), 0},
        {"magic", with([](auto& b) { b[0] = 'X'; }), 11},
        {"card type", with([](auto& b) { b[4] = 162; }), 11},
        {"format", with([](auto& b) { b[5] = 2; }), 11},
        {"header CRC", with([](auto& b) { b[10] = 1; }), 11},
        {"data CRC", with([](auto& b) { b.back() ^= 1; }), 11},
        {"one byte more", with([](auto& b) { b.push_back(0); }), 11},
        {"header only", with([](auto& b) { b.resize(31); }), 11},
    };
    for (const Case& c : cases) {
        FwRig r;
        // The upload accepts damaged blobs as well; judging them is left to check_update_blob.
        ASSERT_EQ(r.upload(SoundFw::KIND_BLOB, 0, c.bytes), 0);
        const SoundFw::BlobCheck check = r.fw.check_update_blob();
        EXPECT_EQ(check.status, c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(check.major, 2);
            EXPECT_EQ(check.minor, 3);
            EXPECT_EQ(check.build, 7);
        }
    }
}

TEST(SoundFwBoot, AnInstalledBlobRunsFromTheNextReset) {
    std::vector<u8> damaged = Blob{}.bytes();
    damaged.back() ^= 1;
    struct Case {
        std::vector<u8> blob;
        std::vector<u8> event;
        u8 major, minor;
        u16 build;
    } cases[] = {
        {Blob{}.bytes(), {0, 2, 3}, 2, 3, 7},
        {damaged, {11, 0, 0}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        FwRig r;
        EXPECT_EQ(r.fw.install_update_blob(), SoundFw::WRONG_STATE) << "no blob";
        ASSERT_EQ(r.upload(SoundFw::KIND_BLOB, 0, c.blob), 0);
        // Drops the records the upload left, so the 49 ms wait below starts from an empty queue.
        r.records();
        // Returns 0 for the damaged blob too: it means the countdown has begun, and the verdict
        // follows 50 ms later in the event.
        EXPECT_EQ(r.fw.install_update_blob(), 0);
        EXPECT_FALSE(r.fw.span_of(SoundFw::KIND_BLOB, 0)->used) << "the blob's room is freed";
        ASSERT_EQ(r.upload(SoundFw::KIND_BLOB, 0, c.blob), 0);
        r.records();
        EXPECT_EQ(r.fw.install_update_blob(), SoundFw::WRONG_STATE) << "one is counting down";
        r.run_ms(49);
        EXPECT_TRUE(r.records().empty());
        r.run_ms(1);
        auto events = r.records();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, 17);
        EXPECT_EQ(events[0].tag, 0);
        EXPECT_EQ(events[0].payload, c.event);
        // The event already names the new version, but the old bank goes on running until the
        // reset.
        EXPECT_EQ(r.fw.running_bank().major, 1);
        EXPECT_EQ(r.fw.running_bank().minor, 1);
        r.fw.reset();
        EXPECT_EQ(r.fw.running_bank().major, c.major);
        EXPECT_EQ(r.fw.running_bank().minor, c.minor);
        EXPECT_EQ(r.fw.running_bank().build, c.build);
        // The good blob runs from bank 1; after the damaged one, bank 0 with version 1.1 stays in
        // use.
        EXPECT_EQ(r.fw.running_bank_number(), c.event[0] == 0 ? 1 : 0);
    }

    FwRig r;
    // An upload begun and not finished gets a status of its own, different from the one for a
    // missing blob.
    ASSERT_EQ(r.fw.begin_upload(SoundFw::KIND_BLOB, 0, 0, 40, *r.fw.span_of(SoundFw::KIND_BLOB, 0)), 0);
    EXPECT_EQ(r.fw.install_update_blob(), SoundFw::UPLOAD_STATE);
}

}  // namespace
}  // namespace qze::emu
