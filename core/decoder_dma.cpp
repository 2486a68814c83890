// The decoder's DMA side: idle and polling cycles, plain and routed byte and
// word accesses, and fly-by transfers between memory and a device.
#include <algorithm>
#include <cassert>

#include "core/decoder.h"

namespace qze::emu {

// Counts a cycle that makes no access. It goes into both the running count and stolen_, and the
// return value is its cost, in the same form as the accesses below.
u32 Decoder::dma_idle() {
    *counter_ += 1;
    stolen_ += 1;
    return 1;
}

// The cycle is counted first, so the devices on drq_list_ have lived through it by the time anyone
// looks at their requests.
u32 Decoder::dma_idle_sync() {
    dma_idle();
    for (u32 index : drq_list_) run_entry(slots_[index].entry, *counter_);
    return 1;
}

// A device is run to the present before it is asked, since its request may depend on time it has
// not yet caught up with. The search ends at the first request, so devices later in the list may
// be left behind the present.
bool Decoder::any_dma_request() {
    for (u32 index : drq_list_) {
        run_entry(slots_[index].entry, *counter_);
        if (ranges_[index].device->dma_request()) return true;
    }
    return false;
}

namespace {

// The second byte of a word exists only when it still lies inside the range.
bool inside(const DeviceRange& r, u32 where) { return where < r.last; }

}  // namespace

// One memory access of a DMA cycle, already charged: a byte, or a word whose
// high byte exists only inside the range.
u16 Decoder::dma_memory_read(i32 index, u32 where, bool word) {
    // A negative index means that nothing is mapped there. The result is all ones in the width
    // asked for, so a byte read leaves the upper half clear.
    if (index < 0) return word ? 0xFFFF : 0xFF;
    const DeviceRange& r = ranges_[index];
    u8 low = r.device->read(offset_in(index, where));
    if (!word) return low;
    // Only the low byte's range was looked up, so a word never continues into a neighbouring
    // range. With last at 0x1FFE, a word read at 0x1FFE gets 0xFF as its high byte.
    u8 high = inside(r, where) ? r.device->read(offset_in(index, where + 1)) : u8{0xFF};
    return static_cast<u16>(low | (high << 8));
}

// The index must name a mapped range, because it is not tested here; callers check it along with
// write permission. A high byte beyond the range is dropped.
void Decoder::dma_memory_write(i32 index, u32 where, bool word, u16 data) {
    const DeviceRange& r = ranges_[index];
    r.device->write(offset_in(index, where), static_cast<u8>(data));
    if (word && inside(r, where)) r.device->write(offset_in(index, where + 1), static_cast<u8>(data >> 8));
}

// Looks up and charges the memory side of a DMA cycle: 1 + the route's wait
// + the slower of the range and the other party; catches the memory up.
Decoder::DmaCycle Decoder::dma_charge(u32 where, u32 route_extra, u8 other_wait) {
    // Without a range the entry stays 0, which is also a valid entry number, so index has to be
    // tested before entry is used.
    DmaCycle c{lookup(where), 0, 0};
    u32 range_wait = c.index >= 0 ? ranges_[c.index].wait : 0;
    // The two waits overlap while the route's wait is added on top: a route wait of 1, a range
    // wait of 3 and another party's wait of 2 cost 1 + 1 + 3 = 5 cycles.
    c.cost = 1 + route_extra + std::max<u32>(range_wait, other_wait);
    *counter_ += c.cost;
    if (c.index >= 0) {
        c.entry = slots_[c.index].entry;
        // The count already includes the whole access, so the device is run only to the cycle
        // before it. The access itself then falls in the last cycle charged.
        run_entry(c.entry, *counter_ - 1);
    }
    return c;
}

// Must follow the access, which may have moved the device's next event; the scheduler would
// otherwise go on with the old time.
void Decoder::dma_done(const DmaCycle& c) {
    if (c.index >= 0 && entries_[c.entry].scheduled) reschedule_entry(c.entry);
}

// Common path of the plain and routed accesses. A read fills data and a write leaves it alone. A
// write to an unmapped or read-only place is dropped, yet it is charged and traced like any other.
u32 Decoder::dma_access(u32 where, u32 route_extra, u8 requester_wait, bool writable, bool write,
                        bool word, u16& data) {
    DmaCycle c = dma_charge(where, route_extra, requester_wait);
    if (!write)
        data = dma_memory_read(c.index, where, word);
    else if (c.index >= 0 && writable)
        dma_memory_write(c.index, where, word, data);
    dma_done(c);
    trace_dma(where, c.index, false, 255, write, word, data, c.cost);
    return c.cost;
}

u32 Decoder::dma_plain(u32 address, bool write, bool word, u16& data) {
    // The address is cut to 24 bits on both sides of the translation, so no higher bit reaches the
    // lookup.
    u32 physical = bridge_->dma_physical(address & 0xFFFFFF) & 0xFFFFFF;
    // A word takes its second byte from the address plus one, so it has to start on an even
    // physical address.
    assert(!word || !(physical & 1));
    return dma_access(physical, 0, 0, true, write, word, data);
}

// The route has already been translated, so the bridge is not asked again. Its wait and write
// permission come from the route itself.
u32 Decoder::dma_routed(Route r, u8 requester_wait, bool write, bool word, u16& data) {
    assert(!word || !(route_where(r) & 1));
    return dma_access(route_where(r), route_wait(r), requester_wait, route_writable(r), write, word,
                      data);
}

u32 Decoder::dma_read_byte(u32 address, u8& out) {
    u16 data = 0;
    u32 cost = dma_plain(address, false, false, data);
    out = static_cast<u8>(data);
    return cost;
}

u32 Decoder::dma_write_byte(u32 address, u8 value) {
    u16 data = value;
    return dma_plain(address, true, false, data);
}

u32 Decoder::dma_read_word(u32 address, u16& out) { return dma_plain(address, false, true, out); }

// The shared path takes data by reference, which here is this function's own copy of the value.
u32 Decoder::dma_write_word(u32 address, u16 value) { return dma_plain(address, true, true, value); }

u32 Decoder::dma_read_byte(Route route, u8 requester_wait, u8& out) {
    u16 data = 0;
    u32 cost = dma_routed(route, requester_wait, false, false, data);
    out = static_cast<u8>(data);
    return cost;
}

u32 Decoder::dma_write_byte(Route route, u8 requester_wait, u8 value) {
    u16 data = value;
    return dma_routed(route, requester_wait, true, false, data);
}

u32 Decoder::dma_read_word(Route route, u8 requester_wait, u16& out) {
    return dma_routed(route, requester_wait, false, true, out);
}

u32 Decoder::dma_write_word(Route route, u8 requester_wait, u16 value) {
    return dma_routed(route, requester_wait, true, true, value);
}

// ---- fly-by transfers ----

Decoder::DeviceWait Decoder::io_wait_of(Device& device) {
    // The last answer is kept for one device. It holds while the same device asks and the number
    // of ranges is unchanged, so mapping another range forces a new search.
    if (io_wait_device_ == &device && io_wait_ranges_ == ranges_.size()) return io_wait_cached_;
    // A device without an I/O range waits for nothing and has no module, which 255 stands for.
    DeviceWait found{0, 255};
    for (const DeviceRange& r : ranges_) {
        // The first matching range decides; a device mapped several times in I/O space gets the
        // wait and module of its earliest entry.
        if (r.device == &device && tag_of(r.first) == SPACE_IO) {
            found = DeviceWait{r.wait, r.module};
            break;
        }
    }
    io_wait_device_ = &device;
    io_wait_ranges_ = ranges_.size();
    io_wait_cached_ = found;
    return found;
}

// Moves one byte or word in a single charged cycle. Both sides are caught up first, then the
// source is read before the destination is written, and only afterwards are their events
// rescheduled.
u32 Decoder::fly_by(u32 where, u32 route_extra, bool writable, Device& device, u8 wait, u8 module,
                    bool to_memory, bool last, bool word) {
    DmaCycle c = dma_charge(where, route_extra, wait);
    u32 own = device.scheduler_entry_;
    // A device that was never given an entry holds an all-ones number, which the bounds test
    // rejects. The second test makes sure that the entry really belongs to this device.
    bool mapped = own < entries_.size() && entries_[own].device == &device;
    if (mapped) run_entry(own, *counter_ - 1);

    u16 data;
    if (to_memory) {
        // The device is read even if memory cannot take the data, so its side of the transfer
        // happens regardless.
        data = word ? device.dma_read16(last) : device.dma_read8(last);
        if (c.index >= 0 && writable) dma_memory_write(c.index, where, word, data);
    } else {
        data = dma_memory_read(c.index, where, word);
        if (word)
            device.dma_write16(data, last);
        else
            device.dma_write8(static_cast<u8>(data), last);
    }
    dma_done(c);
    if (mapped && entries_[own].clocked) reschedule_entry(own);
    // The direction is recorded from the memory's side, so a transfer to memory counts as a write.
    trace_dma(where, c.index, true, module, to_memory, word, data, c.cost);
    return c.cost;
}

// Handles bytes as well as words, according to the flag. Plain addresses go through the bridge,
// carry no route wait and count as writable.
u32 Decoder::word_fly_by(u32 address, Device& device, u8 wait, u8 module, bool to_memory, bool last,
                         bool word) {
    u32 physical = bridge_->dma_physical(address & 0xFFFFFF) & 0xFFFFFF;
    assert(!word || !(physical & 1));
    return fly_by(physical, 0, true, device, wait, module, to_memory, last, word);
}

u32 Decoder::routed_fly_by(Route r, Device& device, u8 wait, u8 module, bool to_memory, bool last,
                           bool word) {
    assert(!word || !(route_where(r) & 1));
    return fly_by(route_where(r), route_wait(r), route_writable(r), device, wait, module, to_memory,
                  last, word);
}

u32 Decoder::device_fly_by(u32 address, Device& device, bool to_memory, bool last) {
    DeviceWait w = io_wait_of(device);
    return word_fly_by(address, device, w.wait, w.module, to_memory, last, false);
}

u32 Decoder::module_fly_by(u32 address, const DeviceRange& module_range, u8 module, bool to_memory,
                           bool last) {
    return word_fly_by(address, *module_range.device, module_range.wait, module, to_memory, last,
                       false);
}

u32 Decoder::device_word_fly_by(u32 address, Device& device, bool to_memory, bool last) {
    DeviceWait w = io_wait_of(device);
    // Bit 0 is cleared to give an aligned word: 0x2001 transfers the word at 0x2000.
    return word_fly_by(address & ~1u, device, w.wait, w.module, to_memory, last, true);
}

u32 Decoder::module_word_fly_by(u32 address, const DeviceRange& module_range, u8 module,
                                bool to_memory, bool last) {
    return word_fly_by(address & ~1u, *module_range.device, module_range.wait, module, to_memory,
                       last, true);
}

u32 Decoder::routed_device_fly_by(Route route, Device& device, bool to_memory, bool last) {
    DeviceWait w = io_wait_of(device);
    return routed_fly_by(route, device, w.wait, w.module, to_memory, last, false);
}

u32 Decoder::routed_module_fly_by(Route route, const DeviceRange& module_range, u8 module,
                                  bool to_memory, bool last) {
    return routed_fly_by(route, *module_range.device, module_range.wait, module, to_memory, last,
                         false);
}

// The route's address is not aligned here, so the caller must supply an even one.
u32 Decoder::routed_module_word_fly_by(Route route, const DeviceRange& module_range, u8 module,
                                       bool to_memory, bool last) {
    return routed_fly_by(route, *module_range.device, module_range.wait, module, to_memory, last,
                         true);
}

// ---- trace ----

void Decoder::trace_dma(u32 where, i32 index, bool fly_by, u8 device_module, bool write, bool word,
                        u16 data, u32 cost) {
    // Without an observer last_ and wait_ keep their former contents.
    if (!dma_observer_) return;
    u8 bridge_module = bridge_->cycle_module(1);
    // If the bridge names no module, the memory range does. Otherwise a fly-by shows the device's
    // module and an ordinary access the bridge's.
    u8 module = bridge_module != 255 ? (fly_by ? device_module : bridge_module) : range_module(index);
    // The first cycle of an access is not a wait, so a cost of 5 is recorded as 4.
    wait_ = cost - 1;
    last_.display = tag_of(where) == SPACE_IO ? display16(where) : (where & 0xFFFFFF);
    last_.module = module;
    last_.word = word;
    last_.alternative = tag_of(where) == SPACE_TOPRAM;
    full_record();
    BusCycle c;
    c.cycle = *counter_;
    c.address = static_cast<u16>(where);
    c.data = static_cast<u8>(data);
    c.data_high = word ? static_cast<u8>(data >> 8) : u8{0};
    c.write = write;
    c.other_master = true;
    c.word = word;
    dma_observer_->on_cycle(c);
}

}  // namespace qze::emu
