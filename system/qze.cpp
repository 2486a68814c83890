// The flat interface over a Session. Every entry answers its neutral value
// for a null handle or a closed one and lets no exception out.
#include "system/qze.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string>

#include "core/disassembler.h"
#include "devices/ConsoleCard.h"
#include "system/qze_handle.h"
#include "system/session.h"

using namespace qze::emu;

static_assert(sizeof(qze_regs816) == 18);
// The fields before flags take 8 + 4 + 2 + 1 + 1 = 16 bytes, and the 7 reserved ones fill the row
// to 24.
static_assert(sizeof(qze_trace_row) == 24 && offsetof(qze_trace_row, flags) == 16);
// The bank byte sits at 14, right after cpu, and pushes flags on to 17. One reserved byte fewer
// keeps the row at 24.
static_assert(sizeof(qze_trace_row_long) == 24 && offsetof(qze_trace_row_long, bank) == 14 &&
              offsetof(qze_trace_row_long, flags) == 17);

namespace {

using api::fallible;
using api::guarded;
using api::with_session;

const char* const VERSION = "0.7.0";

// Constructing a std::string from a null pointer is undefined, so a null argument from a C caller
// becomes an empty string here.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// One random byte a call, from one system random device shared by every copy.
std::function<u8()> system_entropy() {
    // A failed open leaves a null pointer, but the shared_ptr still runs its deleter on it, hence
    // the test before fclose.
    std::shared_ptr<std::FILE> urandom(std::fopen("/dev/urandom", "rb"), [](std::FILE* f) {
        if (f) std::fclose(f);
    });
    auto fallback = std::make_shared<std::random_device>();
    return [urandom, fallback]() -> u8 {
        // The choice is made anew for each byte: a missing file or a failed read both give EOF,
        // and that one byte then comes from the fallback.
        int c = urandom ? std::fgetc(urandom.get()) : EOF;
        return c != EOF ? static_cast<u8>(c) : static_cast<u8>((*fallback)());
    };
}

// A side-effect-free bus over the machine, so disassembling changes nothing.
class PeekBus final : public Bus {
public:
    // Holds only a reference, so the bus must not outlive its decoder. The disassembling entries
    // build one on the stack for a single call.
    explicit PeekBus(Decoder& d) : d_(d) {}
    // Ordinary reads go to peek as well, so that fetching an instruction's bytes from a device
    // register does not trigger what a real read would.
    u8 read(u16 a) override { return d_.peek(a); }
    void write(u16, u8) override {}
    void poke(u16, u8) override {}
    u8 peek(u16 a) override { return d_.peek(a); }
    void idle() override {}
    void vector_pull(bool) override {}
    u32 wait_cycles() override { return 0; }
    u8 read_long(u32 a) override { return d_.peek_long(a); }
    void write_long(u32, u8) override {}
    u8 peek_long(u32 a) override { return d_.peek_long(a); }
    u8 read_cycle(u32 a, u8) override { return d_.peek_long(a); }
    void write_cycle(u32, u8, u8) override {}
    bool take_abort() override { return false; }

private:
    Decoder& d_;
};

// Needs a size of at least 1, since size - 1 would wrap at 0; both callers return early for that.
// A long text is cut: with size 8, an 11-character text gives 7 characters and the terminator. The
// result is dis.length, not the number of characters copied, so it does not show a cut.
int copy_text(const Disassembly& dis, char* buffer, size_t size) {
    size_t n = std::min(dis.text.size(), size - 1);
    std::memcpy(buffer, dis.text.data(), n);
    buffer[n] = '\0';
    return dis.length;
}

// One body for both row layouts: the type of out selects the store_row that converts each recorded
// row.
template <class Row>
uint32_t copy_rows(QzeHandle* h, Row* out, uint32_t n) {
    if (!out || n == 0) return 0;
    return with_session(h, uint32_t{0}, [&](Session& s) {
        // Bounded by the recorder's own row count, so a caller passing a huge n does not cause a
        // huge allocation. With n = 1,000,000 and 4,096 recorder rows, 4,096 are allocated.
        std::vector<TraceRow> rows(std::min<u64>(n, s.recorder_rows()));
        u64 m = s.copy_trace(rows.data(), rows.size());
        for (u64 i = 0; i < m; ++i) store_row(rows[i], out[i]);
        return static_cast<uint32_t>(m);
    });
}

}  // namespace

