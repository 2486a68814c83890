// The machine's address decoder: the processor's Bus and the devices'
// Scheduler. Maps decoded addresses to devices, charges every access its
// cycles, keeps clocked devices caught up and runs their timed events.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/device.h"
#include "core/north_bridge.h"
#include "core/timebase.h"

namespace qze::emu {

class Decoder;

// What a master that takes the bus and the decoder that grants it know of
// each other: a master that may answer false to its "may" question tells
// the decoder (wants_changed) whenever the answer may have changed.
class BusGrant {
protected:
    ~BusGrant() = default;
    void wants_changed();

private:
    friend class Decoder;
    Decoder* grantor_ = nullptr;
};

// A device that takes the bus between processor cycles (the DMA controller).
class BusMaster : public BusGrant {
public:
    virtual ~BusMaster() = default;
    // Returns the cycles it used; it charges them to the counter itself.
    virtual u32 take_bus(Decoder& decoder) = 0;
    virtual void reset() = 0;
    // False while take_bus would surely take nothing and change nothing: the
    // decoder then stops asking.
    virtual bool may_take_bus() const { return true; }
};

// A device that borrows the bus for accesses of its own (the console card).
class ExternalMaster : public BusGrant {
public:
    virtual ~ExternalMaster() = default;
    virtual bool wants_bus() = 0;
    virtual void run(Decoder& decoder) = 0;
    // As BusMaster::may_take_bus, for wants_bus.
    virtual bool may_want_bus() const { return true; }
};

struct DeviceRange {
    u32 first = 0;
    u32 last = 0;
    Device* device = nullptr;
    u8 module = 255;
    bool irq = false;
    u8 wait = 0;
    bool drq = false;
};

class Decoder : public Bus, public Scheduler {
public:
    struct LastCycle {
        u32 display = 0;
        u8 module = 255;
        bool word = false;
        bool alternative = false;
    };
    static_assert(sizeof(LastCycle) == 8 && offsetof(LastCycle, display) == 0 &&
                  std::endian::native == std::endian::little);

    struct MapLine {
        u32 first = 0;
        u32 last = 0;
        Device* device = nullptr;
        u8 module = 255;
        u8 wait = 0;
        bool irq = false;
        bool drq = false;
        bool topram = false;
    };

    // nullptr: the built-in identity bridge.
    explicit Decoder(NorthBridge* bridge = nullptr);
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    // The machine's devices, masters and bridge included, may be gone by now.
    ~Decoder() override = default;

    bool map(const MapLine& line);
    void set_bridge(NorthBridge* bridge);
    NorthBridge& bridge() const { return *bridge_; }
    const IoWindow& io_window() const { return window_; }

    void set_clocks(const timebase::ClockDomain& described,
                    std::optional<timebase::ClockDomain> apple2 = std::nullopt);
    void set_cpu_hz(u32 hz);
    u32 cpu_hz_setting() const { return set_hz_; }
    u32 forced_hz() const { return forced_hz_; }
    const timebase::ClockDomain& described_domain() const { return described_; }
    const CpuTimeBase& time_base() const { return time_; }
    u64 tick_of(u64 cycle) const { return time_.tick_of(cycle); }

    void power_on();
    void cpu_reset();
    // Every device's reset notice without the bridge's.
    void reset_devices();
    // Between instructions: due events, then the interrupt line. Inline for
    // the common case of nothing due. The line is asked of the devices again
    // only once one may have changed: synced, accessed, granted the bus or
    // told something from outside.
    bool service() {
        if (*counter_ >= service_cycle_) [[unlikely]]
            return service_devices();
        if (irq_stale_ || (blocked_ & BLOCK_OFF)) [[unlikely]]
            return poll_irq();
        return irq_line_;
    }
    // Something outside the bus (typed input, the host, a reset) reached a device.
    void devices_touched() { irq_stale_ = true; }
    // The line asked of the devices again, if one may have changed, without
    // waiting for the next service: between instructions, when nothing
    // reaches a device before that service, it answers the same.
    void poll_touched() {
        if (irq_stale_ && *counter_ < service_cycle_) poll_irq();
    }
    // Idle cycles (a processor waiting for an interrupt) that can pass at
    // once: nothing is due before them, no master wants the bus, the
    // interrupt line is known and quiet. Each is a cycle idle() would count.
    u64 idle_room() const {
        if ((blocked_ & (BLOCK_MASTER | BLOCK_EXTERNAL | BLOCK_OFF)) || irq_stale_ || irq_line_ ||
            service_cycle_ <= *counter_ + 1)
            return 0;
        return service_cycle_ - *counter_ - 1;
    }
    void pass_idle(u64 cycles) {
        stolen_ = 0;
        master_ = 0;
        wait_ = 0;
        *counter_ += cycles;
    }
    void sync_all();

