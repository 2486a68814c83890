// The Apple IIe mode and the Disk II drives, as far as the application
// handles them now: it follows the machine into Apple II mode (the screen's
// crop depends on it) and tracks no disk image files yet, so there is
// nothing to set up, write back or ask about.
#include "QZE6502/AppleII.h"

#include "QZE6502/Emulator.h"

namespace qze::app {

void Emulator::setUpAppleII() {}

void Emulator::autosaveDisks(double) {}

std::vector<std::string> Emulator::flushDisks() { return {}; }

void Emulator::refreshDrives() { appleMode.setIfChanged(machine.isAppleMode()); }

bool Emulator::confirmDiskChanges(int, const std::string&) { return true; }

}  // namespace qze::app