extern "C" {

const char* qze_version(void) { return VERSION; }

QzeHandle* qze_create(void) {
    // There is no handle yet to keep a reason in, so a failed allocation shows only as a null
    // result.
    return guarded<QzeHandle*>(nullptr, nullptr, [] { return new QzeHandle(); });
}

// Deleting null does nothing. Texts returned from the handle's own buffers, qze_error's included,
// end with it.
void qze_destroy(QzeHandle* h) { delete h; }

bool qze_open(QzeHandle* h, const char* description, const char* rom, const char* labels) {
    if (!h) return false;
    h->error.clear();
    // The old session goes before the new one is built, so the two never exist together and a
    // failed open leaves the handle closed, not on its former machine.
    h->session.reset();
    return guarded(h, false, [&] {
        Session::Options options;
        options.description = text_or_empty(description);
        options.rom = text_or_empty(rom);
        options.labels = text_or_empty(labels);
        options.entropy = system_entropy();
        h->session = Session::open(options, h->error);
        return h->session != nullptr;
    });
}

bool qze_is_open(QzeHandle* h) { return h && h->session; }

const char* qze_error(QzeHandle* h) { return h ? h->error.c_str() : ""; }

bool qze_power_on(QzeHandle* h) {
    return fallible(h, false, [&](Session& s) { return s.power_on(h->error); });
}

bool qze_set_apple_roms(QzeHandle* h, const char* rom, const char* chars, const char* boot_prom,
                        const char* seq_prom) {
    return fallible(h, false, [&](Session& s) {
        std::vector<std::string> roms;
        // An empty path counts as no ROM, like null: the list then stays empty and does not hold
        // an empty name.
        if (rom && *rom) roms.emplace_back(rom);
        return s.set_apple_roms(roms, text_or_empty(chars), text_or_empty(boot_prom),
                                text_or_empty(seq_prom), h->error);
    });
}

void qze_reset(QzeHandle* h) {
    with_session(h, [](Session& s) { s.reset(); });
}

int qze_run(QzeHandle* h, uint64_t cycles) {
    return with_session(h, 0, [&](Session& s) {
        Session::RunResult r = s.run(cycles);
        // The return value carries only the stop reason, so the cycles really run are kept in the
        // handle for qze_last_run_cycles.
        h->last_run = r.cycles;
        return r.reason;
    });
}

uint64_t qze_last_run_cycles(QzeHandle* h) { return h ? h->last_run : 0; }

void qze_set_cpu_hz(QzeHandle* h, uint32_t hz) {
    with_session(h, [&](Session& s) { s.set_cpu_hz(hz); });
}

void qze_set_time_scale(QzeHandle* h, double machine_per_host) {
    // Written as a negated comparison because every comparison with NaN is false: this turns NaN
    // away along with zero and negative values.
    if (!(machine_per_host > 0) || !std::isfinite(machine_per_host)) return;
    // 1/65536ths, from the slowest the scale can hold to the fastest.
    const double scale = std::clamp(std::round(machine_per_host * 65536.0), 1.0, 4294967295.0);
    // A scale of 1 becomes 65536 and 0.5 becomes 32768. One so small that it rounds to 0 is raised
    // to 1, and the upper bound is the largest u32, so the cast cannot overflow.
    with_session(h, [&](Session& s) { s.set_time_scale(static_cast<u32>(scale)); });
}

void qze_set_host_time(QzeHandle* h, double seconds) {
    // NaN fails the first test. The upper limit keeps the microseconds below 1e18, within the
    // range of llround's 64-bit result.
    if (!(seconds >= 0) || !(seconds < 1e12)) return;
    with_session(h, [&](Session& s) { s.set_host_time(static_cast<u64>(std::llround(seconds * 1e6))); });
}

uint64_t qze_native_hz(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) {
        const timebase::Rate& r = s.native_rate();
        // Whole-number division drops the fraction; a zero denominator answers 0 where dividing
        // would be undefined.
        return r.den ? r.num / r.den : 0;
    });
}

bool qze_native_rate(QzeHandle* h, uint64_t* num, uint64_t* den) {
    timebase::Rate rate{0, 1};
    const bool open = with_session(h, false, [&](Session& s) {
        rate = s.native_rate();
        return true;
    });
    // Written with or without a machine: the starting value of 0/1 gives the caller defined
    // numbers in both cases. Either pointer may be null.
    if (num) *num = rate.num;
    if (den) *den = rate.den;
    return open;
}

uint32_t qze_forced_cpu_hz(QzeHandle* h) {
    return with_session(h, uint32_t{0}, [](Session& s) { return s.machine().bridge().cpu_hz(); });
}

uint32_t qze_speeds(QzeHandle* h, uint32_t* out, uint32_t n) {
    return with_session(h, uint32_t{0}, [&](Session& s) {
        std::vector<u32> speeds = s.machine().speeds();
        if (out)
            for (uint32_t i = 0; i < n && i < speeds.size(); ++i) out[i] = speeds[i];
        // The full count, even when n was smaller and only the first n were written. A caller can
        // pass a null out to learn the size, then call again with room for all.
        return static_cast<uint32_t>(speeds.size());
    });
}

uint64_t qze_cycles(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) { return s.cycles(); });
}

bool qze_is_halted(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.halted(); });
}

