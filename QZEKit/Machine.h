// The library's one door to the emulation core: one interface handle and a
// method for every qze_ call the application needs, nearly all one-line
// forwarders. Owned by the main thread; holds no lock and is not shared.
//
// open, powerOn, insertSd, insertDisk, exportDisk and setAppleRoms throw
// MachineError with the core's text; everything else answers neutrally (false,
// 0, no value, an empty list) when no machine is open.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "QZEKit/ClockRate.h"
#include "QZEKit/Disassembly.h"
#include "QZEKit/LcdPanel.h"
#include "QZEKit/MachineRecords.h"
#include "system/qze.h"

namespace qze::kit {

// A date as the real-time clock wants it: (seconds since 1970 UTC + the
// local zone's offset at that date) * 1000.
double localMilliseconds(std::chrono::system_clock::time_point date);

class Machine {
public:
    static const char* const bindingVersion;
    static constexpr int screenWidth = 640;
    static constexpr int screenHeight = 480;
    static constexpr size_t frameBytes = size_t{screenWidth} * screenHeight * 4;

    static std::string coreVersion();

    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // For the library types that call the qze_ entries themselves.
    QzeHandle* handle() const { return m; }

    // Run and status.
    void open(const std::filesystem::path& description, const std::optional<std::filesystem::path>& rom = {},
              const std::optional<std::filesystem::path>& symbols = {});
    bool isOpen() const;
    StopReason run(uint64_t cycles);
    uint64_t lastRunCycles() const;
    uint64_t cycles() const;
    bool isHalted() const;
    bool isStopped() const;
    bool isWaiting() const;  // in WAI until an interrupt comes
    // Without a console card: the next run stops as the wait ends (woke).
    // Off ends a step that waits, the console card's too.
    bool holdAtWake(bool on);
    std::string error() const;
    std::string cpuType() const;
    bool is65816() const;
    bool hasNorthBridge() const;
    // What the terminal talks through: "pia6821", "acia6551", "serial" (COM1)
    // or "hd44780"; "" with no machine open.
    std::string terminalDevice() const;

    // Power, reset and speeds.
    void powerOn();
    void reset();
    uint32_t nativeHz() const;
    // The description's clock exactly: hz=1/2 is half a hertz, not 0.
    ClockRate nativeRate() const;
    uint32_t forcedCpuHz() const;  // 0: none forced
    void setCpuHz(uint32_t hz);    // 0: the description's own clock
    // The machine's seconds per second of the host's: the keyboard's repeat follows the host.
    void setTimeScale(double machinePerHost);
    // The host's clock, before each run: the keyboard's repeat counts it.
    void setHostTime(double seconds);
    std::vector<Speed> speeds() const;

    // Serial text. The names follow their callers: typeText sends the bytes
    // the terminal's keys make, typeBytes a text as its UTF-8 bytes.
    Bytes takeOutput();
    std::string takeOutputText();  // bytes above 127 become U+FFFD
    void typeText(std::span<const uint8_t> bytes);
    // How typed text goes in (SerialPacing); kept across power-on.
    void setTypePacing(bool echo, uint32_t charDelay, uint32_t lineDelay);
    // The rows of the panel named lcd, each ended by "\n", when they changed; else "".
    // Never for a panel beside a terminal port.
    std::string takePanelRows();
    // The device the terminal talks through as the terminal's window names
    // it ("COM1", "6821 PIA", ...); empty with no machine open.
    std::string terminalPort() const;
    void typeBytes(std::string_view text);
    // The board's panel (the one named lcd, else its only one), beside a
    // terminal port or not: its rows, each ended by "\n" ("" without one),
    // and what its cells show; none without a panel.
    std::string lcdRows() const;
    std::optional<LcdPanel> lcdPanel() const;

