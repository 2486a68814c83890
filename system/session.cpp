#include "system/session.h"

#include <algorithm>
#include <filesystem>
#include <type_traits>
#include <utility>

#include "cards/DpCard.h"
#include "cards/SidTune.h"
#include "core/files.h"
#include "core/memory.h"
#include "devices/ConsoleCard.h"
#include "devices/UsbCard.h"
#include "system/builtin_devices.h"

namespace qze::emu {

namespace {

constexpr u64 PUMP_INTERVAL = 64;
// Apple IIe ROM files are tens of kilobytes; anything near this is not one.
constexpr u64 MAX_APPLE_ROM_FILE = 16u << 20;
constexpr u32 APPLE_ROM_BYTES = 16'384;
constexpr u32 APPLE_CHAR_BYTES = 8'192;

// Installed module firmware and the boot choice survive a power cycle: the
// slots go to the module at the same place in the new machine's device list,
// when it is the same product.
void carry_module_firmware(const Machine& from, const Machine& to) {
    std::vector<const DpCard*> old_cards;
    for (const auto& d : from.devices())
        if (auto* card = dynamic_cast<const DpCard*>(d.get())) old_cards.push_back(card);
    size_t i = 0;
    for (const auto& d : to.devices()) {
        auto* card = dynamic_cast<DpCard*>(d.get());
        if (!card) continue;
        if (i == old_cards.size()) break;
        const DpCard* old = old_cards[i++];
        if (old->identity().product == card->identity().product) card->set_firmware_state(old->firmware_state());
    }
}

}  // namespace

Session::~Session() {
    if (cpu_) cpu_->observer = nullptr;
    if (cpu816_) cpu816_->observer = nullptr;
}

std::unique_ptr<Session> Session::open(const Options& options, std::string& error) {
    std::unique_ptr<Session> s(new Session());
    s->options_ = options;
    if (!options.labels.empty() && !s->labels_.load(options.labels, error)) return nullptr;
    if (!s->boot(error, false)) return nullptr;
    return s;
}

bool Session::load_labels(const std::string& path, std::string& error) {
    LabelTable fresh;
    if (!fresh.load(path, error)) return false;
    labels_ = std::move(fresh);
    return true;
}

std::string Session::described_labels() const {
    if (!machine_->label_file().empty()) return machine_->label_file();
    namespace fs = std::filesystem;
    for (const DeviceInstance& instance : machine_->instances()) {
        if (instance.image.empty() || instance.image == "-") continue;
        fs::path replaced = instance.image, appended = instance.image + ".lbl";
        replaced.replace_extension(".lbl");
        for (const fs::path& file : {replaced, appended}) {
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) return file.string();
        }
        break;
    }
    return "";
}

Session::AppleRomFiles Session::read_apple_roms(const std::vector<std::string>& roms,
                                                const std::string& char_rom) {
    AppleRomFiles files;
    std::string bytes;
    for (const std::string& path : roms) {
        if (read_bounded(path, MAX_APPLE_ROM_FILE, bytes) != FileRead::OK) return AppleRomFiles{};
        files.roms.insert(files.roms.end(), bytes.begin(), bytes.end());
    }
    if (read_bounded(char_rom, MAX_APPLE_ROM_FILE, bytes) != FileRead::OK) return AppleRomFiles{};
    files.chars.assign(bytes.begin(), bytes.end());
    files.present = true;
    return files;
}

