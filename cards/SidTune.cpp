/*
 * Reads a tune file into a `SidTune` and lays it out as memory segments that the sound card can
 * load and start. `parse_sid` checks the header before it trusts any offset and resolves the
 * defaults for the load address, init address and start song. `prepare_sid_tune` then picks a
 * song, chooses how playback is paced and finds a free page for a small machine-code player. That
 * player is generated by `build_stub`, run twice because it refers to addresses further on in
 * itself. Problems that stop playback end in an error, while lesser mismatches become notes.
 */
#include "cards/SidTune.h"

#include <algorithm>
#include <cstdio>

namespace qze::emu {

namespace {

constexpr u32 V1_DATA = 0x76;
constexpr u32 V2_DATA = 0x7C;

// Reads the high byte first and checks no bounds: callers must know that at + 1 is inside the
// file.
u16 be16(std::span<const u8> b, u32 at) { return static_cast<u16>(b[at] << 8 | b[at + 1]); }

std::string text_field(std::span<const u8> b, u32 at) {
    std::string s;
    // A field that uses all 32 bytes has no terminating zero, hence the count as well as the zero
    // test.
    for (u32 i = 0; i < 32 && b[at + i] != 0; ++i) s += static_cast<char>(b[at + i]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The byte holds the middle two hex digits of the address: 0x42 becomes $D420 and 0x50 becomes
// $D500. Zero means no such chip.
u16 sid_address(u8 byte) { return byte ? static_cast<u16>(0xD000 + 16 * byte) : u16{0}; }

std::string hex_address(u32 address) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%04X", address & 0xFFFF);
    return buf;
}

// The processor port value under which a routine at this address sees RAM or I/O as it expects.
u8 bank_for(u16 address) {
    // Of these values only 0x34 hides the card's I/O, so a routine lying in $D000-$DFFF runs from
    // the RAM beneath it.
    if (address < 0xA000) return 0x37;
    if (address < 0xD000) return 0x36;
    if (address < 0xE000) return 0x34;
    return 0x35;
}

// Both ranges include their last address.
bool overlaps(u32 a0, u32 a1, u32 b0, u32 b1) { return a0 <= b1 && b0 <= a1; }

// The choices that shape the stub. `frame` paces play by the card's frame flag instead of the
// timer, and `vector` says the stub may set $0314, which is so only when the tune's code does not
// cover it.
struct StubPlan {
    bool rsid;
    bool frame;
    bool vector;
    u16 init;
    u16 play;
    u8 song_index;
    u16 timer;
};

struct StubLabels {
    u16 init_return = 0;
    u16 idle = 0;
    u16 irq_entry = 0;
    u16 play_entry = 0;
    u16 other = 0;
    u16 exit1 = 0;
    u16 exit2 = 0;
    u16 nmi = 0;
    u16 count = 0;
};

class Emitter {
public:
    explicit Emitter(u16 base) : base_(base) {}
    void bytes(std::initializer_list<u8> list) { out.insert(out.end(), list); }
    void word(u16 w) { bytes({static_cast<u8>(w), static_cast<u8>(w >> 8)}); }
    void op_word(u8 op, u16 w) {
        bytes({op});
        word(w);
    }
    // The address the next emitted byte will have, which is how labels get their values.
    u16 here() const { return static_cast<u16>(base_ + out.size()); }
    std::vector<u8> out;

private:
    u16 base_;
};

// Builds the stub at `base` with the addresses of `in`; `out` receives the
// addresses this build puts the labels at.
std::vector<u8> build_stub(u16 base, const StubPlan& p, const StubLabels& in, StubLabels& at) {
    Emitter e(base);
    e.bytes({0x78, 0xD8, 0xA2, 0xFF, 0x9A});
    e.bytes({0xA9, 0x2F, 0x85, 0x00, 0xA9, 0x37, 0x85, 0x01});
    // The low byte goes first because writing $DC05 loads the stopped timer from the whole latch.
    e.bytes({0xA9, static_cast<u8>(p.timer)});
    e.op_word(0x8D, 0xDC04);
    e.bytes({0xA9, static_cast<u8>(p.timer >> 8)});
    e.op_word(0x8D, 0xDC05);
    // With frame pacing, 0x7F clears every timer interrupt enable; otherwise 0x81 enables the
    // timer's.
    e.bytes({0xA9, static_cast<u8>(p.frame ? 0x7F : 0x81)});
    e.op_word(0x8D, 0xDC0D);
    e.bytes({0xA9, 0x11});
    e.op_word(0x8D, 0xDC0E);
    if (p.frame) {
        e.bytes({0xA9, 0x01});
        e.op_word(0x8D, 0xDE03);
    }
    if (!p.rsid) {
        e.bytes({0xA9, static_cast<u8>(p.frame ? 0x03 : 0x02)});
        e.op_word(0x8D, 0xDE04);
    }
    if (p.vector) {
        // A tune without a play routine gets a handler that only acknowledges and returns, until
        // the tune installs its own.
        const u16 target = p.play ? in.play_entry : in.exit1;
        e.bytes({0xA9, static_cast<u8>(target)});
        e.op_word(0x8D, 0x0314);
        e.bytes({0xA9, static_cast<u8>(target >> 8)});
        e.op_word(0x8D, 0x0315);
    }
    const u8 init_bank = bank_for(p.init);
    e.bytes({0xA9, init_bank, 0x85, 0x01, 0xA9, p.song_index});
    e.op_word(0x20, p.init);
    at.init_return = e.here();
    // Init ran with I/O hidden in this case, so the port is restored before interrupts are
    // allowed; the handlers need the I/O registers.
    if (init_bank == 0x34) e.bytes({0xA9, 0x37, 0x85, 0x01});
    e.bytes({0x58});
    at.idle = e.here();
    e.op_word(0x4C, in.idle);
    at.irq_entry = e.here();
    e.bytes({0x48, 0x8A, 0x48, 0x98, 0x48});
    // A pending frame skips the next three bytes, exactly the indirect jump emitted below, and
    // falls into the play entry. Nothing may be emitted between the two.
    if (p.frame && p.vector)
        e.bytes({0xA5, 0x01, 0x48, 0xA9, 0x37, 0x85, 0x01, 0xAD, 0x03, 0xDE, 0x4A, 0x68, 0x85, 0x01,
                 0xB0, 0x03});
    if (p.vector || !p.play) e.op_word(0x6C, 0x0314);
    if (p.play) {
        at.play_entry = e.here();
        e.bytes({0xA5, 0x01, 0x48});
        if (p.frame) {
            e.bytes({0xA9, 0x37, 0x85, 0x01, 0xAD, 0x03, 0xDE, 0x29, 0x01, 0xF0});
            // The branch counts from the byte after its operand, which is not emitted yet, hence
            // the + 1. The distance must fit a signed byte.
            const u16 after_branch = static_cast<u16>(e.here() + 1);
            e.bytes({static_cast<u8>(in.other - after_branch)});
            e.op_word(0x8D, 0xDE03);
        }
        e.bytes({0xA9, bank_for(p.play), 0x85, 0x01});
        e.op_word(0x20, p.play);
        e.bytes({0xA9, 0x37, 0x85, 0x01});
        // Counts the play calls and posts each count to the host through $DE00.
        e.op_word(0xEE, in.count);
        e.op_word(0xAD, in.count);
        e.op_word(0x8D, 0xDE00);
        if (p.frame) {
            e.bytes({0x68, 0x85, 0x01});
            e.op_word(0x4C, in.exit2);
        }
        // Reached by a branch when no frame is pending; without frame pacing every play call falls
        // through to here. Reading $DC0D acknowledges the timer.
        at.other = e.here();
        e.op_word(0xAD, 0xDC0D);
        e.bytes({0x68, 0x85, 0x01});
        e.op_word(0x4C, in.exit2);
    }
    at.exit1 = e.here();
    e.op_word(0xAD, 0xDC0D);
    at.exit2 = e.here();
    e.bytes({0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40});
    at.nmi = e.here();
    e.bytes({0x40});
    at.count = e.here();
    e.bytes({0x00});
    return std::move(e.out);
}

}  // namespace

bool SidTune::cia_timed(u32 song) const {
    // Songs count from 1, so song 1 tests bit 0 and song 40 tests bit 31.
    const u32 bit = song == 0 ? 0 : std::min<u32>(song - 1, 31);
    return speed >> bit & 1;
}

std::optional<SidTune> parse_sid(std::span<const u8> b, std::string& error) {
    auto fail = [&](std::string message) -> std::optional<SidTune> {
        error = std::move(message);
        return std::nullopt;
    };
    const bool psid = b.size() >= 4 && b[0] == 'P' && b[1] == 'S' && b[2] == 'I' && b[3] == 'D';
    const bool rsid = b.size() >= 4 && b[0] == 'R' && b[1] == 'S' && b[2] == 'I' && b[3] == 'D';
    // 118 bytes cover every field up to the end of the third text, so the reads below stay inside
    // the file.
    if (b.size() < 118 || (!psid && !rsid))
        return fail("not a .sid file (no PSID or RSID header)");
    SidTune t;
    t.rsid = rsid;
    t.version = be16(b, 4);
    if (t.version == 0 || t.version > 4 || (rsid && t.version < 2))
        return fail("unknown .sid version " + std::to_string(t.version));
    const u32 data = be16(b, 6);
    t.load = be16(b, 8);
    // For versions 2 and up this also guarantees at least 126 bytes, which covers the extra header
    // fields read up to byte 123.
    const u32 needed = data + 2 + (t.load == 0 ? 2 : 0);
    if (data != (t.version == 1 ? V1_DATA : V2_DATA) || b.size() < needed)
        return fail("bad data offset");
    t.init = be16(b, 10);
    t.play = be16(b, 12);
    t.songs = be16(b, 14);
    t.start_song = be16(b, 16);
    t.speed = u32{be16(b, 18)} << 16 | be16(b, 20);
    t.name = text_field(b, 22);
    t.author = text_field(b, 54);
    t.released = text_field(b, 86);
    if (t.version >= 2) {
        t.flags = be16(b, 118);
        t.start_page = b[120];
        t.page_length = b[121];
    }
    if (t.version >= 3) t.second_sid = sid_address(b[122]);
    if (t.version >= 4) t.third_sid = sid_address(b[123]);
    u32 code = data;
    if (t.load == 0) {
        // With no load address in the header, the data starts with one, low byte first, and it is
        // not part of the code.
        t.load = static_cast<u16>(b[data] | b[data + 1] << 8);
        code += 2;
    }
    t.code.assign(b.begin() + code, b.end());
    if (t.code.empty()) return fail("no code");
    // Tests the last byte's address: 0x1000 bytes at $F000 end at $FFFF and still fit.
    if (u32{t.load} + t.code.size() - 1 >= 0x10000) return fail("code runs past $FFFF");
    // Must follow the load address fix above, or init could stay zero.
    if (t.init == 0) t.init = t.load;
    // The limit of 256 lets song - 1 fit the single byte handed to init.
    if (t.songs == 0 || t.songs > 256) return fail("bad song count " + std::to_string(t.songs));
    if (t.start_song == 0 || t.start_song > t.songs) t.start_song = 1;
    return t;
}

SidPlacement prepare_sid_tune(const SidTune& tune, u32 song, std::string& error) {
    SidPlacement out;
    auto fail = [&](std::string message) {
        error = std::move(message);
        return SidPlacement{};
    };
    if (song == 0) song = tune.start_song;
    if (song > tune.songs)
        return fail("song " + std::to_string(song) + " of " + std::to_string(tune.songs));
    if (tune.flags & 1) return fail("a Compute! MUS file needs a player of its own");
    if (tune.rsid && (tune.flags & 2))
        return fail("the tune is a BASIC program: the card has no C64 BASIC");
    // The stub's own vectors occupy $FFFA-$FFFF. The empty test comes first because `code_end`
    // would wrap below the load address.
    if (tune.code.empty() || tune.code_end() >= 0xFFFA)
        return fail("the tune covers the 6510's vectors");

    const u32 code_start = tune.load;
    const u32 code_end = tune.code_end();
    const bool ntsc = ((tune.flags >> 2) & 3) == 2;
    const bool cia = tune.rsid || tune.cia_timed(song);
    // The timer runs latch + 1 cycles: 19,655 gives 985,248 / 19,656, about 50.1 calls a second,
    // and 16,421 gives about 60.
    StubPlan plan{
        .rsid = tune.rsid,
        .frame = !tune.rsid && tune.play != 0 && !cia,
        .vector = code_start > 0x0315 || code_end < 0x0314,
        .init = tune.init,
        .play = tune.play,
        .song_index = static_cast<u8>(song - 1),
        .timer = static_cast<u16>(cia ? (ntsc ? 17'045 : 16'421) : (ntsc ? 17'094 : 19'655)),
    };

    std::vector<u8> pages;
    // The page the file suggests is tried first; the fixed list below is the fallback.
    if (tune.version >= 2 && tune.start_page >= 2 && tune.start_page <= 254 && tune.page_length != 0)
        pages.push_back(tune.start_page);
    for (u8 p : {0xFF, 0xFE, 0x04, 0xC0, 0x02}) pages.push_back(p);

    std::vector<u8> stub;
    StubLabels labels;
    bool placed = false;
    for (u8 page : pages) {
        const u16 base = static_cast<u16>(page << 8);
        StubLabels first;
        // The first pass only learns the label addresses and the second emits them. This works
        // because no instruction's length depends on a label's value.
        build_stub(base, plan, StubLabels{}, first);
        StubLabels second;
        stub = build_stub(base, plan, first, second);
        const u32 end = base + static_cast<u32>(stub.size()) - 1;
        if (end > 0xFFF9 || overlaps(base, end, code_start, code_end) ||
            overlaps(base, end, 0xFEBC, 0xFEC1) || overlaps(base, end, 0xD000, 0xDFFF) ||
            overlaps(base, end, 0xEA00, 0xEAFF) || (plan.vector && overlaps(base, end, 0x0314, 0x0315)))
            continue;
        labels = second;
        out.stub = base;
        placed = true;
        break;
    }
    if (!placed) return fail("no free page for the player's stub");

    out.segments.push_back({tune.load, tune.code});
    out.segments.push_back({out.stub, std::move(stub)});
    const SidPlacement::Segment kernal[] = {
        {0xEA31, {0x4C, 0x7E, 0xEA}},
        {0xEA7E, {0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},
        {0xFEBC, {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},
    };
    for (const auto& k : kernal) {
        const u32 end = k.address + static_cast<u32>(k.bytes.size()) - 1;
        if (!overlaps(k.address, end, code_start, code_end)) out.segments.push_back(k);
    }
    SidPlacement::Segment vectors{0xFFFA, {}};
    // The order is fixed by the processor: NMI at $FFFA, reset at $FFFC, IRQ at $FFFE, each low
    // byte first.
    for (u16 v : {labels.nmi, out.stub, labels.irq_entry}) {
        vectors.bytes.push_back(static_cast<u8>(v));
        vectors.bytes.push_back(static_cast<u8>(v >> 8));
    }
    out.segments.push_back(std::move(vectors));

    out.mos8580 = ((tune.flags >> 4) & 3) == 2;
    out.control = static_cast<u8>(0x06 | (ntsc ? 0x01 : 0));
    // No second chip sets 0x10 and one at $D500 sets 0x08. $D420 sets neither, and any other
    // address does the same but adds a note.
    if (tune.second_sid == 0)
        out.control |= 0x10;
    else if (tune.second_sid == 0xD500)
        out.control |= 0x08;
    else if (tune.second_sid != 0xD420)
        out.notes.push_back("its second SID is at " + hex_address(tune.second_sid) +
                            "; the card's is at $D420 or $D500");
    if (tune.third_sid) out.notes.push_back("it needs a third SID, at " + hex_address(tune.third_sid));
    if (tune.rsid)
        out.notes.push_back("an RSID tune expects a whole C64 (VIC-II, CIA 2, ROMs)");
    else if (tune.flags & 2)
        out.notes.push_back("written for PlaySID's sample extensions");
    out.counter = labels.count;
    out.init_return = labels.init_return;
    // Set only here, so each failure above returns a placement that is not valid.
    out.valid = true;
    error.clear();
    return out;
}

}  // namespace qze::emu
