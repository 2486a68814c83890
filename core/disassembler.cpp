/*
 * Turns machine code of the NMOS 6502, the W65C02S and the W65C816S into assembler text and
 * instruction lengths. Opcode tables give a mnemonic and an addressing mode; the mode then selects
 * both the length and the way the operand is written. Each table is built on first use and kept,
 * the W65C02S table starting from the NMOS one and the W65C816S table from that of the W65C02S.
 * Bytes are fetched with the bus's peek calls, and operands that are addresses are replaced by
 * labels where the caller's label table has one. The W65C816S immediates depend on register widths
 * that the opcode does not show, so the caller has to supply them.
 */
#include "core/disassembler.h"

#include <array>

namespace qze::emu {

namespace {

using OpcodeTable = std::array<OpcodeEntry, 256>;

// 6502-family modes.
enum : u8 {
    // Numbering starts at 1 so that mode 0, which an empty table entry has, can mean an undefined
    // opcode.
    IMP = 1,
    ACC,
    IMM,
    ZP,
    ZPX,
    ZPY,
    ABS,
    ABSX,
    ABSY,
    IND,   // (absolute)
    IAX,   // (absolute,X)
    IZX,   // (zero page,X)
    IZY,   // (zero page),Y
    IZP,   // (zero page)
    REL,
    ZPREL  // zero page and relative (BBR, BBS)
};
// Indexed by the modes above, so both must keep the same order. The first element gives undefined
// opcodes a length of 1.
constexpr int LENGTH_6502[17] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 2, 2, 2, 2, 3};

// W65C816S modes.
enum : u8 {
    NONE816 = 0,
    IMP816,
    ACC816,
    // The next two immediates are kept apart because the accumulator and the index registers have
    // separate width flags.
    IMM_M,
    IMM_X,
    IMM_8,  // REP, SEP
    SIG,    // COP, WDM
    DP,
    DPX,
    DPY,
    ABS816,
    ABSX816,
    ABSY816,
    LONG,
    LONGX,
    DPIX,   // (dp,X)
    DPI,    // (dp)
    DPIY,   // (dp),Y
    DPIL,   // [dp]
    DPILY,  // [dp],Y
    SR,     // stack relative
    SRIY,   // (stack relative),Y
    REL8,
    REL16,
    ABSI,   // (absolute)
    ABSIX,  // (absolute,X)
    ABSIL,  // [absolute]
    PEA,
    MOVE,
    // Not a mode but their number, which sizes the length table.
    MODES816
};
// Follows the order of the modes. The two zeros belong to IMM_M and IMM_X, whose lengths
// instruction_length_65816 works out from the register widths before it would look here.
constexpr int LENGTH_65816[MODES816] = {1, 1, 1, 0, 0, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4,
                                        2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3};

// The accumulator group, selected by opcode bits 5 to 7 on both families.
constexpr const char* ALU[8] = {"ora", "and", "eor", "adc", "sta", "lda", "cmp", "sbc"};

struct Row {
    u8 opcode;
    const char* mnemonic;
    u8 mode;
};

// Rows replace whatever the table already holds, which lets a later processor's rows override the
// entries it inherited.
template <std::size_t N>
void put(OpcodeTable& t, const Row (&rows)[N]) {
    for (const Row& r : rows) t[r.opcode] = {r.mnemonic, r.mode};
}

const OpcodeTable& nmos_table() {
    static const OpcodeTable table = [] {
        OpcodeTable t{};
        // The accumulator group has its operation in bits 5 to 7 and its mode in bits 2 to 4, with
        // the low bits 01. Operation 5 with mode 2 gives 0xA0 | 0x08 | 1 = 0xA9, lda immediate.
        constexpr u8 alu_modes[8] = {IZX, ZP, IMM, ABS, IZY, ZPX, ABSY, ABSX};
        // A store to an immediate operand makes no sense, so 0x89 stays undefined here; the
        // W65C02S uses it for bit.
        for (int op = 0; op < 8; ++op)
            for (int m = 0; m < 8; ++m)
                if (!(op == 4 && alu_modes[m] == IMM)) t[op << 5 | m << 2 | 1] = {ALU[op], alu_modes[m]};
        constexpr const char* shifts[4] = {"asl", "rol", "lsr", "ror"};
        for (int op = 0; op < 4; ++op) {
            // The shifts are regular too: ror is operation 3, so its zero page form is 0x60 | 0x06
            // = 0x66 and its accumulator form 0x6A.
            put(t, {Row{u8(op << 5 | 0x06), shifts[op], ZP},
                    {u8(op << 5 | 0x0A), shifts[op], ACC},
                    {u8(op << 5 | 0x0E), shifts[op], ABS},
                    {u8(op << 5 | 0x16), shifts[op], ZPX},
                    {u8(op << 5 | 0x1E), shifts[op], ABSX}});
        }
        // Opcodes written out one by one. Loads and stores of X index with Y, as in 0xB6 and 0x96,
        // because X is the register being moved.
        constexpr Row rows[] = {
            {0xC6, "dec", ZP},   {0xCE, "dec", ABS},  {0xD6, "dec", ZPX},  {0xDE, "dec", ABSX},
            {0xE6, "inc", ZP},   {0xEE, "inc", ABS},  {0xF6, "inc", ZPX},  {0xFE, "inc", ABSX},
            {0x86, "stx", ZP},   {0x8E, "stx", ABS},  {0x96, "stx", ZPY},  {0xA2, "ldx", IMM},
            {0xA6, "ldx", ZP},   {0xAE, "ldx", ABS},  {0xB6, "ldx", ZPY},  {0xBE, "ldx", ABSY},
            {0x84, "sty", ZP},   {0x8C, "sty", ABS},  {0x94, "sty", ZPX},  {0xA0, "ldy", IMM},
            {0xA4, "ldy", ZP},   {0xAC, "ldy", ABS},  {0xB4, "ldy", ZPX},  {0xBC, "ldy", ABSX},
            {0xC0, "cpy", IMM},  {0xC4, "cpy", ZP},   {0xCC, "cpy", ABS},  {0xE0, "cpx", IMM},
            {0xE4, "cpx", ZP},   {0xEC, "cpx", ABS},  {0x24, "bit", ZP},   {0x2C, "bit", ABS},
            {0x4C, "jmp", ABS},  {0x6C, "jmp", IND},  {0x20, "jsr", ABS},  {0x10, "bpl", REL},
            {0x30, "bmi", REL},  {0x50, "bvc", REL},  {0x70, "bvs", REL},  {0x90, "bcc", REL},
            {0xB0, "bcs", REL},  {0xD0, "bne", REL},  {0xF0, "beq", REL},  {0x00, "brk", IMP},
            {0x18, "clc", IMP},  {0xD8, "cld", IMP},  {0x58, "cli", IMP},  {0xB8, "clv", IMP},
            {0xCA, "dex", IMP},  {0x88, "dey", IMP},  {0xE8, "inx", IMP},  {0xC8, "iny", IMP},
            {0xEA, "nop", IMP},  {0x48, "pha", IMP},  {0x08, "php", IMP},  {0x68, "pla", IMP},
            {0x28, "plp", IMP},  {0x40, "rti", IMP},  {0x60, "rts", IMP},  {0x38, "sec", IMP},
            {0xF8, "sed", IMP},  {0x78, "sei", IMP},  {0xAA, "tax", IMP},  {0xA8, "tay", IMP},
            {0xBA, "tsx", IMP},  {0x8A, "txa", IMP},  {0x9A, "txs", IMP},  {0x98, "tya", IMP},
        };
        put(t, rows);
        return t;
    }();
    return table;
}

const OpcodeTable& w65c02s_table() {
    static const OpcodeTable table = [] {
        // Works on a copy, so the additions do not show up in the NMOS table.
        OpcodeTable t = nmos_table();
        // The zero page indirect column without an index: lda is 0xA0 | 0x12 = 0xB2.
        for (int op = 0; op < 8; ++op) t[op << 5 | 0x12] = {ALU[op], IZP};
        constexpr const char* rmb[8] = {"rmb0", "rmb1", "rmb2", "rmb3", "rmb4", "rmb5", "rmb6", "rmb7"};
        constexpr const char* smb[8] = {"smb0", "smb1", "smb2", "smb3", "smb4", "smb5", "smb6", "smb7"};
        constexpr const char* bbr[8] = {"bbr0", "bbr1", "bbr2", "bbr3", "bbr4", "bbr5", "bbr6", "bbr7"};
        constexpr const char* bbs[8] = {"bbs0", "bbs1", "bbs2", "bbs3", "bbs4", "bbs5", "bbs6", "bbs7"};
        // The bit number sits in bits 4 to 6, and bit 7 separates clear from set. For bit 3 this
        // gives rmb3 at 0x37, smb3 at 0xB7, bbr3 at 0x3F and bbs3 at 0xBF.
        for (int n = 0; n < 8; ++n) {
            t[n << 4 | 0x07] = {rmb[n], ZP};
            t[n << 4 | 0x87] = {smb[n], ZP};
            t[n << 4 | 0x0F] = {bbr[n], ZPREL};
            t[n << 4 | 0x8F] = {bbs[n], ZPREL};
        }
        constexpr Row rows[] = {
            {0x89, "bit", IMM},  {0x34, "bit", ZPX},  {0x3C, "bit", ABSX}, {0x1A, "inc", ACC},
            {0x3A, "dec", ACC},  {0x80, "bra", REL},  {0x5A, "phy", IMP},  {0x7A, "ply", IMP},
            {0xDA, "phx", IMP},  {0xFA, "plx", IMP},  {0x64, "stz", ZP},   {0x74, "stz", ZPX},
            {0x9C, "stz", ABS},  {0x9E, "stz", ABSX}, {0x04, "tsb", ZP},   {0x0C, "tsb", ABS},
            {0x14, "trb", ZP},   {0x1C, "trb", ABS},  {0x7C, "jmp", IAX},  {0xCB, "wai", IMP},
            {0xDB, "stp", IMP},
        };
        put(t, rows);
        return t;
    }();
    return table;
}

// Kept apart from the NMOS table, so that these opcodes still count as undefined there and are
// shown as bytes with the instruction in a remark. Opcodes missing here as well have mode 0 and
// length 1.
const OpcodeTable& undocumented_table() {
    static const OpcodeTable table = [] {
        OpcodeTable t{};
        // The combined read-modify-write families share one mode per column.
        constexpr const char* rmw[8] = {"slo", "rla", "sre", "rra", nullptr, nullptr, "dcp", "isc"};
        constexpr u8 columns[7] = {0x03, 0x07, 0x0F, 0x13, 0x17, 0x1B, 0x1F};
        constexpr u8 column_modes[7] = {IZX, ZP, ABS, IZY, ZPX, ABSY, ABSX};
        // Groups 4 and 5 have no name in the list and are skipped; their sax and lax forms index
        // with Y where the others use X, so they are written out below. Group 6 in column 0x0F
        // gives 0xCF, dcp absolute.
        for (int op = 0; op < 8; ++op)
            if (rmw[op])
                for (int c = 0; c < 7; ++c) t[op << 5 | columns[c]] = {rmw[op], column_modes[c]};
        constexpr Row rows[] = {
            {0x83, "sax", IZX},  {0x87, "sax", ZP},   {0x8F, "sax", ABS},  {0x97, "sax", ZPY},
            {0xA3, "lax", IZX},  {0xA7, "lax", ZP},   {0xAF, "lax", ABS},  {0xB3, "lax", IZY},
            {0xB7, "lax", ZPY},  {0xBF, "lax", ABSY}, {0xBB, "las", ABSY}, {0x0B, "anc", IMM},
            {0x2B, "anc", IMM},  {0x4B, "alr", IMM},  {0x6B, "arr", IMM},  {0x8B, "ane", IMM},
            {0xAB, "lxa", IMM},  {0xCB, "axs", IMM},  {0xEB, "sbc", IMM},  {0x93, "sha", IZY},
            {0x9F, "sha", ABSY}, {0x9E, "shx", ABSY}, {0x9C, "shy", ABSX}, {0x9B, "tas", ABSY},
            {0x80, "nop", IMM},  {0x82, "nop", IMM},  {0x89, "nop", IMM},  {0xC2, "nop", IMM},
            {0xE2, "nop", IMM},  {0x04, "nop", ZP},   {0x44, "nop", ZP},   {0x64, "nop", ZP},
            {0x14, "nop", ZPX},  {0x34, "nop", ZPX},  {0x54, "nop", ZPX},  {0x74, "nop", ZPX},
            {0xD4, "nop", ZPX},  {0xF4, "nop", ZPX},  {0x0C, "nop", ABS},  {0x1C, "nop", ABSX},
            {0x3C, "nop", ABSX}, {0x5C, "nop", ABSX}, {0x7C, "nop", ABSX}, {0xDC, "nop", ABSX},
            {0xFC, "nop", ABSX}, {0x1A, "nop", IMP},  {0x3A, "nop", IMP},  {0x5A, "nop", IMP},
            {0x7A, "nop", IMP},  {0xDA, "nop", IMP},  {0xFA, "nop", IMP},
        };
        put(t, rows);
        return t;
    }();
    return table;
}

// Built on the W65C02S table: its modes carry over one for one, the bit
// instructions give way to the new long and stack-relative columns, and the
// gaps fill with the W65C816S's own instructions.
const OpcodeTable& w65c816s_table() {
    static const OpcodeTable table = [] {
        // Indexed by the 6502 mode, so it must follow that enumeration. Immediates become
        // accumulator-wide by default, and the combined zero page and relative mode has no
        // counterpart and is emptied.
        constexpr u8 from_6502[17] = {NONE816, IMP816, ACC816, IMM_M, DP,   DPX,   DPY,  ABS816, ABSX816,
                                      ABSY816, ABSI,   ABSIX,  DPIX,  DPIY, DPI,   REL8, NONE816};
        OpcodeTable t{};
        const OpcodeTable& c02 = w65c02s_table();
        for (int op = 0; op < 256; ++op) t[op] = {c02[op].mnemonic, from_6502[c02[op].mode]};
        for (int op = 0; op < 256; ++op) {
            // Six of the 32 columns belong wholly to the accumulator group. They overwrite the
            // rmb, smb, bbr and bbs entries; 0xA7, smb2 before, becomes lda with operation 0xA7 >>
            // 5 = 5.
            switch (op & 0x1F) {
            case 0x03: t[op] = {ALU[op >> 5], SR}; break;
            case 0x07: t[op] = {ALU[op >> 5], DPIL}; break;
            case 0x0F: t[op] = {ALU[op >> 5], LONG}; break;
            case 0x13: t[op] = {ALU[op >> 5], SRIY}; break;
            case 0x17: t[op] = {ALU[op >> 5], DPILY}; break;
            case 0x1F: t[op] = {ALU[op >> 5], LONGX}; break;
            default: break;
            }
        }
        // Applied last so that they win over inherited entries. The first four change the
        // immediates of X and Y from accumulator width to index width.
        constexpr Row rows[] = {
            {0xA0, "ldy", IMM_X}, {0xA2, "ldx", IMM_X}, {0xC0, "cpy", IMM_X}, {0xE0, "cpx", IMM_X},
            {0x02, "cop", SIG},   {0x42, "wdm", SIG},   {0xC2, "rep", IMM_8}, {0xE2, "sep", IMM_8},
            {0x22, "jsl", LONG},  {0x5C, "jml", LONG},  {0xDC, "jml", ABSIL}, {0xFC, "jsr", ABSIX},
            {0x62, "per", REL16}, {0x82, "brl", REL16}, {0x44, "mvp", MOVE},  {0x54, "mvn", MOVE},
            {0xD4, "pei", DPI},   {0xF4, "pea", PEA},   {0x0B, "phd", IMP816}, {0x1B, "tcs", IMP816},
            {0x2B, "pld", IMP816}, {0x3B, "tsc", IMP816}, {0x4B, "phk", IMP816}, {0x5B, "tcd", IMP816},
            {0x6B, "rtl", IMP816}, {0x7B, "tdc", IMP816}, {0x8B, "phb", IMP816}, {0x9B, "txy", IMP816},
            {0xAB, "plb", IMP816}, {0xBB, "tyx", IMP816}, {0xEB, "xba", IMP816}, {0xFB, "xce", IMP816},
        };
        put(t, rows);
        return t;
    }();
    return table;
}

const OpcodeTable& main_table_6502(bool w65c02s) { return w65c02s ? w65c02s_table() : nmos_table(); }

// Writes a fixed number of digits, highest first. Leading zeros are kept and higher bits are
// dropped, so 0x12 in four digits is $0012.
void append_hex(std::string& s, u32 value, int digits) {
    s += '$';
    for (int i = digits - 1; i >= 0; --i) s += "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
}

// The label at the address, else the address in hexadecimal.
void append_operand(std::string& s, const LabelTable* labels, u32 address, int digits) {
    // The label table is optional; without one the operand is shown as a number.
    const std::string* name = labels ? labels->name_at(address) : nullptr;
    if (name)
        s += *name;
    else
        append_hex(s, address, digits);
}

// An absolute operand that could be mistaken for page zero keeps "a:" so it
// reassembles to the same bytes.
void append_absolute(std::string& s, const LabelTable* labels, u16 value, bool keep_absolute) {
    if (keep_absolute && value < 0x100) s += "a:";
    append_operand(s, labels, value, 4);
}

// Expects three readable bytes at b whatever the instruction's length, since the word is formed
// before the mode is known.
void append_6502(std::string& s, const OpcodeEntry& e, const u8* b, u16 address, const LabelTable* labels) {
    const u16 word = static_cast<u16>(b[1] | b[2] << 8);
    s += e.mnemonic;
    switch (e.mode) {
    case ACC: s += " a"; break;
    case IMM:
        s += " #";
        append_hex(s, b[1], 2);
        break;
    case ZP:
    case ZPX:
    case ZPY:
        s += ' ';
        append_operand(s, labels, b[1], 2);
        if (e.mode != ZP) s += e.mode == ZPX ? ",x" : ",y";
        break;
    case ABS:
    case ABSX:
    case ABSY:
        s += ' ';
        // Keeping the absolute form matters here: without the prefix, an operand of 0x0012 could
        // be assembled as the shorter zero page instruction.
        append_absolute(s, labels, word, true);
        if (e.mode != ABS) s += e.mode == ABSX ? ",x" : ",y";
        break;
    case IND:
    case IAX:
        s += " (";
        append_operand(s, labels, word, 4);
        s += e.mode == IND ? ")" : ",x)";
        break;
    case IZX:
    case IZY:
    case IZP:
        s += " (";
        append_operand(s, labels, b[1], 2);
        s += e.mode == IZX ? ",x)" : e.mode == IZY ? "),y" : ")";
        break;
    case REL:
        s += ' ';
        // The offset is signed and counts from the next instruction, two bytes on. At 0x1000 an
        // offset of 0xFE is -2, so the target is 0x1000 itself; the cast wraps the result to 16
        // bits.
        append_operand(s, labels, static_cast<u16>(address + 2 + static_cast<signed char>(b[1])), 4);
        break;
    case ZPREL:
        s += ' ';
        append_operand(s, labels, b[1], 2);
        s += ',';
        // The second byte is the zero page address to test and the third the offset, which counts
        // from the end of this three-byte instruction.
        append_operand(s, labels, static_cast<u16>(address + 3 + static_cast<signed char>(b[2])), 4);
        break;
    // Implied instructions end with the mnemonic, so the signature byte of brk is not shown
    // although it is part of the length.
    default: break;
    }
}

}  // namespace