    // Bus: the 16-bit processor paths. Plain memory is read and written
    // straight; everything else takes the long way.
    u8 read(u16 address) final {
        u8 v;
        if (read_plain(address, v)) [[likely]] {
            plain_done(0);
            return v;
        }
        return access16<false>(address, 0);
    }
    void write(u16 address, u8 value) final {
        if (write_plain(address, value)) [[likely]] {
            plain_done(0);
            return;
        }
        access16<true>(address, value);
    }
    // The cycle counter: the decoder's own, or a processor's that counts on
    // the same cycles (given the decoder's count; none gives it back), so
    // that a plain access is counted once, by the processor; run_end, the end
    // of the processor's run of plain instructions, which an access the long
    // way brings to an end.
    void count_on(u64* count, u64* run_end = nullptr);
    // The access, when it is one to plain memory; false, having done nothing,
    // otherwise. It is not counted: the caller, a processor that counts on
    // the same cycles (count_on), counts it. Of what the cycle leaves for
    // observers (the last-cycle record, the wait and master cycles) it keeps
    // only the address, from which the record is made when asked for: a
    // processor with an observer takes read and write.
    bool read_plain(u16 address, u8& value) {
        // Widened first, so that the page and the index need no more.
        const u32 a = address;
        const uintptr_t base = reads16_[a >> 8];
        if (!base) return false;
        value = *reinterpret_cast<const u8*>(base + a);
        plain_last_ = a;
        return true;
    }
    bool write_plain(u16 address, u8 value) {
        const u32 a = address;
        const uintptr_t base = writes16_[a >> 8];
        if (!base) return false;
        *reinterpret_cast<u8*>(base + a) = value;
        last_written_ = value;
        plain_last_ = a | PLAIN_WRITE;
        return true;
    }
    void poke(u16 address, u8 value) final;
    // Every peek (peek, peek_long, peek_at and the forms over it) answers what
    // a read at the present would, without its side effects: the device is
    // caught up to the counter first.
    u8 peek(u16 address) final;
    void idle() final {
        if (!(blocked_ & (BLOCK_MASTER | BLOCK_EXTERNAL))) [[likely]] {
            stolen_ = 0;
            master_ = 0;
            wait_ = 0;
            *counter_ += 1;
            return;
        }
        idle_granting();
    }
    void vector_pull(bool on) final {
        vector_pull_ = on;
        blocked_ = static_cast<u8>(on ? blocked_ | BLOCK_VECTOR : blocked_ & ~BLOCK_VECTOR);
        // The vectors are read in the top page, and nothing else meanwhile.
        reads16_[0xFF] = on || (blocked_ & BLOCK_PAGES) ? 0 : entry16(fast_[0xFF].read, 0xFF);
    }
    u32 wait_cycles() final { return wait_; }
    // Bus: the 24-bit processor paths.
    u8 read_long(u32 address) final { return read24(address); }
    void write_long(u32 address, u8 value) final { write24(address, value); }
    u8 peek_long(u32 address) final;
    u8 read_cycle(u32 address, u8 kind) final {
        cycle_kind_ = kind;
        return read24(address);
    }
    void write_cycle(u32 address, u8 value, u8 kind) final {
        cycle_kind_ = kind;
        write24(address, value);
    }
    // As read_plain and write_plain, for the 24-bit cycles; the wait is kept,
    // for the caller to count.
    bool read_cycle_plain(u32 address, u8 kind, u8& value) {
        cycle_kind_ = kind;
        return read24_plain(address, value);
    }
    bool write_cycle_plain(u32 address, u8 value, u8 kind) {
        cycle_kind_ = kind;
        return write24_plain(address, value);
    }
    bool take_abort() final {
        if (!abort_) [[likely]]
            return false;
        abort_ = false;
        return true;
    }

