#include "QZE6502/Panel.h"

#include "QZE6502/Emulator.h"

namespace qze::app {

// Lamps are read only while the panel window wants them, and no window asks yet.
void PanelLamps::refresh(kit::Machine&, bool) {}

// A new machine gets the panel's switches once the panel model drives the card.
void Emulator::applyPanel() {}

}  // namespace qze::app