bool Session::boot(std::string& error, bool reload) {
    BuildOptions build;
    build.replacement_rom = options_.rom;

    // The flash of the Apple II ROM device travels into the new machine.
    if (machine_) {
        AppleRomTarget target = apple_rom_target(*machine_);
        if (target.device) {
            const std::vector<u8>& image = target.device->image();
            if (!image.empty() && image.size() >= u64{target.char_base} + APPLE_CHAR_BYTES)
                build.kept_flash = image;
            // A new ROM set replaces the old one's areas; only flash that was
            // actually kept can be cleared.
            if (reload && !build.kept_flash.empty()) {
                auto fill = [&](u64 from, u64 count) {
                    u64 end = std::min<u64>(from + count, build.kept_flash.size());
                    for (u64 i = from; i < end; ++i) build.kept_flash[i] = 0xFF;
                };
                fill(target.rom_base, APPLE_ROM_BYTES);
                fill(target.char_base, APPLE_CHAR_BYTES);
            }
        }
    }

    BuiltinOptions& builtin = builtin_options(build);
    AppleRomFiles files;
    if (reload || build.kept_flash.empty()) {
        builtin.apple_rom_files = options_.apple_roms;
        builtin.apple_char_rom = options_.char_rom;
        files = read_apple_roms(options_.apple_roms, options_.char_rom);
    } else {
        files = apple_files_;
    }
    builtin.disk2_boot_prom = options_.boot_prom;
    builtin.disk2_seq_prom = options_.seq_prom;
    builtin.real_time_clock = clock_;
    build.entropy = options_.entropy;

    std::unique_ptr<Machine> machine = Machine::load(options_.description, build, error, builtin_registry());
    if (!machine) return false;
    std::unique_ptr<Console> console = MachineConsole::create(*machine, options_.description, error);
    if (!console) return false;

    std::unique_ptr<Cpu6502> cpu;
    std::unique_ptr<Cpu65816> cpu816;
    const std::string& type = machine->processor_type();
    if (type == "w65c816s")
        cpu816 = std::make_unique<Cpu65816>(machine.get());
    else
        cpu = std::make_unique<Cpu6502>(machine.get(), type == "w65c02s" ? Cpu6502::W65C02S : Cpu6502::NMOS);

    if (machine_) carry_module_firmware(*machine_, *machine);

    if (cpu_) cpu_->observer = nullptr;
    if (cpu816_) cpu816_->observer = nullptr;
    // A machine built anew starts cold and takes its terminal for a fresh
    // one, so a line the old machine left open is ended here for it.
    if (machine_ && mid_line_) {
        output_ += "\r\n";
        mid_line_ = false;
    }
    // The console lets go of the old machine's chips before they go.
    console_ = std::move(console);
    console_pumps_ = console_->pumps();
    // A machine built anew has asked for nothing yet.
    wait_first_ = wait_last_ = spin_first_ = spin_last_ = NEVER;
    polls_seen_ = shown_seen_ = 0;
    cpu_ = std::move(cpu);
    cpu816_ = std::move(cpu816);
    machine_ = std::move(machine);
    apple_files_ = std::move(files);
    usb_ = machine_->first_device<UsbCard>();
    native_rate_ = machine_->cpu_rate();

    machine_->set_cpu_hz(cpu_hz_);

    console_card_ = machine_->first_device<ConsoleCard>();
    find_services();
    restore_services();

    recorder_.attach(machine_.get());
    machine_->set_external_observer(&recorder_);
    if (console_card_) console_card_->set_watcher(this);
    attach_observer();

    if (console_card_) {
        console_card_->set_switch_register(switch_register_);
        console_card_->set_panel_switches(
            static_cast<u8>((panel_halt_ ? ConsoleCard::SWITCH_HALT : 0) |
                            (panel_bus_cycle_ ? ConsoleCard::SWITCH_BUS_CYCLE : 0)));
        console_card_->set_lock(panel_lock_);
        console_card_->set_lamp_sampling(lamp_sampling_);
    }

    feed_.clear();
    // A machine built anew has no breakpoint armed, as a console card's comparator has none.
    break_ = Breakpoint{};
    reset_machine();
    return true;
}

bool Session::set_apple_roms(const std::vector<std::string>& roms, const std::string& char_rom,
                             const std::string& boot_prom, const std::string& seq_prom,
                             std::string& error) {
    AppleRomFiles fresh = read_apple_roms(roms, char_rom);
    bool same = fresh.present && apple_files_.present && fresh.roms == apple_files_.roms &&
                fresh.chars == apple_files_.chars;
    Options saved = options_;
    options_.apple_roms = roms;
    options_.char_rom = char_rom;
    options_.boot_prom = boot_prom;
    options_.seq_prom = seq_prom;
    if (boot(error, !same)) return true;
    options_ = std::move(saved);
    return false;
}

void Session::reset_machine() {
    // No breakpoint stopped the machine that starts now; the armed one stays.
    break_stop_ = false;
    break_skip_ = false;
    break_hit_.reset();
    machine_->power_on();
    if (cpu_) cpu_->reset();
    if (cpu816_) cpu816_->reset();
    machine_->set_cpu_hz(cpu_hz_);
    next_pump_ = cycles() + PUMP_INTERVAL;
}

void Session::reset() {
    // START asks the run loop for the reset.
    if (console_card_)
        console_card_->start();
    else
        reset_machine();
}

u64 Session::cycles() const { return cpu_ ? cpu_->cycles : cpu816_->cycles; }

bool Session::waiting() const {
    const bool waits = cpu_ ? cpu_->run_state == Cpu6502::WAITING : cpu816_->run_state == Cpu65816::WAITING;
    // Held at the fetch gate, it is halted; let through by a step, it waits.
    return waits && !(console_card_ && console_card_->halted() && !waiting_gate_) && !break_stop_;
}