    // Scheduler.
    void reschedule(Device& device) final;
    void catch_up(Device& device) final;

    // Accesses at an already decoded address, no translation, nothing charged.
    u8 peek_at(u32 where);
    void write_at(u32 where, u8 value);
    u8 peek_io(u32 offset) { return peek_at(tagged(SPACE_IO, offset)); }
    // A 24-bit physical address; above EFFFFF the alternative top megabyte when asked.
    u8 peek_physical(u32 address, bool alternative = false);
    void write_physical(u32 address, u8 value, bool alternative = false);

    struct Shown {
        u32 shown;
        u32 display;
    };
    Shown physical_address(u16 address, bool vector_pull);
    // Display address in bits 0-31, module digit in bits 32-39.
    u64 physical_address_long(u32 address);
    const DeviceRange* range_of(u16 address);
    u8 module_of(u16 address);
    const DeviceRange* module_range(u8 module) const;
    bool module_dma_request(u8 module);

    // DMA entries for the bus master; each returns the cycles it cost.
    u32 dma_idle();
    u32 dma_idle_sync();
    bool any_dma_request();
    u32 dma_read_byte(u32 address, u8& out);
    u32 dma_write_byte(u32 address, u8 value);
    u32 dma_read_word(u32 address, u16& out);
    u32 dma_write_word(u32 address, u16 value);
    u32 dma_read_byte(Route route, u8 requester_wait, u8& out);
    u32 dma_write_byte(Route route, u8 requester_wait, u8 value);
    u32 dma_read_word(Route route, u8 requester_wait, u16& out);
    u32 dma_write_word(Route route, u8 requester_wait, u16 value);
    u32 device_fly_by(u32 address, Device& device, bool to_memory, bool last);
    u32 module_fly_by(u32 address, const DeviceRange& module_range, u8 module, bool to_memory, bool last);
    u32 device_word_fly_by(u32 address, Device& device, bool to_memory, bool last);
    u32 module_word_fly_by(u32 address, const DeviceRange& module_range, u8 module, bool to_memory,
                           bool last);
    u32 routed_device_fly_by(Route route, Device& device, bool to_memory, bool last);
    u32 routed_module_fly_by(Route route, const DeviceRange& module_range, u8 module, bool to_memory,
                             bool last);
    u32 routed_module_word_fly_by(Route route, const DeviceRange& module_range, u8 module,
                                  bool to_memory, bool last);

    // The external bus master.
    u32 run_external_master(bool charging);
    u8 external_access(u32 address, u8 space, bool write, u8 data);
    bool external_running() const { return ext_running_; }
    u64 grant_count() const { return grants_; }

    void set_bus_master(BusMaster* master);
    void set_dma_observer(CycleObserver* observer) { dma_observer_ = observer; }
    void set_external_master(ExternalMaster* master);
    void set_external_observer(CycleObserver* observer) { ext_observer_ = observer; }
    // The bus master or the external master may answer may_take_bus or may_want_bus differently now.
    void masters_changed();
    // The map or the bridge's translation changed: forget the plain pages.
    void routes_changed();
    // The device's plain bytes come or go (Device::plain_read).
    void plain_changed(Device& device);
    // Off sends every processor access the long way, as a reference for tests.
    void set_fast_path(bool on);
    // A watch on the processor's reads, writes or both at display addresses
    // first-last (as the last-cycle record shows them): the pages it covers
    // take the long way, which notes the first access inside it; none of
    // either kind lifts it. The bus sees the same cycles either way.
    void set_watch(u32 first, u32 last, bool reads, bool writes);
    struct WatchHit {
        u32 display = 0;
        u8 data = 0;
        bool write = false;
    };
    // The access noted since the last take, if any.
    std::optional<WatchHit> take_watch_hit() {
        if (!watch_noted_) return std::nullopt;
        watch_noted_ = false;
        return watch_hit_;
    }
    // Syncs a scheduled device after every instruction as well, as the
    // reference a test compares its scheduling with.
    void sync_every_instruction(Device& device);

