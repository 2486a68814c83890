// The NMOS 6502 and W65C02S: one bus access for every cycle the chip spends,
// at the address it drives, dummy reads and double writes included.
//
// The core is a template over its bus so that the machine's Decoder (whose Bus
// methods are final) is called without a virtual call; Cpu6502 itself talks to
// the abstract Bus (the sound card's own bus, test buses). Both are compiled
// once in cpu6502.cpp; any other bus type instantiates the template itself.
#pragma once

#include <concepts>

#include "core/decoder.h"
#include "core/device.h"
#include "core/types.h"

namespace qze::emu {

// Executes 6502 instructions by making their bus accesses in sequence, so timing follows from the
// accesses and not from a cycle table. step and run_until fetch an opcode while the processor runs
// and enter the switch in run, whose cases combine addressing helpers, bus accesses and flag
// operations on the public registers. The core does not poll for interrupts: the owner calls irq,
// nmi and reset between instructions, and these go through the same bus helpers. The variant and
// the lamp choice are template arguments by the time an instruction executes. Lowering run_end_ is
// how an instruction ends run_until early.
template <class BusT>
class Cpu6502Core {
public:
    // Values for variant, which selects the CMOS argument of run. Anything other than W65C02S
    // executes as NMOS.
    static constexpr u32 NMOS = 0;
    static constexpr u32 W65C02S = 1;

    // irq, nmi and reset all leave WAITING, but of the three only reset leaves STOPPED: irq_as and
    // nmi_as return at once on a stopped processor.
    static constexpr u32 RUNNING = 0;
    static constexpr u32 WAITING = 1;
    static constexpr u32 STOPPED = 2;

    // The bit positions matter to the arithmetic. FLAG_C is bit 0, so P & FLAG_C serves directly
    // as the number 0 or 1 in sums and shifts; FLAG_N and FLAG_V are bits 7 and 6, so they are
    // copied from a data byte with a plain mask.
    static constexpr u8 FLAG_C = 0x01;
    static constexpr u8 FLAG_Z = 0x02;
    static constexpr u8 FLAG_I = 0x04;
    static constexpr u8 FLAG_D = 0x08;
    static constexpr u8 FLAG_B = 0x10;
    static constexpr u8 FLAG_U = 0x20;
    static constexpr u8 FLAG_V = 0x40;
    static constexpr u8 FLAG_N = 0x80;

    BusT* bus;
    u32 variant;
    u16 PC = 0;
    u8 S = 0;
    u8 A = 0;
    u8 X = 0;
    u8 Y = 0;
    // The instructions keep FLAG_U set and FLAG_B clear in here. B exists only in the status byte
    // that BRK and PHP push, and PLP and RTI mask it out again on the way back.
    u8 P = FLAG_U;
    u32 run_state = RUNNING;
    // A running total that reset does not clear. step_as returns the difference of two readings,
    // so cycles a sharing bus adds during the instruction are part of its result.
    u64 cycles = 0;
    CycleObserver* observer = nullptr;
    // Set by fetch_opcode and cleared by the read it makes, so it marks opcode fetches alone. The
    // long access path consults it for the lamp sums and for the observer.
    bool sync = false;
    bool vector_pull = false;
    // The latest cycle, as the ACCESS_ bits tell it.
    u16 last_access = ACCESS_NONE;

    // A bus that counts on the processor's count (the machine's decoder)
    // counts every access it makes; the core counts only its plain ones.
    static constexpr bool SHARED_COUNT = requires(BusT& b, u64* c) { b.count_on(c, c); };

    // A sharing bus is given the addresses of two members, which is why copying is deleted and the
    // destructor detaches. The bus must outlive the core, since the destructor calls it. Nothing
    // is fetched here: PC stays 0 until reset reads the vector or the owner sets it.
    explicit Cpu6502Core(BusT* bus_, u32 variant_ = NMOS) : bus(bus_), variant(variant_) {
        if constexpr (SHARED_COUNT) bus->count_on(&cycles, &run_end_);
    }
    ~Cpu6502Core() {
        if constexpr (SHARED_COUNT) bus->count_on(nullptr);
    }
    Cpu6502Core(const Cpu6502Core&) = delete;
    Cpu6502Core& operator=(const Cpu6502Core&) = delete;

    // Each entry comes in two forms: L says whether the bus sums the lamps,
    // for an owner that knows; the plain form looks.
    void reset() { with_lamps(bus, [&]<bool L> { reset_as<L>(); }); }
    template <bool L>
    void reset_as();
    // One instruction, or one idle cycle while waiting or stopped; the cycles it took.
    u32 step() {
        // Filled through the capture, because the lambda itself returns nothing.
        u32 n = 0;
        with_lamps(bus, [&]<bool L> { n = step_as<L>(); });
        return n;
    }
    template <bool L>
    u32 step_as();
    // Instructions one after another before the cycle end, for an owner
    // that checks nothing between them; none once the processor waits or
    // stops, or, on a bus that counts on the processor's count, once an
    // access took the long way.
    void run_until(u64 end) {
        with_lamps(bus, [&]<bool L> { run_until_as<L>(end); });
    }
    // The count is tested before each instruction and not within one, so the last may overrun:
    // starting at 98 with end 100, a 7-cycle instruction leaves cycles at 105. The loops must read
    // run_end_ itself and not the parameter, because wait_or_stop and jam set it to 0 and a
    // sharing bus holds its address. The variant is tested once, outside the loops, since no
    // instruction changes it.
    template <bool L>
    [[gnu::always_inline]] void run_until_as(u64 end) {
        if (run_state != RUNNING) return;
        run_end_ = end;
        if (variant == W65C02S) {
            while (cycles < run_end_) run<true, L>(fetch_opcode<L>());
        } else {
            while (cycles < run_end_) run<false, L>(fetch_opcode<L>());
        }
    }
    void irq() { with_lamps(bus, [&]<bool L> { irq_as<L>(); }); }
    template <bool L>
    void irq_as();
    void nmi() { with_lamps(bus, [&]<bool L> { nmi_as<L>(); }); }
    template <bool L>
    void nmi_as();
    void execute(u8 opcode) {
        with_lamps(bus, [&]<bool L> { execute_as<L>(opcode); });
    }
    template <bool L>
    void execute_as(u8 opcode);

    // A bus with plain pages answers most accesses inline; everything else
    // goes out of line, which keeps the inline part free of saved registers.
    static constexpr bool PLAIN_PAGES = requires(BusT& b, u8& v) {
        { b.read_plain(u16{}, v) } -> std::same_as<bool>;
        { b.write_plain(u16{}, u8{}) } -> std::same_as<bool>;
    };

private:
    using Self = Cpu6502Core;

    // A read's data and flags as the lamps sum them.
    u32 read_index(u8 value) const { return value | BusActivity::READ | (sync ? BusActivity::SYNC : 0); }

    // SYNC: the opcode fetch, which sets the sync flag.
    template <bool L, bool SYNC = false>
    [[gnu::always_inline]] u8 bus_read(u16 address) {
        if constexpr (PLAIN_PAGES) {
            u8 value;
            // An attached observer forces the long way, because the inline path never calls
            // report. The value counts only when read_plain returns true; after false the whole
            // access is made by bus_read_any.
            if (!observer && bus->read_plain(address, value)) [[likely]] {
                cycles += 1;
                last_access = value;
                if constexpr (L) bus->sum_plain(address, value | BusActivity::READ | (SYNC ? BusActivity::SYNC : 0));
                // Cleared on this path too. Otherwise a later data read that goes the long way
                // would be summed and reported as an opcode fetch.
                sync = false;
                return value;
            }
            return bus_read_out_of_line<L>(address);
        } else {
            return bus_read_any<L>(address);
        }
    }
    template <bool L>
    [[gnu::always_inline]] void bus_write(u16 address, u8 value) {
        if constexpr (PLAIN_PAGES) {
            if (!observer && bus->write_plain(address, value)) [[likely]] {
                cycles += 1;
                last_access = static_cast<u16>(value | ACCESS_WRITE);
                if constexpr (L) bus->sum_plain(address, value);
                return;
            }
            bus_write_out_of_line<L>(address, value);
        } else {
            bus_write_any<L>(address, value);
        }
    }

