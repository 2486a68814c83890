/*
 * Turns machine memory into value lists for display, with a 16-bit and a 24-bit version of each
 * view. The listings let each decoded instruction's length decide where the next begins, so a
 * start in the middle of an instruction changes what follows; the memory rows advance by a fixed
 * 16 bytes. A count of zero or less gives an empty list, and addresses wrap instead of running
 * past the end.
 */
#include "QZEKit/Disassembly.h"

#include "QZEKit/Machine.h"

namespace qze::kit {

std::vector<DisassemblyLine> Machine::listing(uint16_t start, int count) const {
    std::vector<DisassemblyLine> lines;
    uint16_t address = start;
    while (static_cast<int>(lines.size()) < count) {
        auto instruction = disassemble(address);
        // The list may come back shorter than count: it ends at the first address that yields no
        // instruction.
        if (!instruction) break;
        DisassemblyLine line{address, {}, std::move(instruction->first), labelAt(address)};
        for (int i = 0; i < instruction->second; ++i) line.bytes.push_back(peek(static_cast<uint16_t>(address + i)));
        lines.push_back(std::move(line));
        // The cast wraps at 64K: a three-byte instruction at 0xFFFE is followed by a line at
        // 0x0001.
        address = static_cast<uint16_t>(address + instruction->second);
    }
    return lines;
}

std::vector<DisassemblyLine816> Machine::listing816(uint32_t start, int count, bool m8, bool x8, bool fixed) const {
    std::vector<DisassemblyLine816> lines;
    // The bank stays fixed for the whole listing and only the 16-bit offset advances, so 0x01FFFF
    // is followed by 0x010000.
    const uint32_t bank = start & 0xFF0000;
    uint16_t offset = static_cast<uint16_t>(start);
    while (static_cast<int>(lines.size()) < count) {
        uint32_t address = bank | offset;
        auto instruction = disassembleLong(address, m8, x8);
        if (!instruction) break;
        DisassemblyLine816 line{address, {}, std::move(instruction->first), labelAtLong(address)};
        // An instruction's bytes wrap within its bank, as the processor reads them.
        for (int i = 0; i < instruction->second; ++i)
            line.bytes.push_back(peekLong(bank | static_cast<uint16_t>(offset + i)));
        // REP and SEP change the register widths of the lines after them.
        if (!fixed && line.bytes.size() == 2 && (line.bytes[0] == 0xC2 || line.bytes[0] == 0xE2)) {
            // SEP (0xE2) sets the flags chosen by its operand and REP (0xC2) clears them: E2 30
            // turns both m8 and x8 on, C2 20 turns only m8 off.
            bool set = line.bytes[0] == 0xE2;
            if (line.bytes[1] & 0x20) m8 = set;
            if (line.bytes[1] & 0x10) x8 = set;
        }
        lines.push_back(std::move(line));
        offset = static_cast<uint16_t>(offset + instruction->second);
    }
    return lines;
}

std::vector<MemoryRow> Machine::memoryRows(uint16_t start, int count) const {
    std::vector<MemoryRow> rows;
    for (int r = 0; r < count; ++r) {
        MemoryRow row;
        row.addr = static_cast<uint16_t>(start + 16 * r);
        for (int i = 0; i < 16; ++i) row.bytes[static_cast<size_t>(i)] = peek(static_cast<uint16_t>(row.addr + i));
        rows.push_back(row);
    }
    return rows;
}

std::vector<MemoryRow816> Machine::memoryRows816(uint32_t start, int count) const {
    std::vector<MemoryRow816> rows;
    for (int r = 0; r < count; ++r) {
        MemoryRow816 row;
        // Unlike listing816, rows run on into the next bank: the row at 0x01FFF8 ends with the
        // byte at 0x020007. Only the end of the 24-bit space wraps to zero.
        row.addr = (start + 16u * static_cast<uint32_t>(r)) & 0xFFFFFF;
        for (uint32_t i = 0; i < 16; ++i) row.bytes[i] = peekLong((row.addr + i) & 0xFFFFFF);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace qze::kit
