// The W65C816S processor core: emulation and native mode, every cycle of
// the chip one bus cycle with its cycle-kind byte, ABORT taken at the end of
// the instruction with the registers put back.
#pragma once

#include <concepts>

#include "core/decoder.h"
#include "core/device.h"
#include "core/types.h"

namespace qze::emu {

// Templated on the bus so that a final bus (the Decoder) is called directly.
template <class BusT>
class Cpu65816Core {
public:
    static constexpr u8 FLAG_C = 0x01;
    static constexpr u8 FLAG_Z = 0x02;
    static constexpr u8 FLAG_I = 0x04;
    static constexpr u8 FLAG_D = 0x08;
    static constexpr u8 FLAG_X = 0x10;
    static constexpr u8 FLAG_M = 0x20;
    static constexpr u8 FLAG_V = 0x40;
    static constexpr u8 FLAG_N = 0x80;

    static constexpr u32 RUNNING = 0;
    static constexpr u32 WAITING = 1;
    static constexpr u32 STOPPED = 2;

    // A bus that counts on the processor's count (the machine's decoder)
    // counts every access it makes; the core counts only its plain ones.
    static constexpr bool SHARED_COUNT = requires(BusT& b, u64* c) { b.count_on(c, c); };

    explicit Cpu65816Core(BusT* bus = nullptr) : bus(bus) {
        if constexpr (SHARED_COUNT)
            if (bus) bus->count_on(&cycles, &run_end_);
    }
    ~Cpu65816Core() {
        if constexpr (SHARED_COUNT)
            if (bus) bus->count_on(nullptr);
    }
    Cpu65816Core(const Cpu65816Core&) = delete;
    Cpu65816Core& operator=(const Cpu65816Core&) = delete;

    BusT* bus;
    u16 PC = 0;
    u16 S = 0x01FF;
    u16 C = 0;
    u16 X = 0;
    u16 Y = 0;
    u16 D = 0;
    u8 DBR = 0;
    u8 PBR = 0;
    u8 P = 0x34;
    u8 E = 1;
    u32 run_state = RUNNING;
    u64 cycles = 0;
    CycleObserver* observer = nullptr;
    bool lock = false;
    bool vector_pull = false;
    bool abort_pending = false;
    // The latest cycle, as the ACCESS_ bits tell it.
    u16 last_access = ACCESS_NONE;

    // Each entry comes in two forms, as the 6502 core's: L says whether the
    // bus sums the lamps, for an owner that knows; the plain form looks.
    void reset() { with_lamps(bus, [&]<bool L> { reset_as<L>(); }); }
    template <bool L>
    void reset_as();
    // One instruction (one byte of a block move); returns its cycles, waits included.
    u32 step() {
        u32 n = 0;
        with_lamps(bus, [&]<bool L> { n = step_as<L>(); });
        return n;
    }
    template <bool L>
    u32 step_as();
    // Instructions one after another before the cycle end, as the 6502
    // core's run_until.
    void run_until(u64 end) {
        with_lamps(bus, [&]<bool L> { run_until_as<L>(end); });
    }
    template <bool L>
    void run_until_as(u64 end) {
        run_end_ = end;
        while (cycles < run_end_ && run_state == RUNNING) step_as<L>();
    }
    void irq() { with_lamps(bus, [&]<bool L> { irq_as<L>(); }); }
    template <bool L>
    void irq_as();
    void nmi() { with_lamps(bus, [&]<bool L> { nmi_as<L>(); }); }
    template <bool L>
    void nmi_as();

private:
    // A read's data and flags as the lamps sum them.
    static u32 read_index(u8 value, u8 kind) {
        return value | BusActivity::READ | (kind == 3 ? BusActivity::SYNC : 0);
    }

    // The end of run_until, which a bus that counts on the count brings
    // forward at an access the long way.
    u64 run_end_ = 0;
    struct Saved {
        u16 PC, S, C, X, Y, D;
        u8 DBR, PBR, P, E;
    };
    // Bit 24 of an effective address: its second byte wraps within bank 0.
    static constexpr u32 WRAP = 1u << 24;
    static constexpr u32 MASK24 = 0xFFFFFF;

    // A bus with plain pages answers most accesses inline; everything else
    // goes out of line, which keeps the inline part free of saved registers.
    static constexpr bool PLAIN_PAGES = requires(BusT& b, u8& v) {
        { b.read_cycle_plain(u32{}, u8{}, v) } -> std::same_as<bool>;
        { b.write_cycle_plain(u32{}, u8{}, u8{}) } -> std::same_as<bool>;
    };
    u8 cycle_kind(u8 kind) const { return static_cast<u8>(kind | (E << 2) | (lock << 5)); }