void qze_set_breakpoint(QzeHandle* h, uint32_t first, uint32_t last, uint8_t control) {
    with_session(h, [&](Session& s) { s.set_breakpoint(first, last, control); });
}

qze_break_hit qze_breakpoint_hit(QzeHandle* h) {
    return with_session(h, qze_break_hit{}, [](Session& s) {
        // Zeroed first, so without a hit the record returns with hit 0 and no leftover values.
        qze_break_hit r{};
        if (const std::optional<Session::BreakHit>& hit = s.breakpoint_hit()) {
            r.hit = 1;
            r.data = hit->data;
            r.status = hit->status;
            r.physical = hit->physical;
            r.pc = hit->pc;
        }
        return r;
    });
}

void qze_clear_breakpoint_hit(QzeHandle* h) {
    with_session(h, [](Session& s) { s.clear_breakpoint_hit(); });
}

bool qze_is_stopped(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.stopped(); });
}

bool qze_is_waiting(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.waiting(); });
}

bool qze_hold_at_wake(QzeHandle* h, bool on) {
    return with_session(h, false, [&](Session& s) { return s.hold_at_wake(on); });
}

bool qze_poll_irq(QzeHandle* h) {
    return with_session(h, false, [](Session& s) {
        s.machine().devices_touched();
        return s.machine().service();
    });
}

void qze_type_text(QzeHandle* h, const char* bytes, size_t length) {
    if (!bytes) return;
    // The explicit length means the bytes need no terminator and may contain zeros.
    with_session(h, [&](Session& s) { s.type_text(std::string_view(bytes, length)); });
}

void qze_set_type_pacing(QzeHandle* h, bool pace, uint32_t char_ms, uint32_t line_ms) {
    with_session(h, [&](Session& s) { s.set_type_pace({pace, char_ms, line_ms}); });
}

uint64_t qze_input_pending(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) { return s.input_pending(); });
}

int64_t qze_input_wait(QzeHandle* h) {
    return with_session(h, int64_t{-1}, [](Session& s) {
        std::optional<u64> wait = s.input_wait();
        // Capped so that a huge count cannot turn negative in the cast and be taken for the -1
        // that means no wait.
        return wait ? static_cast<int64_t>(std::min<u64>(*wait, INT64_MAX)) : int64_t{-1};
    });
}

const char* qze_take_output(QzeHandle* h, size_t* length) {
    if (!h) {
        if (length) *length = 0;
        return "";
    }
    // The handle keeps the text so that the returned pointer outlasts this call; the next call
    // replaces it. Output can contain zero bytes, so its true end is given by length, not by the
    // terminator.
    h->output.clear();
    if (h->session) h->output = h->session->take_output();
    if (length) *length = h->output.size();
    return h->output.c_str();
}

const char* qze_take_panel_rows(QzeHandle* h) {
    if (!h) return "";
    // Cleared before asking, so that an unchanged panel gives an empty text and not the previous
    // rows again.
    h->panel_rows.clear();
    with_session(h, [&](Session& s) {
        std::vector<std::string> rows;
        if (!s.screen_lines(rows)) return;
        for (const std::string& row : rows) h->panel_rows += row + '\n';
    });
    return h->panel_rows.c_str();
}

const char* qze_terminal_device(QzeHandle* h) {
    return with_session(h, "", [](Session& s) { return s.terminal_device(); });
}

uint64_t qze_get_regs(QzeHandle* h) {
    return with_session(h, uint64_t{0}, [](Session& s) -> uint64_t {
        const Session::Cpu6502* c = s.cpu6502();
        if (!c) return 0;
        // PC takes bits 0-15, then A, X, Y, S and P a byte each from bit 16 up: PC = C000 and A =
        // 41 give 41C000 in the low 24 bits. Each register is widened before its shift, as moving
        // a plain int by 32 or more would be undefined.
        return u64{c->PC} | u64{c->A} << 16 | u64{c->X} << 24 | u64{c->Y} << 32 | u64{c->S} << 40 |
               u64{c->P} << 48;
    });
}

qze_regs816 qze_get_regs816(QzeHandle* h) {
    qze_regs816 none{};
    return with_session(h, none, [&](Session& s) {
        const Session::Cpu65816* c = s.cpu65816();
        // Without a 65816 register set the record is all zeros, the same as for a closed handle.
        if (!c) return none;
        qze_regs816 r{};
        r.pc = u32{c->PBR} << 16 | c->PC;
        r.c = c->C;
        r.x = c->X;
        r.y = c->Y;
        r.s = c->S;
        r.d = c->D;
        r.dbr = c->DBR;
        r.pbr = c->PBR;
        r.p = c->P;
        r.e = c->E ? 1 : 0;
        return r;
    });
}

const char* qze_cpu_type(QzeHandle* h) {
    return with_session(h, "", [](Session& s) { return s.machine().processor_type().c_str(); });
}

