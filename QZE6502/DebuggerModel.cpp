/*
 * Keeps the debugger's state as observable fields and fills them from the emulator on a timer that
 * runs only between appear() and disappear(). refresh() is the one place that reads registers,
 * listing, memory and trace, and it reads only what the current tab shows. Commands act on the
 * emulator and then call refresh(), while breakpoint edits end in publishBreakpoints(), which
 * copies the emulator's list and saves it. The two processor families have separate fields for
 * registers, listing and memory, and is65816 decides which are used.
 */
#include "QZE6502/DebuggerModel.h"

#include <algorithm>

#include "QZE6502/SavedBreakpoints.h"
#include "QZEKit/HexText.h"

namespace qze::app {

namespace {

// Removes blanks and tabs only. For " 0200 " start is 1 and end is 4, so four characters are kept;
// a text of nothing but blanks gives an empty one.
std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// Where a listing that follows the program counter starts: it stays put
// while the counter is on one of its first lines, so only the marker moves.
template <typename Line, typename Address>
Address listingStart(const std::optional<Address>& pinned, const std::vector<Line>& shown, Address pc) {
    // An address the user chose wins over the program counter. Otherwise, with 0200, 0202 and 0205
    // shown first and the counter at 0202, the listing still starts at 0200, provided 0202 is
    // within the first listingKeep lines. A counter further down or not shown becomes the new top
    // line, as it does when nothing is shown yet.
    if (pinned) return *pinned;
    size_t kept = std::min(shown.size(), static_cast<size_t>(DebuggerModel::listingKeep));
    for (size_t i = 0; i < kept; ++i)
        if (shown[i].addr == pc) return shown.front().addr;
    return pc;
}

}  // namespace

// These words are also what tabChanged() saves and tabNamed() looks up, so changing one makes a
// saved tab of that name unknown.
const char* DebuggerModel::rawValue(Tab t) {
    switch (t) {
    case Tab::cpu:
        return "CPU";
    case Tab::memory:
        return "Memory";
    case Tab::breakpoints:
        return "Breakpoints";
    case Tab::trace:
        return "Trace";
    }
    return "";
}

std::optional<DebuggerModel::Tab> DebuggerModel::tabNamed(std::string_view raw) {
    for (Tab t : tabs)
        if (raw == rawValue(t)) return t;
    // An unknown or missing name gives nothing, and the constructor then falls back to the CPU
    // tab.
    return std::nullopt;
}

DebuggerModel::DebuggerModel(Emulator& e)
    : emulator(e),
      tab(*this, Field::tab, tabNamed(e.settings().stringValue(tabKey).value_or("")).value_or(Tab::cpu)),
      breakpoints(*this, Field::breakpoints, e.breakpoints().list()),
      armed(*this, Field::armed, e.breakpoints().armed()) {
    // Only set up here; appear() starts it.
    timer_.setInterval(pollMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &DebuggerModel::refresh);
    connect(&emulator, &Observed::changed, this, [this](qze::app::Field field) {
        if (field == qze::app::Field::choice) machineChanged();
        // Each family keeps its own rows: the field names the ones now shown.
        if (field == qze::app::Field::is65816) showMemoryAt();
    });
}

void DebuggerModel::appear() {
    // Set before updateTrace(), which reads it to decide whether to record. The refresh then fills
    // the tab at once instead of after the first interval.
    visible_ = true;
    updateTrace();
    refresh();
    timer_.start();
}

void DebuggerModel::disappear() {
    // Cleared first, so that updateTrace() switches the recording off.
    visible_ = false;
    timer_.stop();
    updateTrace();
}

void DebuggerModel::setTab(Tab t) {
    tab.set(t);
    tabChanged();
}

// Saves the choice, and refreshes because the newly shown tab may hold rows from its last visit.
// Updating the trace also empties the ring, so the Trace tab starts afresh.
void DebuggerModel::tabChanged() {
    emulator.settings().setString(tabKey, rawValue(tab.get()));
    updateTrace();
    refresh();
}

// Recording every bus cycle costs the frame loop time: only while the Trace
// tab is on screen. Every call starts an empty ring.
void DebuggerModel::updateTrace() { emulator.machine.setTrace(visible_ && tab.get() == Tab::trace, traceRing); }

// The machine's fields settle after its choice is published: the next poll
// fills the tabs in.
void DebuggerModel::machineChanged() {
    // Both families are cleared, since the next machine may be of either. The pinned listing
    // addresses go too, so the listing follows the program counter again, while the memory address
    // is kept.
    registers.setIfChanged(std::nullopt);
    registers816.setIfChanged(std::nullopt);
    lines.setIfChanged({});
    lines816.setIfChanged({});
    memory.setIfChanged({});
    memory816.setIfChanged({});
    trace.setIfChanged({});
    listingAt.setIfChanged(std::nullopt);
    listingAt816.setIfChanged(std::nullopt);
    cycles.setIfChanged(0);
    hit.setIfChanged(std::nullopt);
    state.setIfChanged("off");
    // A new session starts with its recorder off.
    updateTrace();
}

std::string DebuggerModel::runState() const {
    const kit::Machine& m = emulator.machine;
    // The order decides what shows when several hold: a stopped processor reads as stopped even
    // while paused, and a waiting one as waiting even while halted.
    if (m.isStopped()) return "stopped (STP)";
    // At a prompt the kits rest here: a step ends when the interrupt comes.
    if (emulator.waitsForInterrupt()) return "waiting (WAI)";
    // Held by the console card, or paused by the frame loop's Halt or Step.
    if (m.isHalted() || emulator.paused.get()) return "halted";
    return "running";
}

std::optional<std::string> DebuggerModel::hitText(int digits) const {
    std::optional<kit::BreakpointHit> h = emulator.breakpoints().hit(emulator.machine);
    if (!h) return std::nullopt;
    // Bit 0 is tested first, then bit 1, and with neither set the access counts as a write. A read
    // of EA at physical 200 with five digits gives "Breakpoint: 00200 read, data EA".
    const char* kind = (h->stat & 1) ? "fetch" : (h->stat & 2) ? "read" : "write";
    std::string text =
        "Breakpoint: " + kit::hexText(h->physical, digits) + " " + kind + ", data " + kit::hexText(h->data, 2);
    // A read or write stops after its instruction, which the listing no longer shows at the PC.
    if (h->pc && !(h->stat & 1))
        text += ", by the instruction at " + kit::hexText(*h->pc, emulator.is65816.get() ? 6 : 4);
    return text;
}

void DebuggerModel::refresh() {
    if (!emulator.machine.isOpen()) return;
    const kit::Breakpoints& list = emulator.breakpoints();
    // The emulator owns the list, and this picks up changes made elsewhere. The comparison keeps
    // an unchanged list from being published at each poll, which would rebuild the tab's rows
    // under the user's hand.
    if (list.list() != breakpoints.get() || list.armed() != armed.get()) {
        breakpoints.set(list.list());
        armed.set(list.armed());
    }
    // With the power off only the state and the registers are updated. The listing, memory and
    // trace keep what they last showed.
    if (!emulator.powered.get()) {
        state.setIfChanged("off");
        registers.setIfChanged(std::nullopt);
        registers816.setIfChanged(std::nullopt);
        return;
    }
    kit::Machine& m = emulator.machine;
    bool wide = emulator.is65816.get();
    // The other family's registers are emptied, so that at most one of the two has a value.
    if (wide) {
        registers.setIfChanged(std::nullopt);
        registers816.setIfChanged(m.registers816());
    } else {
        registers816.setIfChanged(std::nullopt);
        registers.setIfChanged(m.registers());
    }
    cycles.set(m.cycles());
    hit.setIfChanged(hitText(wide ? 6 : 5));
    state.setIfChanged(runState());
    // Only the tab on screen is read; the others catch up when tabChanged() calls here.
    switch (tab.get()) {
    case Tab::cpu:
        if (wide) {
            // The wide branch above has just filled this, so there is a value to take.
            const kit::Registers816& r = *registers816.get();
            uint32_t start = listingStart(listingAt816.get(), lines816.get(), r.pc);
            // The register widths go along because they decide instruction lengths: an immediate
            // load of the accumulator takes two bytes with 8 bits and three with 16.
            lines816.setIfChanged(m.listing816(start, listingLines, r.accumulator8Bit(), r.index8Bit(), r.e));
        } else {
            uint16_t pc = registers.get()->pc;
            lines.setIfChanged(m.listing(listingStart(listingAt.get(), lines.get(), pc), listingLines));
        }
        break;
    case Tab::memory:
        if (wide)
            memory816.setIfChanged(m.memoryRows816(memoryAt816.get(), memoryRows));
        else
            memory.setIfChanged(m.memoryRows(memoryAt.get(), memoryRows));
        break;
    case Tab::trace:
        trace.setIfChanged(wide ? m.traceRowsLong(traceShown) : m.traceRows(traceShown));
        break;
    case Tab::breakpoints:
        break;
    }
}

void DebuggerModel::run() {
    // The hit goes first, since a breakpoint may be what holds the machine. With the card's panel
    // locked this is all that happens, and the machine is not told to go on.
    emulator.breakpoints().clearHit(emulator.machine);
    if (emulator.hasPanel.get()) {
        if (!emulator.panel->locked) {
            emulator.panelRun();
            emulator.machine.pressPanelKeys(kit::PanelKeys::cont);
        }
    } else {
        emulator.setPaused(false);
    }
    refresh();
}

// Without a card, halting is a pause of the frame loop, which runState() also reports as halted.
void DebuggerModel::halt() {
    if (emulator.hasPanel.get())
        emulator.panelHalt();
    else
        emulator.setPaused(true);
    refresh();
}

void DebuggerModel::step() {
    if (!emulator.hasPanel.get()) {
        // Cleared, a breakpoint that holds the machine lets the step through.
        emulator.breakpoints().clearHit(emulator.machine);
        emulator.stepInstruction();
    } else {
        emulator.breakpoints().clearHit(emulator.machine);
        // The card lets one instruction through when the frame loop next runs
        // the machine; the next poll shows where it stopped.
        if (!emulator.panel->locked) {
            emulator.panelStepInstruction();
            emulator.machine.pressPanelKeys(kit::PanelKeys::cont);
        }
    }
    refresh();  // the cleared hit goes at once
}

// Parses for both address fields, which share one error. A failure sets the error here, but
// success does not clear it: the caller does that once the address is stored. A narrow address is
// widened only to share the return type, so the callers' cast back to 16 bits loses nothing.
std::optional<uint32_t> DebuggerModel::parseField(const std::string& text) {
    bool wide = emulator.is65816.get();
    std::optional<uint32_t> address;
    if (wide)
        address = emulator.machine.parseAddressLong(text);
    else if (std::optional<uint16_t> narrow = emulator.machine.parseAddress(text))
        address = *narrow;
    if (!address)
        fieldError.set(text + (wide ? ": not a label or a 24-bit hex address" : ": not a label or a hex address"));
    return address;
}

void DebuggerModel::goListing() {
    std::string text = trimmed(listingField.get());
    if (text.empty()) {
        // An empty field means following the program counter again, so the pins of both families
        // are dropped.
        listingAt.set(std::nullopt);
        listingAt816.set(std::nullopt);
    } else {
        std::optional<uint32_t> address = parseField(text);
        // A text that cannot be read leaves the listing where it was, with the error showing.
        if (!address) return;
        if (emulator.is65816.get())
            listingAt816.set(*address);
        else
            listingAt.set(static_cast<uint16_t>(*address));
    }
    fieldError.setIfChanged(std::nullopt);
    refresh();
}

uint32_t DebuggerModel::instructionLength(uint32_t address) const {
    const kit::Machine& m = emulator.machine;
    std::optional<std::pair<std::string, int>> line;
    if (emulator.is65816.get()) {
        // The registers are empty until a refresh has read them and while the power is off; then
        // the machine is asked directly.
        const kit::Registers816 r = registers816.get().value_or(m.registers816());
        line = m.disassembleLong(address, r.accumulator8Bit(), r.index8Bit());
    } else {
        line = m.disassemble(static_cast<uint16_t>(address));
    }
    // Never less than 1, even where nothing can be disassembled. The loops in instructionBefore()
    // and scrollListing() rely on this to move forward.
    return line && line->second > 0 ? static_cast<uint32_t>(line->second) : 1;
}

// Instructions vary in length and cannot be decoded backwards. This decodes forwards from 16 bytes
// back, then 15 and so on, and takes the first run that ends exactly at the address; the last
// instruction of that run is the answer. With two bytes at 0200 and three at 0202, a run through
// both ends at 0205 and gives 0202.
uint32_t DebuggerModel::instructionBefore(uint32_t address) const {
    const uint32_t mask = emulator.is65816.get() ? 0xFFFFFF : 0xFFFF;
    // A run from further back falls into step with the code more often.
    for (uint32_t back = 16; back >= 1; --back) {
        uint32_t at = (address - back) & mask, last = at, went = 0;
        // Progress is counted in bytes, not by comparing addresses, so a run that wraps works too:
        // 16 back from 0005 starts at FFF5.
        while (went < back) {
            last = at;
            const uint32_t length = instructionLength(at);
            went += length;
            at = (at + length) & mask;
        }
        // A larger count means the last instruction reached across the address, so this start was
        // out of step with the code.
        if (went == back) return last;
    }
    // When no run fits, one byte back still lets the listing scroll up.
    return (address - 1) & mask;
}

void DebuggerModel::scrollListing(int instructions) {
    const bool wide = emulator.is65816.get();
    if (!emulator.powered.get()) return;
    uint32_t start;
    // Scrolling counts from the first line shown, not from the program counter. With no lines yet
    // it starts at the pinned address, or at 0.
    if (wide)
        start = lines816.get().empty() ? listingAt816.get().value_or(0) : lines816.get().front().addr;
    else
        start = lines.get().empty() ? listingAt.get().value_or(0) : lines.get().front().addr;
    const uint32_t mask = wide ? 0xFFFFFF : 0xFFFF;
    for (; instructions < 0; ++instructions) start = instructionBefore(start);
    // Only one of the two loops runs, depending on the sign. The mask wraps the end of memory: a
    // one-byte instruction at FFFF is followed by 0000 on a 16-bit machine.
    for (; instructions > 0; --instructions) start = (start + instructionLength(start)) & mask;
    // This pins the listing, which stops following the program counter until goListing() is called
    // with an empty field.
    listingFrom(start);
}

void DebuggerModel::listingFrom(uint32_t address) {
    if (emulator.is65816.get())
        listingAt816.set(address & 0xFFFFFF);
    else
        listingAt.set(static_cast<uint16_t>(address));
    refresh();
}

// Unlike goListing(), this gives an empty field no meaning of its own and passes it to the parser.
// A label that was understood stays in the field as typed.
void DebuggerModel::goMemory() {
    std::optional<uint32_t> address = parseField(trimmed(memoryField.get()));
    if (!address) return;
    if (emulator.is65816.get())
        memoryAt816.set(*address);
    else
        memoryAt.set(static_cast<uint16_t>(*address));
    fieldError.setIfChanged(std::nullopt);
    refresh();
}

void DebuggerModel::moveMemory(int rows) {
    // For -16 rows the step is 0xFFFFFF00, and added to 0200 it gives 0100. From address 0 the
    // result wraps to FF00, or to FFFF00 on a wide machine.
    uint32_t step = 16u * static_cast<uint32_t>(rows);  // wraps for negative rows
    if (emulator.is65816.get())
        memoryAt816.set((memoryAt816.get() + step) & 0xFFFFFF);
    else
        memoryAt.set(static_cast<uint16_t>(memoryAt.get() + step));
    // After paging, the field shows the new address in place of whatever was typed.
    showMemoryAt();
    refresh();
}

void DebuggerModel::showMemoryAt() {
    memoryField.set(emulator.is65816.get() ? kit::hexText(memoryAt816.get(), 6) : kit::hexText(memoryAt.get(), 4));
}

void DebuggerModel::addBreakpoint() {
    kit::Breakpoints& list = emulator.breakpoints();
    try {
        bool read = bpRead.get(), write = bpWrite.get();
        // With neither box ticked the breakpoint is for an opcode fetch; ticking either leaves
        // fetch out.
        int64_t id = list.add(newBreakpoint.get(), emulator.machine, !read && !write, read, write).id;
        bpError.setIfChanged(std::nullopt);
        // Emptied only after the add has succeeded. A refused text stays in the field to be
        // corrected, with the reason in bpError.
        newBreakpoint.set("");
        // The card has one comparator: the new one takes it.
        list.arm(id, emulator.machine);
    } catch (const kit::BreakpointError& e) {
        bpError.set(e.what());
    }
    publishBreakpoints();
}

// No id disarms whichever is armed.
void DebuggerModel::arm(std::optional<int64_t> id) {
    emulator.breakpoints().arm(id, emulator.machine);
    publishBreakpoints();
}

void DebuggerModel::removeBreakpoint(int64_t id) {
    emulator.breakpoints().remove(id, emulator.machine);
    publishBreakpoints();
}

void DebuggerModel::setFlag(int64_t id, Flag flag, bool on) {
    // Gives the new value for the flag that was clicked and nothing for the other three, so one
    // call to update() carries a single change.
    auto only = [&](Flag f) { return flag == f ? std::optional<bool>(on) : std::nullopt; };
    emulator.breakpoints().update(id, only(Flag::fetch), only(Flag::read), only(Flag::write), only(Flag::nmi),
                                  emulator.machine);
    publishBreakpoints();
}

// Both fields are read back from the emulator's list instead of being worked out here, since one
// edit can affect both: removing a breakpoint may also change which is armed.
void DebuggerModel::publishBreakpoints() {
    const kit::Breakpoints& list = emulator.breakpoints();
    breakpoints.set(list.list());
    armed.set(list.armed());
    emulator.saveBreakpoints();
}

}  // namespace qze::app
