// Recording stand-ins for the sound hardware and the sound module that the
// sound firmware drives, and a reader of its event queue.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cards/SidTune.h"
#include "cards/SoundFw.h"
#include "cards/SoundFwHost.h"
#include "cards/SoundFwPort.h"

namespace qze::emu::test {

class FakeSoundPort : public SoundFwPort {
public:
    struct Write {
        u8 reg;
        u8 value;
        bool operator==(const Write&) const = default;
    };
    struct SidWrite {
        u32 chip;
        u8 reg;
        u8 value;
    };
    struct RamWrite {
        u32 offset;
        std::vector<u8> bytes;
    };
    struct TuneStart {
        u16 stub;
        bool ntsc;
        bool d500;
    };

    void silence() override { ++silences; }
    void start_sid_tune(const SidPlacement& placement, bool ntsc, bool d500) override {
        starts.push_back({placement.stub, ntsc, d500});
    }
    void stop_sid_tune() override { ++stops; }
    void pause_sid(bool pause) override { pauses.push_back(pause); }
    bool card_stopped(u16& address) override {
        address = stop_address;
        return stopped;
    }
    u32 play_calls() override { return calls; }
    u32 play_latency() override { return 0; }
    void sid_registers(u32 chip, std::array<u8, SID_REGISTERS>& out) override { out = sid[chip & 1]; }
    void sid_write(u32 chip, u8 reg, u8 value) override {
        sid_writes.push_back({chip, reg, value});
        if (reg < SID_REGISTERS) sid[chip & 1][reg] = value;
    }
    u32 sid_rate() override { return rate; }
    void render_sid(std::vector<u32>& out) override {
        out.insert(out.end(), sid_output.begin(), sid_output.end());
        sid_output.clear();
    }
    void wave_write(u8 reg, u8 value) override {
        wave_writes.push_back({reg, value});
        wave[reg] = value;
    }
    u8 wave_read(u8 reg) override { return wave[reg]; }
    void wave_ram_write(u32 offset, const u8* bytes, u32 length) override {
        ram_writes.push_back({offset, std::vector<u8>(bytes, bytes + length)});
    }
    void wave_sample(std::array<std::int16_t, 4>& out) override { out = groups; }
    // Set, the firmware may take the wave chip's silence many frames at a time.
    bool wave_resting() override { return resting; }

    // One stereo frame of SID output for the firmware's next render.
    void sid_frame(float left, float right) {
        u32 l, r;
        std::memcpy(&l, &left, 4);
        std::memcpy(&r, &right, 4);
        sid_output.push_back(l);
        sid_output.push_back(r);
    }
    u16 frequency(u32 chip, u32 voice) const {
        return static_cast<u16>(sid[chip][7 * voice] | sid[chip][7 * voice + 1] << 8);
    }

    u32 silences = 0;
    std::vector<TuneStart> starts;
    u32 stops = 0;
    std::vector<bool> pauses;
    bool stopped = false;
    u16 stop_address = 0;
    u32 calls = 0;
    std::array<std::array<u8, SID_REGISTERS>, 2> sid{};
    std::vector<SidWrite> sid_writes;
    u32 rate = 0;
    std::vector<u32> sid_output;
    std::array<u8, 256> wave{};
    std::vector<Write> wave_writes;
    std::vector<RamWrite> ram_writes;
    std::array<std::int16_t, 4> groups{};
    bool resting = false;
};

class FakeSoundHost : public SoundFwHost {
public:
    struct Event {
        u8 type;
        u8 tag;
        std::vector<u8> payload;
    };

    void post_event(u8 type, u8 tag, u8, std::span<const u8> payload) override {
        events.push_back({type, tag, {payload.begin(), payload.end()}});
    }
    u8 create_object(u16, u32, u32& offset) override {
        offset = 0;
        return 0;
    }
    void delete_object(u16) override {}
    bool has_object(u16) override { return false; }
    void send_values(u16, std::span<const u64>) override {}
    u64 free_memory() override { return free; }

    std::vector<Event> events;
    u64 free = 0;
};

// One record of the card's event queue: a reply (type 1, status) or an event (time, payload).
struct FwRecord {
    u8 type = 0;
    u8 tag = 0;
    u8 status = 0;
    u32 time = 0;
    std::vector<u8> payload;
};

inline std::vector<FwRecord> read_records(SoundFw& fw) {
    std::vector<FwRecord> out;
    while (fw.events_waiting()) {
        FwRecord r;
        r.type = fw.read_event_byte();
        const u8 length = fw.read_event_byte();
        r.tag = fw.read_event_byte();
        u32 body = length - 1;
        if (r.type == 1) {
            r.status = fw.read_event_byte();
            body = length - 2;
        } else {
            for (int i = 0; i < 4; ++i) r.time |= u32{fw.read_event_byte()} << (8 * i);
            body = length - 5;
        }
        for (u32 i = 0; i < body; ++i) r.payload.push_back(fw.read_event_byte());
        out.push_back(std::move(r));
    }
    return out;
}

// Byte strings joined, for building frames and files.
inline std::vector<u8> operator+(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<u8> le_bytes(u64 v, u32 n) {
    std::vector<u8> out;
    for (u32 i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}

// A card-mode firmware over the recording port.
struct FwRig {
    FakeSoundPort port;
    SoundFw fw{port, 32};

    void run_ms(u64 ms) { fw.run(ms * SoundFw::SAMPLES_PER_MS); }
    // Past the boot delay, when commands begin to run.
    void boot() { fw.run(SoundFw::BOOT_DELAY_MS * SoundFw::SAMPLES_PER_MS); }
    void send(const std::vector<u8>& frame, u32 phase = 0) {
        for (u8 b : frame) fw.write_command_byte(b, phase);
    }
    std::vector<FwRecord> records() { return read_records(fw); }
    // Runs one command at once and gives its reply; events go to `events`.
    FwRecord command(u8 type, const std::vector<u8>& payload, u8 tag = 0x42) {
        std::vector<u8> frame{type, static_cast<u8>(payload.size()), tag};
        frame.insert(frame.end(), payload.begin(), payload.end());
        fw.execute(frame);
        FwRecord reply;
        reply.status = 0xEE;  // none came
        for (FwRecord& r : records()) {
            if (r.type == 1)
                reply = std::move(r);
            else
                events.push_back(std::move(r));
        }
        return reply;
    }
    // The events that came since the last call, in order.
    std::vector<FwRecord> take_events() {
        for (FwRecord& r : records()) events.push_back(std::move(r));
        std::vector<FwRecord> out;
        out.swap(events);
        return out;
    }
    std::vector<FwRecord> events;
    // Uploads the bytes into a span; the firmware finishes it in the next sample.
    u8 upload(u8 kind, u8 index, const std::vector<u8>& bytes, u8 tag = 0x5A) {
        SoundFw::Span* span = fw.span_of(kind, index);
        const u8 status = fw.begin_upload(kind, tag, index, static_cast<u32>(bytes.size()), *span);
        if (status) return status;
        for (u8 b : bytes) fw.write_data_byte(b);
        fw.tick();
        return 0;
    }
};

}  // namespace qze::emu::test