    u8 cycle_kind() const { return cycle_kind_; }
    void set_cycle_kind(u8 kind) { cycle_kind_ = kind; }
    u64 counter() const { return *counter_; }
    u32 stolen_cycles() const { return stolen_; }
    // What the bus master and the external master took during the current access.
    u32 master_cycles() const { return master_; }
    const LastCycle& last_cycle() const {
        if (plain_last_ != NO_PLAIN) [[unlikely]]
            make_plain_record();
        return last_;
    }
    // The sums the processor's cycles add to while the front panel's lamps
    // are sampled, or none: the processor adds each access with the
    // functions below (its data index as BusActivity has it), and the other
    // masters' cycles reach the DMA observer.
    void set_lamp_sums(BusActivity* sums);
    BusActivity* lamp_sums() const { return sums_; }
    // The plain 16-bit access just made (read_plain or write_plain, which
    // READ tells apart), which costs one cycle. Its display address is its
    // page's with its own low byte: counted by address, one count an
    // access, and placed in the sums when they are read or the pages change.
    [[gnu::always_inline]] void sum_plain(u16 address, u32 data_index) {
        ++sums_->data[data_index];
        ++plain_counts_[(data_index & BusActivity::READ ? 0 : PLAIN_WRITES) + address];
    }
    // The plain 24-bit access just made, with its page's wait: its upper
    // address bytes and its wait are its page's, counted by page.
    [[gnu::always_inline]] void sum_plain_long(u32 address, u32 data_index) {
        FastPage& p = fast_bank_[(address >> 16) & 0xFF][(address >> 8) & 0xFF];
        const u64 weight = 1 + u64{wait_};
        sums_->address[0][address & 0xFF] += weight;
        sums_->data[data_index] += weight;
        ++(data_index & BusActivity::READ ? p.reads : p.writes);
    }
    // The latest cycle of any kind, weighed by what it cost beyond what
    // another master took (whose own cycles are its own).
    void sum_cycle(u32 data_index, bool vector) const {
        const LastCycle& last = last_cycle();
        u64 weight = 1 + u64{wait_} + stolen_;
        weight = weight > master_ ? weight - master_ : 1;
        sums_->add(last.display, data_index, weight, weight - 1, last.alternative, vector);
    }
    // What the pages counted, placed in the sums, before they are read.
    void place_page_sums();

    // Between instructions, for a run loop that lets instructions through
    // without servicing between them while they reach nothing but plain
    // memory: stirred says that an access took the long way since
    // forget_stirs (it may have reached a device, a master or the bridge);
    // calm_room, the cycles that may pass before something falls due, or 0
    // while the interrupt line is asserted or not known, or the long way is
    // forced.
    bool stirred() const { return stirred_; }
    void forget_stirs() { stirred_ = false; }
    u64 calm_room() const {
        if (irq_stale_ || irq_line_ || (blocked_ & BLOCK_OFF) || stirred_ || service_cycle_ <= *counter_) return 0;
        return service_cycle_ - *counter_;
    }
    const std::vector<DeviceRange>& ranges() const { return ranges_; }
    // Timed events the heap holds, stale ones included.
    std::size_t events_held() const { return heap_.size(); }

private:
    struct Entry {
        Device* device;
        u64 synced;
        u64 next;
        bool clocked;
        bool scheduled;
        bool irq_listed;
        bool drq_listed;
    };
    struct Slot {
        u32 mirror;
        u32 entry;
        // Plain memory read or written straight, or null.
        const u8* read;
        u8* write;
    };
    using HeapItem = std::pair<u64, u32>;