bool Session::hold_at_wake(bool on) {
    if (console_card_) {
        // The card's step holds at the wake already.
        if (!on) waiting_gate_ = false;
        return false;
    }
    waiting_gate_ = on && waiting();
    return waiting_gate_;
}

bool Session::halted() const { return console_card_ ? console_card_->halted() : break_stop_; }

bool Session::stopped() const {
    return cpu_ ? cpu_->run_state == Cpu6502::STOPPED : cpu816_->run_state == Cpu65816::STOPPED;
}

Session::RunResult Session::run(u64 cycles) {
    if (console_card_) {
        if (machine_->lamp_sums())
            return cpu_ ? run_loop<true, false, true>(*cpu_, cycles) : run_loop<true, false, true>(*cpu816_, cycles);
        return cpu_ ? run_loop<true, false>(*cpu_, cycles) : run_loop<true, false>(*cpu816_, cycles);
    }
    if (break_.control & ConsoleCard::BREAK_ON)
        return cpu_ ? run_loop<false, true>(*cpu_, cycles) : run_loop<false, true>(*cpu816_, cycles);
    return cpu_ ? run_loop<false, false>(*cpu_, cycles) : run_loop<false, false>(*cpu816_, cycles);
}

void Session::set_breakpoint(u32 first, u32 last, u8 control) {
    if (console_card_) return;
    break_ = Breakpoint{first & 0xFFFFFF, std::max(first, last) & 0xFFFFFF, control};
    const bool on = control & ConsoleCard::BREAK_ON;
    machine_->set_watch(break_.first, break_.last, on && (control & ConsoleCard::BREAK_READ),
                        on && (control & ConsoleCard::BREAK_WRITE));
}

void Session::clear_breakpoint_hit() {
    break_hit_.reset();
    // As the card's CONT: the instruction it stopped before runs.
    if (break_stop_) break_skip_ = true;
    break_stop_ = false;
}

template <class Cpu>
bool Session::break_gate(Cpu& cpu) {
    if (break_stop_) return false;
    if (cpu.run_state != Cpu::RUNNING) return true;
    u32 pc = cpu.PC;
    if constexpr (std::is_same_v<Cpu, Cpu65816>) pc |= u32{cpu.PBR} << 16;
    break_pc_ = pc;
    if (std::exchange(break_skip_, false) || !(break_.control & ConsoleCard::BREAK_FETCH)) return true;
    Machine& m = *machine_;
    u32 at;
    if constexpr (std::is_same_v<Cpu, Cpu65816>)
        at = static_cast<u32>(m.physical_address_long(pc)) & 0xFFFFFF;
    else
        at = m.physical_address(static_cast<u16>(pc), false).shown;
    if (at < break_.first || at > break_.last) return true;
    u8 opcode;
    if constexpr (std::is_same_v<Cpu, Cpu65816>)
        opcode = m.peek_long(pc);
    else
        opcode = m.peek(static_cast<u16>(pc));
    break_hit_ = BreakHit{at, opcode, static_cast<u8>(ConsoleCard::STATUS_SYNC | ConsoleCard::STATUS_READ), pc};
    break_stop_ = true;
    return false;
}