    // Video.
    bool hasVideo() const;
    uint64_t frameCount() const;
    // The same while the frame shows the same picture, never the same for
    // two pictures; 0 without video.
    uint64_t frameStamp() const;
    // Whether each of the frame's lines may differ from the frame completed
    // before it (false where the two are the same); false without video.
    bool frameLinesChanged(std::array<uint8_t, screenHeight>& lines) const;
    // Calls body(pixels, length) with the frame's 640 x 480 RGBA pixels and
    // gives its result; without video body is not called and there is no
    // value (a body without a result gives whether it was called).
    template <typename Body>
    auto withFrame(Body&& body) const;
    // The same with the picture as it stands: the lines drawn so far over
    // the rest of the last completed frame, as a stopped machine shows it.
    template <typename Body>
    auto withPictureNow(Body&& body);

    // USB keyboard, mouse and lights.
    struct MouseBox {
        bool absolute = false;
        uint16_t maxX = 0;
        uint16_t maxY = 0;
    };
    bool hasUsb() const;
    void usbKey(uint32_t usage, bool down);
    int64_t usbPendingKeys() const;
    void usbReleaseKeys();
    std::optional<UsbLeds> usbLeds() const;
    MouseBox mouseBox() const;
    void mouseAt(int x, int y);  // screen points, clamped and scaled to the card
    bool mouseAbsolute() const;
    void mouseTo(int32_t x, int32_t y);
    void mouseMove(int32_t dx, int32_t dy);
    void mouseButtons(uint8_t buttons);
    void mouseWheel(int32_t delta);

    // Joysticks.
    bool hasSticks() const;
    void setStick(int port, StickBits lines);
    uint8_t stick(int port) const;

    // SD card.
    struct SdInfo {
        bool changed = false;
        bool writeProtected = false;
    };
    bool hasSd() const;
    void insertSd(std::span<const uint8_t> image, const std::string& name);
    void ejectSd();
    std::optional<SdInfo> sdInfo() const;
    uint64_t sdSectors() const;
    void setSdWriteProtect(bool on);
    std::optional<Bytes> exportSd();
    // Takes the image as exportSd does and hands body the core's copy
    // without another one: a card of many megabytes is written straight from
    // there. Taking it clears the changed flag. False without a card in memory.
    bool withExportedSd(const std::function<void(std::span<const uint8_t>)>& body);
    // Takes the image and writes it straight to the file, atomically; false
    // without a card in memory. A failed write throws FileError, and the
    // changed flag is clear all the same: the caller keeps the card unsaved.
    bool exportSdToFile(const std::filesystem::path& path);
    uint64_t sdCommandCount() const;

    // Disk II drives; drive numbers are masked to one bit.
    void insertDisk(int drive, std::span<const uint8_t> image, const std::string& name);
    void ejectDisk(int drive);
    std::optional<DiskInfo> diskInfo(int drive) const;
    uint32_t diskWriteCount(int drive) const;
    void setDiskWriteProtect(int drive, bool on);
    Bytes exportDisk(int drive, const std::string& ext);
    std::optional<int32_t> disk2Status() const;

    // Apple II.
    using OptionalPath = std::optional<std::filesystem::path>;
    // All four absent removes the set.
    void setAppleRoms(const OptionalPath& rom, const OptionalPath& chars, const OptionalPath& boot,
                      const OptionalPath& seq);
    bool isAppleMode() const;
    std::optional<int32_t> appleSwitches() const;
    // Asked before setAppleRoms, by the rules it is held to: a flash for the
    // ROM and character ROM, a disk2 line for the Disk II PROMs.
    bool takesAppleRom() const;
    bool takesDiskProms() const;
    uint8_t peekIo(uint16_t offset) const;

    // Console card and front panel.
    bool hasConsoleCard() const;
    uint8_t peekConsoleReg(uint8_t reg) const;  // 255 without a card
    void writeConsoleReg(uint8_t reg, uint8_t value);
    void setSwitchRegister(uint32_t value);
    void setPanelSwitches(bool halt, bool busCycle);
    void setPanelLock(bool locked);
    void pressPanelKeys(PanelKeys keys);
    void setLampSampling(bool on);
    std::optional<std::vector<float>> lamps();      // 32 values
    std::optional<std::vector<float>> lampsWide();  // 37 values
    bool pollIrq();
    // Front panel shortcuts for the library's other users.
    void consoleRun();
    void consoleHalt();
    void consoleStep();
    // The QZ-2's video aperture covers bank 8 (MAP register at $C6A5, AP8).
    bool videoApertureMapped() const;

