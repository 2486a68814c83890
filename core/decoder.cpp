/*
 * Carries processor bus cycles to the devices mapped into the address space and keeps those
 * devices in step with the cycle count. On the long way the bridge translates an address into a
 * place tagged with its space, the page table names the range there, the counter is charged, and
 * the device is run up to the present before it answers. learn_page then notes pages that a bare
 * pointer can serve, and routes_changed discards those notes whenever ranges, routes or watches
 * change. Device events wait in a heap of master ticks, which service_devices empties as they fall
 * due before it polls for interrupts.
 */
#include "core/decoder.h"

#include <algorithm>
#include <tuple>

namespace qze::emu {

namespace {

// Min-heap on (tick, entry): earliest first, the first-mapped device first on a tie.
bool later(const std::pair<u64, u32>& a, const std::pair<u64, u32>& b) { return a > b; }

bool same_clock(const timebase::ClockDomain& a, const timebase::ClockDomain& b) {
    if (a.kind != b.kind) return false;
    timebase::Rate ra = a.rate();
    timebase::Rate rb = b.rate();
    // Cross-multiplying compares the ratios without reducing them, so 2/4 equals 1/2; the 128-bit
    // products cannot overflow from 64-bit factors.
    if (static_cast<u128>(ra.num) * rb.den != static_cast<u128>(rb.num) * ra.den) return false;
    return static_cast<u128>(a.num) * b.den == static_cast<u128>(b.num) * a.den;
}

// The rate made in lowest terms of master ticks; below one tick a cycle it is unusable.
std::optional<timebase::ClockDomain> gcd_domain(u32 hz) {
    // hz must not be 0, which would leave a zero denominator; both callers rule that out first.
    u64 num = timebase::MASTER_NUM;
    u64 den = timebase::MASTER_DEN * hz;
    u64 g = static_cast<u64>(timebase::gcd128(num, den));
    num /= g;
    den /= g;
    if (num < den) return std::nullopt;
    return timebase::rational(num, den);
}

}  // namespace

Decoder::Decoder(NorthBridge* bridge) {
    // Every bank starts on one shared block of empty pages, and learn_page gives a bank its own
    // block on first use. Bank 0 gets fast_ at once, because refill16 reads its pages from there
    // directly.
    std::fill(std::begin(fast_bank_), std::end(fast_bank_), untried_pages());
    fast_bank_[0] = fast_;
    // Block 0 stays filled with PAGE_NONE: a bank whose block number is still 0 finds nothing
    // there, and mark_pages takes 0 to mean that the bank has no block yet.
    pages_.assign(256, PAGE_NONE);
    std::fill(std::begin(module_table_), std::end(module_table_), -1);
    heap_.reserve(64);
    due_.reserve(64);
    set_bridge(bridge);
}

// A null bridge selects the built-in identity bridge. The previous bridge is written to first, to
// detach it, so it must still exist when this is called.
void Decoder::set_bridge(NorthBridge* bridge) {
    bridge_->route_listener_ = nullptr;
    bridge_ = bridge ? bridge : &identity_bridge_;
    identity_ = bridge_ == &identity_bridge_;
    bridge_->route_listener_ = this;
    steady_routes_ = identity_ || bridge_->reports_route_changes();
    window_ = bridge_->io_window();
    routes_changed();
}

// Returns false, with nothing mapped, when the line has no device, runs backwards, or has ends in
// different spaces or in a space that cannot be mapped.
bool Decoder::map(const MapLine& line) {
    if (!line.device || line.first > line.last) return false;
    u32 tag = tag_of(line.first);
    if (tag != tag_of(line.last)) return false;
    if (tag != SPACE_MEMORY && tag != SPACE_IO && tag != SPACE_ROM) return false;

    DeviceRange range{line.first, line.last, line.device, line.module, line.irq, line.wait, line.drq};
    if (tag == SPACE_MEMORY && line.topram && line.last >= 0xF00000) {
        if (line.first <= 0xEFFFFF) {
            range.last = 0xEFFFFF;
            add_range(range);
        }
        // The top RAM copy keeps the line's own first address, so distances into the device run on
        // across the split. A line from 0xE00000 to 0xFFFFFF gives memory up to 0xEFFFFF, and
        // 0xF00000 in top RAM still lies 0x100000 from the start.
        range.first = tagged(SPACE_TOPRAM, line.first);
        range.last = tagged(SPACE_TOPRAM, line.last);
    }
    add_range(range);
    return true;
}

void Decoder::add_range(const DeviceRange& range) {
    u32 length = range.last - range.first + 1;  // wraps to 0 only for a 4 GB range, which tags forbid
    u64 size = range.device->size();
    // A device smaller than its range repeats through it: 0x800 bytes in a range of 0x2000 give a
    // mirror of 0x800 and appear four times. 0 means no repetition.
    u32 mirror = (size != 0 && size < length) ? static_cast<u32>(size) : 0;

    // The device remembers its entry, so a description of many lines maps in linear time.
    u32 entry = range.device->scheduler_entry_;
    // The remembered number counts only if that entry really holds this device; otherwise it may
    // be unset or belong to another decoder, and the device gets a new entry.
    if (entry >= entries_.size() || entries_[entry].device != range.device) {
        entry = static_cast<u32>(entries_.size());
        Device* d = range.device;
        bool clocked = d->clocked();
        bool scheduled = clocked && d->scheduled();
        // Starting from NEVER makes reschedule_entry below see any real event time as a change and
        // post it.
        entries_.push_back(Entry{d, *counter_, NEVER, clocked, scheduled, false, false});
        d->attach(&time_, this);
        d->scheduler_entry_ = entry;
        if (clocked) {
            clocked_.push_back(entry);
            if (!scheduled) unscheduled_.push_back(entry);
            reschedule_entry(entry);
        }
    }

    i32 index = static_cast<i32>(ranges_.size());
    ranges_.push_back(range);
    slots_.push_back(Slot{mirror, entry, nullptr, nullptr});
    plain_slot(static_cast<u32>(index));
    mark_pages(range.first, range.last, index);
    routes_changed();

    Entry& e = entries_[entry];
    // A device mapped by several lines is listed once, so it is not polled twice.
    if (range.irq && !e.irq_listed) {
        e.irq_listed = true;
        irq_list_.push_back(range.device);
    }
    if (range.drq) {
        if (!e.drq_listed) {
            e.drq_listed = true;
            drq_list_.push_back(static_cast<u32>(index));
        }
        // The first range with a DMA request line keeps the module's place in the table; module
        // numbers from 16 up are not entered.
        if (range.module < 16 && module_table_[range.module] < 0) module_table_[range.module] = index;
    }
}

// Ranges mapped later hide earlier ones. A page slot holds a range index from 0 up, PAGE_NONE, or
// PAGE_MIXED minus the number of a mixed page, so each value at or below PAGE_MIXED names a record
// in mixed_.
void Decoder::mark_pages(u32 first, u32 last, i32 index) {
    for (u32 page = first >> 8; page <= (last >> 8); ++page) {
        u32 space = page >> 16;
        u32 bank = (page >> 8) & 0xFF;
        u32& block = bank_block_[space][bank];
        if (block == 0) {
            block = static_cast<u32>(pages_.size() / 256);
            pages_.resize(pages_.size() + 256, PAGE_NONE);
        }
        // This reference has to be taken after the resize above, which may move the array.
        i32& slot = pages_[(block << 8) | (page & 0xFF)];
        u32 page_first = page << 8;
        u32 page_last = page_first | 0xFF;
        if (first <= page_first && last >= page_last) {
            // A page now covered whole needs no mixed record, so its number goes back for reuse.
            if (slot <= PAGE_MIXED) free_lists_.push_back(PAGE_MIXED - slot);
            slot = index;
            continue;
        }
        // A partly covered page keeps the ranges that still answer some of it;
        // a page cut into many pieces keeps the answer for each byte instead.
        if (slot > PAGE_MIXED) {
            i32 id;
            if (free_lists_.empty()) {
                id = static_cast<i32>(mixed_.size());
                mixed_.emplace_back();
            } else {
                id = free_lists_.back();
                free_lists_.pop_back();
                mixed_[id] = MixedPage{};
            }
            // The range that held the whole page becomes the oldest part; parts stand in mapping
            // order, the newest last.
            if (slot >= 0) mixed_[id].parts[mixed_[id].count++] = MixedPage::Part{slot, 0x00, 0xFF};
            slot = PAGE_MIXED - id;
        }
        MixedPage& m = mixed_[PAGE_MIXED - slot];
        u8 lo = static_cast<u8>(std::max(first, page_first));
        u8 hi = static_cast<u8>(std::min(last, page_last));
        if (!m.bytes.empty()) {
            std::fill(m.bytes.begin() + lo, m.bytes.begin() + hi + 1, index);
            continue;
        }
        // Parts the new range hides wholly go.
        u32 kept = 0;
        // With a new range over 0x40 to 0x7F, a part at 0x50 to 0x5F is dropped, while one at 0x30
        // to 0x4F stays, since bytes 0x30 to 0x3F still belong to it.
        for (u32 i = 0; i < m.count; ++i)
            if (m.parts[i].first < lo || m.parts[i].last > hi) m.parts[kept++] = m.parts[i];
        m.count = kept;
        if (m.count < MAX_CANDIDATES) {
            m.parts[m.count++] = MixedPage::Part{index, lo, hi};
            continue;
        }
        // The table is built aside because search still needs the old parts for the bytes outside
        // the new range; they are given up only once it is complete.
        std::vector<i32> bytes(256);
        for (u32 b = 0; b < 256; ++b) bytes[b] = b >= lo && b <= hi ? index : search(slot, page_first | b);
        m.bytes = std::move(bytes);
        m.count = 0;
    }
}

void Decoder::push_event(u64 tick, u32 entry) {
    // Moved events leave their old pairs behind; once those outnumber the
    // live ones, drop them, so a device that keeps moving a far event costs
    // no memory.
    if (heap_.size() >= 2 * entries_.size() + 32) {
        // A pair is live only while its tick equals the entry's next event.
        std::erase_if(heap_, [&](const HeapItem& h) { return entries_[h.second].next != h.first; });
        // Ascending order is a valid min-heap.
        std::sort(heap_.begin(), heap_.end());
        // An event moved from tick 100 to 200 and back to 100 leaves two equal pairs, and both
        // pass the test above.
        heap_.erase(std::unique(heap_.begin(), heap_.end()), heap_.end());
        find_due_cycle();
    }
    // The due cycle depends on the front of the heap alone, so a later event leaves it as it is.
    bool earlier = heap_.empty() || tick < heap_.front().first;
    heap_.emplace_back(tick, entry);
    std::push_heap(heap_.begin(), heap_.end(), later);
    if (earlier) find_due_cycle();
}

void Decoder::find_due_cycle() {
    due_cycle_ = due_cycle_of_heap();
    refresh_service_cycle();
}

// Gives the first cycle count at which the earliest event is due. At 4 ticks a cycle, an event 10
// ticks after the origin gives 2 whole cycles, whose 8 ticks fall short, so the answer is 3. An
// event at or before the origin is due at once, and a count that would overflow becomes NEVER.
u64 Decoder::due_cycle_of_heap() const {
    if (heap_.empty()) return NEVER;
    u64 top = heap_.front().first;
    if (top <= time_.origin_tick) return time_.origin_cycle;
    // Whole cycles round down, their ticks round up: the count that reaches
    // the tick is that one or the next.
    u64 ticks = top - time_.origin_tick;
    u64 n = time_.domain.to_local(ticks);
    if (n == NEVER) return NEVER;
    if (time_.domain.to_master(n) < ticks) ++n;
    return n <= NEVER - time_.origin_cycle ? time_.origin_cycle + n : NEVER;
}

// An unchanged time posts nothing, as its pair is already in the heap. A moved or cancelled event
// leaves its old pair there, which no longer matches next and is skipped when it surfaces.
void Decoder::reschedule_entry(u32 entry) {
    Entry& e = entries_[entry];
    u64 t = e.device->next_event();
    if (t == e.next) return;
    e.next = t;
    if (t != NEVER) push_event(t, entry);
}

void Decoder::reschedule(Device& device) {
    // A device that moves its event may have changed its interrupt line as well.
    irq_stale_ = true;
    u32 entry = device.scheduler_entry_;
    if (entry < entries_.size() && entries_[entry].device == &device && entries_[entry].clocked)
        reschedule_entry(entry);
}

void Decoder::catch_up(Device& device) {
    u32 entry = device.scheduler_entry_;
    if (entry < entries_.size() && entries_[entry].device == &device) run_entry(entry, *counter_);
}

void Decoder::sync_all() {
    for (u32 entry : clocked_) {
        run_entry(entry, *counter_);
        reschedule_entry(entry);
    }
}

bool Decoder::service_devices() {
    // A bridge that does not report its route changes has its clock rate asked for at every
    // service; otherwise once after each change is enough.
    if (rate_unsure_) {
        check_forced_rate();
        rate_unsure_ = !steady_routes_;
    }
    u64 now = time_.tick_of(*counter_);
    for (u32 entry : unscheduled_) run_entry(entry, *counter_);
    // The due entries are gathered before any of them runs, because running and rescheduling push
    // new pairs. An event posted anew at or before now waits for the next call, so this loop
    // cannot be kept going by one device.
    due_.clear();
    bool popped = false;
    while (!heap_.empty() && heap_.front().first <= now) {
        popped = true;
        auto [tick, entry] = heap_.front();
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
        // Setting next to NEVER does two things: a duplicate pair for the same tick no longer
        // matches, and reschedule_entry will post the device's next event even if the time is the
        // same again.
        if (entries_[entry].next == tick) {
            entries_[entry].next = NEVER;
            due_.push_back(entry);
        }
    }
    if (popped) find_due_cycle();
    for (u32 entry : due_) {
        run_entry(entry, *counter_);
        reschedule_entry(entry);
    }
    refresh_service_cycle();
    return poll_irq();
}

// ---- the long way, and what it learns about plain pages ----

u8 Decoder::device_read_caught_up(i32 index, u32 where) {
    const DeviceRange& r = ranges_[index];
    u32 entry = slots_[index].entry;
    // The counter already includes this access. If it went from 100 to 103 with two waits, the
    // device runs to 102 and answers in the last cycle. The read itself may clear an interrupt or
    // move an event, so both are looked at again afterwards.
    run_entry(entry, *counter_ - 1);
    u8 v = r.device->read(offset_in(index, where));
    irq_stale_ = true;
    if (entries_[entry].scheduled) reschedule_entry(entry);
    return v;
}

void Decoder::device_write_caught_up(i32 index, u32 where, u8 value) {
    const DeviceRange& r = ranges_[index];
    u32 entry = slots_[index].entry;
    run_entry(entry, *counter_ - 1);
    r.device->write(offset_in(index, where), value);
    irq_stale_ = true;
    if (entries_[entry].scheduled) {
        reschedule_entry(entry);
        // The write may have changed the rate the bridge asks for.
        check_forced_rate();
    }
}

// The long way for a 16-bit cycle. The counter has to advance before the device is reached,
// because the caught-up paths run devices to one cycle less than it shows. An unmapped read gives
// 0xFF; a write to nothing, or through a route that is not writable, still takes its cycle and the
// range's waits.
template <bool WRITE>
u8 Decoder::access16(u16 address, u8 value) {
    stolen_ = 0;
    stir();
    u32 master = (blocked_ & BLOCK_MASTER) ? grant_master() : 0;
    u32 where;
    bool writable = true;
    if (WRITE) last_written_ = value;
    if (identity_) {
        where = address;
    } else {
        // The hook comes before the translation, so a bridge that changes its map on a vector pull
        // has the new map used for this very read.
        if (!WRITE && vector_pull_) bridge_->vector_pull(address, last_written_);
        Route r = bridge_->translate(address, vector_pull_, WRITE);
        where = route_where(r);
        writable = route_writable(r);
    }
    i32 index = lookup(where);
    u32 range_wait = index >= 0 ? ranges_[index].wait : 0;
    *counter_ += 1 + range_wait;
    master_ = master;
    wait_ = master + range_wait;

    u8 module = 255;
    if (!identity_ && tag_of(where) == SPACE_MEMORY) module = bridge_->cycle_module(0);
    last_.module = module != 255 ? module : range_module(index);
    last_.display = display16(where);
    last_.word = false;
    last_.alternative = false;
    full_record();

    u8 result = 0xFF;
    if (index >= 0) {
        if (!WRITE)
            result = device_read(index, where);
        else if (writable)
            device_write(index, where, value);
    }
    if (watch_ & (WRITE ? WATCH_WRITES : WATCH_READS)) [[unlikely]]
        note_watch(WRITE, WRITE ? value : result);
    // Learning comes last, so it sees the routes as this access left them.
    if (!known(address >> 8) && !blocked_) learn_page(address >> 8, false);
    return result;
}

template u8 Decoder::access16<false>(u16, u8);
template u8 Decoder::access16<true>(u16, u8);

// The 24-bit counterpart of access16, in which the route can also add waits, supply the data
// itself or ask for an abort.
template <bool WRITE>
u8 Decoder::access24(u32 address, u8 value) {
    stolen_ = 0;
    stir();
    u32 external = 0;
    // A locked cycle does not let the external master in.
    if ((blocked_ & BLOCK_EXTERNAL) && !(cycle_kind_ & KIND_LOCK) && external_->wants_bus())
        external = run_external_master(true);
    u32 master = (blocked_ & BLOCK_MASTER) ? grant_master() : 0;
    address &= 0xFFFFFF;
    if (WRITE) last_written_ = value;
    Route r;
    if (identity_) {
        // The identity bridge translates every bank to itself and has no vector hook.
        r = make_route(address, true);
    } else {
        if (!WRITE && vector_pull_ && (address & 0xFF0000) == 0)
            bridge_->vector_pull_long(address, cycle_kind_, last_written_);
        r = bridge_->translate_long(address, cycle_kind_, vector_pull_, WRITE);
    }
    u32 where = route_where(r);
    u8 flags = route_flags(r);
    bool supplied = flags & ROUTE_SUPPLIES;
    // When the bridge supplies the byte no range is looked up, so no range wait is added and a
    // write reaches no device.
    i32 index = supplied ? PAGE_NONE : lookup(where);
    u32 range_wait = index >= 0 ? ranges_[index].wait : 0;
    *counter_ += 1 + route_wait(r) + range_wait;
    master_ = external + master;
    // Cycles taken by masters are reported here but not added to the counter by this function.
    // With a route wait of 1, a range wait of 2 and 3 external cycles, the counter gains 4 and
    // wait_ is 6.
    wait_ = route_wait(r) + range_wait + external + master;
    show24(address, where, supplied, index, WRITE);
    full_record();

    u8 result = 0xFF;
    if (WRITE) {
        if (index < 0 || !route_writable(r)) {
            if (flags & ROUTE_ABORT) abort_ = true;
        } else {
            device_write(index, where, value);
        }
    } else if (supplied) {
        result = route_data(r);
    } else if (index >= 0) {
        result = device_read(index, where);
    }
    if (watch_ & (WRITE ? WATCH_WRITES : WATCH_READS)) [[unlikely]]
        note_watch(WRITE, WRITE ? value : result);
    if (!known(address >> 8) && !blocked_) learn_page(address >> 8, true);
    return result;
}

template u8 Decoder::access24<false>(u32, u8);
template u8 Decoder::access24<true>(u32, u8);

// A cycle without a bus access, in which the masters may still take the bus. It charges one cycle
// and touches neither the cycle record nor a device.
void Decoder::idle_granting() {
    stolen_ = 0;
    stir();
    u32 external = 0;
    if ((blocked_ & BLOCK_EXTERNAL) && !(cycle_kind_ & KIND_LOCK) && external_->wants_bus())
        external = run_external_master(true);
    u32 master = (blocked_ & BLOCK_MASTER) ? grant_master() : 0;
    master_ = external + master;
    wait_ = master_;
    *counter_ += 1;
}

// Decides whether a whole page can be served by one pointer, judging from the routes of its first
// and last bytes; index -1 means it cannot.
Decoder::PlainPlace Decoder::plain_place(Route first, Route last, bool write, bool waits) const {
    constexpr PlainPlace NONE{-1, 0};
    u32 where = route_where(first);
    u32 space = tag_of(where);
    // One translation for the whole page: same wait, flags and writability, consecutive places.
    if (((first ^ last) >> 32) & 0xFFFFFF || route_where(last) != where + 0xFF) return NONE;
    if ((where & 0xFF) || !(space == SPACE_MEMORY || (waits && space == SPACE_ROM))) return NONE;
    if (route_wait(first) && !waits) return NONE;
    if ((route_flags(first) & ROUTE_SUPPLIES) || (write && !route_writable(first))) return NONE;
    // Unmapped and mixed pages both have negative slots, so one test turns them away.
    i32 index = pages_[(bank_block_[space][(where >> 16) & 0xFF] << 8) | ((where >> 8) & 0xFF)];
    if (index < 0 || ranges_[index].wait) return NONE;
    const Slot& slot = slots_[index];
    if (!(write ? slot.write != nullptr : slot.read != nullptr)) return NONE;
    u32 offset = offset_in(index, where);
    // The page must not cross the point where a mirror starts over: with a mirror of 0x180, offset
    // 0x100 would reach 0x1FF and is refused, while 0x700 fits a mirror of 0x800.
    if (slot.mirror && offset + 0xFF >= slot.mirror) return NONE;
    return PlainPlace{index, offset};
}

void Decoder::learn_page(u32 page, bool long_form) {
    FastPage*& bank = fast_bank_[page >> 8];
    // The shared empty block must stay empty for the other banks, so this bank gets 256 pages of
    // its own before anything is written.
    if (bank == untried_pages()) {
        fast_blocks_.push_back(std::make_unique<FastPage[]>(256));
        bank = fast_blocks_.back().get();
    }
    FastPage& p = bank[page & 0xFF];
    // The page is marked known even if it turns out not to be plain, which saves trying again on
    // each access. Page 0x1234 is bit 52 of word 0x48.
    known_[page >> 6] |= u64{1} << (page & 63);
    learned_.push_back(page);
    if (!steady_routes_) return;

    u32 first = page << 8;
    auto route = [&](u32 address, bool write) {
        if (identity_) return make_route(address, true);
        if (long_form) return bridge_->translate_long(address, cycle_kind_, false, write);
        return bridge_->translate(static_cast<u16>(address), false, write);
    };
    u8 bridge_module = identity_ ? u8{255} : bridge_->cycle_module(0);
    // The display address of the page's first byte, as show24 records it:
    // the rom space shows the processor's address.
    auto display = [&](Route r) { return tag_of(route_where(r)) == SPACE_ROM ? first : route_where(r) & 0xFFFFFF; };
    auto shown = [&](Route r, i32 index) {
        if (tag_of(route_where(r)) == SPACE_ROM) return record_bytes(LastCycle{first, 15, false, false});
        u8 module = bridge_module != 255 ? bridge_module : ranges_[index].module;
        return record_bytes(LastCycle{display(r), module, false, false});
    };
    // Bank 0's pages serve the 16-bit cycles too, which know no route waits.
    bool waits = long_form && (page >> 8) != 0;
    Route r = route(first, false);
    PlainPlace at = plain_place(r, route(first | 0xFF, false), false, waits);
    // A watched page takes the long way, where the watch is looked at.
    if (at.index >= 0 && watched(display(r), false)) at.index = -1;
    if (at.index >= 0) {
        p.read = slots_[at.index].read + at.offset;
        p.read_shown = shown(r, at.index);
        p.read_wait = route_wait(r);
        if (page < 256) reads16_[page] = entry16(p.read, page);
    }
    // Reads and writes are learned separately, so a page may have a pointer for reads while its
    // writes keep to the long way.
    Route w = route(first, true);
    at = plain_place(w, route(first | 0xFF, true), true, waits);
    if (at.index >= 0 && watched(display(w), true)) at.index = -1;
    if (at.index >= 0) {
        p.write = slots_[at.index].write + at.offset;
        p.write_shown = shown(w, at.index);
        p.write_wait = route_wait(w);
        if (page < 256) writes16_[page] = entry16(p.write, page);
    }
}

Decoder::FastPage* Decoder::untried_pages() {
    static FastPage untried[256];
    return untried;
}

// Moves the cycle count into the caller's variable, or back into the decoder's own when count is
// null. The present value is carried over, so time does not jump. The caller's variables have to
// live until the next call replaces them.
void Decoder::count_on(u64* count, u64* run_end) {
    if (count) {
        *count = *counter_;
        counter_ = count;
    } else {
        own_counter_ = *counter_;
        counter_ = &own_counter_;
    }
    run_end_ = run_end ? run_end : &no_run_;
}

void Decoder::set_blocked(u8 blocked) {
    const bool was = blocked_ & BLOCK_PAGES;
    blocked_ = blocked;
    if (was != bool(blocked & BLOCK_PAGES)) refill16();
}

// Rebuilds the 16-bit tables from the pages still held in fast_, so blocking and unblocking costs
// no new learning. An entry of 0 marks a page as not plain; page 0xFF is left out of the reads
// during a vector pull, because the bridge must see that read.
void Decoder::refill16() {
    const bool plain = !(blocked_ & BLOCK_PAGES);
    for (u32 page : learned_) {
        if (page >= 256) continue;
        reads16_[page] = plain && !(page == 0xFF && vector_pull_) ? entry16(fast_[page].read, page) : 0;
        writes16_[page] = plain ? entry16(fast_[page].write, page) : 0;
    }
}

// A plain cycle notes just its address and direction; the full record is put together here from
// its page. For address 0x012345 that is page 0x23 of bank 1, with 0x45 put in the low byte of the
// page's display address.
void Decoder::make_plain_record() const {
    const u32 a = plain_last_ & 0xFFFFFF;
    const FastPage& p = fast_bank_[a >> 16][(a >> 8) & 0xFF];
    // The display address is the record's first field, low byte first.
    const u64 shown = ((plain_last_ & PLAIN_WRITE) ? p.write_shown : p.read_shown) | (a & 0xFF);
    std::memcpy(static_cast<void*>(&last_), &shown, sizeof shown);
    plain_last_ = NO_PLAIN;
}

void Decoder::plain_slot(u32 index) {
    Slot& slot = slots_[index];
    Device* d = ranges_[index].device;
    // Only a device that needs no catching up can be reached around its reads.
    bool plain = !entries_[slot.entry].clocked && d->size() != 0;
    slot.read = plain ? d->plain_read() : nullptr;
    slot.write = plain ? d->plain_write() : nullptr;
}

void Decoder::plain_changed(Device& device) {
    // A device may stand behind several ranges, so all its slots are refreshed before the learned
    // pointers are dropped.
    for (u32 i = 0; i < ranges_.size(); ++i)
        if (ranges_[i].device == &device) plain_slot(i);
    routes_changed();
}

void Decoder::set_lamp_sums(BusActivity* sums) {
    // Counts gathered so far belong to the old sums, so they are placed before the pointer
    // changes.
    place_page_sums();
    sums_ = sums;
    if (!sums)
        std::vector<u64>().swap(plain_counts_);
    else if (plain_counts_.empty())
        plain_counts_.assign(2 * PLAIN_WRITES, 0);
}

// Moves the counts kept by page into the lamp sums and clears them, so a second call adds nothing
// twice. It needs the pages as they were when counted, and hence runs before they are dropped.
void Decoder::place_page_sums() {
    if (!sums_) return;
    for (u32 page : learned_) {
        FastPage& p = fast_bank_[page >> 8][page & 0xFF];
        for (auto [count, shown, wait] : {std::tuple{&p.reads, p.read_shown, p.read_wait},
                                          std::tuple{&p.writes, p.write_shown, p.write_wait}}) {
            if (!*count) continue;
            const u32 display = static_cast<u32>(shown);
            // Waiting cycles hold the address too: 10 accesses with 2 waits each add 30 to the
            // address sums and 20 to the waited cycles.
            const u64 weight = *count * (1 + u64{wait});
            sums_->address[1][(display >> 8) & 0xFF] += weight;
            sums_->address[2][(display >> 16) & 0xFF] += weight;
            sums_->waited += *count * wait;
            *count = 0;
        }
        // Only a learned page of bank 0 is reached plain by the 16-bit paths.
        if (page >= 256) continue;
        // The first half of plain_counts_ counts reads by address and the second half writes. The
        // low byte comes from the position within the page, the two upper bytes from the page's
        // display address.
        for (auto [first, shown] : {std::pair{page << 8, p.read_shown}, {PLAIN_WRITES + (page << 8), p.write_shown}}) {
            u64* counts = &plain_counts_[first];
            u64 all = 0;
            for (u32 low = 0; low < 256; ++low) {
                sums_->address[0][low] += counts[low];
                all += counts[low];
                counts[low] = 0;
            }
            if (!all) continue;
            const u32 display = static_cast<u32>(shown);
            sums_->address[1][(display >> 8) & 0xFF] += all;
            sums_->address[2][(display >> 16) & 0xFF] += all;
        }
    }
}

void Decoder::routes_changed() {
    rate_unsure_ = true;
    // A service cycle of 0 is already past, so the next check against it leads to a service, where
    // the rate is looked at again.
    service_cycle_ = 0;
    // The pages' counts go where their pages lie now.
    place_page_sums();
    // The latest plain cycle's record comes from its page, which goes now.
    if (plain_last_ != NO_PLAIN) make_plain_record();
    for (u32 page : learned_) {
        fast_bank_[page >> 8][page & 0xFF] = FastPage{};
        // Clearing the whole word also forgets its neighbours, which is right because every known
        // page is in learned_ and goes in this same loop.
        known_[page >> 6] = 0;
        if (page < 256) reads16_[page] = writes16_[page] = 0;
    }
    learned_.clear();
}

// Recomputes the two master bits alone and keeps the other reasons for blocking. To be called when
// a master's answer to these questions may have changed.
void Decoder::masters_changed() {
    u8 b = blocked_ & ~(BLOCK_MASTER | BLOCK_EXTERNAL);
    if (bus_master_ && bus_master_->may_take_bus()) b |= BLOCK_MASTER;
    if (external_ && external_->may_want_bus()) b |= BLOCK_EXTERNAL;
    set_blocked(b);
}

void Decoder::set_bus_master(BusMaster* master) {
    // The old master is written to here, so it must still exist when it is replaced.
    if (bus_master_) bus_master_->grantor_ = nullptr;
    bus_master_ = master;
    if (master) master->grantor_ = this;
    masters_changed();
}

void Decoder::set_external_master(ExternalMaster* master) {
    if (external_) external_->grantor_ = nullptr;
    external_ = master;
    if (master) master->grantor_ = this;
    masters_changed();
}

void Decoder::set_watch(u32 first, u32 last, bool reads, bool writes) {
    watch_ = static_cast<u8>((reads ? WATCH_READS : 0) | (writes ? WATCH_WRITES : 0));
    watch_first_ = first & 0xFFFFFF;
    watch_last_ = last & 0xFFFFFF;
    watch_noted_ = false;
    // The pages learn the watch anew.
    routes_changed();
}

void Decoder::set_fast_path(bool on) {
    set_blocked(static_cast<u8>(on ? blocked_ & ~BLOCK_OFF : blocked_ | BLOCK_OFF));
    routes_changed();
}

// Puts the device among those run at each service whether or not they have an event due. One that
// is not mapped here or has no clock is ignored, and asking twice lists it once.
void Decoder::sync_every_instruction(Device& device) {
    u32 entry = device.scheduler_entry_;
    if (entry >= entries_.size() || entries_[entry].device != &device || !entries_[entry].clocked) return;
    if (std::find(unscheduled_.begin(), unscheduled_.end(), entry) == unscheduled_.end()) unscheduled_.push_back(entry);
    refresh_service_cycle();
}

void NorthBridge::routes_changed() {
    if (route_listener_) route_listener_->routes_changed();
}

// ---- processor clock ----

void Decoder::set_clocks(const timebase::ClockDomain& described,
                         std::optional<timebase::ClockDomain> apple2) {
    described_ = described;
    apple2_ = apple2;
    rederive();
}

// Asks for another processor rate; 0 or the described rate withdraws an earlier request.
void Decoder::set_cpu_hz(u32 hz) {
    set_valid_ = false;
    set_hz_ = hz;
    if (hz != 0 && hz != described_.hz()) {
        u64 hz64 = hz;
        u64 n = (timebase::MASTER_NUM + 11 * hz64) / (timebase::MASTER_DEN * hz64);
        // Rates near or above the master clock round to no whole tick at all:
        // they cannot be made, so the described clock stays.
        if (n != 0 && timebase::MASTER_NUM / (timebase::MASTER_DEN * n) == hz64) {
            set_domain_ = timebase::ClockDomain{0, n, 1, 1, n};
            set_valid_ = true;
        } else if (auto d = gcd_domain(hz)) {
            set_domain_ = *d;
            set_valid_ = true;
        }
    }
    rederive();
}

// A rate forced by the bridge comes first, then the one set by the user of this class, then the
// described one. A forced rate that cannot be made falls through to the others.
timebase::ClockDomain Decoder::effective_domain() const {
    if (forced_hz_ != 0) {
        if (apple2_) return *apple2_;
        if (auto d = gcd_domain(forced_hz_)) return *d;
    }
    if (set_valid_) return set_domain_;
    return described_;
}

void Decoder::rederive() {
    timebase::ClockDomain next = effective_domain();
    if (same_clock(next, time_.domain)) return;
    // The devices are run to the present while the old clock still converts their cycles to ticks.
    for (u32 entry : clocked_) {
        run_entry(entry, *counter_);
        reschedule_entry(entry);
    }
    // The tick has to be taken before the origin cycle and domain change, since tick_of works from
    // them. After 1,000 cycles at 14 ticks the origin is tick 14,000; at 7 ticks a cycle, an event
    // at 14,070 then lies 10 cycles ahead instead of 5, which is why the due cycle is found anew.
    time_.origin_tick = time_.tick_of(*counter_);
    time_.origin_cycle = *counter_;
    time_.domain = next;
    find_due_cycle();
}

void Decoder::check_forced_rate() {
    // A rate of 0 means that the bridge forces none.
    u32 hz = identity_ ? 0 : bridge_->cpu_hz();
    if (hz != forced_hz_) {
        forced_hz_ = hz;
        rederive();
    }
}

// ---- reset notices ----

void Decoder::notice_all(bool power) {
    // The bridge and the devices run up to the reset on the state they had.
    catch_up_all();
    if (power)
        bridge_->power_on();
    else
        bridge_->cpu_reset();
    if (bus_master_) bus_master_->reset();
    reset_devices();
    // The reset bridge may ask for another rate and route pages differently, so both are taken
    // anew after it.
    check_forced_rate();
    routes_changed();
}

void Decoder::power_on() { notice_all(true); }
void Decoder::cpu_reset() { notice_all(false); }

void Decoder::catch_up_all() {
    for (u32 entry : clocked_) run_entry(entry, *counter_);
}

void Decoder::reset_devices() {
    irq_stale_ = true;
    // Each device finishes the time up to now in its old state before the first one is reset.
    catch_up_all();
    for (Entry& e : entries_) e.device->reset();
    // A reset may move or cancel what a device had planned.
    for (u32 entry : clocked_) reschedule_entry(entry);
}

// ---- the rest of the 16-bit processor paths ----

void Decoder::poke(u16 address, u8 value) {
    // Takes the write route but does not ask whether it is writable, so it can reach places a
    // processor write cannot. No cycle is charged.
    u32 where = route_where(bridge_->translate(address, false, true));
    i32 index = lookup(where);
    if (index >= 0) ranges_[index].device->poke(offset_in(index, where), value);
}

u8 Decoder::peek(u16 address) { return peek_at(route_where(bridge_->translate(address, false, false))); }

u8 Decoder::peek_at(u32 where) {
    i32 index = lookup(where);
    if (index < 0) return 0xFF;
    // What a read now would see: a device that runs on its own (a beam, a
    // timer) is caught up to the present first, as an access would.
    run_entry(slots_[index].entry, *counter_);
    return ranges_[index].device->peek(offset_in(index, where));
}

void Decoder::write_at(u32 where, u8 value) {
    i32 index = lookup(where);
    if (index < 0) return;
    // Charged nothing, so it happens at the present: the device catches up to
    // now first and posts the event the write may have moved, as on the bus.
    u32 entry = slots_[index].entry;
    // Unlike a bus write, this runs up to the counter itself, as no cycle was added for it.
    run_entry(entry, *counter_);
    ranges_[index].device->write(offset_in(index, where), value);
    irq_stale_ = true;
    if (entries_[entry].scheduled) {
        reschedule_entry(entry);
        check_forced_rate();
    }
}

u8 Decoder::peek_physical(u32 address, bool alternative) {
    address &= 0xFFFFFF;
    // With alternative set, 0xF12345 means top RAM; 0x812345 means memory either way.
    u32 space = (alternative && address > 0xEFFFFF) ? SPACE_TOPRAM : SPACE_MEMORY;
    return peek_at(tagged(space, address));
}

void Decoder::write_physical(u32 address, u8 value, bool alternative) {
    address &= 0xFFFFFF;
    u32 space = (alternative && address > 0xEFFFFF) ? SPACE_TOPRAM : SPACE_MEMORY;
    write_at(tagged(space, address), value);
}

Decoder::Shown Decoder::physical_address(u16 address, bool vector_pull) {
    u32 where = route_where(bridge_->translate(address, vector_pull, false));
    u32 shown = tag_of(where) == SPACE_IO ? display16(where) : (where & 0xFFFFFF);
    return Shown{shown, display16(tagged(SPACE_IO, where))};
}

// The pointer leads into ranges_, which map extends, so it should not be kept across a later map.
// Unmapped addresses give null.
const DeviceRange* Decoder::range_of(u16 address) {
    i32 index = lookup(route_where(bridge_->translate(address, false, false)));
    return index >= 0 ? &ranges_[index] : nullptr;
}

u8 Decoder::module_of(u16 address) {
    u32 where = route_where(bridge_->translate(address, false, false));
    // 255 means that the bridge names no module, and the range's own is used.
    u8 module = tag_of(where) == SPACE_MEMORY ? bridge_->cycle_module(0) : u8{255};
    return module != 255 ? module : range_module(lookup(where));
}

// Knows just the modules below 16 that have a range with a DMA request line; others give null,
// which module_dma_request turns into false.
const DeviceRange* Decoder::module_range(u8 module) const {
    if (module > 15 || module_table_[module] < 0) return nullptr;
    return &ranges_[module_table_[module]];
}

bool Decoder::module_dma_request(u8 module) {
    const DeviceRange* r = module_range(module);
    return r && r->device->dma_request();
}

}  // namespace qze::emu
