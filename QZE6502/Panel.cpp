#include "QZE6502/Panel.h"

#include "QZE6502/Emulator.h"

namespace qze::app {

// Lamps are read only while the panel window wants them, and no window asks yet.
void PanelLamps::refresh(kit::Machine&, bool) {}

// A new machine gets the panel's switches once the panel model drives the card.
void Emulator::applyPanel() {}

std::optional<std::string> whyStartIgnored(const kit::Machine& machine, const PanelSwitches& panel) {
    constexpr uint8_t controlRegister = 6, panelOff = 0x04;
    if (!machine.hasConsoleCard()) return std::nullopt;
    if (panel.locked) return "The key switch is at LOCK: the console card ignores START";
    if (machine.peekConsoleReg(controlRegister) & panelOff)
        return "The program has turned the front panel off: the console card ignores START";
    return std::nullopt;
}

}  // namespace qze::app
