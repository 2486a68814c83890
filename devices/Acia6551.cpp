/*
 * Models the chip's four registers, with the offset wrapped to two bits. A received byte sets the
 * full flag and perhaps the interrupt flag, which reads then clear; peek shows the same values
 * without clearing.
 */
#include "devices/Acia6551.h"

namespace qze::emu {

namespace {

constexpr u8 COMMAND_DTR = 0x01;
constexpr u8 COMMAND_RX_IRQ_OFF = 0x02;
constexpr u8 COMMAND_TX_CONTROL = 0x0C;

}  // namespace

u8 Acia6551::peek(u32 offset) {
    switch (offset & 3) {
        case 0: return data_;
        case 1: return static_cast<u8>(status_ | STATUS_TX_EMPTY);
        case 2: return command_;
        default: return control_;
    }
}

u8 Acia6551::read(u32 offset) {
    const u8 v = peek(offset);
    switch (offset & 3) {
        // Reading the data makes room for the next byte but leaves the interrupt flag set; a
        // status read or programmed reset clears that.
        case 0: status_ &= static_cast<u8>(~0x0C); break;
        case 1:
            status_ &= static_cast<u8>(~STATUS_IRQ);
            ++status_reads_;
            break;
        default: break;
    }
    return v;
}

void Acia6551::write(u32 offset, u8 value) {
    switch (offset & 3) {
        case 0:
            if ((command_ & COMMAND_DTR) && (command_ & COMMAND_TX_CONTROL) && transmit_) transmit_(value);
            break;
        case 1:
            // Programmed reset: only the parity bits survive.
            command_ &= 0xE0;
            status_ &= static_cast<u8>(~STATUS_IRQ);
            break;
        case 2: command_ = value; break;
        default: control_ = value; break;
    }
}

bool Acia6551::receive(u8 byte) {
    if (!(command_ & COMMAND_DTR) || (status_ & STATUS_RX_FULL)) return false;
    data_ = byte;
    status_ |= STATUS_RX_FULL;
    if (!(command_ & COMMAND_RX_IRQ_OFF)) status_ |= STATUS_IRQ;
    return true;
}

}  // namespace qze::emu
