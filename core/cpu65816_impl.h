// Member definitions of the W65C816S core, included where a bus type is
// instantiated (core/cpu65816.cpp, and benchmarks with buses of their own).
#pragma once

#include "core/cpu65816.h"

namespace qze::emu {

namespace w65816 {
// Runs the processor one instruction at a time: step_as saves the registers, fetches an opcode and
// hands it to execute_as, which picks an addressing mode, moves the data and sets the flags. Every
// bus cycle goes through bus_read, bus_write or bus_idle, so the order of those calls inside an
// instruction is its timing and must be kept. The addressing modes make their own fetches and dead
// cycles and return a 24-bit address, with WRAP added where the second byte must stay in bank 0.
// Operand width is a template argument, chosen from P just before the work. An abort seen on a
// cycle is only noted, and step_as acts on it once the instruction is done.
enum Modify { ASL, ROL, LSR, ROR, INC, DEC, TSB, TRB };
}  // namespace w65816

// ---- bus primitives ----

// A plain access has no waits and cannot abort.
template <class BusT>
template <bool L>
[[gnu::always_inline]] inline u8 Cpu65816Core<BusT>::bus_read(u32 address, u8 kind) {
    // With an observer attached every access takes the long way, because only bus_read_any calls
    // report.
    if constexpr (PLAIN_PAGES) {
        u8 v;
        if (!observer && bus->read_cycle_plain(address, cycle_kind(kind), v)) [[likely]] {
            // The core counts a plain access itself, also on a bus with SHARED_COUNT; on the long
            // way such a bus does the counting, so adding there too would count twice.
            cycles += 1 + bus->wait_cycles();
            last_access = v;
            if constexpr (L) bus->sum_plain_long(address, read_index(v, kind));
            return v;
        }
        return bus_read_out_of_line<L>(address, kind);
    } else {
        return bus_read_any<L>(address, kind);
    }
}

// Kind 0 marks a write cycle that must not reach memory, so it is kept off the plain path and left
// to bus_write_any, which turns it into an idle cycle.
template <class BusT>
template <bool L>
[[gnu::always_inline]] inline void Cpu65816Core<BusT>::bus_write(u32 address, u8 value, u8 kind) {
    if constexpr (PLAIN_PAGES) {
        if (kind && !observer && bus->write_cycle_plain(address, value, cycle_kind(kind))) [[likely]] {
            cycles += 1 + bus->wait_cycles();
            last_access = static_cast<u16>(value | ACCESS_WRITE);
            if constexpr (L) bus->sum_plain_long(address, value);
            return;
        }
        bus_write_out_of_line<L>(address, value, kind);
    } else {
        bus_write_any<L>(address, value, kind);
    }
}

// Nothing reads the cycle count during an access, so the cycle and its
// waits are counted together after it.
template <class BusT>
template <bool L>
[[gnu::always_inline]] inline u8 Cpu65816Core<BusT>::bus_read_any(u32 address, u8 kind) {
    BusT& b = *bus;
    u8 v = b.read_cycle(address, cycle_kind(kind));
    if constexpr (!SHARED_COUNT) cycles += 1 + b.wait_cycles();
    // The instruction runs on to its end with this flag set; step_as then puts the registers back.
    if (b.take_abort()) [[unlikely]]
        abort_pending = true;
    last_access = v;
    if constexpr (L) b.sum_cycle(read_index(v, kind), vector_pull);
    if (observer) [[unlikely]]
        report(address, v, false, kind);
    return v;
}

template <class BusT>
template <bool L>
[[gnu::always_inline]] inline void Cpu65816Core<BusT>::bus_write_any(u32 address, u8 value, u8 kind) {
    BusT& b = *bus;
    // Kind 0 is the dead write of an emulation-mode read-modify-write: the bus only idles, yet
    // last_access, the lamps and the observer are still given a write with its data.
    if (kind)
        b.write_cycle(address, value, cycle_kind(kind));
    else
        b.idle();
    if constexpr (!SHARED_COUNT) cycles += 1 + b.wait_cycles();
    if (b.take_abort()) [[unlikely]]
        abort_pending = true;
    last_access = static_cast<u16>(value | ACCESS_WRITE);
    if constexpr (L) b.sum_cycle(value, vector_pull);
    if (observer) [[unlikely]]
        report(address, value, true, kind);
}

// A cycle without a transfer, shown as a read of 0 with kind 0. The address has no effect on the
// bus and is passed on only to the observer.
template <class BusT>
template <bool L>
inline void Cpu65816Core<BusT>::bus_idle(u32 address) {
    BusT& b = *bus;
    b.idle();
    if constexpr (!SHARED_COUNT) cycles += 1 + b.wait_cycles();
    if (b.take_abort()) [[unlikely]]
        abort_pending = true;
    last_access = 0;
    if constexpr (L) b.sum_cycle(BusActivity::READ, vector_pull);
    if (observer) [[unlikely]]
        report(address, 0, false, 0);
}

// Builds the observer's record of one cycle. It runs after the access and must be called while
// lock and vector_pull still hold the values of that cycle, since it reads them from the members.
template <class BusT>
[[gnu::noinline]] void Cpu65816Core<BusT>::report(u32 address, u8 data, bool write, u8 kind) {
    BusCycle c;
    c.cycle = cycles;
    c.address = static_cast<u16>(address);
    c.data = data;
    c.write = write;
    c.sync = kind == 3;
    c.vector_pull = vector_pull;
    c.bank = static_cast<u8>(address >> 16);
    // Bits 3 and 4 carry the M and X widths and bit 2 carries E. Emulation mode sets all three,
    // 0x1C; native mode with M set and X clear gives 0x20 >> 2 = 0x08. An opcode fetch (kind 3) in
    // emulation mode thus reports 0x80 | 3 | 0x1C = 0x9F.
    u8 widths = E ? u8{0x1C} : static_cast<u8>(((P & FLAG_M) >> 2) | (P & FLAG_X));
    c.status = static_cast<u8>(0x80 | (kind & 3) | widths | (lock << 5));
    observer->on_cycle(c);
}

// Reads at PBR:PC as kind 2. PC is 16 bits, so it wraps from 0xFFFF to 0 inside the bank and PBR
// never takes a carry.
template <class BusT>
template <bool L>
inline u8 Cpu65816Core<BusT>::fetch8() {
    u8 v = bus_read<L>(pc_address(), 2);
    ++PC;
    return v;
}

template <class BusT>
template <bool L>
inline u16 Cpu65816Core<BusT>::fetch16() {
    // The low byte is read in a statement of its own because C++ leaves the order of the two
    // operands of | open, and both calls advance PC.
    u16 lo = fetch8<L>();
    return static_cast<u16>(lo | (fetch8<L>() << 8));
}

template <class BusT>
template <bool L, bool W16>
inline u16 Cpu65816Core<BusT>::immediate() {
    return W16 ? fetch16<L>() : fetch8<L>();
}

// Reads one byte, or two with the low byte first. With WRAP set the byte after 0xFFFF is 0x0000 in
// bank 0; without it the byte after 0x01FFFF is 0x020000. The mask takes WRAP off before the
// address reaches the bus.
template <class BusT>
template <bool L, bool W16>
inline u16 Cpu65816Core<BusT>::read_data(u32 ea) {
    u16 v = bus_read<L>(ea & MASK24, 1);
    if (W16) v = static_cast<u16>(v | (bus_read<L>(next_address(ea) & MASK24, 1) << 8));
    return v;
}

// Stores the low byte first, the opposite of rmw, which writes the high byte first.
template <class BusT>
template <bool L, bool W16>
inline void Cpu65816Core<BusT>::write_data(u32 ea, u16 value) {
    bus_write<L>(ea & MASK24, static_cast<u8>(value), 1);
    if (W16) bus_write<L>(next_address(ea) & MASK24, static_cast<u8>(value >> 8), 1);
}

// ---- addressing modes ----

template <class BusT>
inline u16 Cpu65816Core<BusT>::dp_wrapped(u32 offset) const {
    // Indexing stays in the direct page only in emulation mode with a page-aligned D. With D =
    // 0x0200 and offset 0x110 that gives 0x0210; in native mode the same sum gives 0x0310.
    if (E && !(D & 0xFF)) return static_cast<u16>(D | (offset & 0xFF));
    return static_cast<u16>(D + offset);
}

// Costs one dead cycle when D is not page-aligned. It must follow the operand fetch, since
// operand_address names the byte fetched last.
template <class BusT>
template <bool L>
inline void Cpu65816Core<BusT>::dp_penalty() {
    if (D & 0xFF) bus_idle<L>(operand_address());
}

template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_dp() {
    u8 dd = fetch8<L>();
    dp_penalty<L>();
    // dp_wrapped is not needed here: when D is page-aligned, adding one byte cannot leave the
    // page.
    return WRAP | static_cast<u16>(D + dd);
}

template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_dp_indexed(u16 index) {
    u8 dd = fetch8<L>();
    dp_penalty<L>();
    bus_idle<L>(operand_address());
    return WRAP | dp_wrapped(u32{dd} + index);
}

template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_abs() {
    u16 a = fetch16<L>();
    return (u32{DBR} << 16) | a;
}

// Adds an index to a 24-bit base, with a carry into the bank allowed. The extra cycle is spent on
// a page crossing, with 16-bit index registers, or when forced, which stores and
// read-modify-writes ask for.
template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::indexed(u32 base, u16 index, bool forced) {
    u32 full = (base + index) & MASK24;
    // The dead cycle shows the address before the carry reaches the page byte: base 0x12F0 with
    // index 0x20 idles at 0x1210, then the access goes to 0x1310.
    if (forced || !x8() || (base & 0xFF) + index > 0xFF)
        bus_idle<L>((full & 0xFF0000) | (base & 0xFF00) | ((base + index) & 0xFF));
    return full;
}

template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_abs_indexed(u16 index, bool forced) {
    return indexed<L>(am_abs<L>(), index, forced);
}

template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_long() {
    u32 a = fetch16<L>();
    return a | (u32{fetch8<L>()} << 16);
}

// The index may carry into the next bank, and no extra cycle is spent on it.
template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_long_x() {
    return (am_long<L>() + X) & MASK24;
}

// Fetches a 16-bit pointer from the direct page at dd + X and puts it in the data bank. Both
// pointer bytes go through dp_wrapped, so in emulation mode with D = 0, a pointer at 0xFF takes
// its high byte from 0x00. The result has no WRAP, so 16-bit data may run into the next bank.
template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_dp_x_indirect() {
    u8 dd = fetch8<L>();
    dp_penalty<L>();
    bus_idle<L>(operand_address());
    u16 lo = bus_read<L>(dp_wrapped(u32{dd} + X), 1);
    u16 hi = bus_read<L>(dp_wrapped(u32{dd} + X + 1), 1);
    return (u32{DBR} << 16) | lo | (hi << 8);
}

// Also the first half of am_dp_indirect_y, which adds Y to the address returned here.
template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_dp_indirect() {
    u8 dd = fetch8<L>();
    dp_penalty<L>();
    u16 lo = bus_read<L>(dp_wrapped(dd), 1);
    u16 hi = bus_read<L>(dp_wrapped(u32{dd} + 1), 1);
    return (u32{DBR} << 16) | lo | (hi << 8);
}

template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_dp_indirect_y(bool forced) {
    return indexed<L>(am_dp_indirect<L>(), Y, forced);
}

// The three pointer bytes follow on from D + dd as plain 16-bit addresses, without the page wrap
// of dp_wrapped: D = 0 and dd = 0xFF reads 0xFF, 0x100 and 0x101 even in emulation mode.
template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_dp_long() {
    u8 dd = fetch8<L>();
    dp_penalty<L>();
    u32 lo = bus_read<L>(static_cast<u16>(D + dd), 1);
    u32 hi = bus_read<L>(static_cast<u16>(D + dd + 1), 1);
    u32 bank = bus_read<L>(static_cast<u16>(D + dd + 2), 1);
    return lo | (hi << 8) | (bank << 16);
}

template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_dp_long_y() {
    return (am_dp_long<L>() + Y) & MASK24;
}

// The sum is 16 bits and is not held to page 1 in emulation mode: S = 0x01FF with operand 1
// addresses 0x0200.
template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_sr() {
    u8 ss = fetch8<L>();
    bus_idle<L>(operand_address());
    return WRAP | static_cast<u16>(S + ss);
}

// Reads a pointer relative to S, then adds the data bank and Y as one 24-bit sum, so a carry goes
// on into the bank. Its second dead cycle falls on the pointer's high byte and is spent whatever Y
// holds.
template <class BusT>
template <bool L>
inline u32 Cpu65816Core<BusT>::am_sr_indirect_y() {
    u8 ss = fetch8<L>();
    bus_idle<L>(operand_address());
    u16 lo = bus_read<L>(static_cast<u16>(S + ss), 1);
    u16 hi = bus_read<L>(static_cast<u16>(S + ss + 1), 1);
    bus_idle<L>(static_cast<u16>(S + ss + 1));
    return ((u32{DBR} << 16) + (lo | (hi << 8)) + Y) & MASK24;
}

// ---- flags and arithmetic ----

template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::nz(u16 value) {
    u8 n = W16 ? static_cast<u8>((value >> 8) & 0x80) : static_cast<u8>(value & 0x80);
    bool zero = W16 ? value == 0 : (value & 0xFF) == 0;
    P = static_cast<u8>((P & ~(FLAG_N | FLAG_Z)) | n | (zero ? FLAG_Z : 0));
}

// An 8-bit result leaves the high byte of C as it was; that hidden half is kept for XBA and for a
// later switch to 16 bits.
template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::set_a(u16 value) {
    C = W16 ? value : static_cast<u16>((C & 0xFF00) | (value & 0xFF));
    nz<W16>(value);
}

// Unlike set_a, an 8-bit result clears the high byte, which keeps the rule that X and Y stay below
// 0x100 while the X flag is set.
template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::set_index(u16& reg, u16 value) {
    reg = W16 ? value : static_cast<u16>(value & 0xFF);
    nz<W16>(value);
}

// Adds with carry in either width, in binary or decimal. Decimal mode corrects every digit but the
// top one in the loop; the top digit stays raw until V has been taken from it. For 0x58 + 0x46 + 1
// the low digit is 15, corrected to 21, giving 5 and a carry; the high digit is 10, so r is 0xA5.
// V is set from that, then r becomes 0x105: result 0x05 with carry.
template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::adc(u16 operand) {
    constexpr u32 mask = W16 ? 0xFFFF : 0xFF;
    constexpr u32 sign = W16 ? 0x8000 : 0x80;
    constexpr int digits = W16 ? 4 : 2;
    u32 a = C & mask;
    u32 m = operand & mask;
    u32 carry = P & FLAG_C;
    u32 r;
    if (P & FLAG_D) {
        r = 0;
        for (int i = 0; i < digits; ++i) {
            u32 s = ((a >> (4 * i)) & 0xF) + ((m >> (4 * i)) & 0xF) + carry;
            if (i < digits - 1) {
                if (s > 9) s += 6;
                carry = s > 15;
                r |= (s & 0xF) << (4 * i);
            } else {
                r |= s << (4 * i);
            }
        }
    } else {
        r = a + m + carry;
    }
    bool overflow = ~(a ^ m) & (a ^ r) & sign;
    // This has to come after the overflow test, which looks at the uncorrected top digit, and
    // before the carry test, which looks at the corrected sum.
    if ((P & FLAG_D) && r > (W16 ? 0x9FFFu : 0x9Fu)) r += W16 ? 0x6000 : 0x60;
    P = static_cast<u8>((P & ~(FLAG_C | FLAG_V)) | (r > mask ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
    set_a<W16>(static_cast<u16>(r & mask));
}

// Subtracts by adding the complement, so a clear carry means a borrow. In decimal mode a digit
// that made no carry gives back 6: 0x12 - 0x05 with carry set adds 0xFA, the low digit is 2 + 10 +
// 1 = 13, less 6 is 7 with a borrow, and the high digit 1 + 15 gives r = 0x107, so the result is
// 0x07 with carry.
template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::sbc(u16 operand) {
    constexpr u32 mask = W16 ? 0xFFFF : 0xFF;
    constexpr u32 sign = W16 ? 0x8000 : 0x80;
    constexpr int digits = W16 ? 4 : 2;
    u32 a = C & mask;
    u32 m = ~operand & mask;
    u32 carry = P & FLAG_C;
    u32 r;
    if (P & FLAG_D) {
        r = 0;
        for (int i = 0; i < digits; ++i) {
            u32 s = ((a >> (4 * i)) & 0xF) + ((m >> (4 * i)) & 0xF) + carry;
            if (i < digits - 1) {
                carry = s > 15;
                // s is unsigned and may wrap below zero here; the mask to four bits on the next
                // step still leaves the right digit.
                if (s <= 15) s -= 6;
                r |= (s & 0xF) << (4 * i);
            } else {
                r |= s << (4 * i);
            }
        }
    } else {
        r = a + m + carry;
    }
    // m is the complement, so "A and M of different signs" is a ^ ~m.
    bool overflow = ~(a ^ m) & (a ^ r) & sign;
    // The carry is taken before the decimal correction, because that subtraction can wrap r past
    // the mask and look like a carry. For 0x10 - 0x20 r is 0xF0, there is no carry, and the
    // correction gives 0x90.
    bool c = r > mask;
    if ((P & FLAG_D) && !c) r -= W16 ? 0x6000 : 0x60;
    P = static_cast<u8>((P & ~(FLAG_C | FLAG_V)) | (c ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
    set_a<W16>(static_cast<u16>(r & mask));
}

// Sets C when the register is not below the operand, unsigned, and N and Z from the difference; V
// and the decimal flag play no part. 0x10 against 0x20 clears C and, with a low byte of 0xF0, sets
// N.
template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::compare(u16 reg, u16 operand) {
    constexpr u32 mask = W16 ? 0xFFFF : 0xFF;
    u32 r = reg & mask;
    u32 m = operand & mask;
    P = static_cast<u8>((P & ~FLAG_C) | (r >= m ? FLAG_C : 0));
    nz<W16>(static_cast<u16>(r - m));
}

template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::bit(u16 operand, bool immediate_mode) {
    constexpr u32 mask = W16 ? 0xFFFF : 0xFF;
    u8 p = static_cast<u8>(P & ~FLAG_Z);
    if ((C & operand & mask) == 0) p |= FLAG_Z;
    // The immediate form changes Z alone. The memory forms also copy the operand's top two bits to
    // N and V, whatever the accumulator holds.
    if (!immediate_mode) {
        u8 top = W16 ? static_cast<u8>(operand >> 8) : static_cast<u8>(operand);
        p = static_cast<u8>((p & ~(FLAG_N | FLAG_V)) | (top & (FLAG_N | FLAG_V)));
    }
    P = p;
}

// Operation 4 is the store, which accumulator_group handles itself. The logical cases may pass the
// whole of C, since set_a keeps just the low byte in the 8-bit form.
template <class BusT>
template <bool W16>
inline void Cpu65816Core<BusT>::alu(unsigned op, u16 operand) {
    switch (op) {
    case 0: set_a<W16>(C | operand); break;
    case 1: set_a<W16>(C & operand); break;
    case 2: set_a<W16>(C ^ operand); break;
    case 3: adc<W16>(operand); break;
    case 5: set_a<W16>(operand); break;
    case 6: compare<W16>(C, operand); break;
    case 7: sbc<W16>(operand); break;
    default: break;
    }
}

// Decodes the regular opcodes: the top three bits choose the operation and the low five the
// addressing mode. 0x71 splits into operation 3, ADC, and mode 0x11, (dp),Y.
template <class BusT>
template <bool L, bool W16>
void Cpu65816Core<BusT>::accumulator_group(u8 opcode) {
    unsigned op = opcode >> 5;
    bool store = op == 4;
    u32 ea;
    switch (opcode & 0x1F) {
    case 0x01: ea = am_dp_x_indirect<L>(); break;
    case 0x03: ea = am_sr<L>(); break;
    case 0x05: ea = am_dp<L>(); break;
    case 0x07: ea = am_dp_long<L>(); break;
    // The immediate mode has no address and returns here. The store has no such form: its slot,
    // 0x89, is BIT and is held back by execute_as.
    case 0x09: alu<W16>(op, immediate<L, W16>()); return;
    case 0x0D: ea = am_abs<L>(); break;
    case 0x0F: ea = am_long<L>(); break;
    // A store passes true and spends the indexing cycle every time, while a load may save it when
    // no page is crossed.
    case 0x11: ea = am_dp_indirect_y<L>(store); break;
    case 0x12: ea = am_dp_indirect<L>(); break;
    case 0x13: ea = am_sr_indirect_y<L>(); break;
    case 0x15: ea = am_dp_indexed<L>(X); break;
    case 0x17: ea = am_dp_long_y<L>(); break;
    case 0x19: ea = am_abs_indexed<L>(Y, store); break;
    case 0x1D: ea = am_abs_indexed<L>(X, store); break;
    default: ea = am_long_x<L>(); break;
    }
    if (store)
        write_data<L, W16>(ea, C);
    else
        alu<W16>(op, read_data<L, W16>(ea));
}

// Computes the new value of a read-modify-write and sets the flags, without touching memory or C.
// The shifts change the carry; INC and DEC leave it alone and wrap through the mask, so 0 - 1 is
// 0xFF in 8 bits.
template <class BusT>
template <int OP, bool W16>
inline u16 Cpu65816Core<BusT>::modify(u16 value) {
    using namespace w65816;
    constexpr u32 mask = W16 ? 0xFFFF : 0xFF;
    constexpr u32 top = W16 ? 0x8000 : 0x80;
    u32 v = value & mask;
    u32 r = 0;
    u8 carry_in = P & FLAG_C;
    switch (OP) {
    case ASL: r = v << 1; break;
    case ROL: r = (v << 1) | carry_in; break;
    case LSR: r = v >> 1; break;
    case ROR: r = (v >> 1) | (carry_in ? top : 0); break;
    case INC: r = v + 1; break;
    case DEC: r = v - 1; break;
    case TSB: r = v | C; break;
    case TRB: r = v & ~u32{C}; break;
    }
    // TSB and TRB set only Z, from the old memory value and the accumulator, not from the result:
    // memory 0x0F with A = 0xF0 sets Z although TSB then writes 0xFF.
    if (OP == TSB || OP == TRB) {
        P = static_cast<u8>((P & ~FLAG_Z) | ((v & C & mask) == 0 ? FLAG_Z : 0));
        return static_cast<u16>(r & mask);
    }
    if (OP == ASL || OP == ROL) P = static_cast<u8>((P & ~FLAG_C) | ((v & top) ? FLAG_C : 0));
    if (OP == LSR || OP == ROR) P = static_cast<u8>((P & ~FLAG_C) | (v & 1));
    nz<W16>(static_cast<u16>(r & mask));
    return static_cast<u16>(r & mask);
}

template <class BusT>
template <bool L, int OP, bool W16>
inline void Cpu65816Core<BusT>::rmw(u32 ea) {
    // Raised after the addressing mode has done its cycles, so that lock covers just the data
    // reads, the dead cycle and the writes.
    lock = true;
    u32 first = ea & MASK24;
    u32 second = next_address(ea) & MASK24;
    u16 v = bus_read<L>(first, 1);
    if (W16) v = static_cast<u16>(v | (bus_read<L>(second, 1) << 8));
    // The emulation-mode chip writes the old byte back; the bus sees no write.
    if (E)
        bus_write<L>(first, static_cast<u8>(v), 0);
    else
        bus_idle<L>(W16 ? second : first);
    u16 r = modify<OP, W16>(v);
    // The high byte is written first and the low byte last, the reverse of the read.
    if (W16) bus_write<L>(second, static_cast<u8>(r >> 8), 1);
    bus_write<L>(first, static_cast<u8>(r), 1);
    lock = false;
}

template <class BusT>
template <bool L, int OP>
inline void Cpu65816Core<BusT>::rmw_memory(u32 ea) {
    if (m8())
        rmw<L, OP, false>(ea);
    else
        rmw<L, OP, true>(ea);
}

// The mode of a memory read-modify-write is in the opcode's low five bits;
// TSB and TRB have only dp and abs.
template <class BusT>
template <bool L, int OP>
inline void Cpu65816Core<BusT>::rmw_at(u8 opcode) {
    // TRB shares the unindexed modes: 0x14 and 0x1C would be indexed in other columns but are
    // plain dp and abs here.
    switch (opcode & 0x1F) {
    case 0x04:
    case 0x06:
    case 0x14: rmw_memory<L, OP>(am_dp<L>()); break;
    case 0x0C:
    case 0x0E:
    case 0x1C: rmw_memory<L, OP>(am_abs<L>()); break;
    case 0x16: rmw_memory<L, OP>(am_dp_indexed<L>(X)); break;
    // Indexed absolute always spends its extra cycle here, page crossing or not.
    default: rmw_memory<L, OP>(am_abs_indexed<L>(X, true)); break;
    }
}

// In 8-bit mode the high byte of C is kept; modify masks its input, so it may be given the whole
// register.
template <class BusT>
template <bool L, int OP>
inline void Cpu65816Core<BusT>::rmw_accumulator() {
    bus_idle<L>(pc_address());
    if (m8())
        C = static_cast<u16>((C & 0xFF00) | modify<OP, false>(C));
    else
        C = modify<OP, true>(C);
}

// ---- stack ----

template <class BusT>
template <bool L>
inline void Cpu65816Core<BusT>::push_old(u8 value) {
    bus_write<L>(S, value, 1);
    S = E ? static_cast<u16>(0x0100 | ((S - 1) & 0xFF)) : static_cast<u16>(S - 1);
}

template <class BusT>
template <bool L>
inline u8 Cpu65816Core<BusT>::pull_old() {
    S = E ? static_cast<u16>(0x0100 | ((S + 1) & 0xFF)) : static_cast<u16>(S + 1);
    return bus_read<L>(S, 1);
}

// Lets S leave page 1 even in emulation mode, so a run of pushes from 0x0100 goes on at 0x00FF. An
// instruction using it must call fix_stack after its last stack access.
template <class BusT>
template <bool L>
inline void Cpu65816Core<BusT>::push_new(u8 value) {
    bus_write<L>(S, value, 1);
    --S;
}

template <class BusT>
template <bool L>
inline u8 Cpu65816Core<BusT>::pull_new() {
    ++S;
    return bus_read<L>(S, 1);
}

// The high byte goes first, so the value lies in memory with its low byte at the lower address,
// and pull_old_width can take the low byte first.
template <class BusT>
template <bool L, bool W16>
inline void Cpu65816Core<BusT>::push_old_width(u16 value) {
    if (W16) push_old<L>(static_cast<u8>(value >> 8));
    push_old<L>(static_cast<u8>(value));
}

template <class BusT>
template <bool L, bool W16>
inline u16 Cpu65816Core<BusT>::pull_old_width() {
    u16 v = pull_old<L>();
    if (W16) v = static_cast<u16>(v | (pull_old<L>() << 8));
    return v;
}

// ---- control ----

template <class BusT>
inline void Cpu65816Core<BusT>::p_changed() {
    if (E) P |= FLAG_M | FLAG_X;
    if (P & FLAG_X) {
        X &= 0xFF;
        Y &= 0xFF;
    }
}

// The offset is fetched even when the branch is not taken, to step PC past it. A taken branch
// costs one more cycle, and a second one in emulation mode if it leaves the page: from PC = 0x10F0
// an offset of 0x20 leads to 0x1110 and takes four cycles in all.
template <class BusT>
template <bool L>
inline void Cpu65816Core<BusT>::branch(bool taken) {
    u8 offset = fetch8<L>();
    if (!taken) return;
    u32 at = operand_address();
    bus_idle<L>(at);
    u16 target = static_cast<u16>(PC + static_cast<signed char>(offset));
    if (E && (target & 0xFF00) != (PC & 0xFF00)) bus_idle<L>(at);
    PC = target;
}

// Reads a 16-bit address from bank 0 with the vector signal raised, both on the bus and in the
// member that the lamps and the observer look at. The signal must drop again before the next
// fetch.
template <class BusT>
template <bool L>
u16 Cpu65816Core<BusT>::read_vector(u16 vector) {
    vector_pull = true;
    bus->vector_pull(true);
    u16 lo = bus_read<L>(vector, 1);
    u16 hi = bus_read<L>(static_cast<u16>(vector + 1), 1);
    // Marks the latest cycle, the high byte's read, after bus_read has overwritten last_access.
    last_access |= ACCESS_VECTOR;
    vector_pull = false;
    bus->vector_pull(false);
    return static_cast<u16>(lo | (hi << 8));
}

// The common tail of BRK, COP, IRQ, NMI and ABORT. Callers spend their own first two cycles. PBR
// is pushed in native mode only, which RTI mirrors when it pulls.
template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::interrupt(u16 native_vector, u16 emulation_vector, u8 emulation_status) {
    if (!E) push_old<L>(PBR);
    push_old<L>(static_cast<u8>(PC >> 8));
    push_old<L>(static_cast<u8>(PC));
    // Emulation mode has no separate BRK vector, so bit 4 of the pushed status tells the two
    // apart: BRK passes P | 0x30, while a hardware interrupt passes bit 4 clear.
    push_old<L>(E ? emulation_status : P);
    P = static_cast<u8>((P & ~FLAG_D) | FLAG_I);
    PBR = 0;
    PC = read_vector<L>(E ? emulation_vector : native_vector);
}

// Brings the core to emulation mode and starts at the vector at 0xFFFC. It also ends a wait or a
// stop. C keeps its value, and X and Y keep their low bytes.
template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::reset_as() {
    run_state = RUNNING;
    lock = false;
    bus_idle<L>(pc_address());
    bus_idle<L>(pc_address());
    E = 1;
    D = 0;
    DBR = 0;
    PBR = 0;
    X &= 0xFF;
    Y &= 0xFF;
    // The three stack cycles of an interrupt are made without writing, yet S still moves: 0x01FF
    // becomes 0x01FC.
    for (int i = 0; i < 3; ++i) {
        bus_idle<L>(0x0100 | (S & 0xFF));
        S = static_cast<u16>(0x0100 | ((S - 1) & 0xFF));
    }
    P = static_cast<u8>((P & 0xC3) | 0x34);
    PC = read_vector<L>(0xFFFC);
}

template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::irq_as() {
    if (run_state == STOPPED) return;
    // Before the mask test on purpose: a masked IRQ still ends WAI, and the program goes on after
    // it without taking the vector. The request is not remembered, so it must be given again to be
    // taken later.
    run_state = RUNNING;
    if (P & FLAG_I) return;
    bus_idle<L>(pc_address());
    bus_idle<L>(pc_address());
    interrupt<L>(0xFFEE, 0xFFFE, static_cast<u8>((P & 0xCF) | 0x20));
}

template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::nmi_as() {
    if (run_state == STOPPED) return;
    run_state = RUNNING;
    bus_idle<L>(pc_address());
    bus_idle<L>(pc_address());
    interrupt<L>(0xFFEA, 0xFFFA, static_cast<u8>((P & 0xCF) | 0x20));
}

// Called by step_as after the registers are back, so the address pushed is that of the aborted
// instruction and RTI runs it again.
template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::abort() {
    bus_idle<L>(pc_address());
    bus_idle<L>(pc_address());
    interrupt<L>(0xFFE8, 0xFFF8, static_cast<u8>((P & 0xCF) | 0x20));
}

template <class BusT>
template <bool L>
u32 Cpu65816Core<BusT>::step_as() {
    u64 start = cycles;
    // A waiting or stopped processor fetches nothing; time passes by way of idle_cycle, and the
    // cycles it added are returned.
    if (run_state != RUNNING) {
        idle_cycle<SHARED_COUNT>(*bus, cycles);
        return static_cast<u32>(cycles - start);
    }
    // Taken before the opcode fetch moves PC, so that an abort on any cycle of the instruction,
    // the fetch included, can be undone.
    saved_ = Saved{PC, S, C, X, Y, D, DBR, PBR, P, E};
    abort_pending = false;
    u8 opcode = bus_read<L>(pc_address(), 3);
    ++PC;
    execute_as<L>(opcode);
    // Only the registers are put back; bytes already written by the instruction stay in memory.
    // The aborted instruction's cycles and those of the abort sequence are both in the returned
    // count.
    if (abort_pending) [[unlikely]] {
        abort_pending = false;
        PC = saved_.PC;
        S = saved_.S;
        C = saved_.C;
        X = saved_.X;
        Y = saved_.Y;
        D = saved_.D;
        DBR = saved_.DBR;
        PBR = saved_.PBR;
        P = saved_.P;
        E = saved_.E;
        // An aborted WAI or STP has already changed the run state, which is not among the saved
        // registers.
        run_state = RUNNING;
        lock = false;
        abort<L>();
    }
    return static_cast<u32>(cycles - start);
}

// ---- the opcodes ----

template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::stz(u32 ea) {
    if (m8())
        write_data<L, false>(ea, 0);
    else
        write_data<L, true>(ea, 0);
}

template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::bit_at(u32 ea) {
    if (m8())
        bit<false>(read_data<L, false>(ea), false);
    else
        bit<true>(read_data<L, true>(ea), false);
}

// The index width decides how much is copied, even from the accumulator: with M set and X clear,
// TAX takes all 16 bits of C, hidden high byte included.
template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::transfer_index(u16& to, u16 from) {
    bus_idle<L>(pc_address());
    if (x8())
        set_index<false>(to, from);
    else
        set_index<true>(to, from);
}

// LDX/LDY/CPX/CPY/STX/STY: the mode is the opcode's bits 2-4; the indexed
// forms index by the other register.
template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::load_store_index(u8 opcode, u16& reg, bool store, bool compare_op) {
    bool w16 = !x8();
    // reg is a reference to the member X or Y itself, so comparing addresses tells which of the
    // two it is.
    u16 other = (&reg == &X) ? Y : X;
    u16 value;
    // 0xB6 gives (0xB6 >> 2) & 7 = 5, the indexed direct page; as reg is X there, the index is Y.
    unsigned mode = (opcode >> 2) & 7;
    if (mode == 0) {
        value = w16 ? immediate<L, true>() : immediate<L, false>();
    } else {
        u32 ea = mode == 1   ? am_dp<L>()
                 : mode == 3 ? am_abs<L>()
                 : mode == 5 ? am_dp_indexed<L>(other)
                             : am_abs_indexed<L>(other, false);
        if (store) {
            if (w16)
                write_data<L, true>(ea, reg);
            else
                write_data<L, false>(ea, reg);
            return;
        }
        value = w16 ? read_data<L, true>(ea) : read_data<L, false>(ea);
    }
    if (compare_op) {
        if (w16)
            compare<true>(reg, value);
        else
            compare<false>(reg, value);
    } else if (w16) {
        set_index<true>(reg, value);
    } else {
        set_index<false>(reg, value);
    }
}

template <class BusT>
template <bool L>
void Cpu65816Core<BusT>::execute_as(u8 opcode) {
    using namespace w65816;
    // The accumulator group: odd opcodes but the xB column and 89, and (dp) at x2 with bit 4.
    if (((opcode & 1) && (opcode & 0x0F) != 0x0B && opcode != 0x89) || (opcode & 0x1F) == 0x12) {
        if (m8())
            accumulator_group<L, false>(opcode);
        else
            accumulator_group<L, true>(opcode);
        return;
    }
    // The shift group: columns x6 and xE outside the rows 8-B of the X register.
    if ((opcode & 0x07) == 0x06 && (opcode < 0x80 || opcode >= 0xC0)) {
        // Rows 8 to B never come here, so cases 4 and 5 are absent and the default is row E or F,
        // INC. 0xD6 gives 6, DEC, with mode 0x16 left for rmw_at.
        switch (opcode >> 5) {
        case 0: rmw_at<L, ASL>(opcode); break;
        case 1: rmw_at<L, ROL>(opcode); break;
        case 2: rmw_at<L, LSR>(opcode); break;
        case 3: rmw_at<L, ROR>(opcode); break;
        case 6: rmw_at<L, DEC>(opcode); break;
        default: rmw_at<L, INC>(opcode); break;
        }
        return;
    }
    switch (opcode) {
    // interrupts and flow
    case 0x00:
        // The byte after the opcode is read and dropped, so the address pushed is the opcode's
        // plus 2.
        fetch8<L>();
        interrupt<L>(0xFFE6, 0xFFFE, static_cast<u8>(P | 0x30));
        break;
    case 0x02:
        fetch8<L>();
        interrupt<L>(0xFFE4, 0xFFF4, static_cast<u8>(P | 0x30));
        break;
    case 0x10: branch<L>(!(P & FLAG_N)); break;
    case 0x30: branch<L>(P & FLAG_N); break;
    case 0x50: branch<L>(!(P & FLAG_V)); break;
    case 0x70: branch<L>(P & FLAG_V); break;
    case 0x80: branch<L>(true); break;
    case 0x90: branch<L>(!(P & FLAG_C)); break;
    case 0xB0: branch<L>(P & FLAG_C); break;
    case 0xD0: branch<L>(!(P & FLAG_Z)); break;
    case 0xF0: branch<L>(P & FLAG_Z); break;
    case 0x82: {
        u16 offset = fetch16<L>();
        bus_idle<L>(operand_address());
        // The unsigned 16-bit sum wraps, which makes large offsets negative: PC = 0x1003 with
        // 0xFFFD gives 0x1000.
        PC = static_cast<u16>(PC + offset);
        break;
    }
    case 0x20: {
        u16 target = fetch16<L>();
        bus_idle<L>(operand_address());
        // The address pushed is that of the instruction's last byte, and RTS adds 1 to it: a JSR
        // at 0x8000 pushes 0x8002 and returns to 0x8003.
        u16 ret = static_cast<u16>(PC - 1);
        push_old<L>(static_cast<u8>(ret >> 8));
        push_old<L>(static_cast<u8>(ret));
        PC = target;
        break;
    }
    case 0x22: {
        u16 target = fetch16<L>();
        // The old bank is pushed before the new one is fetched. PBR itself changes only after the
        // last fetch, which still needs the old value for its address.
        push_new<L>(PBR);
        bus_idle<L>(static_cast<u16>(S + 1));
        u8 bank = fetch8<L>();
        u16 ret = static_cast<u16>(PC - 1);
        push_new<L>(static_cast<u8>(ret >> 8));
        push_new<L>(static_cast<u8>(ret));
        PBR = bank;
        PC = target;
        fix_stack();
        break;
    }
    case 0xFC: {
        u16 lo = fetch8<L>();
        // The pushes come between the two operand bytes. PC then points at the last byte of the
        // instruction, so no 1 is taken off and RTS still returns to the right place.
        push_new<L>(static_cast<u8>(PC >> 8));
        push_new<L>(static_cast<u8>(PC));
        u16 hi = fetch8<L>();
        bus_idle<L>(operand_address());
        u16 pointer = static_cast<u16>((lo | (hi << 8)) + X);
        // The pointer table lies in the program bank, and the pointer's second byte wraps within
        // it.
        u32 bank = u32{PBR} << 16;
        u16 tl = bus_read<L>(bank | pointer, 1);
        u16 th = bus_read<L>(bank | static_cast<u16>(pointer + 1), 1);
        PC = static_cast<u16>(tl | (th << 8));
        fix_stack();
        break;
    }
    case 0x40: {
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        P = pull_old<L>();
        // Must come before the remaining pulls end the instruction with wide index registers left
        // over; from here on the widths follow the pulled P.
        p_changed();
        u16 lo = pull_old<L>();
        u16 hi = pull_old<L>();
        PC = static_cast<u16>(lo | (hi << 8));
        // Unlike RTS and RTL, RTI adds nothing to the address, because interrupt pushes the exact
        // address to go on from.
        if (!E) PBR = pull_old<L>();
        break;
    }
    case 0x60: {
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        u16 lo = pull_old<L>();
        u16 hi = pull_old<L>();
        bus_idle<L>(S);
        PC = static_cast<u16>((lo | (hi << 8)) + 1);
        break;
    }
    case 0x6B: {
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        u16 lo = pull_new<L>();
        u16 hi = pull_new<L>();
        PBR = pull_new<L>();
        PC = static_cast<u16>((lo | (hi << 8)) + 1);
        fix_stack();
        break;
    }
    case 0x4C: PC = fetch16<L>(); break;
    case 0x5C: {
        u16 target = fetch16<L>();
        PBR = fetch8<L>();
        PC = target;
        break;
    }
    case 0x6C: {
        // The pointer is read from bank 0, whatever PBR and DBR hold, and wraps from 0xFFFF to
        // 0x0000.
        u16 pointer = fetch16<L>();
        u16 lo = bus_read<L>(pointer, 1);
        u16 hi = bus_read<L>(static_cast<u16>(pointer + 1), 1);
        PC = static_cast<u16>(lo | (hi << 8));
        break;
    }
    case 0xDC: {
        u16 pointer = fetch16<L>();
        u16 lo = bus_read<L>(pointer, 1);
        u16 hi = bus_read<L>(static_cast<u16>(pointer + 1), 1);
        PBR = bus_read<L>(static_cast<u16>(pointer + 2), 1);
        PC = static_cast<u16>(lo | (hi << 8));
        break;
    }
    case 0x7C: {
        u16 pointer = static_cast<u16>(fetch16<L>() + X);
        bus_idle<L>(operand_address());
        u32 bank = u32{PBR} << 16;
        u16 lo = bus_read<L>(bank | pointer, 1);
        u16 hi = bus_read<L>(bank | static_cast<u16>(pointer + 1), 1);
        PC = static_cast<u16>(lo | (hi << 8));
        break;
    }

    // stack
    case 0x08:
        bus_idle<L>(pc_address());
        // In emulation mode bits 4 and 5 are pushed as ones, as BRK does.
        push_old<L>(static_cast<u8>(E ? (P | 0x30) : P));
        break;
    case 0x28:
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        P = pull_old<L>();
        p_changed();
        break;
    case 0x48:
        bus_idle<L>(pc_address());
        if (m8())
            push_old_width<L, false>(C);
        else
            push_old_width<L, true>(C);
        break;
    case 0x68:
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        if (m8())
            set_a<false>(pull_old_width<L, false>());
        else
            set_a<true>(pull_old_width<L, true>());
        break;
    case 0xDA:
    case 0x5A: {
        u16 reg = opcode == 0xDA ? X : Y;
        bus_idle<L>(pc_address());
        if (x8())
            push_old_width<L, false>(reg);
        else
            push_old_width<L, true>(reg);
        break;
    }
    case 0xFA:
    case 0x7A: {
        u16& reg = opcode == 0xFA ? X : Y;
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        if (x8())
            set_index<false>(reg, pull_old_width<L, false>());
        else
            set_index<true>(reg, pull_old_width<L, true>());
        break;
    }
    case 0x4B:
        bus_idle<L>(pc_address());
        push_old<L>(PBR);
        break;
    case 0x8B:
        bus_idle<L>(pc_address());
        push_old<L>(DBR);
        break;
    case 0xAB:
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        DBR = pull_new<L>();
        // The flags follow the 8 bits of DBR, whatever the M flag says.
        nz<false>(DBR);
        fix_stack();
        break;
    case 0x0B:
        bus_idle<L>(pc_address());
        push_new<L>(static_cast<u8>(D >> 8));
        push_new<L>(static_cast<u8>(D));
        fix_stack();
        break;
    case 0x2B: {
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        u16 lo = pull_new<L>();
        D = static_cast<u16>(lo | (pull_new<L>() << 8));
        // D is always 16 bits wide, so the flags are too, even with an 8-bit accumulator.
        nz<true>(D);
        fix_stack();
        break;
    }
    case 0xF4: {
        u16 value = fetch16<L>();
        push_new<L>(static_cast<u8>(value >> 8));
        push_new<L>(static_cast<u8>(value));
        fix_stack();
        break;
    }
    case 0xD4: {
        u8 dd = fetch8<L>();
        dp_penalty<L>();
        // Pushes the word found in the direct page, not its address. The plain sums carry past the
        // page end, without dp_wrapped.
        u16 lo = bus_read<L>(static_cast<u16>(D + dd), 1);
        u16 hi = bus_read<L>(static_cast<u16>(D + dd + 1), 1);
        push_new<L>(static_cast<u8>(hi));
        push_new<L>(static_cast<u8>(lo));
        fix_stack();
        break;
    }
    case 0x62: {
        u16 offset = fetch16<L>();
        bus_idle<L>(operand_address());
        // The offset counts from the next instruction: PC has already passed both operand bytes.
        u16 value = static_cast<u16>(PC + offset);
        push_new<L>(static_cast<u8>(value >> 8));
        push_new<L>(static_cast<u8>(value));
        fix_stack();
        break;
    }

    // block moves: one byte per step
    case 0x44:
    case 0x54: {
        // The destination bank comes first in the instruction stream, the source bank second.
        u8 dst = fetch8<L>();
        u8 src = fetch8<L>();
        // DBR stays at the destination bank after the move has ended.
        DBR = dst;
        u32 to = (u32{dst} << 16) | Y;
        bus_write<L>(to, bus_read<L>((u32{src} << 16) | X, 1), 1);
        bus_idle<L>(to);
        bus_idle<L>(to);
        u16 delta = opcode == 0x54 ? 1 : 0xFFFF;
        X = static_cast<u16>(X + delta);
        Y = static_cast<u16>(Y + delta);
        if (x8()) {
            X &= 0xFF;
            Y &= 0xFF;
        }
        // C is the number of bytes less one, taken as 16 bits whatever M says. While it was not
        // zero, PC goes back to the opcode and the next step moves the next byte, so an interrupt
        // can come in between. C = 2 moves three bytes and ends with C = 0xFFFF.
        if (C-- != 0) PC = static_cast<u16>(PC - 3);
        break;
    }

    // read-modify-write on memory
    case 0x04:
    case 0x0C: rmw_at<L, TSB>(opcode); break;
    case 0x14:
    case 0x1C: rmw_at<L, TRB>(opcode); break;
    case 0x0A: rmw_accumulator<L, ASL>(); break;
    case 0x2A: rmw_accumulator<L, ROL>(); break;
    case 0x4A: rmw_accumulator<L, LSR>(); break;
    case 0x6A: rmw_accumulator<L, ROR>(); break;
    case 0x1A: rmw_accumulator<L, INC>(); break;
    case 0x3A: rmw_accumulator<L, DEC>(); break;

    // BIT and STZ
    case 0x24: bit_at<L>(am_dp<L>()); break;
    case 0x2C: bit_at<L>(am_abs<L>()); break;
    case 0x34: bit_at<L>(am_dp_indexed<L>(X)); break;
    case 0x3C: bit_at<L>(am_abs_indexed<L>(X, false)); break;
    case 0x89:
        if (m8())
            bit<false>(immediate<L, false>(), true);
        else
            bit<true>(immediate<L, true>(), true);
        break;
    case 0x64: stz<L>(am_dp<L>()); break;
    case 0x74: stz<L>(am_dp_indexed<L>(X)); break;
    case 0x9C: stz<L>(am_abs<L>()); break;
    case 0x9E: stz<L>(am_abs_indexed<L>(X, true)); break;

    // index loads, stores and compares
    case 0xA0:
    case 0xA4:
    case 0xAC:
    case 0xB4:
    case 0xBC: load_store_index<L>(opcode, Y, false, false); break;
    case 0xA2:
    case 0xA6:
    case 0xAE:
    case 0xB6:
    case 0xBE: load_store_index<L>(opcode, X, false, false); break;
    case 0x84:
    case 0x8C:
    case 0x94: load_store_index<L>(opcode, Y, true, false); break;
    case 0x86:
    case 0x8E:
    case 0x96: load_store_index<L>(opcode, X, true, false); break;
    case 0xC0:
    case 0xC4:
    case 0xCC: load_store_index<L>(opcode, Y, false, true); break;
    case 0xE0:
    case 0xE4:
    case 0xEC: load_store_index<L>(opcode, X, false, true); break;

    // implied
    case 0xE8:
    case 0xC8:
    case 0xCA:
    case 0x88: {
        bus_idle<L>(pc_address());
        u16& reg = (opcode == 0xE8 || opcode == 0xCA) ? X : Y;
        // Adding 0xFFFF is subtracting 1 in 16 bits. In 8-bit mode set_index drops the carry, so
        // 0xFF + 1 gives 0.
        u16 v = static_cast<u16>(reg + ((opcode == 0xE8 || opcode == 0xC8) ? 1 : 0xFFFF));
        if (x8())
            set_index<false>(reg, v);
        else
            set_index<true>(reg, v);
        break;
    }
    case 0xAA: transfer_index<L>(X, C); break;
    case 0xA8: transfer_index<L>(Y, C); break;
    case 0xBA: transfer_index<L>(X, S); break;
    case 0x9B: transfer_index<L>(Y, X); break;
    case 0xBB: transfer_index<L>(X, Y); break;
    case 0x8A:
    case 0x98:
        bus_idle<L>(pc_address());
        // Here the accumulator's width counts, not the index's: with M clear and X set, the high
        // byte of C becomes 0, as the index registers hold nothing there.
        if (m8())
            set_a<false>(opcode == 0x8A ? X : Y);
        else
            set_a<true>(opcode == 0x8A ? X : Y);
        break;
    case 0x9A:
        bus_idle<L>(pc_address());
        // Sets no flags, and in emulation mode only the low byte of S can change.
        S = E ? static_cast<u16>(0x0100 | (X & 0xFF)) : X;
        break;
    case 0x1B:
        bus_idle<L>(pc_address());
        S = E ? static_cast<u16>(0x0100 | (C & 0xFF)) : C;
        break;
    case 0x3B:
        bus_idle<L>(pc_address());
        // Copies all 16 bits and sets 16-bit flags even when M is set, so the hidden high byte
        // changes too.
        C = S;
        nz<true>(C);
        break;
    case 0x5B:
        bus_idle<L>(pc_address());
        D = C;
        nz<true>(D);
        break;
    case 0x7B:
        bus_idle<L>(pc_address());
        C = D;
        nz<true>(C);
        break;
    case 0xEB:
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        C = static_cast<u16>((C >> 8) | (C << 8));
        // N and Z come from the new low byte, the former high byte, in both accumulator widths.
        nz<false>(C);
        break;
    case 0xFB: {
        bus_idle<L>(pc_address());
        u8 carry = P & FLAG_C;
        // E holds 0 or 1 and FLAG_C is bit 0, so the two swap without shifting. The old carry has
        // to be taken out first.
        P = static_cast<u8>((P & ~FLAG_C) | E);
        E = carry;
        // Entering emulation mode forces 8-bit registers and puts S in page 1. Going to native
        // mode changes no width: M and X stay set until REP clears them.
        if (E) {
            P |= FLAG_M | FLAG_X;
            S = static_cast<u16>(0x0100 | (S & 0xFF));
            X &= 0xFF;
            Y &= 0xFF;
        }
        break;
    }
    case 0xC2:
    case 0xE2: {
        u8 bits = fetch8<L>();
        bus_idle<L>(operand_address());
        P = opcode == 0xC2 ? static_cast<u8>(P & ~bits) : static_cast<u8>(P | bits);
        // In emulation mode this sets M and X again if REP has just cleared them.
        p_changed();
        break;
    }
    case 0x18: bus_idle<L>(pc_address()); P &= static_cast<u8>(~FLAG_C); break;
    case 0x38: bus_idle<L>(pc_address()); P |= FLAG_C; break;
    case 0x58: bus_idle<L>(pc_address()); P &= static_cast<u8>(~FLAG_I); break;
    case 0x78: bus_idle<L>(pc_address()); P |= FLAG_I; break;
    case 0xB8: bus_idle<L>(pc_address()); P &= static_cast<u8>(~FLAG_V); break;
    case 0xD8: bus_idle<L>(pc_address()); P &= static_cast<u8>(~FLAG_D); break;
    case 0xF8: bus_idle<L>(pc_address()); P |= FLAG_D; break;
    case 0xEA: bus_idle<L>(pc_address()); break;
    case 0x42:
        bus_idle<L>(pc_address());
        // The byte after the opcode is stepped over without being read.
        ++PC;
        break;
    case 0xCB:
    case 0xDB:
        bus_idle<L>(pc_address());
        bus_idle<L>(pc_address());
        // Execution ceases from the next step on. irq_as and nmi_as end a wait but return at once
        // on a stop, which reset_as ends.
        run_state = opcode == 0xCB ? WAITING : STOPPED;
        break;
    default: break;
    }
}

}  // namespace qze::emu