    template <bool L>
    void interrupt(u16 vector, u8 status);

    // The end of run_until, which an instruction that waits or stops ends at
    // once, and a bus that counts on the count at its next access the long way.
    u64 run_end_ = 0;

    template <bool CMOS, bool L>
    void run(u8 op);

    [[gnu::noinline]] void report(u16 address, u8 value, bool write);
    // Nothing reads the cycle count during an access, so the cycle and its
    // waits are counted together after it.
    template <bool L>
    [[gnu::always_inline]] u8 bus_read_any(u16 address) {
        BusT& b = *bus;
        u8 value = b.read(address);
        // A sharing bus has already added this access and its waits to cycles, so adding them here
        // as well would count them twice.
        if constexpr (!SHARED_COUNT) cycles += 1 + b.wait_cycles();
        last_access = value;
        if constexpr (L) b.sum_cycle(read_index(value), vector_pull);
        // This comes after the count is raised and before sync is cleared, because report copies
        // both: the cycle number it passes on includes this access.
        if (observer) [[unlikely]]
            report(address, value, false);
        sync = false;
        return value;
    }
    template <bool L>
    [[gnu::always_inline]] void bus_write_any(u16 address, u8 value) {
        BusT& b = *bus;
        b.write(address, value);
        if constexpr (!SHARED_COUNT) cycles += 1 + b.wait_cycles();
        last_access = static_cast<u16>(value | ACCESS_WRITE);
        if constexpr (L) b.sum_cycle(value, vector_pull);
        if (observer) [[unlikely]]
            report(address, value, true);
    }
    template <bool L>
    [[gnu::noinline]] u8 bus_read_out_of_line(u16 address) {
        return bus_read_any<L>(address);
    }
    template <bool L>
    [[gnu::noinline]] void bus_write_out_of_line(u16 address, u8 value) {
        bus_write_any<L>(address, value);
    }
    void vector_pull_on(bool on) {
        // Turned off right after the second vector byte, which is the latest cycle.
        if (!on) last_access |= ACCESS_VECTOR;
        vector_pull = on;
        bus->vector_pull(on);
    }

    // Cycle building blocks.
    template <bool L>
    u8 fetch() { return bus_read<L>(PC++); }
    template <bool L>
    u8 fetch_opcode() {
        sync = true;
        return bus_read<L, true>(PC++);
    }
    // The discarded read of implied and accumulator instructions.
    template <bool L>
    void idle_read() { bus_read<L>(PC); }
    // S points at the next free byte, so a push stores first and then decrements, and pull does
    // the reverse. S has 8 bits and wraps within page 1: with S = 0x00 a push writes 0x0100 and
    // leaves S = 0xFF.
    template <bool L>
    void push(u8 v) {
        bus_write<L>(0x0100 | S, v);
        --S;
    }
    template <bool L>
    u8 pull() {
        ++S;
        return bus_read<L>(0x0100 | S);
    }

    // Addressing modes: each makes every cycle before the data access and
    // returns the data address.
    template <bool L>
    u16 zp() { return fetch<L>(); }
    // The unindexed address is read and discarded while the index is added. The sum is cut to 8
    // bits, so the access never leaves page zero: operand 0xF0 with index 0x20 gives 0x0010, not
    // 0x0110.
    template <bool L>
    u16 zp_indexed(u8 index) {
        u8 z = fetch<L>();
        bus_read<L>(z);
        return static_cast<u8>(z + index);
    }
    template <bool L>
    u16 absolute() {
        // The low byte gets a statement of its own because C++ does not fix the order in which the
        // operands of | are evaluated, and two fetches in one expression could swap the bytes.
        u16 lo = fetch<L>();
        return static_cast<u16>(lo | fetch<L>() << 8);
    }
    // Both pointer bytes come from page zero: for z = 0xFF the low byte is read at 0x00FF and the
    // high byte at 0x0000.
    template <bool L>
    u16 pointer_at(u8 z) {
        u16 lo = bus_read<L>(z);
        return static_cast<u16>(lo | bus_read<L>(static_cast<u8>(z + 1)) << 8);
    }
    template <bool L>
    u16 zp_x_indirect() {
        u8 z = fetch<L>();
        bus_read<L>(z);
        return pointer_at<L>(static_cast<u8>(z + X));
    }
    template <bool L>
    u16 zp_indirect() { return pointer_at<L>(fetch<L>()); }
    // The indexing cycle: the NMOS reads the address before the carry, the
    // W65C02S re-reads the operand's last byte.
    template <bool CMOS, bool L>
    u16 indexed(u16 base, u8 index, bool always) {
        // With base 0x12F0 and index 0x20 the target is 0x1310. The high bytes differ, so one
        // extra read is made: the NMOS reads 0x1210, the right offset in the wrong page, while the
        // W65C02S reads at PC - 1. With index 0x05 the target 0x12F5 stays in the page and the
        // extra read happens only if always is set.
        u16 target = static_cast<u16>(base + index);
        if (always || ((base ^ target) & 0xFF00)) {
            if constexpr (CMOS)
                bus_read<L>(static_cast<u16>(PC - 1));
            else
                bus_read<L>(static_cast<u16>((base & 0xFF00) | (target & 0x00FF)));
        }
        return target;
    }

    // Three accesses at one address. The NMOS writes the old value back before the new one, so a
    // device there sees two writes; the W65C02S reads twice and writes once. OP gets the value of
    // the first read, and the second read's value is discarded. OP also sets the flags, before the
    // final write is made.
    template <bool CMOS, bool L, u8 (Self::*OP)(u8)>
    void modify(u16 address) {
        u8 v = bus_read<L>(address);
        if constexpr (CMOS)
            bus_read<L>(address);
        else
            bus_write<L>(address, v);
        bus_write<L>(address, (this->*OP)(v));
    }

    template <bool L>
    void branch(bool taken);
    template <bool L>
    void bit_branch(u8 op);
    template <bool L>
    void bit_modify(u8 op);
    template <bool L>
    void jsr();
    template <bool L>
    void rts();
    template <bool L>
    void rti();
    template <bool CMOS, bool L>
    void jmp_indirect();
    template <bool L>
    void jmp_indexed_indirect();
    template <bool L>
    void sh_store(u16 base, u8 index, u8 value);
    // With the opcode fetch this takes three cycles, and PC already points at the next
    // instruction, where execution goes on after waking. Setting run_end_ to 0 makes the loop
    // condition in run_until_as false, so no further opcode is fetched in this state.
    template <bool L>
    void wait_or_stop(u32 state) {
        bus_read<L>(PC);
        bus_read<L>(PC);
        run_state = state;
        run_end_ = 0;
    }

