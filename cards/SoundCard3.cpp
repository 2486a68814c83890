/*
 * Turns accesses to the register window into calls on the sound engine's firmware. Firmware
 * signals are gathered into sticky_ around register and DMA accesses and after the engine has run,
 * and irq() combines those bits with the live event count under mask_. Upload bytes reach the
 * firmware by one path, whether the program writes them or DMA delivers them.
 */
#include "cards/SoundCard3.h"

#include <algorithm>

namespace qze::emu {

namespace {

constexpr u8 RESET_SOFT = 0x80;
constexpr u8 RESET_WHOLE = 64;  // and above
constexpr u64 COMMAND_ROOM = 256;

// Saturates instead of wrapping, so a count of 300 reads as 255 and not as 44.
u8 capped(u64 v) { return static_cast<u8>(std::min<u64>(v, 255)); }

}  // namespace

// The firmware's one-shot signals become the card's sticky interrupt flags.
void SoundCard3::collect() {
    SoundFw& fw = engine_.firmware();
    if (fw.upload_done()) sticky_ |= 2;
    if (fw.queue_room()) sticky_ |= 4;
    if (fw.ready_status()) sticky_ |= 8;
    fw.clear_signals();
}

// Also serves peek, so it must change nothing: it neither collects signals nor pops an event nor
// touches the latch.
u8 SoundCard3::value(u32 reg) {
    const SoundFw& fw = engine_.firmware();
    const SoundFw::Transfer& t = fw.transfer();
    const u32 expected = t.active ? t.expected : 0;
    switch (reg) {
    case REG_CONTROL: return dma_ ? 1 : 0;
    case REG_STATUS:
        // Bit 1 needs at least 256 free command bytes; an active transfer sets bits 3 and 4
        // together.
        return static_cast<u8>((fw.ready() ? 0x01 : 0) | (SoundFw::COMMAND_BYTES - fw.bytes_held() >= COMMAND_ROOM ? 0x02 : 0) |
                               (fw.events_waiting() ? 0x04 : 0) | (t.active ? 0x18 : 0) |
                               (fw.dropped_events() ? 0x20 : 0) | (fw.last_framing() ? 0x40 : 0) | (irq() ? 0x80 : 0));
    case REG_FRAMING: return fw.last_framing();
    case REG_ROOM: return capped(SoundFw::COMMAND_BYTES - fw.bytes_held());
    case REG_EVENTS: return capped(fw.events_waiting());
    case REG_EXPECT:
    case REG_EXPECT + 1:
    case REG_EXPECT + 2: return static_cast<u8>(expected >> (8 * (reg - REG_EXPECT)));
    case REG_TAG: return t.tag;
    case REG_IRQ_MASK: return mask_;
    case REG_IRQ: return static_cast<u8>((fw.events_waiting() ? 1 : 0) | sticky_);
    case REG_STORE: return capped(fw.store_units());
    case REG_FW_STATUS: return fw.status_byte();
    case REG_VERSION: return fw.running_bank().major;
    case REG_VERSION + 1: return fw.running_bank().minor;
    case REG_ID: return SoundFw::CARD_TYPE;
    default: return 0;
    }
}

u8 SoundCard3::read(u32 offset) {
    const u32 reg = offset % SIZE;
    collect();
    switch (reg) {
    case REG_EVENT: return engine_.firmware().read_event_byte();
    case REG_EXPECT: {
        // The three bytes are read as one value, latched by the first.
        const SoundFw::Transfer& t = engine_.firmware().transfer();
        // A count moving from 0x010000 to 0x00FFFF between reads would otherwise give a mixed
        // value. The low byte must therefore be read first.
        latched_ = t.active ? t.expected : 0;
        return static_cast<u8>(latched_);
    }
    case REG_EXPECT + 1: return static_cast<u8>(latched_ >> 8);
    case REG_EXPECT + 2: return static_cast<u8>(latched_ >> 16);
    default: return value(reg);
    }
}

void SoundCard3::write(u32 offset, u8 v) {
    SoundFw& fw = engine_.firmware();
    // Signals already raised become sticky before the write acts, so an acknowledge clears them
    // too.
    collect();
    switch (offset % SIZE) {
    case REG_CONTROL:
        // Bit 7 wins over the other bits: 0x81 resets and leaves DMA off.
        if (v & RESET_SOFT) {
            fw.soft_reset();
            sticky_ = 0;
            dma_ = false;
            mask_ = 0;
            break;
        }
        // Reached with 0x40 to 0x7F; unlike the soft reset, this keeps the mask and sticky flags.
        if (v >= RESET_WHOLE) fw.reset();
        dma_ = v & 1;
        break;
    case REG_COMMAND: fw.write_command_byte(v, engine_.sample_phase()); break;
    case REG_UPLOAD: upload_byte(v); break;
    case REG_IRQ_MASK: mask_ = v & 15; break;
    // Writing ones clears: 0x0E with 0x02 written leaves 0x0C. Bit 0 follows the event queue and
    // drops only when that is empty.
    case REG_IRQ: sticky_ &= static_cast<u8>(~(v & 0x0E)); break;
    default: break;
    }
    collect();
}

void SoundCard3::upload_byte(u8 byte) {
    if (!engine_.firmware().write_data_byte(byte)) ++rejected_;
}

void SoundCard3::reset() {
    engine_.firmware().soft_reset();
    sticky_ = 0;
    dma_ = false;
    mask_ = 0;
}

bool SoundCard3::irq() {
    return (((engine_.firmware().events_waiting() ? 1 : 0) | sticky_) & mask_) != 0;
}

void SoundCard3::sync(u64 master_tick) {
    if (engine_.run_to(master_tick)) collect();
}

// The request falls by itself once the transfer is no longer active, though dma_ stays set.
bool SoundCard3::dma_request() { return dma_ && engine_.firmware().transfer().active; }

void SoundCard3::dma_write8(u8 value, bool) {
    collect();
    upload_byte(value);
    collect();
}

void SoundCard3::dma_write16(u16 value, bool) {
    collect();
    // Low byte first: 0x1234 uploads 0x34, then 0x12, each counted separately if refused.
    upload_byte(static_cast<u8>(value));
    upload_byte(static_cast<u8>(value >> 8));
    collect();
}

}  // namespace qze::emu
