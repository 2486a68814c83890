// The firmware's two streams: PCM and MP3 from rings in the store, their
// requests, starvation, chaining, commands, and the MP3 framer over streams
// that the fixture script encoded from tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cards/SoundFwMp3.h"
#include "tests/cards/sound_fw_fakes.h"

namespace qze::emu {
namespace {

using test::FwRecord;
using test::FwRig;
using test::le_bytes;
using test::operator+;

constexpr u8 PCM = SoundFw::FORMAT_PCM;
constexpr u8 MP3 = SoundFw::FORMAT_MP3;
constexpr u8 STEREO16 = SoundFw::PCM_STEREO | SoundFw::PCM_16BIT;

std::vector<u8> fixture(const std::string& name) {
    std::ifstream in(std::string(QZE_MP3_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 16-bit little-endian mono PCM of these values.
std::vector<u8> pcm16(std::initializer_list<int> values) {
    std::vector<u8> out;
    for (int v : values) {
        out.push_back(static_cast<u8>(v));
        out.push_back(static_cast<u8>(v >> 8));
    }
    return out;
}

struct StreamRig : FwRig {
    StreamRig() {
        boot();
        fw.set_stream_capture(true);
    }
    u8 open(u8 n, u8 format, u32 rate = 0, u8 flags = 0, u32 threshold = 0, u32 reserve = 0) {
        std::vector<u8> p{n, format};
        p = p + le_bytes(rate, 2);
        p.push_back(flags);
        p = p + le_bytes(threshold, 3) + le_bytes(reserve, 2);
        return command(80, p).status;
    }
    // An upload through the byte port, finished by the next sample.
    u8 send_data(u8 n, const std::vector<u8>& bytes) {
        const u8 status = command(81, std::vector<u8>{n} + le_bytes(bytes.size(), 3)).status;
        if (status) return status;
        for (u8 b : bytes) fw.write_data_byte(b);
        fw.tick();
        return 0;
    }
    u8 end(u8 n) { return command(82, {n}).status; }
    // Runs until the stream has ended or failed, or the time is up.
    void play_out(u8 n, u64 limit_ms = 5000) {
        for (u64 ms = 0; ms < limit_ms; ++ms) {
            const u8 state = fw.stream(n).state;
            if (state == SoundFw::STREAM_ENDED || state >= SoundFw::STREAM_RATE_TOO_HIGH ||
                state == SoundFw::STREAM_CLOSED)
                return;
            run_ms(1);
        }
    }
    std::vector<std::int16_t>& frames() { return fw.capture(); }
};

// Sends the bytes in pieces whenever the ring has room for one, as a program
// answering its requests would, and plays until the stream ends or fails.
void feed_in_pieces(StreamRig& r, u8 n, const std::vector<u8>& bytes, size_t piece, u64 limit_ms) {
    size_t sent = 0;
    for (u64 ms = 0; ms < limit_ms; ++ms) {
        const SoundFw::Stream& s = r.fw.stream(n);
        if (s.state == SoundFw::STREAM_ENDED || s.state >= SoundFw::STREAM_RATE_TOO_HIGH) return;
        while (sent < bytes.size() && s.ring.length + s.read - s.write >= piece) {
            const size_t count = std::min<size_t>(piece, bytes.size() - sent);
            ASSERT_EQ(r.send_data(n, {bytes.begin() + sent, bytes.begin() + sent + count}), 0);
            sent += count;
            if (sent == bytes.size()) r.end(n);
        }
        r.run_ms(1);
    }
}

// Takes all but `room` bytes of the store, so that the next ring is half of that.
void leave_room(StreamRig& r, u64 room) {
    r.fw.sample_span(0) = SoundFw::Span{.used = true, .offset = 0, .length = r.fw.store_length() - room};
}

// Junk that holds no 0xFF, so no frame header.
std::vector<u8> plain_junk(size_t n) {
    std::vector<u8> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<u8>((i * 37 + 11) & 0x7F);
    return out;
}

struct Decoded {
    std::vector<std::int16_t> frames;  // left and right
    u8 state = 0;
    u32 rate = 0;
};

// A whole MP3 stream uploaded at once and played to its end.
Decoded decode(const std::vector<u8>& bytes) {
    StreamRig r;
    EXPECT_EQ(r.open(0, MP3), 0);
    EXPECT_EQ(r.send_data(0, bytes), 0);
    r.end(0);
    r.play_out(0, 20'000);
    return {r.frames(), r.fw.stream(0).state, r.fw.stream(0).mp3 ? r.fw.stream(0).mp3->rate : 0};
}

TEST(SoundFwMp3, FrameLengthsFromTheHeader) {
    struct Case {
        u8 h[4];
        u32 length;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 417},  // MPEG-1, 128 kbps, 44.1 kHz
        {{0xFF, 0xFB, 0x92, 0x64}, 418},  // padded
        {{0xFF, 0xFA, 0xE4, 0x00}, 960},  // 320 kbps, 48 kHz, with CRC
        {{0xFF, 0xF3, 0x40, 0x00}, 104},  // MPEG-2, 32 kbps, 22.05 kHz
        {{0xFF, 0xE3, 0x20, 0x00}, 104},  // MPEG-2.5, 16 kbps, 11.025 kHz
        {{0xFF, 0xEB, 0x90, 0x00}, 0},    // reserved version
        {{0xFF, 0xFD, 0x90, 0x00}, 0},    // Layer II
        {{0xFF, 0xFB, 0xF0, 0x00}, 0},    // bit rate 15
        {{0xFF, 0xFB, 0x00, 0x00}, 0},    // free format
        {{0xFF, 0xFB, 0x9C, 0x00}, 0},    // reserved sample rate
        {{0xFE, 0xFB, 0x90, 0x00}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SoundFw::mp3_frame_length(c.h), c.length) << std::hex << int(c.h[1]) << int(c.h[2]);
}

TEST(SoundFwMp3, EncodedStreamsPlayWhole) {
    // Half a second of tone: the LAME tag's delay and padding are taken off,
    // so a tagged stream plays exactly the frames that were encoded.
    struct Case {
        const char* file;
        u64 frames;
        u32 rate;
        double seconds;  // of tone
    } cases[] = {
        {"cbr.mp3", 22'050, 44'100, 0.5},
        {"vbr.mp3", 22'050, 44'100, 0.5},
        {"mpeg2.mp3", 11'025, 22'050, 0.5},
        {"mpeg25.mp3", 5'512, 11'025, 0.5},
        {"cbr_untagged.mp3", 21 * 1152, 44'100, 0.5},
        {"cbr48.mp3", 12 * 1152, 48'000, 0.25},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(fixture(c.file));
        EXPECT_EQ(d.state, SoundFw::STREAM_ENDED) << c.file;
        EXPECT_EQ(d.frames.size() / 2, c.frames) << c.file;
        EXPECT_EQ(d.rate, c.rate) << c.file;
        // A 1 kHz tone at -6 dB: loud, and swinging through zero twice a millisecond.
        int peak = 0;
        u32 swings = 0;
        int side = 0;
        for (size_t i = 0; i < d.frames.size(); i += 2) {
            const int v = d.frames[i];
            peak = std::max(peak, std::abs(v));
            const int now = v > 4000 ? 1 : v < -4000 ? -1 : side;
            swings += now != side && side != 0;
            side = now;
        }
        EXPECT_GT(peak, 12'000) << c.file;
        EXPECT_NEAR(swings, c.seconds * 2000, 3) << c.file;
    }
}

TEST(SoundFwMp3, TheLameTagDropsTheEncoderDelayAndKeepsBackThePadding) {
    const Decoded tagged = decode(fixture("cbr.mp3"));
    const Decoded plain = decode(fixture("cbr_untagged.mp3"));
    ASSERT_EQ(tagged.frames.size(), 2u * 22'050);
    // Encoder delay 576 plus the decoder's 529: the same sound, 1,105 frames in.
    const std::vector<std::int16_t> middle(plain.frames.begin() + 2 * 1105, plain.frames.begin() + 2 * (1105 + 22'050));
    EXPECT_EQ(tagged.frames, middle);
}

TEST(SoundFwMp3, TagsAndJunkAreSkipped) {
    const Decoded plain = decode(fixture("cbr_untagged.mp3"));
    ASSERT_EQ(plain.frames.size(), 2u * 21 * 1152);
    const std::vector<u8> stream = fixture("cbr_untagged.mp3");
    // ID3v2.3 with size bytes 00 00 02 01: 257 bytes after its 10.
    std::vector<u8> id3v23 = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
    id3v23.resize(267, 0);
    // 70,000 bytes in all: the tag's body is no junk, wherever the tag stands.
    std::vector<u8> big_tag = {'I', 'D', '3', 3, 0, 0, 0, (69'990 >> 14) & 0x7F, (69'990 >> 7) & 0x7F, 69'990 & 0x7F};
    big_tag.resize(70'000, 0);
    struct Case {
        const char* name;
        std::vector<u8> bytes;
    } cases[] = {
        {"id3v2.3 of 267 bytes", id3v23 + stream},
        {"id3v2.3 from lame", fixture("id3v23.mp3")},
        {"id3v2.4 from ffmpeg", fixture("id3v24.mp3")},
        {"id3v2.4 with a footer", fixture("id3v24_footer.mp3")},
        {"id3v1 at the end", fixture("id3v1.mp3")},
        {"100 bytes of junk between frames", fixture("junk.mp3")},
        {"60,000 zeros first", std::vector<u8>(60'000, 0) + stream},
        {"two tags in a row", id3v23 + id3v23 + stream},
        {"junk right before a tag longer than the junk limit", plain_junk(1000) + big_tag + stream},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.bytes);
        EXPECT_EQ(d.state, SoundFw::STREAM_ENDED) << c.name;
        EXPECT_EQ(d.frames, plain.frames) << c.name;
    }
}

TEST(SoundFwMp3, StreamsWithoutFramesFail) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u8 state;
    } cases[] = {
        {"70,000 zeros before the frames", fixture("zeros_then_frames.mp3"), SoundFw::STREAM_UNDECODABLE},
        {"a tag of 8 MB", {'I', 'D', '3', 4, 0, 0, 0x03, 0x7F, 0x7F, 0x76}, SoundFw::STREAM_UNDECODABLE},
        {"a tag beyond 8 MB is junk", {'I', 'D', '3', 4, 0, 0, 0x03, 0x7F, 0x7F, 0x77}, SoundFw::STREAM_ENDED},
        {"nothing but junk, ended early", std::vector<u8>(1000, 0x55), SoundFw::STREAM_ENDED},
    };
    for (const Case& c : cases) {
        StreamRig r;
        ASSERT_EQ(r.open(0, MP3), 0);
        ASSERT_EQ(r.send_data(0, c.bytes), 0);
        r.end(0);
        r.play_out(0, 200);
        EXPECT_EQ(r.fw.stream(0).state, c.state) << c.name;
        EXPECT_TRUE(r.frames().empty()) << c.name;
        const FwRecord status = r.command(87, {0});
        ASSERT_EQ(status.payload.size(), 21u);
        EXPECT_EQ(status.payload[0], c.state) << c.name;
    }
}

TEST(SoundFwMp3, DataInDribsThroughASmallRingPlaysAsInOnePiece) {
    // The rest of the store is taken, so the ring is 20,000 bytes and wraps.
    // Junk of 25,000 bytes after a frame fills it before the 32 KiB searched
    // after that frame are there, and the ring then asks for nothing more:
    // the framer judges the frame by what the ring holds.
    const std::vector<u8> once = fixture("cbr_untagged.mp3");
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        std::vector<u32> pieces;
    } cases[] = {
        {"three copies", once + once + once, {7, 1000}},
        {"junk longer than the ring", once + plain_junk(25'000) + once, {1000, 4000}},
    };
    for (const Case& c : cases) {
        const Decoded whole = decode(c.bytes);
        ASSERT_EQ(whole.state, SoundFw::STREAM_ENDED) << c.name;
        for (u32 piece : c.pieces) {
            StreamRig r;
            leave_room(r, 40'000);
            ASSERT_EQ(r.open(0, MP3, 0, 0, 4000), 0);
            ASSERT_EQ(r.fw.stream(0).ring.length, 20'000u);
            feed_in_pieces(r, 0, c.bytes, piece, 5000);
            EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_ENDED) << c.name << ", pieces of " << piece;
            EXPECT_EQ(r.frames(), whole.frames) << c.name << ", pieces of " << piece;
        }
    }
}

// A program that answers each of stream 0's requests with as many bytes as
// are free, until the stream ends or the time is up.
void answer_requests(StreamRig& r, const std::vector<u8>& bytes) {
    size_t sent = 0;
    for (u64 ms = 0; ms < 10'000 && r.fw.stream(0).state != SoundFw::STREAM_ENDED; ++ms) {
        for (const FwRecord& e : r.take_events()) {
            if (e.type != SoundFw::EV_STREAM_WANTS_DATA || sent == bytes.size()) continue;
            const u32 free = e.payload[0] | e.payload[1] << 8 | e.payload[2] << 16 | u32{e.payload[3]} << 24;
            const size_t n = std::min<size_t>(free, bytes.size() - sent);
            ASSERT_EQ(r.send_data(0, {bytes.begin() + sent, bytes.begin() + sent + n}), 0);
            sent += n;
            if (sent == bytes.size()) r.end(0);
        }
        r.run_ms(1);
    }
}

TEST(SoundFwMp3, ARingJustAboveTheThresholdNeverStalls) {
    // With little room above the threshold the ring may hold the first part
    // of a frame when no request is due; it must still ask for the rest.
    const std::vector<u8> once = fixture("cbr_untagged.mp3");
    const std::vector<u8> bytes = once + once + once + once;
    const Decoded whole = decode(bytes);
    ASSERT_EQ(whole.frames.size(), 2u * 4 * 21 * 1152);
    for (u32 ring : {32'768u, 32'772u, 32'900u, 33'000u, 33'184u, 33'500u, 34'212u, 40'000u}) {
        SCOPED_TRACE("a ring of " + std::to_string(ring));
        StreamRig r;
        leave_room(r, 2 * ring);
        ASSERT_EQ(r.open(0, MP3), 0);
        ASSERT_EQ(r.fw.stream(0).ring.length, ring);
        answer_requests(r, bytes);
        EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_ENDED);
        EXPECT_EQ(r.frames(), whole.frames);
        EXPECT_EQ(r.fw.stream(0).starvations, 0u);
    }
}

TEST(SoundFwStreams, ARingTooSmallForWhatItWaitsForStillMovesOn) {
    // A low threshold lets a 400-byte ring open: no 417-byte frame fits in
    // it, so its bytes are junk rather than a wait for ever. A 32,768-byte
    // ring holds 170 ms of 48 kHz 16-bit stereo, less than the default
    // reserve of 500 ms: it starts once it is as full as it gets.
    const std::vector<u8> mp3 = fixture("cbr_untagged.mp3");
    const std::vector<u8> pcm(192'000, 0);  // one second
    struct Case {
        const char* what;
        u64 room;
        u8 format, flags;
        u32 threshold;
        const std::vector<u8>& bytes;
        u64 frames;
    } cases[] = {
        {"an MP3 ring smaller than a frame", 800, MP3, 0, 4, mp3, 0},
        {"a PCM ring smaller than the reserve", 65'536, PCM, STEREO16, 0, pcm, 48'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRig r;
        leave_room(r, c.room);
        ASSERT_EQ(r.open(0, c.format, 48'000, c.flags, c.threshold), 0);
        ASSERT_EQ(r.fw.stream(0).ring.length, c.room / 2);
        answer_requests(r, c.bytes);
        EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_ENDED);
        EXPECT_EQ(r.fw.stream(0).frames, c.frames);
    }
}

TEST(SoundFwMp3, FilesFedInPiecesPlayAsInOnePiece) {
    // Tags, gapless headers, VBR and junk met at every cut: a header, a tag
    // or a frame split between two uploads, and a ring that wraps.
    const std::vector<u8> plain = fixture("cbr_untagged.mp3");
    std::vector<u8> id3v23 = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
    id3v23.resize(267, 0);
    struct Case {
        const char* name;
        std::vector<u8> bytes;
    } cases[] = {
        {"LAME-tagged", fixture("cbr.mp3")},
        {"VBR", fixture("vbr.mp3")},
        {"ID3v2.3 from lame", fixture("id3v23.mp3")},
        {"ID3v2.4 with a footer", fixture("id3v24_footer.mp3")},
        {"ID3v1 at the end", fixture("id3v1.mp3")},
        {"junk between frames", fixture("junk.mp3")},
        {"junk right before a tag", plain_junk(300) + id3v23 + plain},
        {"junk holding a false header", plain + plain_junk(50) + std::vector<u8>{0xFF, 0xFB, 0x90, 0x64} + plain_junk(700) + plain},
    };
    for (const Case& c : cases) {
        const Decoded whole = decode(c.bytes);
        ASSERT_EQ(whole.state, SoundFw::STREAM_ENDED) << c.name;
        for (u32 piece : {3u, 417u, 1000u}) {
            // The framer takes every frame it can after each piece, so it
            // always works at the edge of the data sent so far.
            StreamRig r;
            ASSERT_EQ(r.open(0, MP3, 0, 0, 0, 65'535), 0);  // a reserve that holds play back
            std::vector<std::int16_t> pulled;
            for (size_t sent = 0; sent <= c.bytes.size(); sent += piece) {
                const size_t n = std::min<size_t>(piece, c.bytes.size() - sent);
                if (n) {
                    ASSERT_EQ(r.send_data(0, {c.bytes.begin() + sent, c.bytes.begin() + sent + n}), 0);
                }
                if (sent + n == c.bytes.size()) r.end(0);
                u32 stream = 0;
                std::array<std::int16_t, 2> frame;
                while (r.fw.next_stream_frame(stream, frame)) pulled.insert(pulled.end(), frame.begin(), frame.end());
                if (!n) break;
            }
            EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_ENDED) << c.name << ", pieces of " << piece;
            EXPECT_EQ(pulled, whole.frames) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(SoundFwMp3, FalseFrameHeadersInJunkAreSkipped) {
    // Junk holding things that look like frame headers: a lone one, one of
    // another version, two in a row that then break off, and one whose length
    // runs into the real frames. None may reach the decoder.
    const std::vector<u8> plain = fixture("cbr_untagged.mp3");
    const Decoded clean = decode(plain);
    const Decoded twice = decode(plain + plain);
    auto lone = [](std::vector<u8> header, size_t after) {
        std::vector<u8> out = plain_junk(9) + header;
        return out + plain_junk(after);
    };
    std::vector<u8> two = plain_junk(5) + std::vector<u8>{0xFF, 0xFB, 0x90, 0x64};
    two = two + plain_junk(413) + std::vector<u8>{0xFF, 0xFB, 0x90, 0x64} + plain_junk(500);
    struct Case {
        const char* name;
        std::vector<u8> junk;
    } cases[] = {
        {"a 128 kbps header", lone({0xFF, 0xFB, 0x90, 0x64}, 600)},
        {"an MPEG-2 header", lone({0xFF, 0xF3, 0x40, 0x00}, 300)},
        {"a run of 0xFF", lone({0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x90}, 450)},
        {"two headers in step, then none", two},
        {"a header whose frame ends in the real ones", lone({0xFF, 0xFB, 0x90, 0x64}, 200)},
    };
    for (const Case& c : cases) {
        // At the start, and between two frames.
        for (const std::vector<u8>& bytes : {c.junk + plain, plain + c.junk + plain}) {
            const Decoded d = decode(bytes);
            EXPECT_EQ(d.state, SoundFw::STREAM_ENDED) << c.name;
            const bool first = bytes.size() == c.junk.size() + plain.size();
            EXPECT_EQ(d.frames, first ? clean.frames : twice.frames) << c.name << (first ? ", first" : ", between");
        }
    }
}

TEST(SoundFwMp3, TheWindowAfterAFrameIsSearchedWhereverTheFrameLies) {
    // Frames well past the first 32 KiB, then junk with a false header in it
    // and frames again, arriving a little faster than they play: the search
    // after the last frame before the junk is cut off by every piece, picks
    // up where it was, and finds the frames after the junk long before the
    // data ends, so play never runs dry.
    const std::vector<u8> once = fixture("cbr_untagged.mp3");
    std::vector<u8> junk = plain_junk(3000);
    junk[1500] = 0xFF, junk[1501] = 0xFB, junk[1502] = 0x90, junk[1503] = 0x64;
    std::vector<u8> bytes;
    for (int i = 0; i < 5; ++i) bytes = bytes + once;
    bytes = bytes + junk;
    for (int i = 0; i < 10; ++i) bytes = bytes + once;
    const Decoded whole = decode(bytes);
    ASSERT_EQ(whole.frames.size(), 2u * 15 * 21 * 1152);

    StreamRig r;
    ASSERT_EQ(r.open(0, MP3), 0);
    constexpr size_t PER_MS = 24;  // 192 kbps against 128
    size_t sent = 0;
    for (u64 ms = 0; ms < 12'000 && r.fw.stream(0).state != SoundFw::STREAM_ENDED; ++ms) {
        if (sent < bytes.size()) {
            const size_t n = std::min(PER_MS, bytes.size() - sent);
            ASSERT_EQ(r.send_data(0, {bytes.begin() + sent, bytes.begin() + sent + n}), 0);
            sent += n;
            if (sent == bytes.size()) r.end(0);
        }
        r.run_ms(1);
    }
    EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_ENDED);
    EXPECT_EQ(r.frames(), whole.frames);
    EXPECT_EQ(r.fw.stream(0).starvations, 0u);
}

TEST(SoundFwMp3, A44kStreamIsResampledTo48k) {
    StreamRig r;
    ASSERT_EQ(r.open(0, MP3), 0);
    ASSERT_EQ(r.send_data(0, fixture("cbr_untagged.mp3")), 0);
    r.end(0);
    r.fw.tick();  // the first frame tells the rate
    const u64 first = r.fw.stream(0).frames;
    r.fw.run(24'000);
    EXPECT_EQ(r.fw.stream(0).frames - first, 22'050u) << "44,100 stream frames per 48,000 samples";
}

TEST(SoundFwStreams, EightBitMonoSilenceIsZero) {
    StreamRig r;
    ASSERT_EQ(r.open(0, PCM, 8000, 0), 0);
    ASSERT_EQ(r.send_data(0, std::vector<u8>(80, 0x80)), 0);
    r.end(0);
    r.fw.set_capture(true, 3);
    r.play_out(0, 100);
    EXPECT_EQ(r.fw.stream(0).frames, 80u);
    for (std::int16_t v : r.frames()) ASSERT_EQ(v, 0);
    const std::vector<std::int16_t> stream_frames(r.frames().begin(), r.frames().begin() + 160);
    EXPECT_EQ(stream_frames, std::vector<std::int16_t>(160, 0));
}

TEST(SoundFwStreams, PcmAt48kPassesThroughAndHalfVolumeReachesTheBus) {
    StreamRig r;
    ASSERT_EQ(r.open(0, PCM, 48'000, STEREO16, 0, 1), 0);
    std::vector<u8> data;
    for (int i = 0; i < 100; ++i) data = data + le_bytes(static_cast<u16>(i * 300), 2) + le_bytes(static_cast<u16>(-i * 300), 2);
    ASSERT_EQ(r.send_data(0, data), 0);
    r.end(0);
    r.fw.set_capture(true, 3);
    r.fw.run(50);
    // Each stream frame plays in the sample that takes it; the bus carries half of it.
    const std::vector<std::int16_t>& c = r.frames();
    ASSERT_GE(c.size(), 4u * 50);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[2], 300);
    EXPECT_EQ(c[3], -300);
}

TEST(SoundFwStreams, BothStreamsAreHeardOnTheStreamBusAndInTheMix) {
    // Stream 0 a ramp, stream 1 a constant: the bus carries half their sum,
    // each output sample the frame taken one sample before.
    StreamRig r;
    r.fw.set_stream_capture(false);
    ASSERT_EQ(r.open(0, PCM, 48'000, STEREO16, 0, 1), 0);
    ASSERT_EQ(r.open(1, PCM, 48'000, STEREO16, 0, 1), 0);
    std::vector<u8> ramp, constant;  // above the 1 ms start reserve
    for (int i = 0; i < 60; ++i) {
        ramp = ramp + le_bytes(static_cast<u16>(i * 300), 2) + le_bytes(static_cast<u16>(-i * 300), 2);
        constant = constant + le_bytes(1000, 2) + le_bytes(static_cast<u16>(-1000), 2);
    }
    ASSERT_EQ(r.send_data(0, ramp), 0);      // stream 0 takes its frame 0
    ASSERT_EQ(r.send_data(1, constant), 0);  // stream 0 its frame 1, stream 1 its frame 0
    struct Case {
        u8 source;
        int first;  // stream 0's frame heard in the first sample
    } cases[] = {{3, 1}, {6, 11}};
    for (const Case& c : cases) {
        r.fw.capture().clear();
        r.fw.set_capture(true, c.source);
        r.fw.run(10);
        std::vector<std::int16_t> want;
        for (int k = 0; k < 10; ++k) {
            want.push_back(static_cast<std::int16_t>((c.first + k) * 150 + 500));
            want.push_back(static_cast<std::int16_t>(-(c.first + k) * 150 - 500));
        }
        EXPECT_EQ(r.fw.capture(), want) << "source " << int(c.source);
    }
}

TEST(SoundFwStreams, TheReserveHoldsPlayBackUntilItIsBuffered) {
    // 8 kHz 8-bit mono: 8 bytes a millisecond, so 500 ms are 4,000 bytes.
    StreamRig r;
    ASSERT_EQ(r.open(0, PCM, 8000, 0), 0);
    ASSERT_EQ(r.send_data(0, std::vector<u8>(3992, 0x90)), 0);
    r.run_ms(20);
    EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_BUFFERING);
    EXPECT_EQ(r.fw.stream(0).frames, 0u);
    ASSERT_EQ(r.send_data(0, std::vector<u8>(8, 0x90)), 0);
    r.run_ms(1);
    EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_PLAYING);

    StreamRig early;
    ASSERT_EQ(early.open(0, PCM, 8000, 0), 0);
    ASSERT_EQ(early.send_data(0, std::vector<u8>(100, 0x90)), 0);
    early.run_ms(5);
    EXPECT_EQ(early.fw.stream(0).state, SoundFw::STREAM_BUFFERING);
    early.end(0);
    early.run_ms(1);
    EXPECT_GT(early.fw.stream(0).frames, 0u) << "ended data starts at once";
}

TEST(SoundFwStreams, RequestsStarvationAndRecovery) {
    StreamRig r;
    ASSERT_EQ(r.open(1, PCM, 48'000, SoundFw::PCM_16BIT, 0, 1), 0);
    const u32 ring = static_cast<u32>(r.fw.stream(1).ring.length);
    EXPECT_EQ(ring, r.fw.store_length() / 2) << "half the free store";
    r.run_ms(1);
    auto events = r.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SoundFw::EV_STREAM_WANTS_DATA);
    EXPECT_EQ(events[0].tag, 1);
    EXPECT_EQ(events[0].payload, le_bytes(ring, 4) + le_bytes(0, 4) + std::vector<u8>{1});
    r.run_ms(5);
    EXPECT_TRUE(r.take_events().empty()) << "one request until data comes";

    std::vector<u8> data(200, 0);  // 100 frames
    ASSERT_EQ(r.send_data(1, data), 0);
    r.take_events();
    EXPECT_EQ(r.fw.stream(1).frames, 1u) << "playing from the sample that finished the upload";
    r.fw.run(99);
    EXPECT_EQ(r.fw.stream(1).frames, 100u);
    r.fw.run(10);
    events = r.take_events();
    bool dry = false;
    for (const FwRecord& e : events) {
        if (e.type != SoundFw::EV_STREAM_DRY) continue;
        dry = true;
        EXPECT_EQ(e.payload, le_bytes(100, 4) + le_bytes(1, 2));
    }
    EXPECT_TRUE(dry);
    EXPECT_EQ(r.fw.stream(1).state, SoundFw::STREAM_STARVED);
    EXPECT_EQ(r.fw.underruns(), 1u);

    ASSERT_EQ(r.send_data(1, data), 0);
    events = r.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, SoundFw::EV_UPLOAD_DONE);
    events.erase(events.begin());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, SoundFw::EV_STREAM_RESUMED);
    EXPECT_EQ(events[0].payload[0], 100);
    EXPECT_EQ(r.fw.stream(1).state, SoundFw::STREAM_PLAYING);
}

TEST(SoundFwStreams, AChainedStreamTakesOverInTheSameSample) {
    StreamRig r;
    ASSERT_EQ(r.open(0, PCM, 48'000, SoundFw::PCM_16BIT, 0, 1), 0);
    ASSERT_EQ(r.open(1, PCM, 48'000, SoundFw::PCM_16BIT, 0, 1), 0);
    ASSERT_EQ(r.command(83, {0, 1}).status, 0);
    EXPECT_EQ(r.command(83, {1, 0}).status, 2) << "a loop: each would wait for the other";
    ASSERT_EQ(r.send_data(0, pcm16({1, 2, 3, 4, 5})), 0);
    ASSERT_EQ(r.send_data(1, pcm16({101, 102, 103, 104, 105, 106, 107, 108})), 0);
    r.end(0);
    r.end(1);
    r.take_events();
    r.fw.run(20);
    std::vector<int> left;
    for (size_t i = 0; i < r.frames().size(); i += 2) left.push_back(r.frames()[i]);
    EXPECT_EQ(left, (std::vector<int>{1, 2, 3, 4, 5, 101, 102, 103, 104, 105, 106, 107, 108}));
    EXPECT_FALSE(r.fw.stream(0).open);
    std::vector<FwRecord> events = r.take_events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].type, SoundFw::EV_STREAM_CHAINED);
    EXPECT_EQ(events[0].tag, 1);
    EXPECT_EQ(events[0].payload, std::vector<u8>{0});
    EXPECT_EQ(events[1].type, SoundFw::EV_STREAM_ENDED);
    EXPECT_EQ(events[1].tag, 1);
    EXPECT_EQ(events[1].payload, le_bytes(8, 4));
}

TEST(SoundFwStreams, AStreamChainedToOneThatGoesAwayPlaysOnItsOwn) {
    struct Case {
        const char* what;
        u8 format;  // of stream 0
        std::function<void(StreamRig&)> act;
    } cases[] = {
        {"closed", PCM, [](StreamRig& r) { EXPECT_EQ(r.command(88, {0}).status, 0); }},
        {"reopened", PCM, [](StreamRig& r) { EXPECT_EQ(r.open(0, PCM, 48'000, SoundFw::PCM_16BIT), 0); }},
        {"failed", MP3, [](StreamRig& r) { EXPECT_EQ(r.send_data(0, std::vector<u8>(70'000, 0)), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRig r;
        ASSERT_EQ(r.open(0, c.format, 48'000, SoundFw::PCM_16BIT, 0, 1), 0);
        ASSERT_EQ(r.open(1, PCM, 48'000, SoundFw::PCM_16BIT, 0, 1), 0);
        ASSERT_EQ(r.command(83, {0, 1}).status, 0);
        ASSERT_EQ(r.send_data(1, pcm16({101, 102, 103, 104})), 0);
        r.end(1);
        r.run_ms(2);
        ASSERT_EQ(r.fw.stream(1).frames, 0u) << "waiting for stream 0";
        c.act(r);
        r.run_ms(2);
        std::vector<int> left;
        for (size_t i = 0; i < r.frames().size(); i += 2) left.push_back(r.frames()[i]);
        EXPECT_EQ(left, (std::vector<int>{101, 102, 103, 104}));
        EXPECT_EQ(r.command(87, {1}).payload.at(0), SoundFw::STREAM_ENDED);
        EXPECT_EQ(r.fw.stream(0).next, -1);
    }
}

TEST(SoundFwStreams, ALinkMadeBehindAStreamFollowsWhatThatStreamIsDoing) {
    // Stream 0 is put in a state, then stream 1 is linked behind it and
    // given its data: behind a failed or ended stream it plays at once, on
    // its own; behind a paused or starved one it waits for the hand-over.
    using Act = std::function<void(StreamRig&)>;
    const Act none;
    std::vector<u8> millisecond;  // of 7s, the 1 ms reserve
    for (int i = 0; i < 48; ++i) millisecond = millisecond + pcm16({7});
    std::vector<int> sevens_then_101_to_104(48, 7);
    sevens_then_101_to_104.insert(sevens_then_101_to_104.end(), {101, 102, 103, 104});
    struct Case {
        const char* what;
        u8 format;  // of stream 0
        Act before;
        u8 state;   // of stream 0, as command 87 tells it
        Act after;  // what lets stream 0 run dry, none when stream 1 plays at once
        std::vector<int> left;
    } cases[] = {
        {"failed", MP3, [](StreamRig& r) { ASSERT_EQ(r.send_data(0, std::vector<u8>(70'000, 0)), 0); },
         SoundFw::STREAM_UNDECODABLE, none, {101, 102, 103, 104}},
        {"ended", PCM, [](StreamRig& r) {
             ASSERT_EQ(r.send_data(0, pcm16({1, 2})), 0);
             r.end(0);
         },
         SoundFw::STREAM_ENDED, none, {1, 2, 101, 102, 103, 104}},
        {"paused", PCM,
         [](StreamRig& r) {
             ASSERT_EQ(r.send_data(0, pcm16({1, 2, 3})), 0);
             r.end(0);
             r.command(84, {0});
         },
         SoundFw::STREAM_PAUSED, [](StreamRig& r) { r.command(85, {0}); }, {1, 2, 3, 101, 102, 103, 104}},
        {"starved", PCM, [&](StreamRig& r) { ASSERT_EQ(r.send_data(0, millisecond), 0); },
         SoundFw::STREAM_STARVED, [](StreamRig& r) { r.end(0); }, sevens_then_101_to_104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRig r;
        ASSERT_EQ(r.open(0, c.format, 48'000, SoundFw::PCM_16BIT, 0, 1), 0);
        ASSERT_EQ(r.open(1, PCM, 48'000, SoundFw::PCM_16BIT, 0, 1), 0);
        c.before(r);
        r.run_ms(2);
        ASSERT_EQ(r.command(87, {0}).payload.at(0), c.state);
        ASSERT_EQ(r.command(83, {0, 1}).status, 0);
        ASSERT_EQ(r.send_data(1, pcm16({101, 102, 103, 104})), 0);
        r.end(1);
        r.take_events();
        r.run_ms(2);
        if (c.after) {
            EXPECT_EQ(r.fw.stream(1).frames, 0u) << "waiting for stream 0";
            c.after(r);
            r.run_ms(2);
        }
        std::vector<int> left;
        for (size_t i = 0; i < r.frames().size(); i += 2) left.push_back(r.frames()[i]);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(r.command(87, {1}).payload.at(0), SoundFw::STREAM_ENDED);
        const std::vector<FwRecord> events = r.take_events();
        const bool handed_over = std::any_of(events.begin(), events.end(), [](const FwRecord& e) {
            return e.type == SoundFw::EV_STREAM_CHAINED;
        });
        EXPECT_EQ(handed_over, static_cast<bool>(c.after));
    }
}

TEST(SoundFwStreams, CommandStatuses) {
    StreamRig r;
    struct Case {
        u8 type;
        std::vector<u8> payload;
        u8 status;
    } closed[] = {
        {80, {2, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0}, 2},   // stream 2
        {80, {0, 2, 0x40, 0x1F, 0, 0, 0, 0, 0, 0}, 2},   // format 2
        {80, {0, 0, 0x40, 0x1F, 4, 0, 0, 0, 0, 0}, 2},   // flags 4
        {80, {0, 0, 0x3F, 0x1F, 0, 0, 0, 0, 0, 0}, 2},   // 7,999 Hz
        {80, {0, 0, 0x81, 0xBB, 0, 0, 0, 0, 0, 0}, 2},   // 48,001 Hz
        {81, {0, 1, 0, 0}, 8},  {81, {0, 0, 0, 0}, 2}, {81, {2, 1, 0, 0}, 2},
        {82, {0}, 8}, {84, {0}, 8}, {85, {0}, 8}, {86, {0}, 8}, {88, {0}, 8}, {82, {2}, 2},
        {83, {0, 1}, 8}, {83, {0, 0}, 2}, {83, {0, 2}, 2},
    };
    for (const Case& c : closed) EXPECT_EQ(r.command(c.type, c.payload).status, c.status) << int(c.type);

    ASSERT_EQ(r.open(0, PCM, 8000, 0), 0);
    EXPECT_EQ(r.command(81, std::vector<u8>{0} + le_bytes(r.fw.stream(0).ring.length + 1, 3)).status, 4);
    EXPECT_EQ(r.command(85, {0}).status, 8) << "not paused";
    EXPECT_EQ(r.command(84, {0}).status, 0);
    EXPECT_EQ(r.command(84, {0}).status, 8) << "already paused";
    EXPECT_EQ(r.command(87, {0}).payload[0], SoundFw::STREAM_PAUSED);
    EXPECT_EQ(r.command(85, {0}).status, 0);
    ASSERT_EQ(r.command(81, {0, 10, 0, 0}).status, 0);
    EXPECT_EQ(r.command(81, {0, 10, 0, 0}).status, 7) << "an upload is busy";
    EXPECT_EQ(r.command(82, {0}).status, 0) << "ends after the upload";
    for (int i = 0; i < 10; ++i) r.fw.write_data_byte(0x80);
    r.fw.tick();
    EXPECT_TRUE(r.fw.stream(0).data_ended);
    EXPECT_EQ(r.command(81, {0, 1, 0, 0}).status, 8) << "its data has ended";

    // The ring takes half the store; a second stream half of what is left.
    ASSERT_EQ(r.open(1, PCM, 8000, 0), 0);
    EXPECT_EQ(r.fw.stream(1).ring.length, r.fw.store_length() / 4);
    EXPECT_EQ(r.open(1, PCM, 8000, 0, r.fw.store_length() / 2), 4) << "a ring below the request threshold";
    EXPECT_FALSE(r.fw.stream(1).open);
    EXPECT_EQ(r.command(88, {0}).status, 0);
    EXPECT_EQ(r.fw.store_free(), r.fw.store_length());
}

TEST(SoundFwStreams, StatusRestartAndAbort) {
    StreamRig r;
    ASSERT_EQ(r.open(0, PCM, 8000, SoundFw::PCM_STEREO), 0);
    ASSERT_EQ(r.send_data(0, std::vector<u8>(1600, 0x80)), 0);  // 100 ms
    FwRecord status = r.command(87, {0});
    ASSERT_EQ(status.payload.size(), 21u);
    const std::vector<u8> expected = std::vector<u8>{SoundFw::STREAM_BUFFERING, PCM} + le_bytes(8000, 2) +
                                     std::vector<u8>{SoundFw::PCM_STEREO} + le_bytes(1600, 4) + le_bytes(100, 4) +
                                     le_bytes(0, 4) + le_bytes(0, 2) + le_bytes(0, 2);
    EXPECT_EQ(status.payload, expected);

    r.end(0);
    r.run_ms(10);
    ASSERT_EQ(r.command(81, {0, 0, 1, 0}).status, 8) << "ended";
    ASSERT_EQ(r.command(86, {0}).status, 0);
    EXPECT_EQ(r.fw.stream(0).read, r.fw.stream(0).write) << "a restart drops what was buffered";
    EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_BUFFERING);
    EXPECT_FALSE(r.fw.stream(0).data_ended);

    // An abort keeps what the decoder already read of the upload.
    StreamRig a;
    ASSERT_EQ(a.open(0, PCM, 8000, SoundFw::PCM_STEREO, 0, 1), 0);
    ASSERT_EQ(a.command(81, {0, 0, 1, 0}).status, 0);  // 256 bytes
    for (int i = 0; i < 100; ++i) a.fw.write_data_byte(0x80);
    a.end(0);
    a.run_ms(5);  // 40 frames of 2 bytes
    const FwRecord abort = a.command(15, {});
    EXPECT_EQ(abort.payload, le_bytes(80, 3));
    EXPECT_EQ(a.fw.stream(0).write, a.fw.stream(0).read);
    EXPECT_TRUE(a.fw.stream(0).data_ended) << "ended as it was told during the upload";
    EXPECT_EQ(a.command(15, {}).status, 7) << "no upload";
}

TEST(SoundFwStreams, RestartedStreamsPlayOnlyTheNewDataAndForgetClosesThem) {
    // A restart, by stop all or by command 86, drops what the ring and the
    // decoder held: the data sent after it plays alone, from its first frame.
    const std::vector<u8> tone = fixture("cbr_untagged.mp3");
    const Decoded alone = decode(tone);
    struct Case {
        u8 type;
        std::vector<u8> payload;
        u32 rate;  // the sample rate the stream keeps
    } restarts[] = {{2, {}, 44'100}, {86, {0}, 0}};
    for (const Case& c : restarts) {
        SCOPED_TRACE(int(c.type));
        StreamRig r;
        ASSERT_EQ(r.open(0, MP3), 0);
        ASSERT_EQ(r.send_data(0, tone), 0);
        r.end(0);
        r.run_ms(20);
        ASSERT_EQ(r.fw.stream(0).mp3->rate, 44'100u);
        EXPECT_EQ(r.command(c.type, c.payload).status, 0);
        EXPECT_TRUE(r.fw.stream(0).open);
        EXPECT_EQ(r.fw.stream(0).state, SoundFw::STREAM_BUFFERING);
        EXPECT_EQ(r.fw.stream(0).read, r.fw.stream(0).write);
        EXPECT_EQ(r.fw.stream(0).mp3->rate, c.rate);
        r.frames().clear();
        ASSERT_EQ(r.send_data(0, tone), 0);
        r.end(0);
        r.play_out(0);
        EXPECT_EQ(r.frames(), alone.frames);
        EXPECT_EQ(r.command(3, {}).status, 0);
        EXPECT_FALSE(r.fw.stream(0).open);
        EXPECT_EQ(r.fw.store_free(), r.fw.store_length());
    }
}

}  // namespace
}  // namespace qze::emu