    // Flags and arithmetic.
    void set_nz(u8 v) { P = static_cast<u8>((P & ~(FLAG_N | FLAG_Z)) | (v & FLAG_N) | (v ? 0 : FLAG_Z)); }
    void set_flag(u8 flag, bool on) { P = static_cast<u8>(on ? (P | flag) : (P & ~flag)); }
    void load_a(u8 v) { set_nz(A = v); }
    void load_x(u8 v) { set_nz(X = v); }
    void load_y(u8 v) { set_nz(Y = v); }
    void ora(u8 v) { set_nz(A |= v); }
    void and_(u8 v) { set_nz(A &= v); }
    void eor(u8 v) { set_nz(A ^= v); }
    // Carry means that no borrow was needed: 0x40 against 0x40 sets C and Z, and 0x10 against 0x20
    // clears C and sets N from the difference 0xF0. V and the register stay unchanged.
    void compare(u8 reg, u8 v) {
        set_flag(FLAG_C, reg >= v);
        set_nz(static_cast<u8>(reg - v));
    }
    // N and V are bits 7 and 6 of the memory byte itself; only Z depends on A. With A = 0x01 and v
    // = 0xC0 all three end up set.
    void bit(u8 v) {
        P = static_cast<u8>((P & ~(FLAG_N | FLAG_V | FLAG_Z)) | (v & (FLAG_N | FLAG_V)) | ((A & v) ? 0 : FLAG_Z));
    }
    void add_binary(u8 m);
    template <bool CMOS>
    void adc(u8 m);
    template <bool CMOS>
    void sbc(u8 m);
    // ADC and SBC with the W65C02S's decimal-fixup cycle: a memory operand
    // is read again; an immediate one costs a read at `fixup`.
    template <bool CMOS, bool L, void (Self::*OP)(u8)>
    void arithmetic_at(u16 address) {
        (this->*OP)(bus_read<L>(address));
        // Neither adc nor sbc changes D, so testing it afterwards still gives the mode the
        // operation ran in.
        if (CMOS && (P & FLAG_D)) bus_read<L>(address);
    }
    template <bool CMOS, bool L, void (Self::*OP)(u8)>
    void arithmetic_immediate(u16 fixup) {
        (this->*OP)(fetch<L>());
        if (CMOS && (P & FLAG_D)) bus_read<L>(fixup);
    }

