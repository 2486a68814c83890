/*
 * Wraps the emulation core's C interface in one object that holds a single handle, made in the
 * constructor and destroyed with the object. Calls go straight through; the work here is in
 * turning C conventions into C++ ones. A negative number, a null pointer or a cleared flag becomes
 * an empty optional, a refused load or export becomes a MachineError through fail, and a broken
 * promise of the core ends in fatalError. Text and buffers the core lends are copied before they
 * are returned, except the frame's pixels and the SD image, which a callback sees in place.
 */
#include "QZEKit/Machine.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

#include "QZEKit/Fatal.h"
#include "QZEKit/FileWrite.h"

namespace qze::kit {

namespace {

// The entries that give text never give null: they give "" without a machine.
std::string text(const char* from) {
    // Building a std::string from null is undefined, so a null here is caught first and treated as
    // a broken core, not as an empty text.
    if (!from) fatalError("the core gave no text");
    return from;
}

// Gives a C string for the path, or null for an absent one. The text lives in keep, so the pointer
// holds only while keep exists unchanged, and each path of a call needs a keep of its own.
const char* pathOrNull(const std::optional<std::filesystem::path>& path, std::string& keep) {
    if (!path) return nullptr;
    keep = path->string();
    return keep.c_str();
}

// The length is the instruction's size in bytes, not the text's; the text ends at the buffer's
// first NUL. Zero or less means nothing was disassembled.
std::optional<std::pair<std::string, int>> disassembled(int length, const char* buffer) {
    if (length <= 0) return std::nullopt;
    return std::pair<std::string, int>(buffer, length);
}

}  // namespace

const char* const Machine::bindingVersion = "0.7.0";

std::string Machine::coreVersion() { return text(qze_version()); }

double localMilliseconds(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Kept as a double so that the fraction of a second survives; the whole seconds below serve
    // only to look up the zone.
    double seconds = duration<double>(date.time_since_epoch()).count();
    std::time_t whole = system_clock::to_time_t(time_point_cast<system_clock::duration>(date));
    std::tm local{};
    // tm_gmtoff counts seconds east of UTC, summer time included. At one hour east, 10.5 s after
    // the epoch gives (10.5 + 3600) * 1000 = 3610500. If the lookup fails the offset is 0 and the
    // result is in UTC.
    long offset = localtime_r(&whole, &local) ? local.tm_gmtoff : 0;
    return (seconds + static_cast<double>(offset)) * 1000.0;
}

// The methods below hand m to the core without testing it, so a failed creation has to end here.
Machine::Machine() : m(qze_create()) {
    if (!m) fatalError("out of memory");
}

// Copying is deleted, so the handle is destroyed once. A pointer taken from handle() must not be
// used after this.
Machine::~Machine() { qze_destroy(m); }

// Reads the error text as it stands at the throw, so call it directly after the failed call, with
// no other core call in between.
void Machine::fail() const { throw MachineError(text(qze_error(m))); }

// Run and status.

void Machine::open(const std::filesystem::path& description, const std::optional<std::filesystem::path>& rom,
                   const std::optional<std::filesystem::path>& symbols) {
    // Both strings must outlive the call, as the core is given pointers into them. One shared
    // string would let the second path overwrite the first.
    std::string romPath, symbolPath;
    if (!qze_open(m, description.c_str(), pathOrNull(rom, romPath), pathOrNull(symbols, symbolPath))) fail();
}

bool Machine::isOpen() const { return qze_is_open(m); }
StopReason Machine::run(uint64_t cycles) { return stopReason(qze_run(m, cycles)); }
uint64_t Machine::lastRunCycles() const { return qze_last_run_cycles(m); }
uint64_t Machine::cycles() const { return qze_cycles(m); }
bool Machine::isHalted() const { return qze_is_halted(m); }
bool Machine::isStopped() const { return qze_is_stopped(m); }
bool Machine::isWaiting() const { return qze_is_waiting(m); }
bool Machine::holdAtWake(bool on) { return qze_hold_at_wake(m, on); }
std::string Machine::error() const { return text(qze_error(m)); }
std::string Machine::cpuType() const { return text(qze_cpu_type(m)); }
std::string Machine::terminalPort() const {
    // A device not listed here gives the same empty text as no machine, so a new one needs its
    // line.
    const std::string device = terminalDevice();
    if (device == "serial") return "COM1";
    if (device == "acia6551") return "6551 ACIA";
    if (device == "pia6821") return "6821 PIA";
    if (device == "hd44780") return "HD44780 LCD";
    return "";
}
bool Machine::is65816() const { return cpuType() == "w65c816s"; }

// Power, reset and speeds.

void Machine::powerOn() {
    if (!qze_power_on(m)) fail();
}

void Machine::reset() { qze_reset(m); }
uint32_t Machine::nativeHz() const { return static_cast<uint32_t>(qze_native_hz(m)); }
ClockRate Machine::nativeRate() const {
    ClockRate rate;
    qze_native_rate(m, &rate.num, &rate.den);
    return rate;
}
uint32_t Machine::forcedCpuHz() const { return qze_forced_cpu_hz(m); }
void Machine::setCpuHz(uint32_t hz) { qze_set_cpu_hz(m, hz); }

void Machine::setTimeScale(double machinePerHost) { qze_set_time_scale(m, machinePerHost); }
void Machine::setHostTime(double seconds) { qze_set_host_time(m, seconds); }

// Asks twice: first with no buffer for the count, then for the codes. The list is cut to the
// smaller of the two answers, so with a count of 5 and 3 delivered the two zeros left over don't
// become speeds, and a larger second answer can't lengthen it.
std::vector<Speed> Machine::speeds() const {
    uint32_t count = qze_speeds(m, nullptr, 0);
    std::vector<uint32_t> codes(count, 0);
    uint32_t got = qze_speeds(m, codes.data(), count);
    codes.resize(std::min(got, count));
    std::vector<Speed> list;
    list.reserve(codes.size());
    for (uint32_t code : codes) list.push_back(Speed::fromCode(code));
    return list;
}

// Serial text.

Bytes Machine::takeOutput() {
    size_t length = 0;
    const char* bytes = qze_take_output(m, &length);
    // An empty result covers both a null pointer and a zero length; otherwise the bytes are
    // copied, so the caller owns what it gets.
    if (!bytes || length == 0) return {};
    return Bytes(bytes, bytes + length);
}

std::string Machine::takePanelRows() {
    const char* rows = qze_take_panel_rows(m);
    return rows ? rows : "";
}

// Draws on the same output as takeOutput. It works byte by byte and doesn't decode UTF-8: the two
// bytes C3 A9 become two replacement characters, each the three bytes EF BF BD.
std::string Machine::takeOutputText() {
    std::string out;
    for (uint8_t byte : takeOutput()) {
        if (byte < 0x80)
            out += static_cast<char>(byte);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

void Machine::typeText(std::span<const uint8_t> bytes) {
    qze_type_text(m, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Machine::lcdRows() const { return qze_lcd_rows(m); }

std::optional<LcdPanel> Machine::lcdPanel() const {
    qze_lcd_record r = qze_lcd_panel(m);
    // Zero columns is the record's way of saying there is no panel.
    if (r.columns == 0) return std::nullopt;
    LcdPanel panel;
    panel.columns = r.columns;
    panel.lines = r.lines;
    // A panel of 16 x 2 copies 32 codes. The minimum keeps the copy inside the record's array
    // whatever size the record states.
    panel.codes.assign(r.codes, r.codes + std::min<size_t>(size_t{r.columns} * r.lines, sizeof r.codes));
    std::copy(std::begin(r.cgram), std::end(r.cgram), panel.cgram.begin());
    return panel;
}

void Machine::typeBytes(std::string_view text) { qze_type_text(m, text.data(), text.size()); }

void Machine::setTypePacing(bool echo, uint32_t charDelay, uint32_t lineDelay) {
    qze_set_type_pacing(m, echo, charDelay, lineDelay);
}

// Video.

bool Machine::hasVideo() const { return qze_has_video(m); }
uint64_t Machine::frameCount() const { return qze_frame_count(m); }
uint64_t Machine::frameStamp() const { return qze_frame_stamp(m); }
bool Machine::frameLinesChanged(std::array<uint8_t, screenHeight>& lines) const {
    return qze_frame_lines_changed(m, lines.data());
}
// Null means there is no picture; withPixels tests for it before it calls the body.
const uint8_t* Machine::framePixels() const { return qze_frame_pixels(m); }
const uint8_t* Machine::pictureNow() { return qze_frame_now(m); }

// USB keyboard, mouse and lights.

bool Machine::hasUsb() const { return qze_has_usb(m); }
void Machine::usbKey(uint32_t usage, bool down) { qze_usb_key(m, usage, down); }
int64_t Machine::usbPendingKeys() const { return qze_usb_pending_keys(m); }
void Machine::usbReleaseKeys() { qze_usb_release_keys(m); }

std::optional<UsbLeds> Machine::usbLeds() const {
    int leds = qze_usb_leds(m);
    // Zero is a valid answer, all lights off, so only a negative one means there is no value. The
    // mask keeps the three low bits.
    if (leds < 0) return std::nullopt;
    return UsbLeds(static_cast<uint8_t>(leds & 7));
}

Machine::MouseBox Machine::mouseBox() const {
    // Zeroed first, so a core that writes nothing leaves a box that isn't absolute.
    uint8_t absolute = 0;
    uint16_t maxX = 0, maxY = 0;
    qze_usb_mouse_box(m, &absolute, &maxX, &maxY);
    return MouseBox{absolute != 0, maxX, maxY};
}

void Machine::mouseAt(int x, int y) {
    // Clamping to 0-639 and 0-479 comes before the scaling, which relies on it to keep the result
    // within the box.
    x = std::clamp(x, 0, screenWidth - 1);
    y = std::clamp(y, 0, screenHeight - 1);
    MouseBox box = mouseBox();
    if (box.absolute) {
        // Maps the 640 columns onto 0 to maxX. With maxX 32767, x = 320 gives 320 * 32768 / 640 =
        // 16384 and x = 639 gives 32716, rounded down. Without an absolute box the clamped screen
        // point goes through unscaled.
        x = static_cast<int>(int64_t{x} * (box.maxX + 1) / screenWidth);
        y = static_cast<int>(int64_t{y} * (box.maxY + 1) / screenHeight);
    }
    qze_usb_mouse_to(m, x, y);
}

bool Machine::mouseAbsolute() const {
    // Apple mode and a missing USB card are answered first, so the box counts only where neither
    // applies.
    if (qze_is_apple_mode(m) || !qze_has_usb(m)) return false;
    return mouseBox().absolute;
}

void Machine::mouseTo(int32_t x, int32_t y) { qze_usb_mouse_to(m, x, y); }
void Machine::mouseMove(int32_t dx, int32_t dy) { qze_usb_mouse_move(m, dx, dy); }
void Machine::mouseButtons(uint8_t buttons) { qze_usb_mouse_buttons(m, buttons); }
void Machine::mouseWheel(int32_t delta) { qze_usb_mouse_wheel(m, delta); }

// Joysticks.

bool Machine::hasSticks() const { return qze_has_sticks(m); }
// The port wraps to one bit, so 2 means port 0, and only the five low lines are passed on.
void Machine::setStick(int port, StickBits lines) { qze_set_stick(m, port & 1, lines.rawValue & 0x1F); }
uint8_t Machine::stick(int port) const { return qze_get_stick(m, port & 1); }

// SD card.

bool Machine::hasSd() const { return qze_has_sd(m); }

void Machine::insertSd(std::span<const uint8_t> image, const std::string& name) {
    if (!qze_insert_sd(m, image.data(), image.size(), name.c_str())) fail();
}

void Machine::ejectSd() { qze_eject_sd(m); }

std::optional<Machine::SdInfo> Machine::sdInfo() const {
    int info = qze_sd_info(m);
    if (info < 0) return std::nullopt;
    // Bit 0 is the changed flag and bit 1 write protection: 2 is an unchanged, protected card.
    return SdInfo{(info & 1) != 0, (info & 2) != 0};
}

uint64_t Machine::sdSectors() const { return qze_sd_sectors(m); }
void Machine::setSdWriteProtect(bool on) { qze_set_sd_write_protect(m, on); }

// The span points at the core's own memory, so body must not keep it after it returns. An
// exception from body passes through to the caller. An image of length zero still reaches body as
// long as the pointer isn't null.
bool Machine::withExportedSd(const std::function<void(std::span<const uint8_t>)>& body) {
    size_t length = 0;
    const uint8_t* bytes = qze_export_sd(m, &length);
    if (!bytes) return false;
    body(std::span<const uint8_t>(bytes, length));
    return true;
}

std::optional<Bytes> Machine::exportSd() {
    std::optional<Bytes> image;
    // The result of the call can be ignored: without a card the lambda doesn't run and image stays
    // empty.
    withExportedSd([&image](std::span<const uint8_t> bytes) { image.emplace(bytes.begin(), bytes.end()); });
    return image;
}

bool Machine::exportSdToFile(const std::filesystem::path& path) {
    return withExportedSd([&path](std::span<const uint8_t> bytes) { writeFileAtomically(path, bytes); });
}

uint64_t Machine::sdCommandCount() const { return qze_sd_command_count(m); }

// Disk II drives.

void Machine::insertDisk(int drive, std::span<const uint8_t> image, const std::string& name) {
    // Drive numbers are reduced to 0 or 1 here and in the other disk methods, so 2 names drive 0
    // again instead of failing.
    if (!qze_insert_disk(m, drive & 1, image.data(), image.size(), name.c_str())) fail();
}

void Machine::ejectDisk(int drive) { qze_eject_disk(m, drive & 1); }

std::optional<DiskInfo> Machine::diskInfo(int drive) const {
    int info = qze_disk_info(m, drive & 1);
    if (info < 0) return std::nullopt;
    return DiskInfo::unpack(info);
}

uint32_t Machine::diskWriteCount(int drive) const { return qze_disk_write_count(m, drive & 1); }
void Machine::setDiskWriteProtect(int drive, bool on) { qze_set_disk_write_protect(m, drive & 1, on); }

Bytes Machine::exportDisk(int drive, const std::string& ext) {
    size_t length = 0;
    const uint8_t* bytes = qze_export_disk(m, drive & 1, ext.c_str(), &length);
    // Unlike exportSd, a missing image is an error here. fail doesn't return, so the copy below
    // has a pointer to read.
    if (!bytes) fail();
    return Bytes(bytes, bytes + length);
}

std::optional<int32_t> Machine::disk2Status() const {
    int status = qze_disk2_status(m);
    if (status < 0) return std::nullopt;
    return status;
}

// Apple II.

void Machine::setAppleRoms(const std::optional<std::filesystem::path>& rom,
                           const std::optional<std::filesystem::path>& chars,
                           const std::optional<std::filesystem::path>& boot,
                           const std::optional<std::filesystem::path>& seq) {
    // Four strings, since all four pointers must be valid at once during the call. An absent path
    // is passed as null, not as an empty text.
    std::string romPath, charPath, bootPath, seqPath;
    if (!qze_set_apple_roms(m, pathOrNull(rom, romPath), pathOrNull(chars, charPath), pathOrNull(boot, bootPath),
                            pathOrNull(seq, seqPath)))
        fail();
}

bool Machine::isAppleMode() const { return qze_is_apple_mode(m); }

std::optional<int32_t> Machine::appleSwitches() const {
    int switches = qze_apple_switches(m);
    if (switches < 0) return std::nullopt;
    return switches;
}

// One answer carries both questions: bit 0 is for the Apple ROMs and bit 1 for the Disk II PROMs,
// so 3 allows both.
bool Machine::takesAppleRom() const { return qze_apple_rom_room(m) & 1; }

bool Machine::takesDiskProms() const { return qze_apple_rom_room(m) & 2; }

// Console card and front panel.

bool Machine::hasConsoleCard() const { return qze_has_console_card(m); }
bool Machine::hasNorthBridge() const { return qze_has_north_bridge(m); }
std::string Machine::terminalDevice() const { return qze_terminal_device(m); }
uint8_t Machine::peekConsoleReg(uint8_t reg) const { return qze_peek_console_reg(m, reg); }
void Machine::writeConsoleReg(uint8_t reg, uint8_t value) { qze_write_console_reg(m, reg, value); }
void Machine::setSwitchRegister(uint32_t value) { qze_set_switch_register(m, value); }
void Machine::setPanelSwitches(bool halt, bool busCycle) { qze_set_panel_switches(m, halt, busCycle); }
void Machine::setPanelLock(bool locked) { qze_set_panel_lock(m, locked); }
void Machine::pressPanelKeys(PanelKeys keys) { qze_press_panel_keys(m, keys.rawValue); }
void Machine::setLampSampling(bool on) { qze_set_lamp_sampling(m, on); }

void Machine::setBreakpoint(uint32_t first, uint32_t last, uint8_t control) {
    qze_set_breakpoint(m, first, last, control);
}

std::optional<Machine::BreakHit> Machine::breakpointHit() const {
    const qze_break_hit h = qze_breakpoint_hit(m);
    // The flag decides, not the fields: address 0 with data 0 can be a real hit.
    if (!h.hit) return std::nullopt;
    return BreakHit{h.physical, h.data, h.status, h.pc};
}

void Machine::clearBreakpointHit() { qze_clear_breakpoint_hit(m); }

std::optional<std::vector<float>> Machine::lamps() {
    // The core writes straight into this buffer, which must keep the 32 places the call fills;
    // lampsWide needs 37. A return of 0 discards the zeros.
    std::vector<float> values(32, 0.0f);
    if (qze_panel_lamps(m, values.data()) == 0) return std::nullopt;
    return values;
}

std::optional<std::vector<float>> Machine::lampsWide() {
    std::vector<float> values(37, 0.0f);
    if (qze_panel_lamps_wide(m, values.data()) == 0) return std::nullopt;
    return values;
}

bool Machine::pollIrq() { return qze_poll_irq(m); }

// Clears both switches before it presses cont. consoleStep presses the same key with halt set, so
// the halt switch alone makes the difference between running on and a step, and it must be in
// place before the key.
void Machine::consoleRun() {
    qze_set_panel_switches(m, false, false);
    qze_press_panel_keys(m, PanelKeys::cont.rawValue);
}

// Sets the switch and presses no key; consoleRun releases it again.
void Machine::consoleHalt() { qze_set_panel_switches(m, true, false); }

void Machine::consoleStep() {
    qze_set_panel_switches(m, true, false);
    qze_press_panel_keys(m, PanelKeys::cont.rawValue);
}

// The first read has to come out other than 0xFF before the second counts, because a 0xFF at 0x6A5
// would pass the test of bit 0 as well.
bool Machine::videoApertureMapped() const { return qze_peek_io(m, 0x6FF) != 0xFF && (qze_peek_io(m, 0x6A5) & 1); }

// Registers, memory, labels and disassembly.

Registers Machine::registers() const { return Registers::unpack(qze_get_regs(m)); }

Registers816 Machine::registers816() const {
    qze_regs816 r = qze_get_regs816(m);
    return Registers816{r.pc, r.c, r.x, r.y, r.s, r.d, r.dbr, r.pbr, r.p, r.e != 0};
}

uint8_t Machine::peek(uint16_t address) const { return qze_peek(m, address); }
// Addresses are cut to 24 bits, so 0x1123456 reads 0x123456. peekPhysical passes its address on
// whole.
uint8_t Machine::peekLong(uint32_t address) const { return qze_peek_long(m, address & 0xFFFFFF); }
uint8_t Machine::peekPhysical(uint32_t address) const { return qze_peek_physical(m, address); }
uint32_t Machine::physicalAddress(uint16_t address) const { return qze_physical_address(m, address); }
uint8_t Machine::peekIo(uint16_t offset) const { return qze_peek_io(m, offset); }

// The core reads up to the first NUL; a text with one inside is no address.
std::optional<uint16_t> Machine::parseAddress(const std::string& text) const {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    int address = qze_parse_address(m, text.c_str());
    // Address 0 is valid, so only a negative number marks text that names no address.
    if (address < 0) return std::nullopt;
    return static_cast<uint16_t>(address);
}

std::optional<uint32_t> Machine::parseAddressLong(const std::string& text) const {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    int address = qze_parse_address_long(m, text.c_str());
    if (address < 0) return std::nullopt;
    return static_cast<uint32_t>(address);
}

std::optional<std::filesystem::path> Machine::describedLabels() const {
    std::string file = qze_described_labels(m);
    // Empty text becomes no value, so that callers don't try to open an empty path.
    if (file.empty()) return std::nullopt;
    return std::filesystem::path(file);
}

void Machine::loadLabels(const std::filesystem::path& file) {
    if (!qze_load_labels(m, file.c_str())) fail();
}

std::optional<std::string> Machine::labelAt(uint16_t address) const {
    const char* label = qze_label_at(m, address);
    // Null means no label at this address. The text is copied, so it doesn't depend on the core's
    // pointer.
    if (!label) return std::nullopt;
    return std::string(label);
}

std::optional<std::string> Machine::labelAtLong(uint32_t address) const {
    const char* label = qze_label_at_long(m, address & 0xFFFFFF);
    if (!label) return std::nullopt;
    return std::string(label);
}

std::optional<std::pair<std::string, int>> Machine::disassemble(uint16_t address) const {
    char buffer[96] = {};
    // The buffer is given twice as a pointer, and disassembled reads its text only after the inner
    // call has filled it, whatever order the arguments are evaluated in. The zero fill makes an
    // untouched buffer an empty text.
    return disassembled(qze_disassemble(m, address, buffer, sizeof buffer), buffer);
}

// The flags are m8 and x8 here because a parameter named m would hide the handle.
std::optional<std::pair<std::string, int>> Machine::disassembleLong(uint32_t address, bool m8, bool x8) const {
    char buffer[96] = {};
    return disassembled(qze_disassemble_long(m, address & 0xFFFFFF, m8, x8, buffer, sizeof buffer), buffer);
}

// Trace.

void Machine::setTrace(bool on, uint32_t rows) { qze_set_trace(m, on, rows); }

std::vector<TraceRow> Machine::traceRows(int n) const {
    // A negative count would turn into a huge size in the casts below.
    if (n < 0) fatalError("a negative count of trace rows");
    std::vector<qze_trace_row> raw(static_cast<size_t>(n));
    uint32_t k = qze_trace_rows(m, raw.data(), static_cast<uint32_t>(n));
    std::vector<TraceRow> rows;
    rows.reserve(std::min<size_t>(k, raw.size()));
    // Bounded by both the core's count and the buffer: asked for 100 rows and given 30, it gives
    // 30. The last field, the bank, is 0 here; traceRowsLong fills it from the record.
    for (size_t i = 0; i < k && i < raw.size(); ++i) {
        const qze_trace_row& r = raw[i];
        rows.push_back(TraceRow{r.cycle, r.physical, r.cpu, r.data, r.module, r.flags, 0});
    }
    return rows;
}

std::vector<TraceRow> Machine::traceRowsLong(int n) const {
    if (n < 0) fatalError("a negative count of trace rows");
    std::vector<qze_trace_row_long> raw(static_cast<size_t>(n));
    uint32_t k = qze_trace_rows_long(m, raw.data(), static_cast<uint32_t>(n));
    std::vector<TraceRow> rows;
    rows.reserve(std::min<size_t>(k, raw.size()));
    for (size_t i = 0; i < k && i < raw.size(); ++i) {
        const qze_trace_row_long& r = raw[i];
        rows.push_back(TraceRow{r.cycle, r.physical, r.cpu, r.data, r.module, r.flags, r.bank});
    }
    return rows;
}

// Clock and audio.

void Machine::setClock(std::chrono::system_clock::time_point date) { qze_set_rtc(m, localMilliseconds(date)); }
void Machine::syncClock(std::chrono::system_clock::time_point date) { qze_sync_rtc(m, localMilliseconds(date)); }
void Machine::setSampleRate(uint32_t hz) { qze_set_sample_rate(m, hz); }

std::vector<float> Machine::takeSamples(int64_t frames) {
    // The bound keeps the doubling for two channels from overflowing.
    if (frames < 0 || frames > INT64_MAX / 2) fatalError("a sample count out of range");
    std::vector<float> values(static_cast<size_t>(frames) * 2, 0.0f);
    // The inner call fills the buffer before resize cuts it. With 512 frames asked for and 300
    // delivered, 1024 values shrink to 600.
    values.resize(takeSamples(values) * 2);
    return values;
}

size_t Machine::takeSamples(std::span<float> out) {
    // A frame is two values, so an odd last place is left untouched: 1025 values hold 512 frames.
    size_t frames = out.size() / 2;
    size_t got = qze_take_samples(m, out.data(), frames);
    // The vector overload sizes its list by this count, so one above the request must not get
    // through.
    if (got > frames) fatalError("the core gave more samples than asked for");
    return got;
}

bool Machine::tuneRunning() const { return qze_tune_running(m); }

}  // namespace qze::kit