bool qze_has_north_bridge(QzeHandle* h) {
    return with_session(h, false, [](Session& s) { return s.has_north_bridge(); });
}

uint8_t qze_peek(QzeHandle* h, uint16_t address) {
    return with_session(h, uint8_t{0}, [&](Session& s) { return s.machine().peek(address); });
}

uint8_t qze_peek_long(QzeHandle* h, uint32_t address) {
    return with_session(h, uint8_t{0},
                        [&](Session& s) { return s.machine().peek_long(address & 0xFFFFFF); });
}

uint8_t qze_peek_physical(QzeHandle* h, uint32_t address) {
    return with_session(h, uint8_t{0}, [&](Session& s) { return s.machine().peek_physical(address); });
}

uint32_t qze_physical_address(QzeHandle* h, uint16_t address) {
    return with_session(h, uint32_t{0},
                        [&](Session& s) { return s.machine().physical_address(address, false).shown; });
}

uint8_t qze_peek_io(QzeHandle* h, uint16_t offset) {
    // The offset wraps within a 4 KB page: 1234 reads offset 234.
    return with_session(h, uint8_t{0}, [&](Session& s) { return s.machine().peek_io(offset & 0xFFF); });
}

int qze_parse_address(QzeHandle* h, const char* text) {
    if (!text) return -1;
    return with_session(h, -1, [&](Session& s) {
        u16 address;
        // A 16-bit address always fits an int without going negative, so -1 stays free to mean
        // failure. The variable is read only after a successful parse.
        return s.parse_address(text, address) ? int{address} : -1;
    });
}

int qze_parse_address_long(QzeHandle* h, const char* text) {
    if (!text) return -1;
    return with_session(h, -1, [&](Session& s) {
        u32 address;
        // Masked to 24 bits, which also keeps every parsed address apart from the -1 of a failure.
        return parse_address_24(&s.labels(), text, address) ? static_cast<int>(address & 0xFFFFFF) : -1;
    });
}

int qze_disassemble(QzeHandle* h, uint16_t address, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    return with_session(h, 0, [&](Session& s) {
        const std::string& type = s.machine().processor_type();
        // This form has no way to pass the m and x register widths that decoding a W65C816S needs,
        // so that processor is left to qze_disassemble_long. The buffer is not touched then, and
        // the caller must look at the 0.
        if (type == "w65c816s") return 0;
        PeekBus bus(s.machine());
        return copy_text(disassemble_6502(type == "w65c02s", bus, address, &s.labels()), buffer, size);
    });
}

int qze_disassemble_long(QzeHandle* h, uint32_t address, bool m, bool x, char* buffer, size_t size) {
    // The size test also protects copy_text, which subtracts 1 from it.
    if (!buffer || size == 0) return 0;
    return with_session(h, 0, [&](Session& s) {
        if (s.machine().processor_type() != "w65c816s") return 0;
        PeekBus bus(s.machine());
        return copy_text(disassemble_65816(bus, address & 0xFFFFFF, m, x, &s.labels()), buffer, size);
    });
}

const char* qze_described_labels(QzeHandle* h) {
    if (!h) return "";
    h->described_labels.clear();
    // Copied into the handle so that the pointer returned below refers to storage that outlives
    // this call.
    with_session(h, [&](Session& s) { h->described_labels = s.described_labels(); });
    return h->described_labels.c_str();
}

bool qze_load_labels(QzeHandle* h, const char* path) {
    return fallible(h, false, [&](Session& s) { return s.load_labels(text_or_empty(path), h->error); });
}

const char* qze_label_at(QzeHandle* h, uint16_t address) {
    return with_session(h, static_cast<const char*>(nullptr), [&](Session& s) -> const char* {
        const std::string* name = s.labels().name_at(address);
        // Null means that the address has no label, or that no machine is open. A found name
        // points into the label table itself, not into a copy.
        return name ? name->c_str() : nullptr;
    });
}

const char* qze_label_at_long(QzeHandle* h, uint32_t address) {
    return with_session(h, static_cast<const char*>(nullptr), [&](Session& s) -> const char* {
        const std::string* name = s.labels().name_at(address & 0xFFFFFF);
        return name ? name->c_str() : nullptr;
    });
}

void qze_set_trace(QzeHandle* h, bool on, uint32_t rows) {
    // It refuses a ring too large, so it is an entry that can fail.
    fallible(h, false, [&](Session& s) { return s.set_trace(on, rows, h->error); });
}

uint32_t qze_trace_rows(QzeHandle* h, qze_trace_row* out, uint32_t n) { return copy_rows(h, out, n); }

uint32_t qze_trace_rows_long(QzeHandle* h, qze_trace_row_long* out, uint32_t n) {
    return copy_rows(h, out, n);
}

}  // extern "C"
