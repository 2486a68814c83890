/*
 * Turns port changes on a 6522 into bus signals for a character display controller, and puts the
 * controller's answers back on the data pins. The constructor registers a listener, which feeds
 * remembered pin levels to the controller. Text is read separately, from display memory through
 * the current shift.
 */
#include "devices/ViaLcd.h"

namespace qze::emu {

ViaLcd::ViaLcd(Via6522& via, ViaPins data, ViaPin rs, ViaPin rw, ViaPin e, u32 columns, u32 lines)
    : via_(via), data_(data), rs_(rs), rw_(rw), e_(e), columns_(columns), lines_(lines) {
    // The listener holds this, so the object must stay at one address while the VIA can still
    // report.
    via_.listeners.push_back(
        [this](Via6522::Port port, u8 output, u8 direction) { on_port(port, output, direction); });
}

void ViaLcd::on_port(Via6522::Port port, u8 output, u8 direction) {
    // Pins the VIA does not drive keep the level they last had.
    u8& pins = pins_[static_cast<u8>(port)];
    pins = static_cast<u8>((output & direction) | (pins & ~direction));

    auto level = [this](ViaPin pin) { return pin.level(pins_[static_cast<u8>(pin.port)]); };
    u8 data = data_.value(pins_[static_cast<u8>(data_.port)]);
    // Four wires carry the upper half of the bus: pins reading 0x3 become 0x30.
    if (data_.width == 4) data = static_cast<u8>(data << 4);
    controller_.bus(level(rs_), level(rw_), level(e_), data);

    if (controller_.driving()) {
        u8 byte = controller_.driven();
        if (data_.width == 4) byte = static_cast<u8>(byte >> 4);
        via_.set_inputs(data_.port, data_.mask(), data_.place(byte));
    } else {
        via_.release_inputs(data_.port, data_.mask());
    }
}

std::string ViaLcd::line_text(u32 line) const {
    std::string text(columns_, ' ');
    for (u32 i = 0; i < columns_; ++i) {
        u8 code = shown_code(line, i);
        text[i] = code >= 32 && code <= 125 ? static_cast<char>(code) : '?';
    }
    return text;
}

u8 ViaLcd::shown_code(u32 line, u32 column) const {
    bool two = controller_.two_lines();
    if (!controller_.display_on() || line >= lines_ || column >= columns_ || (!two && line != 0)) return ' ';
    int width = two ? 40 : 80;
    // Lines 2 and 3 of a four-line panel continue lines 0 and 1.
    int k = static_cast<int>(line < 2 ? column : column + columns_);
    // The remainder keeps the sign of a negative shift: column 0 shifted by -1 gives -1, then 39
    // at width 40.
    int at = (k + controller_.shift()) % width;
    if (at < 0) at += width;
    return controller_.ddram((line & 1) * 40 + static_cast<u32>(at));
}

}  // namespace qze::emu