    // The breakpoint a machine without a console card keeps itself: the
    // comparator's control bits at the physical addresses first-last.
    struct BreakHit {
        uint32_t physical = 0;
        uint8_t data = 0;
        uint8_t status = 0;
        uint32_t pc = 0;  // where the instruction began
    };
    void setBreakpoint(uint32_t first, uint32_t last, uint8_t control);
    std::optional<BreakHit> breakpointHit() const;
    // Forgets the hit and lets the machine go on from it.
    void clearBreakpointHit();

    // Registers, memory, labels and disassembly.
    Registers registers() const;
    Registers816 registers816() const;
    uint8_t peek(uint16_t address) const;
    uint8_t peekLong(uint32_t address) const;
    uint8_t peekPhysical(uint32_t address) const;
    uint32_t physicalAddress(uint16_t address) const;
    std::optional<uint16_t> parseAddress(const std::string& text) const;
    std::optional<uint32_t> parseAddressLong(const std::string& text) const;
    // The label file the description names, else one beside its ROM; none without.
    std::optional<std::filesystem::path> describedLabels() const;
    // The file's labels in place of the machine's; a bad file throws
    // MachineError and leaves them as they were.
    void loadLabels(const std::filesystem::path& file);
    std::optional<std::string> labelAt(uint16_t address) const;
    std::optional<std::string> labelAtLong(uint32_t address) const;
    // The instruction's text and length; none unless a 6502-family processor.
    std::optional<std::pair<std::string, int>> disassemble(uint16_t address) const;
    // The same on the W65C816S, m and x set for 8-bit registers.
    std::optional<std::pair<std::string, int>> disassembleLong(uint32_t address, bool m, bool x) const;

    // Listings for the debugger, read without side effects.
    std::vector<DisassemblyLine> listing(uint16_t start, int count) const;
    std::vector<DisassemblyLine816> listing816(uint32_t start, int count, bool m, bool x, bool fixed) const;
    std::vector<MemoryRow> memoryRows(uint16_t start, int count) const;
    std::vector<MemoryRow816> memoryRows816(uint32_t start, int count) const;

    // Trace, clock and audio.
    void setTrace(bool on, uint32_t rows);
    std::vector<TraceRow> traceRows(int n) const;
    std::vector<TraceRow> traceRowsLong(int n) const;
    void setClock(std::chrono::system_clock::time_point date);
    void syncClock(std::chrono::system_clock::time_point date);
    void setSampleRate(uint32_t hz);
    // Up to frames interleaved stereo frames: twice the delivered count of values.
    std::vector<float> takeSamples(int64_t frames);
    // The same into the caller's buffer, up to half its size in frames, for
    // a caller that takes sound every frame; gives the frames delivered.
    size_t takeSamples(std::span<float> out);
    bool tuneRunning() const;

private:
    // Throws MachineError with the core's text after a failed call.
    [[noreturn]] void fail() const;
    const uint8_t* framePixels() const;
    const uint8_t* pictureNow();
    template <typename Body>
    static auto withPixels(const uint8_t* pixels, Body&& body);

    QzeHandle* m;
};

template <typename Body>
auto Machine::withFrame(Body&& body) const {
    return withPixels(framePixels(), std::forward<Body>(body));
}

template <typename Body>
auto Machine::withPictureNow(Body&& body) {
    return withPixels(pictureNow(), std::forward<Body>(body));
}

template <typename Body>
auto Machine::withPixels(const uint8_t* pixels, Body&& body) {
    using Result = std::invoke_result_t<Body, const uint8_t*, size_t>;
    if constexpr (std::is_void_v<Result>) {
        if (!pixels) return false;
        body(pixels, frameBytes);
        return true;
    } else {
        if (!pixels) return std::optional<Result>();
        return std::optional<Result>(body(pixels, frameBytes));
    }
}

}  // namespace qze::kit