    // A page of plain memory (RAM or ROM, no wait, no catch-up, a steady
    // translation) that processor accesses reach straight, with the
    // last-cycle record each direction shows, less the page offset.
    // A whole cache line: the index is a shift.
    struct alignas(64) FastPage {
        const u8* read = nullptr;
        u8* write = nullptr;
        // The last-cycle record as its bytes, stored whole.
        u64 read_shown = 0;
        u64 write_shown = 0;
        // The plain 24-bit cycles since the last place_page_sums.
        u64 reads = 0;
        u64 writes = 0;
        // Wait cycles of a page outside bank 0 (the 24-bit cycles only).
        u8 read_wait = 0;
        u8 write_wait = 0;
    };
    // What sends accesses the long way: the vector pull (the bridge hooks and
    // translates it), a master that may want the bus, the test switch.
    static constexpr u8 BLOCK_VECTOR = 1;
    static constexpr u8 BLOCK_MASTER = 2;
    static constexpr u8 BLOCK_EXTERNAL = 4;
    static constexpr u8 BLOCK_OFF = 8;
    // 16-bit accesses never ask the external master.
    static constexpr u8 BLOCK_16 = BLOCK_VECTOR | BLOCK_MASTER | BLOCK_OFF;
    // What empties the 16-bit plain pages; the vector pull, the top page only.
    static constexpr u8 BLOCK_PAGES = BLOCK_MASTER | BLOCK_OFF;
    static constexpr u8 BLOCK_24 = BLOCK_16 | BLOCK_EXTERNAL;

    // What a plain cycle leaves besides its address, for a caller that
    // reads it: its count, no master took the bus, the page's wait.
    void plain_done(u8 wait) {
        *counter_ += 1 + wait;
        stolen_ = 0;
        master_ = 0;
        wait_ = wait;
    }
    // plain_last_: the address of the latest cycle when it was a plain one,
    // its direction in PLAIN_WRITE, else NO_PLAIN; its record comes from the
    // page's, which stays until the pages are forgotten (routes_changed
    // makes the record first).
    static constexpr u32 PLAIN_WRITE = 1u << 24;
    static constexpr u32 NO_PLAIN = 1u << 31;
    void make_plain_record() const;
    void full_record() { plain_last_ = NO_PLAIN; }
    void set_blocked(u8 blocked);
    // A 16-bit page's entry: where its bytes would begin for address 0.
    static uintptr_t entry16(const u8* bytes, u32 page) {
        return bytes ? reinterpret_cast<uintptr_t>(bytes) - (page << 8) : 0;
    }
    // The 16-bit pages' entries as fast_ has them, or none while blocked.
    void refill16();
    static u64 record_bytes(const LastCycle& c) {
        u64 bytes = 0;
        std::memcpy(&bytes, &c, sizeof c);
        return bytes;
    }
    bool known(u32 page) const { return known_[page >> 6] >> (page & 63) & 1; }
    // Inline into the processor's plain path, which is the point of them.
    [[gnu::always_inline]] bool read24_plain(u32 address, u8& value) {
        u32 a = address & 0xFFFFFF;
        const FastPage& p = fast_bank_[a >> 16][(a >> 8) & 0xFF];
        if (!p.read || (blocked_ & BLOCK_24)) return false;
        value = p.read[a & 0xFF];
        wait_ = p.read_wait;
        plain_last_ = a;
        return true;
    }
    [[gnu::always_inline]] bool write24_plain(u32 address, u8 value) {
        u32 a = address & 0xFFFFFF;
        const FastPage& p = fast_bank_[a >> 16][(a >> 8) & 0xFF];
        if (!p.write || (blocked_ & BLOCK_24)) return false;
        p.write[a & 0xFF] = value;
        last_written_ = value;
        wait_ = p.write_wait;
        plain_last_ = a | PLAIN_WRITE;
        return true;
    }
    u8 read24(u32 address) {
        u8 v;
        if (read24_plain(address, v)) [[likely]] {
            plain_done(static_cast<u8>(wait_));
            return v;
        }
        return access24<false>(address, 0);
    }
    void write24(u32 address, u8 value) {
        if (write24_plain(address, value)) [[likely]] {
            plain_done(static_cast<u8>(wait_));
            return;
        }
        access24<true>(address, value);
    }
    void idle_granting();
    static FastPage* untried_pages();
    // Looks at a page after an access the long way: plain memory from now on, or not.
    void learn_page(u32 page, bool long_form);
    struct PlainPlace {
        i32 index;
        u32 offset;
    };
    // The range and device offset where a page lies whole in plain memory
    // (or, with waits allowed, in plain bytes of the rom space too), or index -1.
    PlainPlace plain_place(Route first, Route last, bool write, bool waits) const;

