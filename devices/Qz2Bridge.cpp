/*
 * Routes the processor's, DMA's and console card's addresses to RAM, I/O or flash, and serves the
 * bridge's registers. Normal-mode routes are kept in one table per bank for reads and one for
 * writes, and refresh_routes() must run after the overlay, a flash bank or the write enable
 * changes. Interrupt sources are sampled from the decoder's ranges to choose a vector. Clock and
 * time base registers go to the embedded bridge, whose scheduling calls come back through this
 * object.
 */
#include "devices/Qz2Bridge.h"

#include <bit>

#include "core/decoder.h"

namespace qze::emu {

Qz2Bridge::Qz2Bridge(bool bootsel, std::shared_ptr<Ds3231> clock)
    : bootsel_(bootsel), overlay_(!bootsel), embedded_(false, std::move(clock)) {
    // There is no time base until set_decoder() attaches one, but this object already stands as
    // the embedded bridge's scheduler.
    embedded_.attach(nullptr, this);
    apple_io_.set_owner(this);
    for (u32 bank = 0; bank < 256; ++bank) {
        u32 base = bank << 16;
        if (bank < 0xF0) {
            // Table entries keep their low 16 bits clear because translate_long() ORs the offset
            // within the bank into them.
            read_route_[bank] = write_route_[bank] = make_route(base, true);
        } else if (bank < 0xF8) {
            read_route_[bank] = make_route(base, true, 1);
            write_route_[bank] = make_route(base, true);
        } else if (bank == 0xF8) {
            read_route_[bank] = write_route_[bank] = make_route(tagged(SPACE_IO, 0), true, 1);
        } else {
            // 0xF9-0xFB stay here; the flash banks are filled in below.
            read_route_[bank] = write_route_[bank] = nowhere(base);
        }
    }
    refresh_routes();
}

void Qz2Bridge::set_decoder(Decoder* decoder) {
    decoder_ = decoder;
    apple_io_.set_decoder(decoder);
    embedded_.attach(decoder ? &decoder->time_base() : nullptr, this);
}

void Qz2Bridge::refresh_routes() {
    // The overlay affects reads alone. Writes to bank 0 still reach RAM, so the firmware can fill
    // it before dropping the overlay.
    read_route_[0] = overlay_ ? make_route(tagged(SPACE_ROM, 0), true, 1) : make_route(0, true);
    for (u32 bank = 0xFC; bank <= 0xFF; ++bank) {
        // Bank 0xFF always shows flash bank 0, whatever the bank registers hold; 0xFC-0xFE follow
        // them.
        u32 where = tagged(SPACE_ROM, flash_offset(bank << 16));
        read_route_[bank] = make_route(where, flash_write_, 1);
        write_route_[bank] = make_route(where, flash_write_);
    }
    routes_changed();
}

// This changes values the route tables depend on, so both callers run refresh_routes() afterwards.
void Qz2Bridge::reset_registers() {
    flash_bank_[0] = 1;
    flash_bank_[1] = 2;
    flash_bank_[2] = 3;
    flash_write_ = false;
    vector_base_ = VECTOR_BASE;
    prepared_ = VECTOR_BASE + 60;
    reset_request_ = false;
    apple_io_.reset();
}

void Qz2Bridge::power_on() {
    // The flag reads as set after the first power-on and as clear after any later one.
    por_ = first_power_on_;
    first_power_on_ = false;
    overlay_ = !bootsel_;
    mode_ = 0;
    reset_registers();
    refresh_routes();
    embedded_.power_on();
}

void Qz2Bridge::cpu_reset() {
    // Outside Apple II mode the reset line is the bridge's power-on as well.
    if (!(mode_ & MODE_APPLE)) {
        power_on();
        return;
    }
    // The mode is kept here, so the processor restarts in Apple II mode with the overlay off.
    overlay_ = false;
    reset_registers();
    refresh_routes();
    embedded_.cpu_reset();
}

// The embedded bridge names itself as the device, but the scheduler is given this object, the one
// mapped as the register block.
void Qz2Bridge::reschedule(Device&) {
    if (scheduler_) scheduler_->reschedule(*this);
}

void Qz2Bridge::catch_up(Device&) {
    if (scheduler_) scheduler_->catch_up(*this);
}

void Qz2Bridge::sync_devices() {
    if (decoder_) decoder_->sync_all();
}

u16 Qz2Bridge::pending_sources() const {
    if (!decoder_) return 0xFFFF;
    // Each asserting module clears its bit: modules 1 and 3 leave 0xFFF5. Ranges with a module
    // number above 15 are left out.
    u16 pending = 0xFFFF;
    // This bridge's own range asks irq() too, which is the embedded time base's line.
    for (const DeviceRange& r : decoder_->ranges())
        if (r.irq && r.module < 16 && r.device->irq()) pending &= static_cast<u16>(~(1u << r.module));
    return pending;
}

u8 Qz2Bridge::lowest_source() const {
    // Source 15 has no entry of its own: it shares the one for "none".
    int n = std::countr_one(pending_sources());
    // Counting the ones from bit 0 finds the lowest cleared bit, so the lower module number wins:
    // 0xFFF5 gives 1.
    return n < 15 ? static_cast<u8>(n) : NO_SOURCE;
}

// Chooses the vector on the low byte's address only. vector_route() then supplies both bytes from
// the stored value, so a source that asserts between the two fetches cannot mix two vectors.
void Qz2Bridge::vector_pull_long(u32 address, u8 kind, u8) {
    if ((address & 0xFFFFFF) != NATIVE_IRQ || (kind & KIND_E)) return;
    sync_devices();
    u8 n = lowest_source();
    // Entries are four bytes apart: with the base at 0xFF80, source 1 gives 0xFF84 and no source
    // gives 0xFFBC.
    prepared_ = static_cast<u16>(vector_base_ + (n == NO_SOURCE ? 60 : 4 * n));
}

// Returns the address to show in the low 32 bits and the module number above them, following the
// Apple II switches that choose between internal ROM and slots.
u64 Qz2Bridge::io_display(u32 offset, bool write) {
    offset &= 0xFFF;
    u32 shown = 0xC000 | offset;
    u8 module = 15;
    if (offset >= 0x100) {
        const AppleIo::Switches& s = apple_io_.switches();
        bool internal = s.intcxrom || ((offset & 0xF00) == 0x300 && !s.slotc3rom) ||
                        (offset >= 0x800 && s.intc8rom);
        if (internal) {
            shown = AppleIo::ROM_BASE | 0xC000 | offset;
            module = 13;
        } else if ((offset & 0xF00) == 0x600) {
            module = 12;
        }
    } else {
        // $C0x0-$C0xF by x: the USB card's keyboard, speaker and game port,
        // the bridge's own switches, the Disk II in slot 6.
        static constexpr u8 BY_DIGIT[16] = {13, 11, 15, 11, 15, 13, 11, 11,
                                            13, 15, 15, 15, 15, 15, 12, 15};
        u32 digit = offset >> 4;
        // Page $C00x depends on direction: a read belongs to module 11, a write to module 13.
        module = digit == 0 && !write ? 11 : BY_DIGIT[digit];
    }
    return u64{shown} | (u64{module} << 32);
}

Route Qz2Bridge::route_dma(u32 address, u8 space, bool write) {
    address &= 0xFFFFFF;
    // Space 2 addresses the flash directly, past the bank registers, and is read-only.
    if (space == 2) return write ? nowhere(address) : make_route(tagged(SPACE_ROM, address & 0x1FFFFF), false, 1);
    if (address < 0xF00000) return make_route(address, true);
    if (space == 1) return make_route(tagged(SPACE_TOPRAM, address), true);
    if (address < IO_BASE) return make_route(address, true, write ? 0 : 1);
    // Flash read through the processor's addresses follows the bank registers; writes there fall
    // through to nowhere.
    if (address >= 0xFC0000 && !write) return make_route(tagged(SPACE_ROM, flash_offset(address)), false, 1);
    // DMA does not reach the I/O page.
    return nowhere(address);
}

// The order of the tests matters, since each relies on the ranges above it being gone. In the I/O
// page, 0xF8D010 gives block 13 and is refused; addresses past the page, flash included, lead
// nowhere.
Route Qz2Bridge::route_master(u32 address, u8 space, bool write, u8) {
    address &= 0xFFFFFF;
    if (address < 0xF00000) return make_route(address, true);
    if (space == 1) return make_route(tagged(SPACE_TOPRAM, address), true);
    if (address < IO_BASE) return make_route(address, true, write ? 0 : 1);
    if (address >= IO_BASE + IO_LENGTH) return nowhere(address);
    // The console card cannot reach the DMA controller's block or the bridge's own.
    u32 module = (address - IO_BASE) / IO_BLOCK;
    if (module == 8 || module == 13) return nowhere(address, 1);
    return make_route(tagged(SPACE_IO, address - IO_BASE), true, 1);
}

u8 Qz2Bridge::read(u32 offset) {
    offset &= SIZE - 1;
    if (forwarded(offset)) return embedded_.read(offset);
    // These registers depend on other devices' interrupt lines, so the devices are brought up to
    // date first. peek() skips this and shows the lines as they stand.
    if (offset == SOURCE || offset == PENDING_LOW || offset == PENDING_HIGH) sync_devices();
    return peek(offset);
}

u8 Qz2Bridge::peek(u32 offset) {
    offset &= SIZE - 1;
    if (forwarded(offset)) return embedded_.peek(offset);
    if (offset >= FLASH_BANK0 && offset < FLASH_BANK0 + 3) return flash_bank_[offset - FLASH_BANK0];
    switch (offset) {
        case VECTOR_LOW: return static_cast<u8>(vector_base_);
        case VECTOR_HIGH: return static_cast<u8>(vector_base_ >> 8);
        case SOURCE: return lowest_source();
        case OVERLAY: return overlay_ ? 1 : 0;
        case MODE: return mode_;
        case ID_FLAGS: return static_cast<u8>(0x50 | (por_ ? 2 : 0) | (bootsel_ ? 1 : 0));
        case PENDING_LOW: return static_cast<u8>(pending_sources());
        case PENDING_HIGH: return static_cast<u8>(pending_sources() >> 8);
        case FLASH_WRITE: return flash_write_ ? 1 : 0;
        case ID: return ID_BYTE;
        default: return 0xFF;
    }
}

void Qz2Bridge::write(u32 offset, u8 value) {
    offset &= SIZE - 1;
    if (forwarded(offset)) {
        embedded_.write(offset, value);
        return;
    }
    if (offset >= FLASH_BANK0 && offset < FLASH_BANK0 + 3) {
        // Five bits select one of 32 banks of 64 KB, which spans the 2 MB that DMA space 2 can
        // address.
        flash_bank_[offset - FLASH_BANK0] = value & 0x1F;
        refresh_routes();
        return;
    }
    switch (offset) {
        case VECTOR_LOW:
            // The low six bits are dropped, which keeps the 64-byte vector table aligned: writing
            // 0x9C stores 0x80.
            vector_base_ = static_cast<u16>((vector_base_ & 0xFF00) | (value & 0xC0));
            break;
        case VECTOR_HIGH:
            vector_base_ = static_cast<u16>((vector_base_ & 0x00FF) | (value << 8));
            break;
        case OVERLAY:
            // The firmware can drop the overlay; only a reset brings it back.
            if (!(value & 1) && overlay_) {
                overlay_ = false;
                refresh_routes();
            }
            break;
        case MODE:
            // Apple II mode can be entered by a write but not left by one; power_on() clears it.
            // Repeating the write does not ask for another reset.
            if ((value & MODE_APPLE) && !(mode_ & MODE_APPLE)) {
                mode_ |= MODE_APPLE;
                reset_request_ = true;
                routes_changed();
            }
            break;
        case FLASH_WRITE:
            flash_write_ = value & 1;
            refresh_routes();
            break;
        default:
            break;
    }
}

}  // namespace qze::emu
