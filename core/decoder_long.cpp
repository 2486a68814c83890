// The decoder beyond the 16-bit processor path: display of 24-bit I/O
// accesses and the external bus master. DMA and fly-by transfers live in
// decoder_dma.cpp.
#include "core/decoder.h"

namespace qze::emu {

// Fills in the display address and module of last_ in one of three ways, depending on the window's
// block size and on whether the offset lies inside the window.
void Decoder::io_display24(u32 where, i32 index, bool write) {
    u32 off = where & 0xFFFFFF;
    if (window_.block == 128) {
        last_.display = display16(where);
        last_.module = range_module(index);
    } else if (off < window_.length) {
        last_.display = window_.base + off;
        // The module is the number of the block holding the offset: with blocks of 256 bytes,
        // offset 0x345 belongs to module 3.
        last_.module = static_cast<u8>(off / window_.block);
    } else {
        // Offsets past the window are counted from its end. The bridge packs the address into the
        // low 32 bits and the module into the eight bits above.
        u64 shown = bridge_->io_display(off - window_.length, write);
        last_.display = static_cast<u32>(shown);
        last_.module = static_cast<u8>(shown >> 32);
    }
}

u8 Decoder::peek_long(u32 address) {
    Route r = bridge_->translate_long(address & 0xFFFFFF, cycle_kind_, false, false);
    return peek_at(route_where(r));
}

// Packs its answer the same way as the bridge's io_display, with the module above bit 31.
u64 Decoder::physical_address_long(u32 address) {
    address &= 0xFFFFFF;
    Route r = bridge_->translate_long(address, cycle_kind_, false, false);
    u32 where = route_where(r);
    bool supplied = route_flags(r) & ROUTE_SUPPLIES;
    // show24 delivers its result through last_, so the real last cycle is put aside and restored;
    // a query must not change what is displayed.
    LastCycle saved = last_;
    show24(address, where, supplied, supplied ? PAGE_NONE : lookup(where), false);
    u64 shown = u64{last_.display} | (u64{last_.module} << 32);
    last_ = saved;
    return shown;
}

u32 Decoder::run_external_master(bool charging) {
    // The second test keeps a grant from starting inside another while the master is running.
    if (!external_ || ext_running_) return 0;
    irq_stale_ = true;
    u64 start = *counter_;
    ext_running_ = true;
    charging_ = charging;
    ++grants_;
    u8 module = bridge_->cycle_module(2);
    if (module == 255) module = 15;
    // Two cycles precede the master's run and one follows it. When charged they count as well, so
    // a master that makes just two accesses without waits uses 2 + 2 + 1 = 5 cycles.
    trace_external(0, 0xFF, false, module, false, 1);
    trace_external(0, 0xFF, false, module, false, 2);
    external_->run(*this);
    trace_external(0, 0xFF, false, 15, false, 4);
    ext_running_ = false;
    // Reset only after the closing cycle has been traced, or an uncharged grant would still be
    // charged for that one.
    charging_ = true;
    u32 used = static_cast<u32>(*counter_ - start);
    stolen_ += used;
    return used;
}

u8 Decoder::external_access(u32 address, u8 space, bool write, u8 data) {
    address &= 0xFFFFFF;
    Route r = bridge_->route_master(address, space, write, data);
    u32 where = route_where(r);
    i32 index = lookup(where);
    u32 range_wait = index >= 0 ? ranges_[index].wait : 0;
    // Here the route's and the range's waits add up, unlike in a DMA cycle, where the range's wait
    // overlaps the requester's.
    if (charging_) *counter_ += 1 + route_wait(r) + range_wait;

    // A write returns and traces its own data, whether or not it was stored.
    u8 result = data;
    if (index >= 0) {
        u32 entry = slots_[index].entry;
        // An uncharged access takes no time: the device is caught up to the present.
        run_entry(entry, charging_ ? *counter_ - 1 : *counter_);
        if (!write)
            result = ranges_[index].device->read(offset_in(index, where));
        else if (route_writable(r))
            ranges_[index].device->write(offset_in(index, where), data);
        if (entries_[entry].scheduled) reschedule_entry(entry);
    } else if (!write) {
        result = 0xFF;
    }

    bool top = space == 1 && address > 0xEFFFFF;
    u8 module;
    // Inside the window the position gives the module. The top space and a block size of 128 leave
    // the choice to the bridge, then to the range.
    if (!top && window_.block != 128 && address >= window_.base &&
        address < window_.base + window_.length) {
        module = static_cast<u8>((address - window_.base) / window_.block);
    } else {
        module = bridge_->cycle_module(2);
        if (module == 255) module = range_module(index);
    }
    trace_external(address, result, write, module, top, 3);
    return result;
}

void Decoder::trace_external(u32 address, u8 data, bool write, u8 module, bool alternative,
                             u8 kind) {
    // Kind 3 is an access that external_access has already charged with its waits; the other kinds
    // cost one cycle each.
    if (charging_ && kind != 3) *counter_ += 1;
    last_.display = address;
    last_.module = module;
    last_.word = false;
    last_.alternative = alternative;
    full_record();
    // last_ is kept up to date even when nobody observes.
    if (!ext_observer_) return;
    BusCycle c;
    c.cycle = *counter_;
    // The 24-bit address is split for the observer: 0x123456 becomes bank 0x12 and address 0x3456.
    c.address = static_cast<u16>(address);
    c.bank = static_cast<u8>(address >> 16);
    c.data = data;
    c.write = write;
    c.other_master = kind != 1;
    c.kind = kind;
    ext_observer_->on_cycle(c);
}

}  // namespace qze::emu