// CARD: the machine has a front panel card. While the card is quiet it has
// no request and its gate lets every instruction through. BREAK: it has
// none, and a breakpoint of the session's own is armed. LAMPS: the
// decoder sums the processor's cycles for the card's lamps.
template <bool CARD, bool BREAK, bool LAMPS, class Cpu>
Session::RunResult Session::run_loop(Cpu& cpu, u64 cycles) {
    const u64 start = cpu.cycles;
    // A huge budget saturates rather than wrapping into an end in the past.
    const u64 end = cycles > ~u64{0} - start ? ~u64{0} : start + cycles;
    int reason = BUDGET;
    Machine& m = *machine_;
    ConsoleCard* card = console_card_;
    if constexpr (CARD) card->settle();
    // The host may have reached devices since the last run.
    m.devices_touched();
    // Zero after an idle step of a wait a step holds, so that the wake is
    // looked for there and not at every instruction.
    u64 limit = end;
    for (;;) {
        while (cpu.cycles < limit) {
            if constexpr (CARD) {
                if (!card->quiet() && card->take_reset_request()) reset_machine();
            }
            if (cpu.run_state == Cpu::STOPPED) {
                reason = STOPPED;
                break;
            }
            if constexpr (BREAK) {
                if (!break_gate(cpu)) {
                    reason = HALTED;
                    break;
                }
            }
            // A waiting processor a step let through idles on while the card
            // holds it; once the card lets go, the gate is asked again, so
            // that the next halt holds it at once.
            if (!(cpu.run_state == Cpu::WAITING && waiting_gate_ && (!CARD || card->halted()))) {
                waiting_gate_ = false;
                if (CARD && !card->quiet()) {
                    bool pass;
                    if constexpr (std::is_same_v<Cpu, Cpu65816>)
                        pass = card->fetch_gate_long(u32{cpu.PBR} << 16 | cpu.PC);
                    else
                        pass = card->fetch_gate(cpu.PC);
                    if (!pass) {
                        reason = HALTED;
                        break;
                    }
                    if (cpu.run_state == Cpu::WAITING) waiting_gate_ = card->halted();
                }
            } else {
                // The step ends when the interrupt comes: clicks meanwhile do not pile up.
                if constexpr (CARD)
                    card->drop_step_credit();
                else
                    limit = 0;
            }
            if (cpu.run_state == Cpu::WAITING && !cpu.observer && (!CARD || card->quiet()) && !full_path_) {
                // Waiting for an interrupt with nothing due: the cycles up to
                // the next event, pump or end pass at once. A pump with nothing
                // to hand over is passed too, on its usual beat, so a machine
                // at a prompt wakes the host only for its own events.
                const bool pump_idle = feed_.empty() && console_->idle();
                u64 until = pump_idle ? end : std::min(end, next_pump_);
                u64 room = std::min(m.idle_room(), until > cpu.cycles + 1 ? until - cpu.cycles - 1 : 0);
                wai_cycles_passed_ += room;
                // The processor counts on the decoder's cycles: passed there, they pass for both.
                m.pass_idle(room);
                if (pump_idle && cpu.cycles + 1 >= next_pump_)
                    next_pump_ += (cpu.cycles + 1 - next_pump_) / PUMP_INTERVAL * PUMP_INTERVAL + PUMP_INTERVAL;
            }
            m.forget_stirs();
            cpu.template step_as<LAMPS>();
            // Instructions that reach only plain memory need nothing between
            // them while nothing is due: they run on here, up to the first
            // one that takes the long way, which the checks below then see.
            if (!BREAK && cpu.run_state == Cpu::RUNNING && !m.stirred() &&
                (!CARD || (card->quiet() && !card->watching())) && !full_path_) {
                if (const u64 room = m.calm_room()) {
                    const u64 calm = room > ~u64{0} - cpu.cycles ? ~u64{0} : cpu.cycles + room;
                    cpu.template run_until_as<LAMPS>(std::min({limit, next_pump_, calm}));
                }
            }
            if (m.service()) cpu.irq();
            // One reset request per instruction; the USB card's waits behind the bridge's.
            if (m.bridge().take_reset_request() || (usb_ && usb_->take_reset_request())) {
                m.cpu_reset();
                cpu.reset();
                m.set_cpu_hz(cpu_hz_);
            }
            if constexpr (CARD) {
                if (!card->quiet() && card->take_nmi_request()) cpu.nmi();
            }
            if (usb_ && usb_->take_nmi_request()) cpu.nmi();
            if constexpr (BREAK) {
                // A watched access stops the machine after its instruction.
                if (std::optional<Decoder::WatchHit> w = m.take_watch_hit()) {
                    const u8 status = w->write ? u8{0} : ConsoleCard::STATUS_READ;
                    break_hit_ = BreakHit{w->display, w->data, status, break_pc_};
                    break_stop_ = true;
                }
            }
            if (cpu.cycles >= next_pump_) {
                // A pump with nothing to hand over would change nothing: only its beat is kept.
                if (full_path_ || feed_.busy() || !console_->idle()) {
                    pump_console();
                    m.devices_touched();
                    // Asked now rather than after the next instruction: the
                    // same answer, and the instructions up to it may run plain.
                    m.poll_touched();
                }
                next_pump_ = cpu.cycles + PUMP_INTERVAL;
                // A card that watched for a DMA cycle need not go on.
                if constexpr (CARD) card->settle();
            }
        }
        if (CARD || limit != 0) break;
        if (cpu.run_state != Cpu::WAITING) {
            // Out of WAI: the step ends here, where the console card's gate would hold it.
            waiting_gate_ = false;
            reason = WOKE;
            break;
        }
        limit = end;
    }
    pump_console();
    if (input_watched_) note_input_wait();
    return RunResult{cpu.cycles - start, reason};
}

