// The device base and the small interfaces through which processors,
// devices and observers meet the bus.
#pragma once

#include "core/timebase.h"
#include "core/types.h"

namespace qze::emu {

// The processor's clock as the decoder keeps it: cycle n happens at master
// tick origin_tick + domain.to_master(n - origin_cycle). A cycle before the
// origin (a rate change moves it to the present) maps to the origin's tick,
// so a device catching up to the cycle before now never runs to "never".
struct CpuTimeBase {
    timebase::ClockDomain domain = timebase::DEFAULT_CPU;
    u64 origin_tick = 0;
    u64 origin_cycle = 0;

    u64 tick_of(u64 cycle) const {
        if (cycle < origin_cycle) return origin_tick;
        u64 t = domain.to_master(cycle - origin_cycle);
        return t == NEVER ? NEVER : origin_tick + t;
    }
};

class Device;

class Scheduler {
public:
    // Re-read the device's next event after anything moved it.
    virtual void reschedule(Device& device) = 0;
    // Run the device to the present bus cycle.
    virtual void catch_up(Device& device) = 0;

protected:
    ~Scheduler() = default;
};

class Device {
public:
    virtual ~Device() = default;

    virtual u64 size() const = 0;
    virtual u8 read(u32 offset) = 0;
    virtual u8 peek(u32 offset) = 0;
    virtual void write(u32 offset, u8 value) = 0;
    // Loader and debugger write; devices with read-only contents override it.
    virtual void poke(u32 offset, u8 value) { write(offset, value); }
    virtual void reset() {}
    virtual bool irq() { return false; }
    virtual bool clocked() const { return false; }
    virtual void sync(u64 master_tick) { (void)master_tick; }
    virtual bool scheduled() const { return false; }
    virtual u64 next_event() { return NEVER; }
    virtual bool dma_request() { return false; }
    virtual u8 dma_read8(bool last) {
        (void)last;
        return 0xFF;
    }
    virtual void dma_write8(u8 value, bool last) {
        (void)value;
        (void)last;
    }
    virtual u16 dma_read16(bool last) { return static_cast<u16>(0xFF00 | dma_read8(last)); }
    virtual void dma_write16(u16 value, bool last) { dma_write8(static_cast<u8>(value), last); }

    // Plain memory: the device's size() bytes, which the decoder may read (or
    // write) directly because doing so is all a read (or write) does. Asked
    // when the device is mapped and again after Decoder::plain_changed, which
    // a device whose answer changes calls; the bytes must stay where they are.
    virtual const u8* plain_read() const { return nullptr; }
    virtual u8* plain_write() { return nullptr; }

    // Set by the decoder when the device's first range is mapped.
    void attach(const CpuTimeBase* time, Scheduler* scheduler) {
        time_ = time;
        scheduler_ = scheduler;
    }
    const CpuTimeBase* cpu_time() const { return time_; }
    Scheduler* scheduler() const { return scheduler_; }

protected:
    const CpuTimeBase* time_ = nullptr;
    Scheduler* scheduler_ = nullptr;

private:
    friend class Decoder;
    u32 scheduler_entry_ = ~u32{0};  // the decoder's entry index, so reschedule needs no search
};

// One bus cycle as every observer sees it.
struct BusCycle {
    u64 cycle = 0;
    u16 address = 0;
    u8 data = 0;
    bool write = false;
    bool sync = false;
    bool vector_pull = false;
    bool other_master = false;
    bool word = false;
    u8 data_high = 0;
    u8 bank = 0;
    u8 status = 0;
    u8 kind = 0;
};

class CycleObserver {
public:
    virtual ~CycleObserver() = default;
    virtual void on_cycle(const BusCycle& cycle) = 0;
};

// The bus's activity as lamps that show each line's share of the cycles
// see it (the front panel's). Every cycle adds its weight, the bus cycles it
// took, to a sum chosen by the value of each byte of its display address and
// one chosen by its data byte, direction and opcode fetch: a few additions a
// cycle, from which the sum of every line is worked out when it is read.
struct BusActivity {
    // Flags beside the data byte in the index of its sums.
    static constexpr u32 READ = 0x100;
    static constexpr u32 SYNC = 0x200;
    static constexpr u32 DATA_SUMS = 0x400;

    u64 address[3][256] = {};
    u64 data[DATA_SUMS] = {};
    u64 vector_pull = 0;
    // What the cycles waited beyond their one cycle each (the RDY lamp).
    u64 waited = 0;
    // The weight of the cycles in the alternative top megabyte.
    u64 alternative = 0;

    void add(u32 display, u32 data_index, u64 weight, u64 wait, bool alternative_space, bool vector) {
        address[0][display & 0xFF] += weight;
        address[1][(display >> 8) & 0xFF] += weight;
        address[2][(display >> 16) & 0xFF] += weight;
        data[data_index] += weight;
        waited += wait;
        if (alternative_space) alternative += weight;
        if (vector) vector_pull += weight;
    }
};

// A processor's entry in the form for the lamps as they are: f's <true>
// form while the bus sums the cycles for them (the decoder, given sums),
// its <false> form otherwise.
template <class BusT, class F>
[[gnu::always_inline]] inline void with_lamps(BusT* bus, F&& f) {
    if constexpr (requires(BusT& b) { b.lamp_sums(); }) {
        if (bus && bus->lamp_sums()) {
            f.template operator()<true>();
            return;
        }
    }
    f.template operator()<false>();
}

// What a processor keeps of the latest cycle it reported, for an observer
// that starts watching between cycles: the data in bits 0-7 and these flags.
// No instruction ends with its opcode fetch, so no flag tells one.
inline constexpr u16 ACCESS_WRITE = 0x100;
inline constexpr u16 ACCESS_VECTOR = 0x200;
// Set by the owner: no cycle reported since.
inline constexpr u16 ACCESS_NONE = 0x8000;

// W65C816S cycle-kind bits carried by the 24-bit cycle accesses.
inline constexpr u8 KIND_VDA = 0x01;
inline constexpr u8 KIND_VPA = 0x02;
inline constexpr u8 KIND_E = 0x04;
inline constexpr u8 KIND_LOCK = 0x20;

// One idle cycle of a processor (waiting, stopped): the bus counts it, with
// what a master took meanwhile, when the processor counts on the bus's count
// (SHARED), else the processor counts it.
template <bool SHARED, class BusT>
inline void idle_cycle(BusT& bus, u64& cycles) {
    if constexpr (SHARED) {
        bus.idle();
    } else {
        ++cycles;
        bus.idle();
        cycles += bus.wait_cycles();
    }
}

class Bus {
public:
    virtual ~Bus() = default;
    virtual u8 read(u16 address) = 0;
    virtual void write(u16 address, u8 value) = 0;
    virtual void poke(u16 address, u8 value) = 0;
    virtual u8 peek(u16 address) = 0;
    virtual void idle() = 0;
    virtual void vector_pull(bool on) = 0;
    virtual u32 wait_cycles() = 0;
    virtual u8 read_long(u32 address) = 0;
    virtual void write_long(u32 address, u8 value) = 0;
    virtual u8 peek_long(u32 address) = 0;
    virtual u8 read_cycle(u32 address, u8 kind) = 0;
    virtual void write_cycle(u32 address, u8 value, u8 kind) = 0;
    virtual bool take_abort() = 0;
};

}  // namespace qze::emu