    static constexpr i32 PAGE_NONE = -1;
    // PAGE_MIXED - n: partly covered page n of mixed_.
    static constexpr i32 PAGE_MIXED = -2;
    static constexpr u32 SPACES = 5;

    void add_range(const DeviceRange& range);
    void mark_pages(u32 first, u32 last, i32 index);
    i32 search(i32 slot, u32 where) const {
        const MixedPage& m = mixed_[PAGE_MIXED - slot];
        u32 offset = where & 0xFF;
        for (u32 i = m.count; i-- > 0;)
            if (m.parts[i].first <= offset && offset <= m.parts[i].last) return m.parts[i].index;
        return m.bytes.empty() ? PAGE_NONE : m.bytes[offset];
    }
    i32 lookup(u32 where) const {
        u32 space = where >> 24;
        if (space >= SPACES) return PAGE_NONE;
        u32 block = bank_block_[space][(where >> 16) & 0xFF];
        i32 hit = pages_[(block << 8) | ((where >> 8) & 0xFF)];
        return hit <= PAGE_MIXED ? search(hit, where) : hit;
    }
    u32 offset_in(i32 index, u32 where) const {
        u32 off = where - ranges_[index].first;
        u32 mirror = slots_[index].mirror;
        return mirror ? off % mirror : off;
    }
    void run_entry(u32 entry, u64 cycle) {
        Entry& e = entries_[entry];
        if (e.clocked && e.synced < cycle) {
            e.synced = cycle;
            irq_stale_ = true;
            e.device->sync(time_.tick_of(cycle));
        }
    }
    // The bus master's transfers reach devices without the processor.
    u32 grant_master() {
        irq_stale_ = true;
        return bus_master_->take_bus(*this);
    }
    bool poll_irq() {
        irq_stale_ = false;
        irq_line_ = false;
        for (Device* d : irq_list_)
            if (d->irq()) {
                irq_line_ = true;
                break;
            }
        return irq_line_;
    }
    void reschedule_entry(u32 entry);
    void push_event(u64 tick, u32 entry);
    u8 range_module(i32 index) const { return index >= 0 ? ranges_[index].module : u8{255}; }
    u32 display16(u32 where) const;
    void io_display24(u32 where, i32 index, bool write);
    // Last-cycle display address and module digit of a 24-bit processor cycle.
    void show24(u32 address, u32 where, bool supplied, i32 index, bool write);
    void check_forced_rate();
    bool service_devices();
    void find_due_cycle();
    u64 due_cycle_of_heap() const;
    void rederive();
    timebase::ClockDomain effective_domain() const;
    void notice_all(bool power);
    void catch_up_all();
    // Charged device access shared by the processor and master paths.
    u8 device_read(i32 index, u32 where) {
        const Slot& slot = slots_[index];
        if (slot.read) return slot.read[offset_in(index, where)];
        return device_read_caught_up(index, where);
    }
    void device_write(i32 index, u32 where, u8 value) {
        const Slot& slot = slots_[index];
        if (slot.write)
            slot.write[offset_in(index, where)] = value;
        else
            device_write_caught_up(index, where, value);
    }
    u8 device_read_caught_up(i32 index, u32 where);
    void device_write_caught_up(i32 index, u32 where, u8 value);
    // The plain bytes of a range's device, as the slot keeps them.
    void plain_slot(u32 index);
    // device_module counts only for fly-by cycles.
    void trace_dma(u32 where, i32 index, bool fly_by, u8 device_module, bool write, bool word,
                   u16 data, u32 cost);
    void trace_external(u32 address, u8 data, bool write, u8 module, bool alternative, u8 kind);
    u32 word_fly_by(u32 address, Device& device, u8 wait, u8 module, bool to_memory, bool last,
                    bool word);
    u32 routed_fly_by(Route route, Device& device, u8 wait, u8 module, bool to_memory, bool last,
                      bool word);
    u32 dma_routed(Route route, u8 requester_wait, bool write, bool word, u16& data);
    struct DmaCycle {
        i32 index;
        u32 entry;
        u32 cost;
    };
    DmaCycle dma_charge(u32 where, u32 route_extra, u8 other_wait);
    void dma_done(const DmaCycle& c);
    u32 dma_access(u32 where, u32 route_extra, u8 requester_wait, bool writable, bool write,
                   bool word, u16& data);
    u16 dma_memory_read(i32 index, u32 where, bool word);
    void dma_memory_write(i32 index, u32 where, bool word, u16 data);
    u32 fly_by(u32 where, u32 route_extra, bool writable, Device& device, u8 wait, u8 module,
               bool to_memory, bool last, bool word);
    u32 dma_plain(u32 address, bool write, bool word, u16& data);
    struct DeviceWait {
        u8 wait;
        u8 module;
    };
    DeviceWait io_wait_of(Device& device);