    u8 asl(u8 v) {
        set_flag(FLAG_C, v & 0x80);
        v = static_cast<u8>(v << 1);
        set_nz(v);
        return v;
    }
    u8 lsr(u8 v) {
        set_flag(FLAG_C, v & 0x01);
        v = static_cast<u8>(v >> 1);
        set_nz(v);
        return v;
    }
    // The result is formed before set_flag, because the old carry enters at bit 0 and the bit
    // shifted out then replaces it. 0x80 with carry set becomes 0x01 with carry still set.
    u8 rol(u8 v) {
        u8 r = static_cast<u8>((v << 1) | (P & FLAG_C));
        set_flag(FLAG_C, v & 0x80);
        set_nz(r);
        return r;
    }
    // The mirror of rol: the old carry moves from bit 0 to bit 7, so N of the result equals the
    // carry that came in.
    u8 ror(u8 v) {
        u8 r = static_cast<u8>((v >> 1) | ((P & FLAG_C) << 7));
        set_flag(FLAG_C, v & 0x01);
        set_nz(r);
        return r;
    }
    u8 inc(u8 v) {
        set_nz(++v);
        return v;
    }
    u8 dec(u8 v) {
        set_nz(--v);
        return v;
    }
    // Z tells whether A and the old memory byte had bits in common, not whether the result is
    // zero. N and V are untouched, unlike in bit. trb sets Z by the same test.
    u8 tsb(u8 v) {
        set_flag(FLAG_Z, (A & v) == 0);
        return v | A;
    }
    u8 trb(u8 v) {
        set_flag(FLAG_Z, (A & v) == 0);
        return static_cast<u8>(v & ~A);
    }
    // The NMOS combined read-modify-write opcodes.
    u8 slo(u8 v) {
        v = asl(v);
        ora(v);
        return v;
    }
    u8 rla(u8 v) {
        v = rol(v);
        and_(v);
        return v;
    }
    u8 sre(u8 v) {
        v = lsr(v);
        eor(v);
        return v;
    }
    // The bit that ror shifts out is the carry that adc then adds. With v = 0x03, A = 0x10 and
    // carry clear, ror gives 0x01 with carry set, and A becomes 0x12. The addition obeys decimal
    // mode, while memory receives the rotated value.
    u8 rra(u8 v) {
        v = ror(v);
        adc<false>(v);
        return v;
    }
    // The decrement sets no flags of its own; N, Z and C all come from comparing A with the new
    // value.
    u8 dcp(u8 v) {
        --v;
        compare(A, v);
        return v;
    }
    u8 isc(u8 v) {
        ++v;
        sbc<false>(v);
        return v;
    }
    void arr(u8 imm);
};

using Cpu6502 = Cpu6502Core<Bus>;

// ---------------------------------------------------------------------------

template <class BusT>
void Cpu6502Core<BusT>::report(u16 address, u8 value, bool write) {
    BusCycle c;
    c.cycle = cycles;
    c.address = address;
    c.data = value;
    c.write = write;
    c.sync = write ? false : sync;
    c.vector_pull = vector_pull;
    observer->on_cycle(c);
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::reset_as() {
    // Set first, so that a waiting or stopped processor runs again. The sequence takes seven
    // accesses: two at PC, three on the stack and two for the vector. The stack accesses are
    // reads, so memory is not disturbed, but S still drops by three: from 0x00 it becomes 0xFD. A,
    // X and Y keep their values.
    run_state = RUNNING;
    bus_read<L>(PC);
    bus_read<L>(PC);
    for (int i = 0; i < 3; ++i) {
        bus_read<L>(0x0100 | S);
        --S;
    }
    P = static_cast<u8>((P & 0xCB) | 0x24);
    if (variant == W65C02S) P &= static_cast<u8>(~FLAG_D);
    vector_pull_on(true);
    u16 lo = bus_read<L>(0xFFFC);
    u16 hi = bus_read<L>(0xFFFD);
    vector_pull_on(false);
    PC = static_cast<u16>(lo | hi << 8);
}

template <class BusT>
template <bool L>
u32 Cpu6502Core<BusT>::step_as() {
    u64 start = cycles;
    // A waiting or stopped processor still spends time, so a caller looping on step makes
    // progress. idle_cycle is told whether the bus keeps the count itself.
    if (run_state != RUNNING) {
        idle_cycle<SHARED_COUNT>(*bus, cycles);
    } else {
        execute_as<L>(fetch_opcode<L>());
    }
    return static_cast<u32>(cycles - start);
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::irq_as() {
    if (run_state == STOPPED) return;
    run_state = RUNNING;
    if (P & FLAG_I) return;
    bus_read<L>(PC);
    bus_read<L>(PC);
    // The pushed status has B clear and the unused bit set, while BRK pushes P | 0x30 through the
    // same vector. A handler tells the two apart by that bit in the stacked byte, since P itself
    // never shows it.
    interrupt<L>(0xFFFE, static_cast<u8>((P & 0xCF) | 0x20));
}

// Differs from irq_as in the vector and in ignoring FLAG_I. Each call runs the whole sequence, so
// the caller must call once per edge and not for as long as the line is held.
template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::nmi_as() {
    if (run_state == STOPPED) return;
    run_state = RUNNING;
    bus_read<L>(PC);
    bus_read<L>(PC);
    interrupt<L>(0xFFFA, static_cast<u8>((P & 0xCF) | 0x20));
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::interrupt(u16 vector, u8 status) {
    // The return address goes high byte first, so that it lies in memory low byte first, with the
    // status on top where RTI pulls it first. PC is pushed as it stands: for an interrupt that is
    // the next instruction, for BRK the address two past the opcode, because its padding byte has
    // been fetched.
    push<L>(static_cast<u8>(PC >> 8));
    push<L>(static_cast<u8>(PC));
    push<L>(status);
    P |= FLAG_I;
    if (variant == W65C02S) P &= static_cast<u8>(~FLAG_D);
    vector_pull_on(true);
    u16 lo = bus_read<L>(vector);
    u16 hi = bus_read<L>(static_cast<u16>(vector + 1));
    vector_pull_on(false);
    PC = static_cast<u16>(lo | hi << 8);
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::execute_as(u8 opcode) {
    if (variant == W65C02S)
        run<true, L>(opcode);
    else
        run<false, L>(opcode);
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::branch(bool taken) {
    // The offset is signed and counts from the instruction after the branch, so it reaches from
    // -128 to +127. Not taken costs two cycles with the opcode fetch, taken three, and taken into
    // another page four. With PC = 0x10FE after the operand and offset 0x05, the target is 0x1103
    // and the extra read goes to 0x1003, the address before the high byte is corrected. An offset
    // of 0xFE branches to itself.
    u8 offset = fetch<L>();
    if (!taken) return;
    bus_read<L>(PC);
    u16 target = static_cast<u16>(PC + static_cast<std::int8_t>(offset));
    if ((target ^ PC) & 0xFF00) bus_read<L>(static_cast<u16>((PC & 0xFF00) | (target & 0x00FF)));
    PC = target;
}

// Opcode bits 4 to 6 number the tested bit and bit 7 gives the value that takes the branch: 0x2F
// branches if bit 2 is clear, 0xAF if it is set. The offset is fetched before the decision, so PC
// is past the instruction either way. It takes five cycles, six when taken and seven across a
// page, and changes no flags.
template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::bit_branch(u8 op) {
    u8 z = fetch<L>();
    u8 v = bus_read<L>(z);
    bus_read<L>(z);
    u8 offset = fetch<L>();
    bool set = (v >> ((op >> 4) & 7)) & 1;
    if (set != bool(op & 0x80)) return;
    bus_read<L>(PC);
    u16 target = static_cast<u16>(PC + static_cast<std::int8_t>(offset));
    if ((target ^ PC) & 0xFF00) bus_read<L>(PC);
    PC = target;
}

// The opcode encodes the bit as in bit_branch: 0x17 clears bit 1 and 0x97 sets it. Zero page is
// read twice and written once, as in modify for the W65C02S, and P is left alone.
template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::bit_modify(u8 op) {
    u8 z = fetch<L>();
    u8 v = bus_read<L>(z);
    bus_read<L>(z);
    u8 mask = static_cast<u8>(1u << ((op >> 4) & 7));
    bus_write<L>(z, (op & 0x80) ? static_cast<u8>(v | mask) : static_cast<u8>(v & ~mask));
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::jsr() {
    // The high operand byte is fetched last, after both pushes. PC then still points at that byte,
    // so the address pushed is the last byte of the instruction and not the next one: a JSR at
    // 0x8000 pushes 0x8002. Fetching the whole operand first would change the bus order and the
    // pushed value.
    u16 lo = fetch<L>();
    bus_read<L>(0x0100 | S);
    push<L>(static_cast<u8>(PC >> 8));
    push<L>(static_cast<u8>(PC));
    u16 hi = bus_read<L>(PC);
    PC = static_cast<u16>(lo | hi << 8);
}

// Adds the 1 that jsr left out: a pulled 0x8002 continues at 0x8003. The byte at the pulled
// address is read and discarded first, which brings the instruction to six cycles.
template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::rts() {
    bus_read<L>(PC);
    bus_read<L>(0x0100 | S);
    u16 lo = pull<L>();
    u16 hi = pull<L>();
    u16 back = static_cast<u16>(lo | hi << 8);
    bus_read<L>(back);
    PC = static_cast<u16>(back + 1);
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::rti() {
    bus_read<L>(PC);
    bus_read<L>(0x0100 | S);
    // The status comes off first, the reverse of the order in interrupt. B is dropped and the
    // unused bit set. Unlike in rts, the pulled address is used as it is, because interrupt pushed
    // the exact place to resume.
    P = static_cast<u8>((pull<L>() & 0xCF) | 0x20);
    u16 lo = pull<L>();
    u16 hi = pull<L>();
    PC = static_cast<u16>(lo | hi << 8);
}

template <class BusT>
template <bool CMOS, bool L>
void Cpu6502Core<BusT>::jmp_indirect() {
    // The NMOS does not carry into the pointer's high byte: for JMP (0x10FF) it takes the low byte
    // from 0x10FF and the high byte from 0x1000. The W65C02S makes that read too but discards it
    // and reads 0x1100, so it takes one cycle more whether or not the pointer lies at a page end.
    u16 pointer = absolute<L>();
    u16 lo = bus_read<L>(pointer);
    u16 same_page = static_cast<u16>((pointer & 0xFF00) | ((pointer + 1) & 0x00FF));
    u16 hi = bus_read<L>(same_page);
    if constexpr (CMOS) hi = bus_read<L>(static_cast<u16>(pointer + 1));
    PC = static_cast<u16>(lo | hi << 8);
}

template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::jmp_indexed_indirect() {
    u16 base = absolute<L>();
    // PC is past both operand bytes here, so this re-reads the first of them. X is then added with
    // a full 16-bit carry, and the pointer may cross a page.
    bus_read<L>(static_cast<u16>(PC - 2));
    u16 pointer = static_cast<u16>(base + X);
    u16 lo = bus_read<L>(pointer);
    u16 hi = bus_read<L>(static_cast<u16>(pointer + 1));
    PC = static_cast<u16>(lo | hi << 8);
}

// SHA, SHX, SHY, TAS: the value is ANDed with the base's high byte + 1, and a
// carry out of the index replaces the target's high byte with that value.
template <class BusT>
template <bool L>
void Cpu6502Core<BusT>::sh_store(u16 base, u8 index, u8 value) {
    // With base 0x12F0, index 0x20 and value 0x01, the dummy read goes to 0x1210, the stored byte
    // is 0x01 & 0x13 = 0x01, and because the index crossed the page the write lands at 0x0110
    // instead of 0x1310. Without a crossing only the data is affected. A base in page 0xFF stores
    // 0, as high + 1 is then 0x100.
    u8 high = static_cast<u8>(base >> 8);
    u16 target = static_cast<u16>(base + index);
    bus_read<L>(static_cast<u16>(high << 8 | (target & 0x00FF)));
    u8 v = static_cast<u8>(value & (high + 1));
    if ((base ^ target) & 0xFF00) target = static_cast<u16>(v << 8 | (target & 0x00FF));
    bus_write<L>(target, v);
}

template <class BusT>
void Cpu6502Core<BusT>::add_binary(u8 m) {
    // The sum is kept wider than 8 bits so that the carry can be read off it. Overflow means that
    // both operands had the same sign and the result has the other: 0x50 + 0x50 gives 0xA0,
    // setting V and N but not C. The flags are computed before load_a replaces A.
    unsigned r = A + m + (P & FLAG_C);
    set_flag(FLAG_V, (A ^ r) & ~(A ^ m) & 0x80);
    set_flag(FLAG_C, r > 0xFF);
    load_a(static_cast<u8>(r));
}

// Decimal flags come from the accumulator and carry the instruction started with.
template <class BusT>
template <bool CMOS>
void Cpu6502Core<BusT>::adc(u8 m) {
    if (!(P & FLAG_D)) {
        add_binary(m);
        return;
    }
    int c = P & FLAG_C;
    // The digits are added separately. A low digit of 10 or more is corrected by 6 and carries
    // 0x10 into the high one. For 0x58 + 0x46 with carry set, al is 15 and becomes 0x15; r is 0x90
    // + 0x15 = 0xA5, which the second correction turns into 0x105. A receives 0x05 and C is set:
    // 58 + 46 + 1 = 105.
    int al = (A & 0x0F) + (m & 0x0F) + c;
    if (al >= 0x0A) al = ((al + 6) & 0x0F) + 0x10;
    int r = (A & 0xF0) + (m & 0xF0) + al;
    if (r >= 0xA0) r += 0x60;
    // The same sum with the high digits taken as signed and without the 0x60 correction. V is set
    // when it leaves -128 to 127, and on the NMOS its bit 7 also supplies N.
    int t = static_cast<std::int8_t>(A & 0xF0) + static_cast<std::int8_t>(m & 0xF0) + al;
    u8 result = static_cast<u8>(r);
    // The variants disagree here. For 0x99 + 0x01 with carry clear both store 0x00 and set C. The
    // W65C02S takes N and Z from that result, so Z is set; the NMOS takes Z from the binary sum
    // 0x9A and N from t, so Z is clear and N set.
    u8 nz_from = CMOS ? result : static_cast<u8>(A + m + c);
    P &= static_cast<u8>(~(FLAG_N | FLAG_V | FLAG_Z | FLAG_C));
    if (t < -128 || t > 127) P |= FLAG_V;
    if (r >= 0x100) P |= FLAG_C;
    if (CMOS ? (result & 0x80) : (static_cast<unsigned>(t) & 0x80)) P |= FLAG_N;
    if (nz_from == 0) P |= FLAG_Z;
    A = result;
}

template <class BusT>
template <bool CMOS>
void Cpu6502Core<BusT>::sbc(u8 m) {
    if (!(P & FLAG_D)) {
        // Subtraction is addition of the complement, with carry meaning no borrow: 0x05 - 0x03
        // with carry set becomes 0x05 + 0xFC + 1 = 0x102, leaving 0x02 and C set.
        add_binary(static_cast<u8>(~m));
        return;
    }
    int c = P & FLAG_C;
    // Negative when the low digit has to borrow. For 0x12 - 0x05 with carry set it is -3. The
    // W65C02S starts from the binary difference 13 and takes off 6, giving 7. The NMOS first turns
    // the digit into 7 - 0x10 = -9 and adds it to 0x10, also giving 7. A borrow out of the high
    // digit takes off another 0x60: 0x00 - 0x01 gives 0x99.
    int al = (A & 0x0F) - (m & 0x0F) + c - 1;
    int r;
    if constexpr (CMOS) {
        r = A - m + c - 1;
        if (r < 0) r -= 0x60;
        if (al < 0) r -= 6;
    } else {
        if (al < 0) al = ((al - 6) & 0x0F) - 0x10;
        r = (A & 0xF0) - (m & 0xF0) + al;
        if (r < 0) r -= 0x60;
    }
    // The plain binary difference. C and V come from it on both variants, and N and Z on the NMOS
    // as well. A is overwritten only at the end, because the V test needs the original
    // accumulator.
    int b = A - m - (1 - c);
    u8 result = static_cast<u8>(r);
    P &= static_cast<u8>(~(FLAG_V | FLAG_C));
    if (b >= 0) P |= FLAG_C;
    if ((A ^ m) & (A ^ b) & 0x80) P |= FLAG_V;
    set_nz(CMOS ? result : static_cast<u8>(b));
    A = result;
}

// ANDs, then rotates right through carry, but C and V do not come from the bit shifted out: in
// binary mode C is bit 7 of the ANDed value and V is set when its bits 7 and 6 differ. For t =
// 0x40 and carry clear the result is 0x20 with V set and C clear.
template <class BusT>
void Cpu6502Core<BusT>::arr(u8 imm) {
    u8 t = A & imm;
    u8 r = static_cast<u8>((P & FLAG_C) << 7 | t >> 1);
    bool decimal = P & FLAG_D;
    P &= static_cast<u8>(~(FLAG_N | FLAG_V | FLAG_Z | FLAG_C));
    P |= r & FLAG_N;
    if (r == 0) P |= FLAG_Z;
    if ((t ^ (t >> 1)) & 0x40) P |= FLAG_V;
    if (!decimal) {
        if (t & 0x80) P |= FLAG_C;
        A = r;
        return;
    }
    // Decimal mode adjusts each digit of the rotated value according to the digit before rotation.
    // With t = 0x55 and carry clear, r starts as 0x2A; the low digit becomes 0, giving 0x20, and
    // the high digit gets 0x60, giving 0x80 with C set. N and Z were fixed from 0x2A, so N stays
    // clear although A ends with bit 7 set.
    if ((t & 0x0F) + (t & 0x01) > 5) r = static_cast<u8>((r & 0xF0) | (((t >> 1) + 6) & 0x0F));
    if ((t >> 4) + ((t >> 4) & 1) > 5) {
        P |= FLAG_C;
        r = static_cast<u8>(r + 0x60);
    }
    A = r;
}

// Every opcode of both variants. Where the two differ in an opcode the
// W65C02S branch comes first; an empty one is its one-cycle no-operation.
template <class BusT>
template <bool CMOS, bool L>
void Cpu6502Core<BusT>::run(u8 op) {
    // Indexed modes: "r" reads take the indexing cycle only across a page,
    // "w" stores and NMOS read-modify-writes always take it.
    const auto zpx = [this] { return zp_indexed<L>(X); };
    const auto zpy = [this] { return zp_indexed<L>(Y); };
    const auto abs_x = [this] { return indexed<CMOS, L>(absolute<L>(), X, false); };
    const auto abs_y = [this] { return indexed<CMOS, L>(absolute<L>(), Y, false); };
    const auto abs_x_w = [this] { return indexed<CMOS, L>(absolute<L>(), X, true); };
    const auto abs_y_w = [this] { return indexed<CMOS, L>(absolute<L>(), Y, true); };
    // The third case: the W65C02S shifts and rotates at absolute,X save the indexing cycle when no
    // page is crossed, six cycles instead of seven, while the NMOS always spends it.
    const auto abs_x_rmw = [this] { return indexed<CMOS, L>(absolute<L>(), X, !CMOS); };
    const auto izx = [this] { return zp_x_indirect<L>(); };
    const auto izy = [this] { return indexed<CMOS, L>(zp_indirect<L>(), Y, false); };
    const auto izy_w = [this] { return indexed<CMOS, L>(zp_indirect<L>(), Y, true); };
    const auto rd = [this](u16 a) { return bus_read<L>(a); };
    const auto adc_at = [this](u16 a) { arithmetic_at<CMOS, L, &Self::template adc<CMOS>>(a); };
    const auto sbc_at = [this](u16 a) { arithmetic_at<CMOS, L, &Self::template sbc<CMOS>>(a); };
    // Undocumented-slot no-operations.
    const auto read_at = [this](u16 a) { bus_read<L>(a); };
    // The processor locks up after this one read. irq and nmi do nothing from here on, and
    // clearing run_end_ makes run_until return instead of fetching again.
    const auto jam = [this] {
        bus_read<L>(PC);
        run_state = STOPPED;
        run_end_ = 0;
    };
    // Skips a 16-bit operand without touching the address it names; the last operand byte is read
    // again in place of a data access.
    const auto nop_abs_cmos = [this] {
        absolute<L>();
        bus_read<L>(static_cast<u16>(PC - 1));
    };

    switch (op) {
        // 0x00
        case 0x00: fetch<L>(); interrupt<L>(0xFFFE, P | 0x30); break;
        case 0x01: ora(rd(izx())); break;
        case 0x02: if constexpr (CMOS) fetch<L>(); else jam(); break;
        case 0x03: if constexpr (CMOS) {} else modify<false, L, &Self::slo>(izx()); break;
        case 0x04: if constexpr (CMOS) modify<true, L, &Self::tsb>(zp<L>()); else read_at(zp<L>()); break;
        case 0x05: ora(rd(zp<L>())); break;
        case 0x06: modify<CMOS, L, &Self::asl>(zp<L>()); break;
        case 0x07: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::slo>(zp<L>()); break;
        case 0x08: idle_read<L>(); push<L>(P | 0x30); break;
        case 0x09: ora(fetch<L>()); break;
        case 0x0A: idle_read<L>(); A = asl(A); break;
        // An AND whose carry copies bit 7 of the result, so C and N always come out equal.
        case 0x0B: if constexpr (CMOS) {} else { and_(fetch<L>()); set_flag(FLAG_C, A & 0x80); } break;
        case 0x0C: if constexpr (CMOS) modify<true, L, &Self::tsb>(absolute<L>()); else read_at(absolute<L>()); break;
        case 0x0D: ora(rd(absolute<L>())); break;
        case 0x0E: modify<CMOS, L, &Self::asl>(absolute<L>()); break;
        case 0x0F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::slo>(absolute<L>()); break;
        // 0x10
        case 0x10: branch<L>(!(P & FLAG_N)); break;
        case 0x11: ora(rd(izy())); break;
        case 0x12: if constexpr (CMOS) ora(rd(zp_indirect<L>())); else jam(); break;
        case 0x13: if constexpr (CMOS) {} else modify<false, L, &Self::slo>(izy_w()); break;
        case 0x14: if constexpr (CMOS) modify<true, L, &Self::trb>(zp<L>()); else read_at(zpx()); break;
        case 0x15: ora(rd(zpx())); break;
        case 0x16: modify<CMOS, L, &Self::asl>(zpx()); break;
        case 0x17: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::slo>(zpx()); break;
        case 0x18: idle_read<L>(); P &= ~FLAG_C; break;
        case 0x19: ora(rd(abs_y())); break;
        case 0x1A: idle_read<L>(); if constexpr (CMOS) A = inc(A); break;
        case 0x1B: if constexpr (CMOS) {} else modify<false, L, &Self::slo>(abs_y_w()); break;
        case 0x1C: if constexpr (CMOS) modify<true, L, &Self::trb>(absolute<L>()); else read_at(abs_x()); break;
        case 0x1D: ora(rd(abs_x())); break;
        case 0x1E: modify<CMOS, L, &Self::asl>(abs_x_rmw()); break;
        case 0x1F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::slo>(abs_x_w()); break;
        // 0x20
        case 0x20: jsr<L>(); break;
        case 0x21: and_(rd(izx())); break;
        case 0x22: if constexpr (CMOS) fetch<L>(); else jam(); break;
        case 0x23: if constexpr (CMOS) {} else modify<false, L, &Self::rla>(izx()); break;
        case 0x24: bit(rd(zp<L>())); break;
        case 0x25: and_(rd(zp<L>())); break;
        case 0x26: modify<CMOS, L, &Self::rol>(zp<L>()); break;
        case 0x27: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::rla>(zp<L>()); break;
        case 0x28: idle_read<L>(); bus_read<L>(0x0100 | S); P = static_cast<u8>((pull<L>() & 0xCF) | 0x20); break;
        case 0x29: and_(fetch<L>()); break;
        case 0x2A: idle_read<L>(); A = rol(A); break;
        case 0x2B: if constexpr (CMOS) {} else { and_(fetch<L>()); set_flag(FLAG_C, A & 0x80); } break;
        case 0x2C: bit(rd(absolute<L>())); break;
        case 0x2D: and_(rd(absolute<L>())); break;
        case 0x2E: modify<CMOS, L, &Self::rol>(absolute<L>()); break;
        case 0x2F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::rla>(absolute<L>()); break;
        // 0x30
        case 0x30: branch<L>(P & FLAG_N); break;
        case 0x31: and_(rd(izy())); break;
        case 0x32: if constexpr (CMOS) and_(rd(zp_indirect<L>())); else jam(); break;
        case 0x33: if constexpr (CMOS) {} else modify<false, L, &Self::rla>(izy_w()); break;
        case 0x34: if constexpr (CMOS) bit(rd(zpx())); else read_at(zpx()); break;
        case 0x35: and_(rd(zpx())); break;
        case 0x36: modify<CMOS, L, &Self::rol>(zpx()); break;
        case 0x37: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::rla>(zpx()); break;
        case 0x38: idle_read<L>(); P |= FLAG_C; break;
        case 0x39: and_(rd(abs_y())); break;
        case 0x3A: idle_read<L>(); if constexpr (CMOS) A = dec(A); break;
        case 0x3B: if constexpr (CMOS) {} else modify<false, L, &Self::rla>(abs_y_w()); break;
        case 0x3C: if constexpr (CMOS) bit(rd(abs_x())); else read_at(abs_x()); break;
        case 0x3D: and_(rd(abs_x())); break;
        case 0x3E: modify<CMOS, L, &Self::rol>(abs_x_rmw()); break;
        case 0x3F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::rla>(abs_x_w()); break;
        // 0x40
        case 0x40: rti<L>(); break;
        case 0x41: eor(rd(izx())); break;
        case 0x42: if constexpr (CMOS) fetch<L>(); else jam(); break;
        case 0x43: if constexpr (CMOS) {} else modify<false, L, &Self::sre>(izx()); break;
        case 0x44: read_at(zp<L>()); break;
        case 0x45: eor(rd(zp<L>())); break;
        case 0x46: modify<CMOS, L, &Self::lsr>(zp<L>()); break;
        case 0x47: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::sre>(zp<L>()); break;
        case 0x48: idle_read<L>(); push<L>(A); break;
        case 0x49: eor(fetch<L>()); break;
        case 0x4A: idle_read<L>(); A = lsr(A); break;
        // The AND sets no flags itself; lsr then sets all three, with C taking bit 0 of the ANDed
        // value and N always clear.
        case 0x4B: if constexpr (CMOS) {} else { A &= fetch<L>(); A = lsr(A); } break;
        case 0x4C: PC = absolute<L>(); break;
        case 0x4D: eor(rd(absolute<L>())); break;
        case 0x4E: modify<CMOS, L, &Self::lsr>(absolute<L>()); break;
        case 0x4F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::sre>(absolute<L>()); break;
        // 0x50
        case 0x50: branch<L>(!(P & FLAG_V)); break;
        case 0x51: eor(rd(izy())); break;
        case 0x52: if constexpr (CMOS) eor(rd(zp_indirect<L>())); else jam(); break;
        case 0x53: if constexpr (CMOS) {} else modify<false, L, &Self::sre>(izy_w()); break;
        case 0x54: read_at(zpx()); break;
        case 0x55: eor(rd(zpx())); break;
        case 0x56: modify<CMOS, L, &Self::lsr>(zpx()); break;
        case 0x57: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::sre>(zpx()); break;
        case 0x58: idle_read<L>(); P &= ~FLAG_I; break;
        case 0x59: eor(rd(abs_y())); break;
        case 0x5A: idle_read<L>(); if constexpr (CMOS) push<L>(Y); break;
        case 0x5B: if constexpr (CMOS) {} else modify<false, L, &Self::sre>(abs_y_w()); break;
        case 0x5C: if constexpr (CMOS) nop_abs_cmos(); else read_at(abs_x()); break;
        case 0x5D: eor(rd(abs_x())); break;
        case 0x5E: modify<CMOS, L, &Self::lsr>(abs_x_rmw()); break;
        case 0x5F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::sre>(abs_x_w()); break;
        // 0x60
        case 0x60: rts<L>(); break;
        case 0x61: adc_at(izx()); break;
        case 0x62: if constexpr (CMOS) fetch<L>(); else jam(); break;
        case 0x63: if constexpr (CMOS) {} else modify<false, L, &Self::rra>(izx()); break;
        case 0x64: if constexpr (CMOS) bus_write<L>(zp<L>(), 0); else read_at(zp<L>()); break;
        case 0x65: adc_at(zp<L>()); break;
        case 0x66: modify<CMOS, L, &Self::ror>(zp<L>()); break;
        case 0x67: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::rra>(zp<L>()); break;
        case 0x68: idle_read<L>(); bus_read<L>(0x0100 | S); load_a(pull<L>()); break;
        case 0x69: arithmetic_immediate<CMOS, L, &Self::template adc<CMOS>>(0x007F); break;
        case 0x6A: idle_read<L>(); A = ror(A); break;
        case 0x6B: if constexpr (CMOS) {} else arr(fetch<L>()); break;
        case 0x6C: jmp_indirect<CMOS, L>(); break;
        case 0x6D: adc_at(absolute<L>()); break;
        case 0x6E: modify<CMOS, L, &Self::ror>(absolute<L>()); break;
        case 0x6F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::rra>(absolute<L>()); break;
        // 0x70
        case 0x70: branch<L>(P & FLAG_V); break;
        case 0x71: adc_at(izy()); break;
        case 0x72: if constexpr (CMOS) adc_at(zp_indirect<L>()); else jam(); break;
        case 0x73: if constexpr (CMOS) {} else modify<false, L, &Self::rra>(izy_w()); break;
        case 0x74: if constexpr (CMOS) bus_write<L>(zpx(), 0); else read_at(zpx()); break;
        case 0x75: adc_at(zpx()); break;
        case 0x76: modify<CMOS, L, &Self::ror>(zpx()); break;
        case 0x77: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::rra>(zpx()); break;
        case 0x78: idle_read<L>(); P |= FLAG_I; break;
        case 0x79: adc_at(abs_y()); break;
        case 0x7A: idle_read<L>(); if constexpr (CMOS) { bus_read<L>(0x0100 | S); load_y(pull<L>()); } break;
        case 0x7B: if constexpr (CMOS) {} else modify<false, L, &Self::rra>(abs_y_w()); break;
        case 0x7C: if constexpr (CMOS) jmp_indexed_indirect<L>(); else read_at(abs_x()); break;
        case 0x7D: adc_at(abs_x()); break;
        case 0x7E: modify<CMOS, L, &Self::ror>(abs_x_rmw()); break;
        case 0x7F: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::rra>(abs_x_w()); break;
        // 0x80
        case 0x80: if constexpr (CMOS) branch<L>(true); else fetch<L>(); break;
        case 0x81: bus_write<L>(izx(), A); break;
        case 0x82: fetch<L>(); break;
        case 0x83: if constexpr (CMOS) {} else bus_write<L>(izx(), A & X); break;
        case 0x84: bus_write<L>(zp<L>(), Y); break;
        case 0x85: bus_write<L>(zp<L>(), A); break;
        case 0x86: bus_write<L>(zp<L>(), X); break;
        case 0x87: if constexpr (CMOS) bit_modify<L>(op); else bus_write<L>(zp<L>(), A & X); break;
        case 0x88: idle_read<L>(); load_y(static_cast<u8>(Y - 1)); break;
        // The immediate form changes Z alone. Calling bit here would copy the operand's top two
        // bits into N and V, as the memory forms do.
        case 0x89: if constexpr (CMOS) set_flag(FLAG_Z, (A & fetch<L>()) == 0); else fetch<L>(); break;
        case 0x8A: idle_read<L>(); load_a(X); break;
        case 0x8B: if constexpr (CMOS) {} else load_a((A | 0xEE) & X & fetch<L>()); break;
        case 0x8C: bus_write<L>(absolute<L>(), Y); break;
        case 0x8D: bus_write<L>(absolute<L>(), A); break;
        case 0x8E: bus_write<L>(absolute<L>(), X); break;
        case 0x8F: if constexpr (CMOS) bit_branch<L>(op); else bus_write<L>(absolute<L>(), A & X); break;
        // 0x90
        case 0x90: branch<L>(!(P & FLAG_C)); break;
        case 0x91: bus_write<L>(izy_w(), A); break;
        case 0x92: if constexpr (CMOS) bus_write<L>(zp_indirect<L>(), A); else jam(); break;
        case 0x93: if constexpr (CMOS) {} else sh_store<L>(zp_indirect<L>(), Y, A & X); break;
        case 0x94: bus_write<L>(zpx(), Y); break;
        case 0x95: bus_write<L>(zpx(), A); break;
        case 0x96: bus_write<L>(zpy(), X); break;
        case 0x97: if constexpr (CMOS) bit_modify<L>(op); else bus_write<L>(zpy(), A & X); break;
        case 0x98: idle_read<L>(); load_a(Y); break;
        case 0x99: bus_write<L>(abs_y_w(), A); break;
        case 0x9A: idle_read<L>(); S = X; break;
        // S is loaded with A & X first, and that new value, not A, is what sh_store masks and
        // writes. No flags change.
        case 0x9B: if constexpr (CMOS) {} else { S = A & X; sh_store<L>(absolute<L>(), Y, S); } break;
        case 0x9C: if constexpr (CMOS) bus_write<L>(absolute<L>(), 0); else sh_store<L>(absolute<L>(), X, Y); break;
        case 0x9D: bus_write<L>(abs_x_w(), A); break;
        case 0x9E: if constexpr (CMOS) bus_write<L>(abs_x_w(), 0); else sh_store<L>(absolute<L>(), Y, X); break;
        case 0x9F: if constexpr (CMOS) bit_branch<L>(op); else sh_store<L>(absolute<L>(), Y, A & X); break;
        // 0xA0
        case 0xA0: load_y(fetch<L>()); break;
        case 0xA1: load_a(rd(izx())); break;
        case 0xA2: load_x(fetch<L>()); break;
        case 0xA3: if constexpr (CMOS) {} else { load_a(rd(izx())); X = A; } break;
        case 0xA4: load_y(rd(zp<L>())); break;
        case 0xA5: load_a(rd(zp<L>())); break;
        case 0xA6: load_x(rd(zp<L>())); break;
        case 0xA7: if constexpr (CMOS) bit_modify<L>(op); else { load_a(rd(zp<L>())); X = A; } break;
        case 0xA8: idle_read<L>(); load_y(A); break;
        case 0xA9: load_a(fetch<L>()); break;
        case 0xAA: idle_read<L>(); load_x(A); break;
        case 0xAB: if constexpr (CMOS) {} else { load_a((A | 0xEE) & fetch<L>()); X = A; } break;
        case 0xAC: load_y(rd(absolute<L>())); break;
        case 0xAD: load_a(rd(absolute<L>())); break;
        case 0xAE: load_x(rd(absolute<L>())); break;
        case 0xAF: if constexpr (CMOS) bit_branch<L>(op); else { load_a(rd(absolute<L>())); X = A; } break;
        // 0xB0
        case 0xB0: branch<L>(P & FLAG_C); break;
        case 0xB1: load_a(rd(izy())); break;
        case 0xB2: if constexpr (CMOS) load_a(rd(zp_indirect<L>())); else jam(); break;
        case 0xB3: if constexpr (CMOS) {} else { load_a(rd(izy())); X = A; } break;
        case 0xB4: load_y(rd(zpx())); break;
        case 0xB5: load_a(rd(zpx())); break;
        case 0xB6: load_x(rd(zpy())); break;
        case 0xB7: if constexpr (CMOS) bit_modify<L>(op); else { load_a(rd(zpy())); X = A; } break;
        case 0xB8: idle_read<L>(); P &= ~FLAG_V; break;
        case 0xB9: load_a(rd(abs_y())); break;
        case 0xBA: idle_read<L>(); load_x(S); break;
        // The byte read is ANDed with the stack pointer, and the result goes to A, X and S alike,
        // with N and Z set from it.
        case 0xBB: if constexpr (CMOS) {} else { load_a(rd(abs_y()) & S); X = S = A; } break;
        case 0xBC: load_y(rd(abs_x())); break;
        case 0xBD: load_a(rd(abs_x())); break;
        case 0xBE: load_x(rd(abs_y())); break;
        case 0xBF: if constexpr (CMOS) bit_branch<L>(op); else { load_a(rd(abs_y())); X = A; } break;
        // 0xC0
        case 0xC0: compare(Y, fetch<L>()); break;
        case 0xC1: compare(A, rd(izx())); break;
        case 0xC2: fetch<L>(); break;
        case 0xC3: if constexpr (CMOS) {} else modify<false, L, &Self::dcp>(izx()); break;
        case 0xC4: compare(Y, rd(zp<L>())); break;
        case 0xC5: compare(A, rd(zp<L>())); break;
        case 0xC6: modify<CMOS, L, &Self::dec>(zp<L>()); break;
        case 0xC7: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::dcp>(zp<L>()); break;
        case 0xC8: idle_read<L>(); load_y(static_cast<u8>(Y + 1)); break;
        case 0xC9: compare(A, fetch<L>()); break;
        case 0xCA: idle_read<L>(); load_x(static_cast<u8>(X - 1)); break;
        case 0xCB:
            if constexpr (CMOS) {
                wait_or_stop<L>(WAITING);
            } else {
                // A & X minus the operand goes to X. Carry is set as by a comparison: the incoming
                // carry is not subtracted, decimal mode has no effect, and V and A are left alone.
                u8 t = A & X;
                u8 m = fetch<L>();
                set_flag(FLAG_C, t >= m);
                load_x(static_cast<u8>(t - m));
            }
            break;
        case 0xCC: compare(Y, rd(absolute<L>())); break;
        case 0xCD: compare(A, rd(absolute<L>())); break;
        case 0xCE: modify<CMOS, L, &Self::dec>(absolute<L>()); break;
        case 0xCF: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::dcp>(absolute<L>()); break;
        // 0xD0
        case 0xD0: branch<L>(!(P & FLAG_Z)); break;
        case 0xD1: compare(A, rd(izy())); break;
        case 0xD2: if constexpr (CMOS) compare(A, rd(zp_indirect<L>())); else jam(); break;
        case 0xD3: if constexpr (CMOS) {} else modify<false, L, &Self::dcp>(izy_w()); break;
        case 0xD4: read_at(zpx()); break;
        case 0xD5: compare(A, rd(zpx())); break;
        case 0xD6: modify<CMOS, L, &Self::dec>(zpx()); break;
        case 0xD7: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::dcp>(zpx()); break;
        case 0xD8: idle_read<L>(); P &= ~FLAG_D; break;
        case 0xD9: compare(A, rd(abs_y())); break;
        case 0xDA: idle_read<L>(); if constexpr (CMOS) push<L>(X); break;
        case 0xDB: if constexpr (CMOS) wait_or_stop<L>(STOPPED); else modify<false, L, &Self::dcp>(abs_y_w()); break;
        case 0xDC: if constexpr (CMOS) nop_abs_cmos(); else read_at(abs_x()); break;
        case 0xDD: compare(A, rd(abs_x())); break;
        // INC and DEC at absolute,X use abs_x_w and not abs_x_rmw: they take the indexing cycle on
        // both variants, page crossing or not, so they must not be merged with the shifts.
        case 0xDE: modify<CMOS, L, &Self::dec>(abs_x_w()); break;
        case 0xDF: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::dcp>(abs_x_w()); break;
        // 0xE0
        case 0xE0: compare(X, fetch<L>()); break;
        case 0xE1: sbc_at(izx()); break;
        case 0xE2: fetch<L>(); break;
        case 0xE3: if constexpr (CMOS) {} else modify<false, L, &Self::isc>(izx()); break;
        case 0xE4: compare(X, rd(zp<L>())); break;
        case 0xE5: sbc_at(zp<L>()); break;
        case 0xE6: modify<CMOS, L, &Self::inc>(zp<L>()); break;
        case 0xE7: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::isc>(zp<L>()); break;
        case 0xE8: idle_read<L>(); load_x(static_cast<u8>(X + 1)); break;
        case 0xE9: arithmetic_immediate<CMOS, L, &Self::template sbc<CMOS>>(0x0000); break;
        case 0xEA: idle_read<L>(); break;
        // On the NMOS this behaves like 0xE9, decimal mode included.
        case 0xEB: if constexpr (CMOS) {} else sbc<false>(fetch<L>()); break;
        case 0xEC: compare(X, rd(absolute<L>())); break;
        case 0xED: sbc_at(absolute<L>()); break;
        case 0xEE: modify<CMOS, L, &Self::inc>(absolute<L>()); break;
        case 0xEF: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::isc>(absolute<L>()); break;
        // 0xF0
        case 0xF0: branch<L>(P & FLAG_Z); break;
        case 0xF1: sbc_at(izy()); break;
        case 0xF2: if constexpr (CMOS) sbc_at(zp_indirect<L>()); else jam(); break;
        case 0xF3: if constexpr (CMOS) {} else modify<false, L, &Self::isc>(izy_w()); break;
        case 0xF4: read_at(zpx()); break;
        case 0xF5: sbc_at(zpx()); break;
        case 0xF6: modify<CMOS, L, &Self::inc>(zpx()); break;
        case 0xF7: if constexpr (CMOS) bit_modify<L>(op); else modify<false, L, &Self::isc>(zpx()); break;
        case 0xF8: idle_read<L>(); P |= FLAG_D; break;
        case 0xF9: sbc_at(abs_y()); break;
        case 0xFA: idle_read<L>(); if constexpr (CMOS) { bus_read<L>(0x0100 | S); load_x(pull<L>()); } break;
        case 0xFB: if constexpr (CMOS) {} else modify<false, L, &Self::isc>(abs_y_w()); break;
        case 0xFC: if constexpr (CMOS) nop_abs_cmos(); else read_at(abs_x()); break;
        case 0xFD: sbc_at(abs_x()); break;
        case 0xFE: modify<CMOS, L, &Self::inc>(abs_x_w()); break;
        case 0xFF: if constexpr (CMOS) bit_branch<L>(op); else modify<false, L, &Self::isc>(abs_x_w()); break;
    }
}

// These stop files that include this header from instantiating the core for the two buses
// themselves. The code comes from the explicit instantiations in cpu6502.cpp, so a program that
// leaves that file out fails to link.
extern template class Cpu6502Core<Bus>;
extern template class Cpu6502Core<Decoder>;

}  // namespace qze::emu
