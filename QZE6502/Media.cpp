// The SD card in the machine's slot, kept in step with its image file:
// putting a file in, writing the card's changes back (by hand, before another
// card goes in, at eject, at power-off and once the card has been idle),
// copying the card to another file; and the write-back of every medium at
// quit. Main thread only.
#include "QZE6502/Emulator.h"
#include "QZEKit/FileIO.h"

namespace qze::app {

namespace {

namespace fs = std::filesystem;

constexpr double defaultQuiet = 2.0;

}  // namespace

double Emulator::sdQuiet() {
    if (!sdQuiet_) sdQuiet_ = environment().seconds("QZE_SD_AUTOSAVE").value_or(defaultQuiet);
    return *sdQuiet_;
}

void Emulator::insertSd(const fs::path& file) {
    const std::string name = kit::fileName(file);
    if (!writeBackSd(name + " wasn't put in:")) return;
    try {
        kit::SdFile fresh(file, machine, sdQuiet(), mediaTime());
        sd = std::move(fresh);
    } catch (const std::exception& e) {
        failure.set("Cannot use " + name + " as an SD card: " + e.what());
        // A card the machine refused before taking the old one out (a file that
        // cannot be read, an image too small) leaves the old one in the slot:
        // it stays in step with its file.
        if (!sd || !machine.sdInfo()) dropSdCard();
        return;
    }
    sdName.set(name);
    sdReadOnly.set(sd->readOnly());
    sdProtected.set(sd->readOnly());
    autosaveFailed = false;
    if (!cardFetching.get()) cardNote.set(std::nullopt);
}

void Emulator::dropSdCard() {
    if (sd) machine.ejectSd();
    sd.reset();
    sdName.set(std::nullopt);
    sdProtected.set(false);
    sdReadOnly.set(false);
}

bool Emulator::writeBackSd(const std::string& prefix) {
    if (!sd) return true;
    try {
        sd->save(machine);
    } catch (const std::exception& e) {
        std::string message = "couldn't write the SD card's changes to " + kit::fileName(sd->url()) + ": " + e.what();
        failure.set(prefix.empty() ? message : prefix + " " + message);
        return false;
    }
    autosaveFailed = false;
    return true;
}

void Emulator::ejectSd() {
    if (!writeBackSd("The card is still in:")) return;
    dropSdCard();
}

void Emulator::saveSdAs() {
    if (!sd || !writeBackSd("No copy was made:")) return;
    const fs::path file = sd->url();
    const std::string extension = file.extension().string();
    SavePanel panel{file.stem().string() + " copy" + extension,
                    {extension.size() > 1 ? FileType{"SD card image", {extension.substr(1)}} : anyData()},
                    file.parent_path()};
    std::optional<fs::path> chosen = saveFile(panel, file);
    if (!chosen || sameFile(*chosen, file)) return;
    try {
        kit::writeFileAtomically(*chosen, kit::readWholeFile(file, kit::SdFile::MAX_FILE_BYTES, "an SD card image"));
    } catch (const std::exception& e) {
        failure.set("The SD card couldn't be copied to " + kit::fileName(*chosen) + ": " + e.what());
    }
}

void Emulator::setSdProtected(bool on) {
    if (!sd || sdReadOnly.get()) return;
    machine.setSdWriteProtect(on);
    sdProtected.set(on);
}

void Emulator::tickSd(double now) {
    if (!sd || autosaveFailed || sd->quiet() <= 0) return;
    try {
        sd->tick(machine, now);
    } catch (const std::exception& e) {
        autosaveFailed = true;
        // The error's text carries no closing period: this ends its sentence.
        failure.set("Couldn't write the SD card's changes to " + kit::fileName(sd->url()) + ": " + e.what() +
                    ". They are kept: eject the card, or turn the power off, to try again.");
    }
}

std::vector<std::string> Emulator::unsavedChanges() {
    std::vector<std::string> lost = flushDisks();
    if (sd) {
        try {
            sd->save(machine);
        } catch (const std::exception& e) {
            lost.insert(lost.begin(),
                        "The SD card's changes couldn't be written to " + kit::fileName(sd->url()) + ": " + e.what());
        }
    }
    return lost;
}

}  // namespace qze::app
