/*
 * Turns the module commands of a sound card into work for the sound firmware that runs inside
 * engine_. A constant table answers questions about payload limits, reply lengths, transfers and
 * object ids, while module_command brings the engine up to the present and hands the command to
 * dispatch. There, object ids from the host are checked by lookup and mostly replaced with
 * firmware slot numbers, and many commands go on through run_firmware, which captures the reply.
 * command_ is set just while dispatch runs, so that send_values can start a transfer for the
 * current command.
 */
#include "cards/DpSound.h"

#include <array>

#include "cards/SoundFwBytes.h"

namespace qze::emu {

using soundfw::append16;
using Kind = SoundFwObject::Kind;

namespace {

// Which object ids a command uses, for the DMA barrier.
enum Ids : u8 { NO_IDS, ID, TWO_IDS, ID_UNLESS_0, NOTE_SAMPLE };

// One row of the command table. The defaults describe a type without a row of its own, so an
// unlisted command reports -1 as its size, while a max of 0 is a known command without payload.
struct Entry {
    int max = -1;  // largest payload; -1 unknown command
    u8 reply = 0;
    bool data = false;  // waits while a transfer runs
    u8 ids = NO_IDS;
};

// Fills the table at compile time. The arguments of set follow the order of the Entry fields:
// set(38, 2, 104, false, ID) lets type 38 carry two payload bytes, declares 104 reply bytes, does
// not hold it back during a transfer and reports the id at payload offset 0.
constexpr std::array<Entry, 256> make_table() {
    std::array<Entry, 256> t{};
    auto set = [&t](u32 type, int max, u8 reply, bool data, u8 ids) { t[type] = {max, reply, data, ids}; };
    set(32, 6, 0, true, ID);
    set(33, 10, 0, false, ID);
    for (u32 type : {34, 35, 36}) set(type, 0, 0, false, NO_IDS);
    set(37, 0, 18, false, NO_IDS);
    set(38, 2, 104, false, ID);
    set(48, 18, 0, true, ID);
    set(49, 212, 0, false, NO_IDS);
    set(50, 5, 0, true, NO_IDS);
    set(51, 7, 1, false, NOTE_SAMPLE);
    set(52, 1, 0, false, NO_IDS);
    // It removes sample objects, so it must not run while an upload writes into one.
    set(53, 1, 0, true, NO_IDS);
    set(64, 6, 0, true, ID);
    set(65, 3, 0, false, ID);
    for (u32 type : {66, 67, 68}) set(type, 0, 0, false, NO_IDS);
    set(69, 0, 24, false, NO_IDS);
    set(70, 1, 0, false, NO_IDS);
    set(80, 15, 0, false, ID);
    set(81, 6, 0, true, ID);
    for (u32 type : {82, 84, 85, 86}) set(type, 2, 0, false, ID);
    set(87, 2, 21, false, ID);
    set(83, 4, 0, false, TWO_IDS);
    set(88, 2, 0, false, ID);
    set(96, 5, 0, false, NO_IDS);
    set(97, 0, 0, false, NO_IDS);
    set(98, 2, 0, false, ID_UNLESS_0);
    set(99, 6, 0, true, ID);
    for (u32 type : {112, 113, 114}) set(type, 2, 0, false, NO_IDS);
    set(115, 11, 0, false, NO_IDS);
    set(116, 1, 0, false, NO_IDS);
    set(117, 0, 98, false, NO_IDS);
    set(118, 0, 50, false, NO_IDS);
    set(119, 0, 10, false, NO_IDS);
    set(128, 6, 0, true, ID);
    set(129, 11, 0, false, ID);
    for (u32 type : {130, 131, 132}) set(type, 0, 0, false, NO_IDS);
    set(133, 0, 16, false, NO_IDS);
    set(134, 2, 28, false, ID);
    set(160, 0, 16, false, NO_IDS);
    return t;
}
constexpr std::array<Entry, 256> TABLE = make_table();

// Payload lengths of the firmware commands the module forwards.
constexpr u8 STREAM_INDEX = 1;

constexpr u32 TUNE_MIN = 118, TUNE_MAX = 65'662;
constexpr u32 BOOT_MIN = 44, BOOT_MAX = 147'471;
constexpr u32 SONG_MIN = 8;
constexpr u32 BATCH_MAX = SoundFwModule::BATCH_AREA;

}  // namespace

DpCard::Identity DpSound::make_identity() {
    Identity id;
    id.module_id = MODULE_ID;
    id.class_byte = 0x02;
    id.product = 0x00A3;
    id.revision = 1;
    id.banks = 128;
    id.capabilities = {0x15, 0x00, 0xFF, 0x0F, 0, 0, 0, 0};
    id.name = "QZ-2 sound";
    id.version_a = 1;
    id.version_b = 1;
    id.alignment = 256;
    id.reserved = SoundFwModule::BATCH_AREA;
    return id;
}

DpSound::DpSound() : DpCard(make_identity()), engine_(memory().data(), memory().size(), *this) {}

// ---- The module's side of the firmware ----

void DpSound::post_event(u8 type, u8 tag, u8 status, std::span<const u8> payload) {
    // The class name is needed: a bare post_event would pick this override and call itself without
    // end.
    DpCard::post_event(type, tag, status, payload);
}

u8 DpSound::create_object(u16 id, u32 size, u32& offset) {
    Object* entry = nullptr;
    const u8 status = DpCard::create_object(id, size, 0, &entry);
    if (status == DONE) offset = entry->offset;
    return status;
}

// Each value packs one segment: the low half is its start in module memory and the high half its
// length, so 0x0000010000002000 stands for 0x100 bytes at 0x2000. The transfer borrows tag and
// type from the running command, so a call outside module_command does nothing.
void DpSound::send_values(u16 id, std::span<const u64> values) {
    if (!command_) return;
    std::vector<Segment> segments;
    for (u64 v : values) segments.push_back({static_cast<u32>(v), static_cast<u32>(v >> 32)});
    start_segment_transfer(HOST_TO_MODULE, command_->tag, command_->type, id, std::move(segments));
}

void DpSound::data_block(u8 type, u16 id, u8& status, std::vector<u8>& extra) {
    firmware().upload_done(type, id, status, extra);
}

// ---- Command table ----

int DpSound::command_size(u8 type) { return TABLE[type].max; }
int DpSound::reply_size(u8 type) { return TABLE[type].reply; }
bool DpSound::is_data_command(u8 type) { return TABLE[type].data; }

// Collects the object ids that a command refers to, from the payload offsets its table row
// implies.
void DpSound::append_reply(const Command& c, Ids& ids) {
    switch (TABLE[c.type].ids) {
    case ID: ids.add(c.u16_at(0)); break;
    case TWO_IDS:
        ids.add(c.u16_at(0));
        ids.add(c.u16_at(2));
        break;
    case ID_UNLESS_0:
        if (c.u16_at(0)) ids.add(c.u16_at(0));
        break;
    // A note names an instrument, not an object. For a wave instrument the sample comes from
    // instrument_samples, which define_instrument fills; an entry of 0 adds no id.
    case NOTE_SAMPLE: {
        SoundFw& fw = firmware();
        if (fw.instrument(c.u8_at(0)).type == SoundFw::INSTRUMENT_WAVE)
            if (const u16 id = fw.module().instrument_samples[c.u8_at(0)]) ids.add(id);
        break;
    }
    default: break;
    }
}

// ---- Dispatcher ----

namespace {

// The first n payload bytes; those past the command's length read as zeros.
std::span<const u8> payload_of(const DpCard::Command& c, u32 n) { return {c.payload.data(), n}; }

}  // namespace

bool DpSound::module_command(const Command& command, Reply& reply) {
    // The engine catches up first, so that the command acts on the state of the present tick and
    // not on that of an earlier one.
    run_module(present());
    command_ = &command;
    std::vector<u8> out;
    reply.status = dispatch(command, out);
    // A failed command answers with its status alone; bytes already collected in out are dropped.
    if (reply.status == DONE)
        for (u8 b : out) reply.put8(b);
    command_ = nullptr;
    return false;
}

// Builds the frame the interpreter takes: type, payload length, tag, payload. Type 38 for slot 2
// with tag 7 becomes 38, 1, 7, 2. The length is a single byte, so a payload must stay within 255
// bytes. Capture is on around execute alone, and the reply and status are picked up afterwards.
u8 DpSound::run_firmware(u8 type, std::span<const u8> payload, u8 tag, std::vector<u8>& out) {
    std::vector<u8> frame{type, static_cast<u8>(payload.size()), tag};
    frame.insert(frame.end(), payload.begin(), payload.end());
    SoundFw& fw = firmware();
    fw.set_reply_capture(true);
    fw.execute(frame);
    fw.set_reply_capture(false);
    out = fw.captured_reply();
    return fw.captured_status();
}

// object may be non-null on WRONG_KIND too, so callers return on a nonzero status before they use
// it. BAD_OBJECT means that neither the firmware nor the card knows the id.
u8 DpSound::lookup(u16 id, u8 kind, const SoundFwObject*& object) {
    object = firmware().module_object(id);
    if (object && object->kind == kind) return DONE;
    if (object || has_object(id)) return WRONG_KIND;
    return BAD_OBJECT;
}

u8 DpSound::dispatch(const Command& c, std::vector<u8>& out) {
    SoundFw& fw = firmware();
    SoundFwModule& m = fw.module();
    auto forward = [&](std::span<const u8> bytes) { return run_firmware(c.type, bytes, c.tag, out); };
    auto bytes = [&](u32 n) { return payload_of(c, n); };
    const SoundFwObject* o = nullptr;

    switch (c.type) {
    case 32: return load(c, Kind::TUNE, TUNE_MIN, TUNE_MAX);
    case 33: {
        if (const u8 s = lookup(c.u16_at(0), Kind::TUNE, o)) return s;
        // The firmware takes the slot in one byte where the host sent a two-byte id, so payload
        // bytes 2 to 9 move to 1 to 8 behind the slot.
        std::array<u8, 9> start{static_cast<u8>(o->slot)};
        std::copy(c.payload.begin() + 2, c.payload.begin() + 10, start.begin() + 1);
        // The new tag is already in place while start_tune runs. If the start is refused, the old
        // tag returns, so an earlier tune keeps its own.
        const u8 tag = m.tune_tag;
        m.tune_tag = c.tag;
        const u8 status = fw.start_tune(start);
        if (status != DONE) m.tune_tag = tag;
        return status;
    }
    case 34:
    case 35:
    case 36: return forward({});
    case 37: {
        std::vector<u8> status;
        const u8 s = run_firmware(c.type, {}, c.tag, status);
        if (s != DONE || status.size() < 2) return s;
        // The firmware answers with a flag and a slot; the host gets the flag, a zero byte and a
        // two-byte object id, or id 0 when the flag is clear. The rest follows unchanged, so a
        // 16-byte firmware reply fills the 18 bytes in the table.
        out = {status[0], 0};
        append16(out, status[0] ? fw.slot_object(Kind::TUNE, status[1]) : 0);
        out.insert(out.end(), status.begin() + 2, status.end());
        return DONE;
    }
    case 38: {
        if (const u8 s = lookup(c.u16_at(0), Kind::TUNE, o)) return s;
        const u8 slot = static_cast<u8>(o->slot);
        return forward({&slot, 1});
    }
    case 48: return load_sample(c);
    case 49: return define_instrument(c);
    case 50: {
        const u32 length = c.u32_at(1);
        if (length < 1 || length > BATCH_MAX) return BAD_ARGUMENT;
        fw.begin_batch(c.u8_at(0), length);
        return DONE;
    }
    case 51: return play_note(c, out);
    case 52: return forward(bytes(1));
    case 53: {
        const u8 s = forward(bytes(1));
        if (s == DONE && c.u8_at(0) != 0) {
            // The ids are gathered first because remove_object could change m.objects while the
            // loop still walks it.
            std::vector<u16> samples;
            for (const auto& [id, object] : m.objects)
                if (object.kind == Kind::SAMPLE) samples.push_back(id);
            for (u16 id : samples) fw.remove_object(id);
        }
        return s;
    }
    case 64: return load(c, Kind::SONG, SONG_MIN, ~u32{0});
    case 65: return play_song(c);
    case 66:
    case 67:
    case 68:
    case 69: return forward({});
    case 70:
        m.low_water_tag = c.tag;
        return forward(bytes(1));
    case 80: return fw.open_stream_object(payload_of(c, 15), c.tag);
    case 81: {
        if (const u8 s = lookup(c.u16_at(0), Kind::STREAM, o)) return s;
        return fw.stream_data(c.u16_at(0), c.u32_at(2));
    }
    case 82:
    case 84:
    case 85:
    case 86:
    case 87: {
        if (const u8 s = lookup(c.u16_at(0), Kind::STREAM, o)) return s;
        const u8 stream = static_cast<u8>(o->slot);
        // STREAM_INDEX is the length of the span here: one byte, the slot.
        return forward({&stream, STREAM_INDEX});
    }
    case 83: {
        const SoundFwObject* second = nullptr;
        if (const u8 s = lookup(c.u16_at(0), Kind::STREAM, o)) return s;
        if (const u8 s = lookup(c.u16_at(2), Kind::STREAM, second)) return s;
        const u8 streams[2] = {static_cast<u8>(o->slot), static_cast<u8>(second->slot)};
        const u8 s = forward(streams);
        if (s == DONE) m.link_tags[streams[0]] = c.tag;
        return s;
    }
    case 88:
        if (const u8 s = lookup(c.u16_at(0), Kind::STREAM, o)) return s;
        fw.remove_object(c.u16_at(0));
        return DONE;
    case 96:
    case 97:
        m.pending_tone_tag = c.tag;
        return forward(bytes(c.type == 96 ? 5 : 0));
    case 98: {
        const u16 id = c.u16_at(0);
        if (id == 0) return BAD_ARGUMENT;
        if (const u8 s = lookup(id, Kind::BOOT, o)) return s;
        if (!m.boot_images.count(id)) return BAD_OBJECT;
        fw.play_boot_object(id);
        return DONE;
    }
    case 99: return load(c, Kind::BOOT, BOOT_MIN, BOOT_MAX);
    case 112:
    case 114: return forward(bytes(2));
    case 113: {
        const u8 index = c.u8_at(0);
        // VOLUMES itself is a valid index, one past the firmware's own volumes: it selects the MOD
        // volume kept in the module state. Hence the test is > and not >=.
        if (index > SoundFw::VOLUMES) return BAD_ARGUMENT;
        if (index == SoundFw::VOLUMES)
            m.mod_volume = c.u8_at(1);
        else
            fw.set_volume(index, c.u8_at(1));
        return DONE;
    }
    case 115: return forward(bytes(11));
    case 116: return forward(bytes(1));
    case 117:
    case 118:
    case 119: return forward({});
    case 128: return load(c, Kind::MOD, 1, ~u32{0});
    case 129: return play_mod(c);
    case 130: fw.stop_mod(); return DONE;
    case 131:
        if (m.mod.state() != ModPlayer::PLAYING) return WRONG_STATE;
        m.mod.pause();
        return DONE;
    case 132:
        if (m.mod.state() != ModPlayer::PAUSED) return WRONG_STATE;
        m.mod.resume();
        return DONE;
    case 133: mod_status(out); return DONE;
    case 134: return mod_information(c, out);
    case 160: {
        const u8 model = fw.tune_player().model;
        out = {0xFF, 0x02, 0x20, 0x06, 0x20, model, model, 0x04};
        out.resize(16, 0);
        return DONE;
    }
    default: return UNKNOWN;
    }
}

// An object upload: id at 0, length u32 at 2.
u8 DpSound::load(const Command& c, u8 kind, u32 min_length, u32 max_length) {
    const u32 length = c.u32_at(2);
    if (length < min_length || length > max_length) return BAD_ARGUMENT;
    // Tunes and songs need a free firmware slot; BOOT and MOD objects pass slot 0 and are played
    // by id later.
    i32 slot = 0;
    if (kind == Kind::TUNE || kind == Kind::SONG) {
        slot = firmware().free_slot(kind);
        if (slot < 0) return NO_MEMORY;
    }
    return firmware().upload_object(c.u16_at(0), length, kind, static_cast<u16>(slot));
}

u8 DpSound::load_sample(const Command& c) {
    const u32 length = c.u32_at(2);
    const u8 format = c.u8_at(6);
    const u32 rate = c.u16_at(8);
    if (length == 0 || format >= 4 || c.u8_at(7) != 0 || rate == 0) return BAD_ARGUMENT;
    SoundFw& fw = firmware();
    const i32 slot = fw.free_slot(Kind::SAMPLE);
    if (slot < 0) return NO_MEMORY;
    const u8 status = fw.upload_object(c.u16_at(0), length, Kind::SAMPLE, static_cast<u16>(slot));
    if (status != DONE) return status;
    SoundFw::Sample& s = fw.sample(static_cast<u32>(slot));
    s = SoundFw::Sample{};
    s.flags = format;
    s.rate = rate;
    s.loop_start = c.u32_at(10);
    s.loop_end = c.u32_at(14);
    return DONE;
}

u8 DpSound::define_instrument(const Command& c) {
    if (c.length < 2) return BAD_ARGUMENT;
    SoundFw& fw = firmware();
    const u8 slot = c.u8_at(0), kind = c.u8_at(1);
    const std::span<const u8> definition{c.payload.data() + 2, c.length - 2u};
    u16 sample = 0;
    bool ok = false;
    if (kind == SoundFw::INSTRUMENT_WAVE && definition.size() == SoundFw::WAVE_INSTRUMENT_BYTES) {
        // The module names a sample object where the firmware's definition has a slot.
        std::array<u8, SoundFw::WAVE_INSTRUMENT_BYTES> wave{};
        sample = c.u16_at(2);
        // The two-byte id shrinks to one slot byte, left at 0, so the rest moves down by one and
        // the last byte stays 0: of N bytes, 2 to N-1 land in 1 to N-2.
        std::copy(definition.begin() + 2, definition.end(), wave.begin() + 1);
        ok = fw.define_instrument(slot, kind, wave);
    } else {
        ok = fw.define_instrument(slot, kind, definition);
    }
    if (!ok) return BAD_ARGUMENT;
    // Written once the firmware has accepted slot and definition. Other kinds store 0 here, which
    // clears the sample of an earlier wave instrument in that slot.
    fw.module().instrument_samples[slot] = sample;
    return DONE;
}

u8 DpSound::play_note(const Command& c, std::vector<u8>& out) {
    SoundFw& fw = firmware();
    const u8 instrument = c.u8_at(0);
    // The instrument may outlive its sample, so the id saved at definition is looked up again for
    // each note.
    if (fw.instrument(instrument).type == SoundFw::INSTRUMENT_WAVE) {
        const SoundFwObject* o = nullptr;
        if (const u8 s = lookup(fw.module().instrument_samples[instrument], Kind::SAMPLE, o)) return s;
    }
    const u8 status = run_firmware(c.type, {c.payload.data(), 7}, c.tag, out);
    if (status == DONE && !out.empty()) fw.module().voice_tags[out[0]] = c.tag;
    return status;
}

u8 DpSound::play_song(const Command& c) {
    SoundFw& fw = firmware();
    const SoundFwObject* o = nullptr;
    if (const u8 s = lookup(c.u16_at(0), Kind::SONG, o)) return s;
    const u8 mode = c.u8_at(2);
    if (mode > 3) return BAD_ARGUMENT;
    // Order decides the status: an unparsed song gives BAD_OBJECT before its samples are looked
    // at, and a missing sample gives WRONG_KIND.
    if (!fw.song(o->slot).parsed) return BAD_OBJECT;
    if (!fw.song_samples_present(o->slot)) return WRONG_KIND;
    const u8 status = fw.play_song_command(o->slot, mode);
    if (status == DONE) fw.module().song_tags[o->slot] = c.tag;
    return status;
}

u8 DpSound::play_mod(const Command& c) {
    SoundFw& fw = firmware();
    const u16 id = c.u16_at(0);
    const SoundFwObject* o = nullptr;
    if (const u8 s = lookup(id, Kind::MOD, o)) return s;
    const auto summary = fw.module().mods.find(id);
    if (summary == fw.module().mods.end()) return BAD_OBJECT;
    const u8 position = c.u8_at(2), options = c.u8_at(3);
    // position counts from 0, so song_length itself is out of range and a length of 0 refuses
    // every position. options may use its low three bits.
    if (position >= summary->second.song_length || options >= 8) return BAD_ARGUMENT;
    fw.start_mod(id, position, options, c.u8_at(4), c.u32_at(5), c.u16_at(9), c.tag);
    return DONE;
}

void DpSound::mod_status(std::vector<u8>& out) {
    const SoundFwModule& m = firmware().module();
    const ModPlayer& p = m.mod;
    out.assign(16, 0);
    out[0] = p.state();
    // A stopped player reports its state alone; the other 15 bytes stay zero.
    if (p.state() == ModPlayer::STOPPED) return;
    out[2] = static_cast<u8>(m.mod_id);
    out[3] = static_cast<u8>(m.mod_id >> 8);
    out[4] = p.position();
    out[5] = p.pattern();
    out[6] = p.row();
    out[7] = p.speed();
    out[8] = p.tempo();
    const auto ms = soundfw::bytes32(static_cast<u32>(m.mod_samples / SoundFw::SAMPLES_PER_MS));
    std::copy(ms.begin(), ms.end(), out.begin() + 10);
}

u8 DpSound::mod_information(const Command& c, std::vector<u8>& out) {
    const u16 id = c.u16_at(0);
    const SoundFwObject* o = nullptr;
    if (const u8 s = lookup(id, Kind::MOD, o)) return s;
    const auto& mods = firmware().module().mods;
    const auto it = mods.find(id);
    if (it == mods.end()) return BAD_OBJECT;
    const ModSummary& s = it->second;
    // These four bytes leave 24 of the table's 28 reply bytes for tag and title.
    out = {s.instruments, s.song_length, s.patterns, s.restart};
    out.insert(out.end(), s.tag.begin(), s.tag.end());
    out.insert(out.end(), s.title.begin(), s.title.end());
    return DONE;
}

}  // namespace qze::emu