int instruction_length_6502(bool w65c02s, u8 opcode) {
    if (opcode == 0x00) return 2;  // BRK skips its signature byte
    const OpcodeEntry& e = main_table_6502(w65c02s)[opcode];
    if (e.mode) return LENGTH_6502[e.mode];
    // An NMOS opcode without a documented meaning takes the length of its undocumented form, so
    // that a listing stays in step with the code.
    if (!w65c02s) return LENGTH_6502[undocumented_table()[opcode].mode];
    // The W65C02S's unused opcodes are no-operations of these lengths.
    if ((opcode & 0x0F) == 0x02 || opcode == 0x44 || opcode == 0x54 || opcode == 0xD4 || opcode == 0xF4) return 2;
    if (opcode == 0x5C || opcode == 0xDC || opcode == 0xFC) return 3;
    return 1;
}

// Undocumented NMOS opcodes count as undefined here, even though they have a length and a name.
bool is_defined_6502(bool w65c02s, u8 opcode) { return main_table_6502(w65c02s)[opcode].mode != 0; }

Disassembly disassemble_6502(bool w65c02s, Bus& bus, u16 address, const LabelTable* labels) {
    u8 b[3];
    // Three bytes, the longest instruction, are fetched regardless of need. The address wraps, so
    // the byte after 0xFFFF comes from 0x0000.
    for (int i = 0; i < 3; ++i) b[i] = bus.peek(static_cast<u16>(address + i));
    Disassembly d;
    d.length = instruction_length_6502(w65c02s, b[0]);
    d.text.reserve(32);
    const OpcodeEntry& e = main_table_6502(w65c02s)[b[0]];
    if (e.mode) {
        append_6502(d.text, e, b, address, labels);
        return d;
    }
    // An undefined opcode is listed as data covering its whole length, which assembles back to the
    // same bytes.
    d.text = ".byte ";
    for (int i = 0; i < d.length; ++i) {
        if (i) d.text += ',';
        append_hex(d.text, b[i], 2);
    }
    // The undocumented reading goes into a remark: the bytes A7 12 appear as .byte $A7,$12 ; lax
    // $12 if that address has no label.
    if (!w65c02s) {
        const OpcodeEntry& c = undocumented_table()[b[0]];
        if (c.mode) {
            d.text += " ; ";
            append_6502(d.text, c, b, address, labels);
        }
    }
    return d;
}

