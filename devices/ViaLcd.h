// An HD44780 character panel wired to the port pins of a 6522.
#pragma once

#include <string>

#include "core/registry.h"
#include "devices/Hd44780.h"
#include "devices/ViaPins.h"

namespace qze::emu {

class ViaLcd final : public Peripheral {
public:
    ViaLcd(Via6522& via, ViaPins data, ViaPin rs, ViaPin rw, ViaPin e, u32 columns, u32 lines);
    ViaLcd(const ViaLcd&) = delete;
    ViaLcd& operator=(const ViaLcd&) = delete;

    // Exactly columns characters; what the panel cannot show reads "?".
    std::string line_text(u32 line) const;
    // The character code a cell shows: a space while the display is off and
    // on a line the panel has not or one-line mode leaves empty.
    u8 shown_code(u32 line, u32 column) const;
    u32 columns() const { return columns_; }
    u32 lines() const { return lines_; }
    // Grows with every instruction and data write.
    u64 change_count() const { return controller_.writes(); }
    const Hd44780& controller() const { return controller_; }

private:
    void on_port(Via6522::Port port, u8 output, u8 direction);

    Via6522& via_;
    ViaPins data_;
    ViaPin rs_, rw_, e_;
    u32 columns_, lines_;
    Hd44780 controller_;
    u8 pins_[2] = {0, 0};
};

}  // namespace qze::emu
