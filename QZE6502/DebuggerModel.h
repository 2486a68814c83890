// What the debugger window shows and does. While the window is on screen the
// model polls the machine ten times a second: registers, cycles, run state,
// the comparator's latched hit, and the data of the tab that is shown (a
// listing, memory rows or the newest bus-trace rows). Its commands run, halt
// and step the machine (through the console card's switches when it has
// one, else through the frame loop), move the listing and memory views, and
// edit the breakpoint list in use, saving it after every change. Works on
// both processor families. Main thread only; one model per window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QTimer>

#include "QZE6502/Emulator.h"
#include "QZE6502/Published.h"

namespace qze::app {

class DebuggerModel : public QObject {
    Q_OBJECT
public:
    enum class Tab { cpu, memory, breakpoints, trace };
    static constexpr std::array<Tab, 4> tabs = {Tab::cpu, Tab::memory, Tab::breakpoints, Tab::trace};
    // "CPU", "Memory", "Breakpoints", "Trace": also the picker's texts.
    static const char* rawValue(Tab tab);
    static std::optional<Tab> tabNamed(std::string_view raw);

    // The published fields, for observers that watch only some.
    enum class Field {
        tab,
        registers,
        registers816,
        lines816,
        memory816,
        listingAt816,
        memoryAt816,
        cycles,
        state,
        hit,
        lines,
        listingAt,
        listingField,
        memory,
        memoryAt,
        memoryField,
        trace,
        newBreakpoint,
        bpRead,
        bpWrite,
        bpError,
        breakpoints,
        armed,
        fieldError,
    };
    template <typename T>
    using Value = Published<T, DebuggerModel, Field>;

    static constexpr const char* tabKey = "dbg.tab";
    static constexpr int pollMilliseconds = 100;
    static constexpr int listingLines = 24;
    static constexpr int listingKeep = 18;  // the listing stays put while the PC is in its first lines
    static constexpr int memoryRows = 16;
    static constexpr uint32_t traceRing = 1'024;
    static constexpr int traceShown = 64;

    explicit DebuggerModel(Emulator& emulator);

    void notify(Field field) { emit changed(field); }

    void appear();
    void disappear();
    void setTab(Tab tab);  // the picker: runs tabChanged
    void tabChanged();
    void updateTrace();
    // Another machine opened, or none after a failed open: nothing of the old one stays.
    void machineChanged();
    void refresh();
    void run();
    void halt();
    void step();
    void goListing();
    // The listing pinned that many instructions on (back when negative)
    // from its first line, or at an address: the list scrolls through
    // memory, above the address typed too.
    void scrollListing(int instructions);
    void listingFrom(uint32_t address);
    // The start of the instruction that ends where address begins, as the
    // longest run of instructions from up to 16 bytes back reads them.
    uint32_t instructionBefore(uint32_t address) const;
    void goMemory();
    void moveMemory(int rows);
    void addBreakpoint();
    void arm(std::optional<int64_t> id);
    void removeBreakpoint(int64_t id);
    // Sets one of a breakpoint's four flags, leaving the others.
    enum class Flag { fetch, read, write, nmi };
    void setFlag(int64_t id, Flag flag, bool on);
    void publishBreakpoints();

    bool visible() const { return visible_; }
    bool polling() const { return timer_.isActive(); }

    Emulator& emulator;
    Value<Tab> tab;
    Value<std::optional<kit::Registers>> registers{*this, Field::registers};
    Value<std::optional<kit::Registers816>> registers816{*this, Field::registers816};
    Value<std::vector<kit::DisassemblyLine816>> lines816{*this, Field::lines816};
    Value<std::vector<kit::MemoryRow816>> memory816{*this, Field::memory816};
    Value<std::optional<uint32_t>> listingAt816{*this, Field::listingAt816};
    Value<uint32_t> memoryAt816{*this, Field::memoryAt816, 0x000200};
    Value<uint64_t> cycles{*this, Field::cycles, 0};
    Value<std::string> state{*this, Field::state, "off"};
    Value<std::optional<std::string>> hit{*this, Field::hit};
    Value<std::vector<kit::DisassemblyLine>> lines{*this, Field::lines};
    Value<std::optional<uint16_t>> listingAt{*this, Field::listingAt};
    Value<std::string> listingField{*this, Field::listingField};
    Value<std::vector<kit::MemoryRow>> memory{*this, Field::memory};
    Value<uint16_t> memoryAt{*this, Field::memoryAt, 0x0200};
    Value<std::string> memoryField{*this, Field::memoryField, "0200"};
    Value<std::vector<kit::TraceRow>> trace{*this, Field::trace};
    Value<std::string> newBreakpoint{*this, Field::newBreakpoint};
    Value<bool> bpRead{*this, Field::bpRead, false};
    Value<bool> bpWrite{*this, Field::bpWrite, false};
    Value<std::optional<std::string>> bpError{*this, Field::bpError};
    Value<std::vector<kit::Breakpoint>> breakpoints;
    Value<std::optional<int64_t>> armed;
    Value<std::optional<std::string>> fieldError{*this, Field::fieldError};

signals:
    void changed(qze::app::DebuggerModel::Field field);

private:
    std::string runState() const;
    std::optional<std::string> hitText(int digits) const;
    // The typed address for the machine's processor; none, with the refusal in fieldError, when it does not parse.
    std::optional<uint32_t> parseField(const std::string& text);
    // The memory field names the first row, in the open machine's width.
    void showMemoryAt();
    // The length of the instruction at the address as the listing reads it.
    uint32_t instructionLength(uint32_t address) const;

    QTimer timer_;
    bool visible_ = false;
};

}  // namespace qze::app