int instruction_length_65816(u8 opcode, bool m8, bool x8) {
    // As on the 6502, brk takes a signature byte that its implied mode does not show.
    if (opcode == 0x00) return 2;
    // m8 and x8 say that the register is 8 bits wide. With m8 false, lda immediate takes a 16-bit
    // operand and is 3 bytes long.
    switch (u8 mode = w65c816s_table()[opcode].mode) {
    case IMM_M: return m8 ? 2 : 3;
    case IMM_X: return x8 ? 2 : 3;
    default: return LENGTH_65816[mode];
    }
}

Disassembly disassemble_65816(Bus& bus, u32 address, bool m8, bool x8, const LabelTable* labels) {
    const u32 bank = address & 0xFF0000;
    const u16 pc = static_cast<u16>(address);
    u8 b[4];
    // Only the low 16 bits advance, so an instruction at the end of a bank continues at its start:
    // after 0x12FFFF comes 0x120000.
    for (int i = 0; i < 4; ++i) b[i] = bus.peek_long(bank | static_cast<u16>(pc + i));
    const u16 word = static_cast<u16>(b[1] | b[2] << 8);
    const u32 long_value = word | static_cast<u32>(b[3]) << 16;
    const OpcodeEntry& e = w65c816s_table()[b[0]];

    Disassembly d;
    d.length = instruction_length_65816(b[0], m8, x8);
    std::string& s = d.text;
    s.reserve(32);
    if (!e.mode) {
        s = ".byte ";
        append_hex(s, b[0], 2);
        return d;
    }
    s += e.mnemonic;

    // Jump and branch targets lie in the instruction's own bank.
    auto program_operand = [&](u16 value, bool keep_absolute) {
        // Outside bank 0 a label at the full address is preferred. In bank 2 a target of 0x8000 is
        // looked up as 0x028000 first and then, through append_absolute, as plain 0x8000.
        const std::string* name = labels && bank ? labels->name_at(bank | value) : nullptr;
        if (!name) return append_absolute(s, labels, value, keep_absolute);
        if (keep_absolute && value < 0x100) s += "a:";
        s += *name;
    };
    auto direct = [&](const char* open, const char* close) {
        s += open;
        append_operand(s, labels, b[1], 2);
        s += close;
    };

    switch (e.mode) {
    case ACC816: s += " a"; break;
    case IMM_M:
    case IMM_X:
        s += " #";
        // The digits follow the length decided from the register widths, so the bytes A9 34 12
        // read as lda #$1234 when the accumulator is 16 bits wide.
        if (d.length == 2)
            append_hex(s, b[1], 2);
        else
            append_hex(s, word, 4);
        break;
    case IMM_8:
        s += " #";
        append_hex(s, b[1], 2);
        break;
    case SIG:
        s += ' ';
        append_hex(s, b[1], 2);
        break;
    case DP: direct(" ", ""); break;
    case DPX: direct(" ", ",x"); break;
    case DPY: direct(" ", ",y"); break;
    case ABS816:
        s += ' ';
        // Only jsr and jmp aim at the program bank. The other absolute operands use the data bank,
        // which is unknown here, so their labels are sought by the 16-bit address alone.
        if (b[0] == 0x20 || b[0] == 0x4C)
            program_operand(word, true);
        else
            append_absolute(s, labels, word, true);
        break;
    case ABSX816:
    case ABSY816:
        s += ' ';
        append_absolute(s, labels, word, true);
        s += e.mode == ABSX816 ? ",x" : ",y";
        break;
    case LONG:
    case LONGX:
        // The prefix keeps the operand at three bytes even if its bank is 0 and a shorter form
        // would fit.
        s += " f:";
        append_operand(s, labels, long_value, 6);
        if (e.mode == LONGX) s += ",x";
        break;
    case DPIX: direct(" (", ",x)"); break;
    case DPI: direct(" (", ")"); break;
    case DPIY: direct(" (", "),y"); break;
    case DPIL: direct(" [", "]"); break;
    case DPILY: direct(" [", "],y"); break;
    case SR:
        // The operand is an offset from the stack pointer, not an address, so no label is looked
        // up for it.
        s += ' ';
        append_hex(s, b[1], 2);
        s += ",s";
        break;
    case SRIY:
        s += " (";
        append_hex(s, b[1], 2);
        s += ",s),y";
        break;
    case REL8:
        s += ' ';
        program_operand(static_cast<u16>(pc + 2 + static_cast<signed char>(b[1])), false);
        break;
    case REL16:
        s += ' ';
        // The 16-bit offset needs no sign extension because the sum is cut to 16 bits: 0x1000 + 3
        // + 0xFFFD wraps to 0x1000.
        program_operand(static_cast<u16>(pc + 3 + word), false);
        break;
    case ABSI:
    case ABSIL:
        s += e.mode == ABSI ? " (" : " [";
        // These two jumps fetch their pointer from bank 0, so the operand is not combined with the
        // instruction's bank.
        append_absolute(s, labels, word, false);
        s += e.mode == ABSI ? ")" : "]";
        break;
    case ABSIX:
        s += " (";
        // The indexed form reads its pointer from the program bank, so the operand is treated like
        // a jump target.
        program_operand(word, false);
        s += ",x)";
        break;
    case PEA:
        s += ' ';
        // The operand is a value to be pushed and may not be an address, so it stays a number.
        append_hex(s, word, 4);
        break;
    case MOVE:
        s += " #";
        // The machine code holds the destination bank first, whereas the assembler text names the
        // source first: 54 02 01 becomes mvn #$01,#$02.
        append_hex(s, b[2], 2);
        s += ",#";
        append_hex(s, b[1], 2);
        break;
    default: break;
    }
    return d;
}

}  // namespace qze::emu