void Session::note_input_wait() {
    // With no byte in during the run and none held at its end, every read
    // of the receive status found it empty.
    const u64 polls = console_->status_reads();
    const u64 shown = console_->panel_changes();
    const bool polled = polls != polls_seen_;
    const bool moved = bytes_moved_ != moved_seen_ || shown != shown_seen_;
    polls_seen_ = polls;
    moved_seen_ = bytes_moved_;
    shown_seen_ = shown;
    if (moved || input_pending() != 0) {
        wait_first_ = wait_last_ = spin_first_ = spin_last_ = NEVER;
        return;
    }
    const u32 at = cpu_ ? cpu_->PC : u32{cpu816_->PBR} << 16 | cpu816_->PC;
    const bool masked = (cpu_ ? cpu_->P : cpu816_->P) & Cpu6502::FLAG_I;
    constexpr u32 SPIN_BYTES = 16, SPIN_MISSES = 3;
    if (!console_->interrupts_on_input() || masked) {
        spin_first_ = spin_last_ = NEVER;
    } else if ((at > spin_at_ ? at - spin_at_ : spin_at_ - at) < SPIN_BYTES) {
        spin_misses_ = 0;
        if (spin_first_ == NEVER) spin_first_ = cycles();
        spin_last_ = cycles();
    } else if (spin_first_ == NEVER || ++spin_misses_ > SPIN_MISSES) {
        spin_at_ = at;
        spin_misses_ = 0;
        spin_first_ = spin_last_ = NEVER;
    }
    const bool rests = cpu_ ? cpu_->run_state == Cpu6502::WAITING : cpu816_->run_state == Cpu65816::WAITING;
    if (!(polled || rests)) return;
    if (wait_first_ == NEVER) wait_first_ = cycles();
    wait_last_ = cycles();
}

u64 Session::input_pending() const {
    return feed_.left() + (console_->holds_input() ? 1 : 0);
}

std::optional<u64> Session::input_wait() {
    input_watched_ = true;
    if (input_pending() != 0) return std::nullopt;
    std::optional<u64> wait;
    if (wait_first_ != NEVER) wait = wait_last_ - wait_first_;
    if (spin_first_ != NEVER) wait = std::max(wait.value_or(0), spin_last_ - spin_first_);
    return wait;
}

void Session::pump_console() {
    if (console_pumps_) console_->pump();
    if (!feed_.busy()) [[likely]] {
        for (u8 byte; console_->take_char(byte);) keep_output(byte);
        return;
    }
    const u64 now = machine_->tick_of(cycles());
    for (u8 byte; console_->take_char(byte);) {
        keep_output(byte);
        feed_.heard(byte, now);
    }
    if (feed_.offer(*console_, now)) ++bytes_moved_;
}

void Session::type_text(std::string_view bytes) { feed_.type(bytes); }

std::string Session::take_output() {
    std::string out;
    out.swap(output_);
    return out;
}

bool Session::parse_address(std::string_view text, u16& address) const {
    return parse_address_16(&labels_, text, address);
}

bool Session::set_trace(bool on, u32 rows, std::string& error) {
    if (on && rows > MAX_TRACE_ROWS) {
        error = "the bus trace holds at most " + std::to_string(MAX_TRACE_ROWS) + " rows";
        return false;
    }
    recorder_.set_trace(on, rows);
    attach_observer();
    return true;
}

void Session::attach_observer() {
    // A processor with no one listening skips its per-cycle report entirely.
    tee_.observers.clear();
    if (recorder_.enabled()) tee_.observers.push_back(&recorder_);
    if (console_card_ && console_card_->watching()) tee_.observers.push_back(console_card_);
    CycleObserver* observer = nullptr;
    if (tee_.observers.size() == 1) observer = tee_.observers[0];
    if (tee_.observers.size() > 1) observer = &tee_;
    if (cpu_) cpu_->observer = observer;
    if (cpu816_) cpu816_->observer = observer;
}

void Session::hand_latest_cycle(ConsoleCard& card) {
    // It sees every DMA cycle itself, and watches from the first, so a
    // processor cycle reported since it stopped watching is the latest.
    const u16 last = cpu_ ? cpu_->last_access : cpu816_->last_access;
    if (last == ACCESS_NONE) return;
    BusCycle c;
    c.data = static_cast<u8>(last);
    c.write = last & ACCESS_WRITE;
    c.vector_pull = last & ACCESS_VECTOR;
    card.catch_cycle(c);
}

void Session::watch_changed(ConsoleCard& card) {
    // The card starts watching between cycles: hand it the latest one it missed.
    if (card.watching())
        hand_latest_cycle(card);
    else
        (cpu_ ? cpu_->last_access : cpu816_->last_access) = ACCESS_NONE;
    attach_observer();
}

void Session::set_cpu_hz(u32 hz) {
    cpu_hz_ = hz;
    machine_->set_cpu_hz(hz);
}

}  // namespace qze::emu