    template <bool WRITE>
    u8 access16(u16 address, u8 value);
    template <bool WRITE>
    u8 access24(u32 address, u8 value);

    NorthBridge identity_bridge_;
    NorthBridge* bridge_ = &identity_bridge_;
    bool identity_ = true;
    IoWindow window_;

    u8 cycle_kind_ = KIND_VDA | KIND_E;
    BusMaster* bus_master_ = nullptr;
    CycleObserver* dma_observer_ = nullptr;
    ExternalMaster* external_ = nullptr;
    CycleObserver* ext_observer_ = nullptr;
    bool ext_running_ = false;
    bool charging_ = true;
    u64 grants_ = 0;

    u32 stolen_ = 0;
    u32 master_ = 0;
    u32 wait_ = 0;
    bool vector_pull_ = false;
    bool abort_ = false;
    bool stirred_ = true;
    u64 no_run_ = 0;
    u64* run_end_ = &no_run_;
    void stir() {
        stirred_ = true;
        *run_end_ = 0;
    }
    // The watch: WATCH_ bits of the directions watched, its range, the access noted.
    static constexpr u8 WATCH_READS = 1;
    static constexpr u8 WATCH_WRITES = 2;
    u8 watch_ = 0;
    u32 watch_first_ = 0;
    u32 watch_last_ = 0;
    bool watch_noted_ = false;
    WatchHit watch_hit_;
    void note_watch(bool write, u8 data) {
        if (watch_noted_ || last_.display < watch_first_ || last_.display > watch_last_) return;
        watch_noted_ = true;
        watch_hit_ = WatchHit{last_.display, data, write};
    }
    bool watched(u32 display, bool write) const {
        return (watch_ & (write ? WATCH_WRITES : WATCH_READS)) && display <= watch_last_ &&
               display + 0xFF >= watch_first_;
    }
    u8 last_written_ = 0;
    BusActivity* sums_ = nullptr;
    // The plain 16-bit accesses to each address since the last
    // place_page_sums, the reads' and then the writes', while sums_ is set.
    static constexpr u32 PLAIN_WRITES = 0x10000;
    std::vector<u64> plain_counts_;
    mutable LastCycle last_;
    mutable u32 plain_last_ = NO_PLAIN;

    std::vector<DeviceRange> ranges_;
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::vector<u32> clocked_;
    std::vector<u32> unscheduled_;
    std::vector<HeapItem> heap_;
    // The first processor cycle whose tick reaches the earliest event.
    u64 due_cycle_ = NEVER;
    // The first cycle service must look at: the due cycle, or at once while
    // the rate is unsure or a device is caught up at every service.
    u64 service_cycle_ = 0;
    void refresh_service_cycle() { service_cycle_ = rate_unsure_ || !unscheduled_.empty() ? 0 : due_cycle_; }
    std::vector<u32> due_;

