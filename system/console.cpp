#include "system/console.h"

#include <string>

#include "core/machine.h"
#include "core/text_scan.h"
#include "devices/Acia6551.h"
#include "devices/Apple1.h"
#include "devices/Pia6821.h"
#include "devices/Ps2Keyboard.h"
#include "devices/SerialCard.h"
#include "devices/ViaLcd.h"

namespace qze::emu {

MachineConsole::Serial::Serial(SerialLine& l) : line(l) {
    line.on_transmit([this](u8 byte) { sent.push_back(byte); });
}

// The line outlives its console (the session drops the console first), so it
// must not keep calling into a freed queue.
MachineConsole::Serial::~Serial() { line.on_transmit({}); }

MachineConsole::~MachineConsole() = default;

namespace {

// "{FILE}:{LINE}: " for the line that built the device, as the description's
// own errors begin.
std::string line_of(const Machine& machine, const Device* device, const std::string& path) {
    const std::string shown = printable_path(path);
    for (const DeviceInstance& instance : machine.instances())
        if (instance.device == device) return shown + ":" + std::to_string(instance.line) + ": ";
    return shown + ": ";
}

}  // namespace

std::unique_ptr<Console> MachineConsole::create(Machine& machine, const std::string& path, std::string& error) {
    std::unique_ptr<MachineConsole> console(new MachineConsole());
    if (Device* terminal = machine.find_device("terminal")) {
        if (auto* pia = dynamic_cast<Pia6821*>(terminal)) {
            console->apple1_ = std::make_unique<apple1::Io>(*pia);
            console->rts_ = &pia->rts;
        } else if (auto* acia = dynamic_cast<Acia6551*>(terminal)) {
            console->serial_ = std::make_unique<Serial>(*acia);
            console->rts_ = &acia->rts;
        } else {
            error = line_of(machine, terminal, path) + "'terminal' must be a pia6821 or an acia6551";
            return nullptr;
        }
        console->paced_ = true;
        if (!console->rts_->wired()) console->rts_ = nullptr;
    } else if (auto* card = machine.first_device<SerialCard>()) {
        console->serial_ = std::make_unique<Serial>(card->com1());
        console->serial_card_ = true;
    }
    // A panel is the terminal only where there is no terminal port: beside
    // one it would wipe the port's text at every change.
    if (!console->apple1_ && !console->serial_)
        console->lcd_ = dynamic_cast<ViaLcd*>(machine.find_peripheral("lcd"));
    console->keyboard_ = dynamic_cast<Ps2Keyboard*>(machine.find_peripheral("keyboard"));
    if (!console->apple1_ && !console->serial_ && !console->lcd_) {
        error = printable_path(path) +
                ": the machine has no 'terminal' (pia6821 or acia6551), no serial card and no 'lcd' (hd44780) "
                "to talk through";
        return nullptr;
    }
    return console;
}

bool MachineConsole::keyboard_takes(u8 byte) const {
    return keyboard_ && (keyboard_->via().peek(Via6522::IER) & Via6522::IRQ_CA1) && Ps2Keyboard::scan_code(byte);
}

bool MachineConsole::put_char(u8 byte) {
    // While the board's RTS says stop, the byte waits, and all behind it.
    if (rts_ && rts_->says_stop()) return false;
    if (apple1_) return apple1_->type_key(byte);
    bool ready = serial_ && serial_->line.ready();
    bool keyboard = keyboard_takes(byte);
    if (keyboard) {
        if (keyboard_->queued() + 8 > Ps2Keyboard::QUEUE_LIMIT) return false;
        if (!ready) return keyboard_->type(byte);
    }
    // Typed text is consumed at the pump's pace even when nothing listens.
    if (!ready) return true;
    bool accepted = serial_->line.receive(byte == '\n' ? u8{'\r'} : byte);
    if (keyboard && accepted) keyboard_->type(byte);
    return accepted;
}

bool MachineConsole::paced() const { return paced_ && (apple1_ || serial_->line.ready()); }

bool MachineConsole::take_char(u8& out) {
    if (apple1_) return apple1_->take_output(out);
    if (!serial_ || serial_->sent.empty()) return false;
    out = serial_->sent.front();
    serial_->sent.pop_front();
    return true;
}

void MachineConsole::pump() {
    if (keyboard_) keyboard_->pump();
}

bool MachineConsole::idle() const {
    // A display byte left untaken keeps the display busy, and a program that
    // waits for it would wait on until a pump happened to fall where it runs.
    if (apple1_ && apple1_->output_pending()) return false;
    if (serial_ && !serial_->sent.empty()) return false;
    return !keyboard_ || keyboard_->queued() == 0;
}

const char* MachineConsole::device() const {
    if (apple1_) return "pia6821";
    if (serial_) return serial_card_ ? "serial" : "acia6551";
    return "hd44780";
}

u64 MachineConsole::status_reads() const {
    if (apple1_) return apple1_->status_reads();
    return serial_ ? serial_->line.status_reads() : 0;
}

u64 MachineConsole::panel_changes() const { return lcd_ ? lcd_->change_count() : 0; }

bool MachineConsole::holds_input() const {
    if (keyboard_ && (keyboard_->queued() != 0 || keyboard_->waiting())) return true;
    if (apple1_) return apple1_->holds_key();
    return serial_ && serial_->line.holds_received();
}

bool MachineConsole::interrupts_on_input() const {
    if (apple1_) return apple1_->interrupts_on_key();
    return serial_ && serial_->line.interrupts_on_receive();
}

bool MachineConsole::screen_lines(std::vector<std::string>& lines) {
    if (!lcd_) return false;
    u64 count = lcd_->change_count();
    if (count == 0 || count == lcd_seen_) return false;
    lcd_seen_ = count;
    lines.clear();
    for (u32 line = 0; line < lcd_->lines(); ++line) lines.push_back(lcd_->line_text(line));
    return true;
}

}  // namespace qze::emu