    template <bool L>
    [[gnu::always_inline]] u8 bus_read(u32 address, u8 kind);
    template <bool L>
    [[gnu::always_inline]] void bus_write(u32 address, u8 value, u8 kind);
    template <bool L>
    u8 bus_read_any(u32 address, u8 kind);
    template <bool L>
    void bus_write_any(u32 address, u8 value, u8 kind);
    template <bool L>
    [[gnu::noinline]] u8 bus_read_out_of_line(u32 address, u8 kind) {
        return bus_read_any<L>(address, kind);
    }
    template <bool L>
    [[gnu::noinline]] void bus_write_out_of_line(u32 address, u8 value, u8 kind) {
        bus_write_any<L>(address, value, kind);
    }
    template <bool L>
    void bus_idle(u32 address);
    void report(u32 address, u8 data, bool write, u8 kind);

    template <bool L>
    void execute_as(u8 opcode);
    template <bool L>
    void abort();
    template <bool L>
    void interrupt(u16 native_vector, u16 emulation_vector, u8 emulation_status);
    template <bool L>
    u16 read_vector(u16 vector);

    bool m8() const { return P & FLAG_M; }
    bool x8() const { return P & FLAG_X; }
    u32 pc_address() const { return (u32{PBR} << 16) | PC; }
    u32 operand_address() const { return (u32{PBR} << 16) | static_cast<u16>(PC - 1); }
    template <bool L>
    u8 fetch8();
    template <bool L>
    u16 fetch16();
    static u32 next_address(u32 ea) {
        return (ea & WRAP) ? ((ea & 0xFFFF0000u) | ((ea + 1) & 0xFFFF)) : ((ea + 1) & MASK24);
    }
    u16 dp_wrapped(u32 offset) const;
    template <bool L>
    void dp_penalty();

    // Addressing modes; each returns the effective address.
    template <bool L>
    u32 am_dp();
    template <bool L>
    u32 am_dp_indexed(u16 index);
    template <bool L>
    u32 am_abs();
    template <bool L>
    u32 am_abs_indexed(u16 index, bool forced);
    template <bool L>
    u32 indexed(u32 base, u16 index, bool forced);
    template <bool L>
    u32 am_long();
    template <bool L>
    u32 am_long_x();
    template <bool L>
    u32 am_dp_x_indirect();
    template <bool L>
    u32 am_dp_indirect();
    template <bool L>
    u32 am_dp_indirect_y(bool forced);
    template <bool L>
    u32 am_dp_long();
    template <bool L>
    u32 am_dp_long_y();
    template <bool L>
    u32 am_sr();
    template <bool L>
    u32 am_sr_indirect_y();

    template <bool L, bool W16>
    u16 read_data(u32 ea);
    template <bool L, bool W16>
    void write_data(u32 ea, u16 value);
    template <bool L, bool W16>
    u16 immediate();

    template <bool W16>
    void nz(u16 value);
    template <bool W16>
    void set_a(u16 value);
    template <bool W16>
    void set_index(u16& reg, u16 value);
    template <bool L, bool W16>
    void accumulator_group(u8 opcode);
    template <bool W16>
    void alu(unsigned op, u16 operand);
    template <bool W16>
    void adc(u16 operand);
    template <bool W16>
    void sbc(u16 operand);
    template <bool W16>
    void compare(u16 reg, u16 operand);
    template <bool W16>
    void bit(u16 operand, bool immediate_mode);
    template <int OP, bool W16>
    u16 modify(u16 value);
    template <bool L, int OP, bool W16>
    void rmw(u32 ea);
    template <bool L, int OP>
    void rmw_memory(u32 ea);
    template <bool L, int OP>
    void rmw_at(u8 opcode);
    template <bool L, int OP>
    void rmw_accumulator();

    template <bool L>
    void transfer_index(u16& to, u16 from);
    template <bool L>
    void load_store_index(u8 opcode, u16& reg, bool store, bool compare_op);
    template <bool L>
    void stz(u32 ea);
    template <bool L>
    void bit_at(u32 ea);
    template <bool L>
    void branch(bool taken);
    void p_changed();

    // Stack: the 6502's instructions keep S in page 1 in emulation mode at
    // every step; the W65C816S's own move it as 16 bits and fix it at the end.
    template <bool L>
    void push_old(u8 value);
    template <bool L>
    u8 pull_old();
    template <bool L>
    void push_new(u8 value);
    template <bool L>
    u8 pull_new();
    void fix_stack() {
        if (E) S = 0x0100 | (S & 0xFF);
    }
    template <bool L, bool W16>
    void push_old_width(u16 value);
    template <bool L, bool W16>
    u16 pull_old_width();

    Saved saved_{};
};

using Cpu65816 = Cpu65816Core<Bus>;

extern template class Cpu65816Core<Bus>;
extern template class Cpu65816Core<Decoder>;

}  // namespace qze::emu
