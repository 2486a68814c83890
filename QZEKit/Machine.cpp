#include "QZEKit/Machine.h"

#include <ctime>
#include <limits>

#include "QZEKit/Fatal.h"

namespace qze::kit {

namespace {

// The entries that give text never give null: they give "" without a machine.
std::string text(const char* from) {
    if (!from) fatalError("the core gave no text");
    return from;
}

const char* pathOrNull(const std::optional<std::filesystem::path>& path, std::string& keep) {
    if (!path) return nullptr;
    keep = path->string();
    return keep.c_str();
}

std::optional<std::pair<std::string, int>> disassembled(int length, const char* buffer) {
    if (length <= 0) return std::nullopt;
    return std::pair<std::string, int>(buffer, length);
}

}  // namespace

const char* const Machine::bindingVersion = "0.7.0";

std::string Machine::coreVersion() { return text(qze_version()); }

double localMilliseconds(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    double seconds = duration<double>(date.time_since_epoch()).count();
    std::time_t whole = system_clock::to_time_t(time_point_cast<system_clock::duration>(date));
    std::tm local{};
    long offset = localtime_r(&whole, &local) ? local.tm_gmtoff : 0;
    return (seconds + static_cast<double>(offset)) * 1000.0;
}

Machine::Machine() : m(qze_create()) {
    if (!m) fatalError("out of memory");
}

Machine::~Machine() { qze_destroy(m); }

void Machine::fail() const { throw MachineError(text(qze_error(m))); }

// Run and status.

void Machine::open(const std::filesystem::path& description, const std::optional<std::filesystem::path>& rom,
                   const std::optional<std::filesystem::path>& symbols) {
    std::string romPath, symbolPath;
    if (!qze_open(m, description.c_str(), pathOrNull(rom, romPath), pathOrNull(symbols, symbolPath))) fail();
}

bool Machine::isOpen() const { return qze_is_open(m); }
StopReason Machine::run(uint64_t cycles) { return stopReason(qze_run(m, cycles)); }
uint64_t Machine::lastRunCycles() const { return qze_last_run_cycles(m); }
uint64_t Machine::cycles() const { return qze_cycles(m); }
bool Machine::isHalted() const { return qze_is_halted(m); }
bool Machine::isStopped() const { return qze_is_stopped(m); }
std::string Machine::error() const { return text(qze_error(m)); }
std::string Machine::cpuType() const { return text(qze_cpu_type(m)); }
bool Machine::is65816() const { return cpuType() == "w65c816s"; }

// Power, reset and speeds.

void Machine::powerOn() {
    if (!qze_power_on(m)) fail();
}

void Machine::reset() { qze_reset(m); }
uint32_t Machine::nativeHz() const { return static_cast<uint32_t>(qze_native_hz(m)); }
uint32_t Machine::forcedCpuHz() const { return qze_forced_cpu_hz(m); }
void Machine::setCpuHz(uint32_t hz) { qze_set_cpu_hz(m, hz); }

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
    if (!bytes || length == 0) return {};
    return Bytes(bytes, bytes + length);
}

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

void Machine::typeBytes(std::string_view text) { qze_type_text(m, text.data(), text.size()); }

// Registers, memory, labels and disassembly.

Registers Machine::registers() const { return Registers::unpack(qze_get_regs(m)); }

Registers816 Machine::registers816() const {
    qze_regs816 r = qze_get_regs816(m);
    return Registers816{r.pc, r.c, r.x, r.y, r.s, r.d, r.dbr, r.pbr, r.p, r.e != 0};
}

uint8_t Machine::peek(uint16_t address) const { return qze_peek(m, address); }
uint8_t Machine::peekLong(uint32_t address) const { return qze_peek_long(m, address & 0xFFFFFF); }
uint8_t Machine::peekPhysical(uint32_t address) const { return qze_peek_physical(m, address); }
uint32_t Machine::physicalAddress(uint16_t address) const { return qze_physical_address(m, address); }
uint8_t Machine::peekIo(uint16_t offset) const { return qze_peek_io(m, offset); }

std::optional<uint16_t> Machine::parseAddress(const std::string& text) const {
    int address = qze_parse_address(m, text.c_str());
    if (address < 0) return std::nullopt;
    return static_cast<uint16_t>(address);
}

std::optional<uint32_t> Machine::parseAddressLong(const std::string& text) const {
    int address = qze_parse_address_long(m, text.c_str());
    if (address < 0) return std::nullopt;
    return static_cast<uint32_t>(address);
}

std::optional<std::string> Machine::labelAt(uint16_t address) const {
    const char* label = qze_label_at(m, address);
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
    return disassembled(qze_disassemble(m, address, buffer, sizeof buffer), buffer);
}

std::optional<std::pair<std::string, int>> Machine::disassembleLong(uint32_t address, bool m8, bool x8) const {
    char buffer[96] = {};
    return disassembled(qze_disassemble_long(m, address & 0xFFFFFF, m8, x8, buffer, sizeof buffer), buffer);
}

// Trace.

void Machine::setTrace(bool on, uint32_t rows) { qze_set_trace(m, on, rows); }

std::vector<TraceRow> Machine::traceRows(int n) const {
    if (n < 0) fatalError("a negative count of trace rows");
    std::vector<qze_trace_row> raw(static_cast<size_t>(n));
    uint32_t k = qze_trace_rows(m, raw.data(), static_cast<uint32_t>(n));
    std::vector<TraceRow> rows;
    rows.reserve(std::min<size_t>(k, raw.size()));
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

}  // namespace qze::kit
