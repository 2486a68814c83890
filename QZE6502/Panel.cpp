/*
 * Carries the front panel's switches, keys and lamps between the Emulator's published state and
 * the console card. The lever operations all go through moveSwitches(), which applies the LOCK
 * rule, tells the card and publishes the result; the key switch and the panel keys have their own
 * paths. The application's copy of the switches is the lasting one, and applyPanel() plays it back
 * into the machine. The lamps go the other way: PanelLamps::refresh() reads them and publishes
 * what differs.
 */
#include "QZE6502/Panel.h"

#include "QZE6502/Emulator.h"

namespace qze::app {

namespace {

// The console card's control register; its bit 2 (set by a program) makes the
// card ignore the HALT switch, the keys and START.
constexpr uint8_t controlRegister = 6;
constexpr uint8_t panelDisabled = 0x04;
// Its revision: the first card reaches memory only while it holds the processor.
constexpr uint8_t revisionRegister = 127;
constexpr uint8_t firstRevision = 0xE1;

struct Toggles {
    bool halt;
    bool busCycle;
    uint32_t swr;
};

// The one rule of every switch: nothing moves at LOCK; the card hears only
// what changed; the panel is published every time.
void moveSwitches(Emulator& e, Toggles wanted) {
    PanelSwitches now = e.panel.get();
    if (now.locked) return;
    if (wanted.halt != now.halt || wanted.busCycle != now.busCycle)
        e.machine.setPanelSwitches(wanted.halt, wanted.busCycle);
    // Cut before the comparison: flipping a switch this machine doesn't have leaves swr as it was,
    // and the card hears nothing.
    uint32_t swr = wanted.swr & e.switchRegisterMask();
    if (swr != now.swr) e.machine.setSwitchRegister(swr);
    e.panel.set({wanted.halt, wanted.busCycle, swr, now.locked});
}

}  // namespace

const char* rawValue(KeyPosition position) {
    switch (position) {
    case KeyPosition::off:
        return "OFF";
    case KeyPosition::run:
        return "RUN";
    case KeyPosition::lock:
        return "LOCK";
    }
    return "";
}

std::optional<KeyPosition> keyPosition(std::string_view raw) {
    for (KeyPosition p : keyPositions)
        if (raw == rawValue(p)) return p;
    return std::nullopt;
}

void PanelLamps::setLights(std::optional<std::vector<float>> reading) {
    lights = std::move(reading);
    emit changed();
}

// Does nothing unless wanted. With the power off the reading stays empty and the line is false
// without asking the machine, so the lamps and IRQ go out.
void PanelLamps::refresh(kit::Machine& machine, bool powered) {
    if (!wanted) return;
    std::optional<std::vector<float>> reading;
    if (powered) reading = wide ? machine.lampsWide() : machine.lamps();
    if (reading != lights) setLights(std::move(reading));
    bool line = powered && machine.pollIrq();
    if (line != irq) {
        irq = line;
        emit changed();
    }
}

// A switch register of 123456 hex, set for a 24-bit machine, becomes 23456 on a 20-bit one, with
// or without a console card; only the calls at the end need the card.
void Emulator::applyPanel() {
    lamps.wide = is65816.get();
    if (!is65816.get()) {
        PanelSwitches switches = panel.get();
        switches.swr &= kit::PanelControl::addressMask20;
        panel.set(switches);
    }
    if (!machine.hasConsoleCard()) return;
    machine.setPanelSwitches(panel->halt, panel->busCycle);
    machine.setSwitchRegister(panel->swr);
    machine.setPanelLock(panel->locked);
    machine.setLampSampling(lamps.wanted);
}

uint32_t Emulator::switchRegisterMask() const {
    return is65816.get() ? kit::PanelControl::addressMask24 : kit::PanelControl::addressMask20;
}

void Emulator::panelRun() { moveSwitches(*this, {false, false, panel->swr}); }

void Emulator::panelHalt() {
    // moveSwitches() would refuse by itself, but holdAtWake() below must not be reached at LOCK
    // either.
    if (panel->locked) return;
    moveSwitches(*this, {true, panel->busCycle, panel->swr});
    // A step into WAI waits for the interrupt with HALT already on: Halt ends it there.
    machine.holdAtWake(false);
}

void Emulator::panelStepInstruction() { moveSwitches(*this, {true, false, panel->swr}); }

void Emulator::toggleSwitchRegisterBit(int bit) {
    // The range test keeps the shift defined: a bit outside 0 to 31 flips nothing. Bit 3 gives 8,
    // which turns 5 into D hex.
    uint32_t flip = bit >= 0 && bit < 32 ? uint32_t{1} << bit : 0;
    moveSwitches(*this, {panel->halt, panel->busCycle, panel->swr ^ flip});
}

void Emulator::toggleHalt() { moveSwitches(*this, {!panel->halt, panel->busCycle, panel->swr}); }

void Emulator::toggleBusCycle() { moveSwitches(*this, {panel->halt, !panel->busCycle, panel->swr}); }

void Emulator::setKeySwitch(KeyPosition position) {
    PanelSwitches switches = panel.get();
    if (position == KeyPosition::off) {
        // The lock is released before the power goes, so it does not linger into the next
        // power-on.
        if (switches.locked) machine.setPanelLock(false);
        switches.locked = false;
        panel.set(switches);
        setPower(false);
        return;
    }
    if (!powered.get()) setPower(true);
    // Read again: powering on may have published the panel anew, and the older copy would
    // overwrite that.
    switches = panel.get();
    switches.locked = position == KeyPosition::lock;
    panel.set(switches);
    machine.setPanelLock(switches.locked);
}

KeyPosition Emulator::keySwitchPosition() const {
    if (!powered.get()) return KeyPosition::off;
    return panel->locked ? KeyPosition::lock : KeyPosition::run;
}

void Emulator::pressPanelKeys(kit::PanelKeys keys) {
    if (!powered.get()) return;
    notedKeys = keys;
    // Worked out before the keys reach the machine, so the note speaks of the state they were
    // pressed in.
    panelNote.set(panelKeysNote(keys));
    if (!panel->locked) machine.pressPanelKeys(keys);
}

// The first reason that applies wins: LOCK, then the program's disable bit, then a running
// processor. CONT alone gets no note.
std::optional<std::string> Emulator::panelKeysNote(kit::PanelKeys keys) const {
    using kit::PanelKeys;
    if (!powered.get() || !hasPanel.get() || (keys & (PanelKeys::loadAdrs | PanelKeys::exam | PanelKeys::dep)).empty())
        return std::nullopt;
    if (panel->locked) return "The key switch is at LOCK: the panel's keys do nothing until it turns back to RUN.";
    if (machine.peekConsoleReg(controlRegister) & panelDisabled)
        return "The program has disabled the front panel: its keys do nothing until it enables it again.";
    if (machine.isHalted()) return std::nullopt;
    // As on the card itself: the keys wait for HALT, or act unseen.
    if (machine.peekConsoleReg(revisionRegister) == firstRevision)
        return "EXAM and DEP do nothing while the processor runs: turn ENABLE/HALT to HALT first.";
    return "EXAM and DEP reach memory while the processor runs; ADDR and DATA show them only at HALT.";
}

std::optional<std::string> Emulator::startRefusal() const {
    if (!powered.get() || !hasPanel.get()) return std::nullopt;
    if (panel->locked) return "The key switch is at LOCK: START does nothing until it turns back to RUN.";
    if (machine.peekConsoleReg(controlRegister) & panelDisabled)
        return "The program has disabled the front panel: START does nothing until it enables it again.";
    return std::nullopt;
}

void Emulator::pressStart() {
    if (!powered.get() || startRefusal()) return;
    // Keys and joysticks are let go before the reset, so that nothing held earlier carries over
    // into the restarted machine.
    keyboard().releaseAll();
    joysticks().reset();
    machine.reset();
}

}  // namespace qze::app
