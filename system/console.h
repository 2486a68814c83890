// The machine console: the session's text link to the emulated machine,
// through whichever device the machine offers as its terminal.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"

namespace qze::emu {

class Machine;
struct RtsLine;
class SerialLine;
class ViaLcd;
class Ps2Keyboard;

namespace apple1 {
class Io;
}

class Console {
public:
    virtual ~Console() = default;
    virtual bool put_char(u8 byte) = 0;
    // False when the machine has written nothing.
    virtual bool take_char(u8& out) = 0;
    virtual void pump() = 0;
    // False when pump() never has anything to do (no keyboard to feed).
    virtual bool pumps() const = 0;
    // True when pump() and take_char() would hand nothing over: no key waits
    // on the keyboard and no byte the machine sent waits to be taken.
    virtual bool idle() const = 0;
    // True when the lines were refilled because the display changed.
    virtual bool screen_lines(std::vector<std::string>& lines) = 0;
    // What it talks through, as a description names it: "pia6821",
    // "acia6551", "serial" (the serial card's COM1) or "hd44780".
    virtual const char* device() const = 0;
    // Whether what is typed waits for the program's echo: the terminal is a
    // PIA or an ACIA, which take a byte the moment the program read the
    // last, and it listens (an ACIA without DTR drops what comes).
    virtual bool paced() const = 0;
    // How often the program read its terminal's receive status, and the
    // panel's text changed; counts that only grow.
    virtual u64 status_reads() const = 0;
    virtual u64 panel_changes() const = 0;
    // A typed byte waits in the terminal, or on the keyboard, for the program.
    virtual bool holds_input() const = 0;
    // A byte typed raises an interrupt: the program takes its input in a
    // handler.
    virtual bool interrupts_on_input() const = 0;
};

class MachineConsole final : public Console {
public:
    // None, with the reason, when the machine has nothing to talk through;
    // the reason begins as the errors of the description at path do.
    static std::unique_ptr<Console> create(Machine& machine, const std::string& path, std::string& error);
    ~MachineConsole() override;

    bool put_char(u8 byte) override;
    bool take_char(u8& out) override;
    void pump() override;
    bool pumps() const override { return keyboard_ != nullptr; }
    bool idle() const override;
    bool screen_lines(std::vector<std::string>& lines) override;
    const char* device() const override;
    bool paced() const override;
    u64 status_reads() const override;
    u64 panel_changes() const override;
    bool holds_input() const override;
    bool interrupts_on_input() const override;

private:
    // A serial port and what it has transmitted, oldest first.
    class Serial {
    public:
        explicit Serial(SerialLine& line);
        ~Serial();
        Serial(const Serial&) = delete;
        Serial& operator=(const Serial&) = delete;

        SerialLine& line;
        std::deque<u8> sent;
    };

    MachineConsole() = default;

    // Whether the keyboard takes the byte: it exists, the program listens to
    // its strobe, and the byte has a key.
    bool keyboard_takes(u8 byte) const;

    std::unique_ptr<apple1::Io> apple1_;
    std::unique_ptr<Serial> serial_;
    bool serial_card_ = false;
    ViaLcd* lcd_ = nullptr;
    Ps2Keyboard* keyboard_ = nullptr;
    u64 lcd_seen_ = 0;
    bool paced_ = false;
    // The terminal chip's, when the description wires one.
    const RtsLine* rts_ = nullptr;
};

}  // namespace qze::emu
