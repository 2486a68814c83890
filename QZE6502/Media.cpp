// The SD card and the QZDOS card as far as the application handles them now:
// no image file is tracked in the slot yet, so there is nothing to write
// back, and the card lookup has nothing to fetch.
#include "QZE6502/Emulator.h"

namespace qze::app {

void Emulator::insertSd(const std::filesystem::path& file) {
    // Putting a card in without keeping its file in step would lose the
    // machine's writes: refuse it plainly instead.
    failure.set("Cannot use " + file.filename().string() + " as an SD card: this build keeps no SD card files yet.");
}

bool Emulator::writeBackSd(const std::string&) { return true; }

void Emulator::tickSd(double) {}

void Emulator::startCardLookup() {}

std::vector<std::string> Emulator::unsavedChanges() { return flushDisks(); }

}  // namespace qze::app