    // Two-level page table over the decoded spaces: 256-byte pages, a block
    // of 256 pages per bank; block 0 is the shared empty one.
    u32 bank_block_[SPACES][256] = {};
    std::vector<i32> pages_;
    // Partly covered pages: the ranges that answer part of the page with the
    // offsets they cover, oldest first, or, once there are too many of them,
    // the range of every byte.
    static constexpr u32 MAX_CANDIDATES = 8;
    struct MixedPage {
        struct Part {
            i32 index;
            u8 first;
            u8 last;
        };
        u32 count = 0;
        Part parts[MAX_CANDIDATES] = {};
        std::vector<i32> bytes;
    };
    std::vector<MixedPage> mixed_;
    std::vector<i32> free_lists_;

    CpuTimeBase time_;
    timebase::ClockDomain described_ = timebase::DEFAULT_CPU;
    std::optional<timebase::ClockDomain> apple2_;
    timebase::ClockDomain set_domain_ = timebase::DEFAULT_CPU;
    bool set_valid_ = false;
    u32 set_hz_ = 0;
    u32 forced_hz_ = 0;

    std::vector<Device*> irq_list_;
    bool irq_line_ = false;
    bool irq_stale_ = true;
    std::vector<u32> drq_list_;
    i32 module_table_[16];

    u64 own_counter_ = 0;
    u64* counter_ = &own_counter_;

    FastPage fast_[256];
    // The 16-bit paths' plain pages, as fast_ has them (entry16), so that
    // the address indexes a page's bytes whole; 0 where the page is not
    // plain, and everywhere while something sends every access the long way.
    uintptr_t reads16_[256] = {};
    uintptr_t writes16_[256] = {};
    // Per bank: fast_ for bank 0, a block of its own once a 24-bit access
    // reached the bank, else the shared untried block, which is never written.
    FastPage* fast_bank_[256];
    std::vector<std::unique_ptr<FastPage[]>> fast_blocks_;
    // The pages looked at since the last change, as a list and one bit each;
    // a page not looked at yet is looked at after its next access.
    std::vector<u32> learned_;
    std::vector<u64> known_ = std::vector<u64>(65536 / 64);
    u8 blocked_ = 0;
    // The bridge reports its route changes (the identity bridge has none).
    bool steady_routes_ = true;
    // The bridge's forced rate must be read again at the next service; with
    // steady routes only after a change.
    bool rate_unsure_ = true;

    // The last device a fly-by asked about, so a run of fly-bys searches the ranges once.
    Device* io_wait_device_ = nullptr;
    std::size_t io_wait_ranges_ = 0;
    DeviceWait io_wait_cached_{0, 255};
};

inline u32 Decoder::display16(u32 where) const {
    if (tag_of(where) == SPACE_IO) {
        u32 off = where & 0xFFFFFF;
        if (off < 0x1000) return 0xC000 + off;
        if (off < 0x2000) return 0xB000 + off;
    }
    return where & 0xFFFFFF;
}

inline void Decoder::show24(u32 address, u32 where, bool supplied, i32 index, bool write) {
    last_.word = false;
    last_.alternative = false;
    u32 tag = tag_of(where);
    if (supplied) {
        last_.display = address;
        last_.module = identity_ ? u8{255} : bridge_->cycle_module(0);
    } else if (tag == SPACE_IO) {
        io_display24(where, index, write);
    } else if (tag == SPACE_ROM || tag == SPACE_TOPRAM) {
        last_.display = address;
        last_.module = 15;
    } else {
        // Memory, and the bridge's "nowhere" space, which no range answers.
        u8 module = identity_ ? u8{255} : bridge_->cycle_module(0);
        last_.display = tag == SPACE_MEMORY ? where : address;
        last_.module = module != 255 ? module : range_module(index);
    }
}

inline void BusGrant::wants_changed() {
    if (grantor_) grantor_->masters_changed();
}

}  // namespace qze::emu
