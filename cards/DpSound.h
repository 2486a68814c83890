// The QZ-2's sound module: a backplane module whose module side is a sound
// engine running the sound firmware in module mode. The host program drives
// it only through the module protocol: each module command becomes work on
// module objects (tunes, samples, songs, stream rings, MOD modules, boot
// sound images) and commands of the firmware's own interpreter, and the
// firmware reaches the module back as its SoundFwHost. Emulation thread.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "cards/DpCard.h"
#include "cards/SoundEngine.h"
#include "cards/SoundFwHost.h"

namespace qze::emu {

class DpSound final : public DpCard, public SoundFwHost {
public:
    static constexpr u8 MODULE_ID = 0xA3;
    // Statuses of this module.
    static constexpr u8 WRONG_KIND = 65;
    static constexpr u8 WRONG_STATE = 8;

    static Identity make_identity();

    DpSound();

    // Besides the card's own timing, the firmware's next possible event: the
    // machine needs the module only when an event may be posted.
    u64 next_event() override { return std::min(DpCard::next_event(), engine_.next_post_tick()); }

    u8 module_peek(u32 offset) override { return offset == 127 ? MODULE_ID : 0xFF; }
    bool module_command(const Command& command, Reply& reply) override;
    int command_size(u8 type) override;
    int reply_size(u8 type) override;
    bool is_data_command(u8 type) override;
    void append_reply(const Command& command, Ids& ids) override;
    void module_reset() override { firmware().module_reset(); }
    void module_abort() override { firmware().module_abort(); }
    void module_soft_reset() override { firmware().module_soft_reset(); }
    u32 status_bits(u32 mask) override { return mask & 0x0F; }
    void data_block(u8 type, u16 id, u8& status, std::vector<u8>& extra) override;
    void object_removed(u16 id) override { firmware().forget_object(id); }
    u8 object_busy(u16 id) override { return firmware().object_busy(id); }
    u32 object_length(u16 id, u32 stored) override { return firmware().object_length(id, stored); }
    void run_module(u64 tick) override { engine_.run_to(tick); }

    // SoundFwHost.
    void post_event(u8 type, u8 tag, u8 status, std::span<const u8> payload) override;
    u8 create_object(u16 id, u32 size, u32& offset) override;
    void delete_object(u16 id) override { remove_object(id); }
    bool has_object(u16 id) override { return find_object(id) != nullptr; }
    void send_values(u16 id, std::span<const u64> values) override;
    u64 free_memory() override { return free_bytes(); }

    SoundEngine& engine() { return engine_; }
    SoundFw& firmware() { return engine_.firmware(); }

private:
    u8 dispatch(const Command& c, std::vector<u8>& out);
    // Runs one firmware command with its reply captured.
    u8 run_firmware(u8 type, std::span<const u8> payload, u8 tag, std::vector<u8>& out);
    // 0 with the object, else 65 (another kind, or an object the firmware does not hold) or 3.
    u8 lookup(u16 id, u8 kind, const SoundFwObject*& object);
    u8 load(const Command& c, u8 kind, u32 min_length, u32 max_length);
    u8 load_sample(const Command& c);
    u8 define_instrument(const Command& c);
    u8 play_note(const Command& c, std::vector<u8>& out);
    u8 play_song(const Command& c);
    u8 play_mod(const Command& c);
    void mod_status(std::vector<u8>& out);
    u8 mod_information(const Command& c, std::vector<u8>& out);

    SoundEngine engine_;
    const Command* command_ = nullptr;  // the module command being executed
};

}  // namespace qze::emu
