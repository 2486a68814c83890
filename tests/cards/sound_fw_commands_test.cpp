// The firmware's command interpreter: every command's reply, and the edge
// cases of its arguments.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "tests/cards/sid_files.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FwRecord;
using test::FwRig;
using test::le_bytes;
using test::operator+;
using test::SidFile;

using Bytes = std::vector<u8>;

// Sends commands to a card-mode SoundFw through FwRig and checks reply status, payload bytes and
// the firmware state left behind. FwRig::command builds a frame of type, payload length and tag,
// executes it and returns the reply, while events queued meanwhile wait for take_events. The
// firmware is booted first, and commands that depend on a state get it from FullRig or from
// commands sent before them. The tests of module-mode firmware have no event queue to read, so
// they turn on reply capture and read the captured status.
const u8 ONE_STEP[15] = {1, 255, 100, 0, 0x41, 0x40, 0x1B, 0, 0, 0, 0x09, 0xA0, 0, 0, 0};
const Bytes SONG = {1, 1, 0, 0, 1, 0, 0, 0, 0, 0x41, 9, 0xA0, 0, 8, 0xF0, 0, 0x20, 0x40, 0x42, 0x0F, 0};  // one long rest

// A firmware with something in every place a command may ask about: a tune
// in slot 0, a SID instrument in slot 1, a song in slot 1 and both streams open.
struct FullRig : FwRig {
    FullRig() {
        boot();
        // A result of 0 only means that begin_upload accepted the transfer. The helper then writes
        // the bytes and ticks once, without looking at how the upload ended. EXPECT is used
        // because gtest's ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(upload(SoundFw::KIND_TUNE, 0, SidFile{}.bytes()), 0);
        EXPECT_TRUE(fw.define_instrument(1, SoundFw::INSTRUMENT_SID, ONE_STEP));
        EXPECT_EQ(upload(SoundFw::KIND_SONG, 1, SONG), 0);
        for (u8 s = 0; s < 2; ++s) EXPECT_EQ(command(80, {s, 1, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
        // Drops the events of the preparation, so a test starts with none pending.
        take_events();
    }
};

TEST(SoundFwCommands, EveryReplyIsAsLongAsItsDeclaredSize) {
    using Prep = std::function<void(FullRig&)>;
    // The inner lambda copies type and payload, since it runs long after this call has returned.
    auto run = [](u8 type, Bytes p) { return [=](FullRig& r) { r.command(type, p); }; };
    struct Case {
        u8 type;
        Bytes payload;
        Prep prep;
    } cases[] = {
        {0, {}, {}},
        {1, {}, {}},
        {2, {}, {}},
        {3, {}, {}},
        {4, {0xFF}, {}},
        {5, {}, {}},
        {6, {}, {}},
        {7, {3}, {}},
        {8, {SoundFw::KIND_TUNE, 0}, {}},
        {9, {}, {}},
        {13, le_bytes(64, 4), {}},
        {14, {}, [](FullRig& r) { r.upload(SoundFw::KIND_BLOB, 0, Bytes(40, 0)); }},
        {15, {}, run(32, Bytes{2} + le_bytes(200, 3))},
        {32, Bytes{2} + le_bytes(200, 3), {}},
        {33, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {34, {}, {}},
        {35, {}, run(33, {0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {36, {}, [](FullRig& r) {
             // Command 36 is asked after 33 and then 35, because it needs the state those two
             // leave in that order.
             r.command(33, {0, 0, 0, 0, 0, 0, 0, 0, 0});
             r.command(35, {});
         }},
        {37, {}, {}},
        {38, {0}, {}},
        {39, {0}, {}},
        {48, Bytes{7} + le_bytes(100, 3) + Bytes{0} + le_bytes(8000, 2) + le_bytes(0, 6), {}},
        {49, Bytes{2, 0} + Bytes(ONE_STEP, ONE_STEP + 15), {}},
        {50, Bytes{3} + le_bytes(10, 3), {}},
        {51, {1, 200, 128, 0, 0, 0, 0}, {}},
        {52, {0}, {}},
        {53, {2}, {}},
        {64, Bytes{5} + le_bytes(30, 3), {}},
        {65, {1, 0}, {}},
        {66, {}, {}},
        {67, {}, run(65, {1, 0})},
        {68, {}, [](FullRig& r) {
             // Command 68 likewise follows 65 and then 67.
             r.command(65, {1, 0});
             r.command(67, {});
         }},
        {69, {}, {}},
        {70, {5}, {}},
        {80, {0, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0}, {}},
        {81, {0, 10, 0, 0}, {}},
        {82, {0}, {}},
        {83, {0, 1}, {}},
        {84, {0}, {}},
        {85, {0}, run(84, {0})},
        {86, {0}, {}},
        {87, {0}, {}},
        {88, {0}, {}},
        {96, {0xB8, 0x01, 100, 0, 50}, {}},
        {97, {}, {}},
        {112, {200, 100}, {}},
        {113, {4, 100}, {}},
        {114, {3, 0xFA}, {}},
        {115, Bytes(11, 2), {}},
        {116, {1}, {}},
        {117, {}, {}},
        {118, {}, {}},
        {119, {}, {}},
    };
    // One flag for each value a type byte can hold, so the second loop can find commands that have
    // no case above.
    std::vector<bool> covered(256);
    for (const Case& c : cases) {
        // A fresh rig for each case keeps one command's effects from reaching the next.
        FullRig r;
        if (c.prep) c.prep(r);
        // The tag differs from the default 0x42 that preparing commands use, so a reply left over
        // from them would show. With no reply at all the status would be 0xEE.
        const FwRecord reply = r.command(c.type, c.payload, 0x77);
        EXPECT_EQ(reply.type, 1) << int(c.type);
        EXPECT_EQ(reply.tag, 0x77) << int(c.type);
        EXPECT_EQ(reply.status, 0) << int(c.type);
        // The declared size includes the type, length, tag and status bytes ahead of the payload:
        // command 6 answers four bytes, so its size is 8.
        EXPECT_EQ(reply.payload.size() + 4, SoundFw::reply_size(c.type)) << int(c.type);
        const int length = SoundFw::command_length(c.type);  // -1: any
        EXPECT_TRUE(length < 0 || static_cast<int>(c.payload.size()) == length) << int(c.type);
        covered[c.type] = true;
    }
    // The counter is wider than a byte, as a u8 could never reach 256 and the loop would not end.
    // A new command without a case in the table fails here.
    for (u32 t = 0; t < 256; ++t) {
        const bool exists = SoundFw::command_length(static_cast<u8>(t)) != -2;
        EXPECT_TRUE(covered[t] || !exists) << "command " << t;
    }
}

// Probes the gaps around the command groups in the table above: 10 to 12 lie between 9 and 13, 54
// follows 53 and 120 follows 119.
TEST(SoundFwCommands, TypesWithoutACommandAnswerOne) {
    FwRig r;
    r.boot();
    for (u8 type : {10, 11, 12, 16, 31, 40, 54, 71, 79, 89, 95, 98, 111, 120, 200, 255})
        EXPECT_EQ(r.command(type, {}).status, SoundFw::NO_COMMAND) << int(type);
}

TEST(SoundFwCommands, IdentifyFeaturesTimeAndDroppedEvents) {
    FwRig r;
    r.boot();
    const Bytes identify = r.command(1, {}).payload;
    Bytes expected = {163, 1, 1, 1, 0, 32, 255, 7};
    // The fields so far come to 8 + 4 + 4 + 10 = 26 bytes, and the resize below pads them with
    // zeros to the 32 of the reply. 32 * 65536 goes out as 0, 0, 0x20, 0.
    expected = expected + le_bytes(r.fw.store_free(), 4) + le_bytes(32 * 65536, 4) + Bytes{4, 32, 2, 255, 255, 6, 32, 1, 1, 0};
    expected.resize(32, 0);
    EXPECT_EQ(identify, expected);
    // The answer holds only the low four bits of the request: 0x1F comes back as 0x0F.
    EXPECT_EQ(r.command(7, {0x1F}).payload, (Bytes{15, 0}));
    // The clock counts samples, 48 to the millisecond.
    EXPECT_EQ(r.command(6, {}).payload, le_bytes(r.fw.clock() / 48, 4));

    // 250 is the largest payload an event can have, because its length byte also counts the tag
    // and four time bytes: 1 + 4 + 250 = 255.
    for (int i = 0; i < 9; ++i) r.fw.post_event(96, 0, Bytes(250, 0));  // seven fit
    // Empties the queue of the seven that got in; the two that did not remain in the count that
    // command 5 reports.
    r.take_events();
    EXPECT_EQ(r.command(5, {}).payload, le_bytes(2, 2));
    EXPECT_EQ(r.command(5, {}).payload, le_bytes(0, 2)) << "the count starts again";
}

TEST(SoundFwCommands, UploadsAndTheirAbort) {
    FwRig r;
    r.boot();
    // Both ends of the blob size range: 31 is one byte too few and 0x1000000 one more than three
    // bytes can express. The 32 below is accepted.
    EXPECT_EQ(r.command(13, le_bytes(31, 4)).status, SoundFw::BAD_ARGUMENT);
    EXPECT_EQ(r.command(13, le_bytes(0x1000000, 4)).status, SoundFw::BAD_ARGUMENT);
    ASSERT_EQ(r.command(13, le_bytes(32, 4)).status, 0);
    EXPECT_EQ(r.fw.transfer().kind, SoundFw::KIND_BLOB);
    EXPECT_EQ(r.command(14, {}).status, SoundFw::UPLOAD_STATE) << "still uploading";
    // Command 15 aborts the running upload and answers how many bytes had arrived, as three bytes.
    // None were written here.
    ASSERT_EQ(r.command(15, {}).payload, le_bytes(0, 3));
    EXPECT_EQ(r.command(14, {}).status, SoundFw::WRONG_STATE) << "no blob";

    // A tune upload aborted after 600 of 1,000 bytes.
    EXPECT_EQ(r.command(15, {}).status, SoundFw::UPLOAD_STATE);
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 1, SidFile{}.bytes()), 0);
    // A tune of 117 bytes is too short, and slot 4 is past the last card-mode slot, 3. Neither
    // refusal may start a transfer, or the valid upload below would fail.
    EXPECT_EQ(r.command(32, Bytes{1} + le_bytes(117, 3)).status, SoundFw::BAD_ARGUMENT);
    EXPECT_EQ(r.command(32, Bytes{4} + le_bytes(1000, 3)).status, SoundFw::BAD_ARGUMENT);
    ASSERT_EQ(r.command(32, Bytes{2} + le_bytes(1000, 3)).status, 0);
    // One transfer runs at a time, so even a different slot is refused until it ends.
    EXPECT_EQ(r.command(32, Bytes{1} + le_bytes(1000, 3)).status, SoundFw::UPLOAD_STATE);
    EXPECT_TRUE(r.fw.tune(1).has_value()) << "a refused upload leaves the old tune";
    for (int i = 0; i < 600; ++i) r.fw.write_data_byte(0);
    // 600 is 0x258, so the answer is 0x58, 0x02, 0.
    EXPECT_EQ(r.command(15, {}).payload, le_bytes(600, 3));
    EXPECT_FALSE(r.fw.tune_span(2).used) << "its span is free again";
    EXPECT_FALSE(r.fw.transfer().active);

    // A span query answers the CRC and the length of a span in use.
    const Bytes tune = SidFile{}.bytes();
    EXPECT_EQ(r.command(8, {SoundFw::KIND_TUNE, 1}).payload, le_bytes(crc32(tune), 4) + le_bytes(tune.size(), 4));
    EXPECT_EQ(r.command(8, {SoundFw::KIND_TUNE, 2}).status, SoundFw::ABSENT);
    // An unknown kind is answered like an empty slot, not as a bad argument.
    EXPECT_EQ(r.command(8, {99, 0}).status, SoundFw::ABSENT);
}

TEST(SoundFwCommands, TuneInfoAndDelete) {
    FwRig r;
    r.boot();
    SidFile file;
    file.name = "Tones";
    file.songs = 3;
    file.start_song = 2;
    file.flags = 0x08 | 0x20;  // NTSC, 8580
    // The header stores the middle digits of the address: 0x50 stands for 0xD500, which the reply
    // gives in full. Version 3 below is needed for the field to count.
    file.second_sid = 0x50;
    file.version = 3;
    ASSERT_EQ(r.upload(SoundFw::KIND_TUNE, 3, file.bytes()), 0);
    const FwRecord info = r.command(38, {3});
    ASSERT_EQ(info.status, 0);
    Bytes expected = le_bytes(3, 2) + le_bytes(2, 2) + Bytes{2, 2 | 4} + le_bytes(0xD500, 2);
    Bytes name = {'T', 'o', 'n', 'e', 's'};
    name.resize(32, 0);
    expected = expected + name;
    // Compares the 8 bytes of numbers and the name padded to 32. The other 64 bytes are covered
    // only by the length check.
    EXPECT_EQ(Bytes(info.payload.begin(), info.payload.begin() + 40), expected);
    EXPECT_EQ(info.payload.size(), 104u);
    // An empty slot in range is absent; a slot out of range is a bad argument.
    EXPECT_EQ(r.command(38, {2}).status, SoundFw::ABSENT);
    EXPECT_EQ(r.command(38, {4}).status, SoundFw::BAD_ARGUMENT);
    EXPECT_EQ(r.command(39, {4}).status, SoundFw::BAD_ARGUMENT);
    // The tune has to be playing from slot 3 before the delete, or the idle state checked
    // afterwards would prove nothing.
    ASSERT_EQ(r.command(33, {3, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
    ASSERT_EQ(r.command(39, {3}).status, 0);
    EXPECT_EQ(r.fw.tune_player().state, SoundFw::TUNE_IDLE) << "the tune playing from it stops";
    EXPECT_EQ(r.command(38, {3}).status, SoundFw::ABSENT);

    // Module mode has 256 tune slots: its slots above 3 are asked about too.
    test::FakeSoundPort port;
    test::FakeSoundHost host;
    // Declared before the firmware that works in it, so it is destroyed after it.
    std::vector<u8> memory(1 << 20);
    SoundFw module(port, memory.data(), memory.size(), host);
    module.set_reply_capture(true);
    // Type 38, one payload byte, tag 0, slot 200. Card mode refused slot 4 as a bad argument,
    // while here slot 200 is valid and merely empty.
    const u8 frame[4] = {38, 1, 0, 200};
    module.execute(frame);
    EXPECT_EQ(module.captured_status(), SoundFw::ABSENT);
}

TEST(SoundFwCommands, AFrameShorterThanItsHeaderIsRefused) {
    test::FakeSoundPort port;
    test::FakeSoundHost host;
    std::vector<u8> memory(1 << 20);
    SoundFw module(port, memory.data(), memory.size(), host);
    module.set_reply_capture(true);
    // Each one after a command that succeeded, so a stale status would show.
    const std::vector<u8> frame = {1, 0};
    // Lengths 0, 1 and 2 each stop short of the three header bytes. At 2 the type and a payload
    // length of 0 are present and only the tag is missing.
    for (size_t length = 0; length < 3; ++length) {
        const u8 identify[3] = {1, 0, 0};
        module.execute(identify);
        ASSERT_EQ(module.captured_status(), SoundFw::OK);
        module.execute(std::span<const u8>(frame.data(), length));
        EXPECT_EQ(module.captured_status(), SoundFw::BAD_ARGUMENT) << length;
        // The identify reply captured just before must be cleared too, not only its status
        // replaced.
        EXPECT_TRUE(module.captured_reply().empty()) << length;
    }
}

TEST(SoundFwCommands, NotesInstrumentsAndSamples) {
    FwRig r;
    r.boot();
    EXPECT_EQ(r.command(49, {1}).status, SoundFw::BAD_ARGUMENT) << "too short";
    // The first two of ONE_STEP's 15 bytes are not enough for the step they announce.
    EXPECT_EQ(r.command(49, {1, 0, 1, 255}).status, SoundFw::BAD_ARGUMENT);
    ASSERT_EQ(r.command(49, Bytes{1, 0} + Bytes(ONE_STEP, ONE_STEP + 15)).status, 0);
    // The same note twice must take two voices and return two handles, so that one can be stopped
    // without the other.
    const FwRecord a = r.command(51, {1, 200, 128, 0, 0, 0, 0});
    const FwRecord b = r.command(51, {1, 200, 128, 0, 0, 0, 0});
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(a.payload.size(), 1u);
    EXPECT_NE(a.payload[0], b.payload[0]);
    // The first handle belongs to voice 0, so the second note must go on sounding on voice 1.
    ASSERT_EQ(r.command(52, {a.payload[0]}).status, 0);
    EXPECT_EQ(r.fw.voice(0).state, SoundFw::VOICE_FREE);
    EXPECT_EQ(r.fw.voice(1).state, SoundFw::VOICE_NOTE);
    EXPECT_TRUE(r.take_events().empty()) << "stopped without events";

    const Bytes sample = Bytes{9} + le_bytes(100, 3) + Bytes{1} + le_bytes(8000, 2) + le_bytes(0, 6);
    // Each refusal spoils one field of the valid command: length 0, flags 4, rate 0. They come
    // first because the valid one leaves a transfer running.
    EXPECT_EQ(r.command(48, Bytes{9} + le_bytes(0, 3) + Bytes{1} + le_bytes(8000, 2) + le_bytes(0, 6)).status, 2);
    EXPECT_EQ(r.command(48, Bytes{9} + le_bytes(100, 3) + Bytes{4} + le_bytes(8000, 2) + le_bytes(0, 6)).status, 2);
    EXPECT_EQ(r.command(48, Bytes{9} + le_bytes(100, 3) + Bytes{1} + le_bytes(0, 2) + le_bytes(0, 6)).status, 2);
    ASSERT_EQ(r.command(48, sample).status, 0);
    EXPECT_EQ(r.fw.sample(9).rate, 8000u);
    EXPECT_EQ(r.fw.sample(9).flags, 1);
    // Clearing samples while one uploads stops the upload from writing on.
    EXPECT_EQ(r.command(53, {3}).status, SoundFw::BAD_ARGUMENT);
    // Argument 1 clears samples and notes but keeps instruments; argument 0 below clears the
    // instruments as well.
    ASSERT_EQ(r.command(53, {1}).status, 0);
    EXPECT_FALSE(r.fw.transfer().active);
    EXPECT_FALSE(r.fw.sample_span(9).used);
    EXPECT_EQ(r.fw.instrument(1).type, SoundFw::INSTRUMENT_SID) << "instruments stay";
    EXPECT_EQ(r.fw.voice(1).state, SoundFw::VOICE_FREE) << "every note is released";
    ASSERT_EQ(r.command(53, {0}).status, 0);
    EXPECT_EQ(r.fw.instrument(1).type, SoundFw::INSTRUMENT_EMPTY);
}

TEST(SoundFwCommands, ToneAndBeepReplyBeforeTheirEnd) {
    FwRig r;
    r.boot();
    // The range is 20 to 20,000 Hz, and these two values lie just outside it.
    EXPECT_EQ(r.command(96, Bytes{19, 0, 100, 0, 0}).status, SoundFw::BAD_ARGUMENT);
    EXPECT_EQ(r.command(96, le_bytes(20'001, 2) + Bytes{100, 0, 0}).status, SoundFw::BAD_ARGUMENT);
    // Goes through the command port byte by byte and reads the raw records, because FwRig::command
    // separates replies from events and would hide their order.
    r.send({96, 5, 0x96, 20, 0, 0, 0, 0});
    r.fw.run(3);
    const auto records = r.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, 1);
    EXPECT_EQ(records[0].tag, 0x96);
    EXPECT_EQ(records[1].type, SoundFw::EV_TONE_ENDED) << "a tone of 0 ms ends at once, after the reply";

    r.command(97, {});
    // One millisecond short of the end, so an early event is caught as well as a late one.
    r.run_ms(119);
    EXPECT_TRUE(r.take_events().empty());
    r.run_ms(1);
    const auto ended = r.take_events();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].type, SoundFw::EV_TONE_ENDED) << "the beep lasts 120 ms";
}

TEST(SoundFwCommands, MixerAndEqualiser) {
    FwRig r;
    r.boot();
    EXPECT_EQ(r.command(113, {5, 0}).status, SoundFw::BAD_ARGUMENT);
    ASSERT_EQ(r.command(113, {3, 77}).status, 0);
    EXPECT_EQ(r.fw.volume(3), 77);
    EXPECT_EQ(r.command(114, {11, 0}).status, SoundFw::BAD_ARGUMENT);
    EXPECT_EQ(r.command(114, {1, 25}).status, SoundFw::BAD_ARGUMENT);
    // The gain is a signed byte from -24 to 24, so -25 travels as 231.
    EXPECT_EQ(r.command(114, {1, static_cast<u8>(-25)}).status, SoundFw::BAD_ARGUMENT);
    ASSERT_EQ(r.command(116, {1}).status, 0);
    EXPECT_EQ(r.command(116, {2}).status, SoundFw::BAD_ARGUMENT);
    // Only the last of the eleven gains is out of range. All must be checked before one is
    // applied, or the first ten would already have changed the equaliser.
    Bytes gains = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 25};
    EXPECT_EQ(r.command(115, gains).status, SoundFw::BAD_ARGUMENT);
    EXPECT_EQ(r.fw.equaliser().active_count(), 0u) << "nothing changed";
    gains.back() = 24;
    ASSERT_EQ(r.command(115, gains).status, 0);
    // Ten of eleven, because the first gain is 0 and leaves its band inactive.
    EXPECT_EQ(r.fw.equaliser().active_count(), 10u);
    ASSERT_EQ(r.command(116, {0}).status, 0);
    EXPECT_FALSE(r.fw.equaliser().enabled());

    // Levels average four bands each and end with the two peaks.
    r.fw.start_tone(1000, 100, 255);
    // The same tone is restarted before each query and runs equally long, so commands 119 and 117
    // can be compared.
    r.run_ms(20);
    const Bytes levels = r.command(119, {}).payload;
    r.fw.start_tone(1000, 100, 255);
    r.run_ms(20);
    const Bytes analysis = r.command(117, {}).payload;
    ASSERT_EQ(levels.size(), 10u);
    ASSERT_EQ(analysis.size(), 98u);
    // The first 32 analysis bytes give eight levels. The sum is taken as int and the division
    // drops the remainder: 10, 20, 30 and 41 give 25.
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(levels[i], (analysis[4 * i] + analysis[4 * i + 1] + analysis[4 * i + 2] + analysis[4 * i + 3]) / 4);
    EXPECT_GT(levels[8], 0);

    // Sets the register in the fake itself. The reply holds 25 registers for each chip, so
    // register 24 of the second one is at 25 + 24.
    r.port.sid[1][24] = 0x1F;
    const Bytes regs = r.command(118, {}).payload;
    ASSERT_EQ(regs.size(), 50u);
    EXPECT_EQ(regs[25 + 24], 0x1F);
}

}  // namespace
}  // namespace qze::emu
