// One open machine: the built machine, its processor, console, recorder and
// labels, and everything that must outlive a rebuild (power-on builds the
// machine again from its description).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu6502.h"
#include "core/cpu65816.h"
#include "core/labels.h"
#include "core/machine.h"
#include "devices/ConsoleCard.h"
#include "system/console.h"
#include "system/recorder.h"
#include "system/terminal_feed.h"

namespace qze::emu {

class BackplaneBridge;
class Disk2Card;
class DiskImage;
class Ds3231;
class JoystickPorts;
class ViaLcd;
class Qz2Bridge;
class SdCard;
class SdMedia;
class SoundCard;
class SoundCard3;
class SoundEngine;
struct SidTune;
class UsbCard;
class VideoCard;
class DpVideo;
struct CivilTime;
struct Disk2Status;
struct ConsoleLamps;

class Session final : private ConsoleCard::Watcher {
public:
    struct Options {
        std::string description;
        std::string rom;
        std::string labels;
        std::vector<std::string> apple_roms;
        std::string char_rom;
        std::string boot_prom;
        std::string seq_prom;
        std::function<u8()> entropy;
    };

    struct AppleRomFiles {
        std::vector<u8> roms;
        std::vector<u8> chars;
        bool present = false;
    };

    using Recorder = CycleRecorder;
    using Cpu6502 = Cpu6502Core<Decoder>;
    using Cpu65816 = Cpu65816Core<Decoder>;

    enum StopReason : int { BUDGET = 0, HALTED = 1, STOPPED = 2, WOKE = 3 };
    struct RunResult {
        u64 cycles = 0;
        int reason = BUDGET;
    };

    static std::unique_ptr<Session> open(const Options& options, std::string& error);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool boot(std::string& error, bool reload_roms);
    bool power_on(std::string& error) { return boot(error, false); }
    bool set_apple_roms(const std::vector<std::string>& roms, const std::string& char_rom,
                        const std::string& boot_prom, const std::string& seq_prom,
                        std::string& error);
    bool set_apple_roms(const std::vector<std::string>& roms, const std::string& char_rom,
                        std::string& error) {
        return set_apple_roms(roms, char_rom, "", "", error);
    }
    void reset_machine();
    void reset();

    RunResult run(u64 cycles);
    void pump_console();
    void type_text(std::string_view bytes);
    // How typed text goes in (TerminalFeed); kept across rebuilds.
    void set_type_pace(const TerminalFeed::Pace& pace) { feed_.set_pace(pace); }
    const TerminalFeed::Pace& type_pace() const { return feed_.pace(); }
    // Typed bytes the machine has not taken yet.
    size_t typed_left() const { return feed_.left(); }
    std::string take_output();
    // The panel's rows when they changed since the last call (Console::screen_lines).
    bool screen_lines(std::vector<std::string>& lines) { return console_->screen_lines(lines); }
    // Typed bytes the program has not read yet: those queued, and one its
    // terminal holds.
    u64 input_pending() const;
    // How long the program has waited for input that is not there: the
    // cycles from the first to the latest time it was found reading its
    // terminal's empty receive side, or resting in WAI, since a byte last
    // went in or out; none when it was not found so since. Watched from the
    // first time it is asked: a front end that never asks pays nothing.
    std::optional<u64> input_wait();
    bool parse_address(std::string_view text, u16& address) const;
    void set_cpu_hz(u32 hz);

    // Breakpoints of a machine without a console card, kept by the session:
    // one armed at a time, with the control bits of the card's comparator
    // (ConsoleCard::BREAK_ON, _FETCH, _READ, _WRITE). A fetch anywhere in
    // first-last stops the run before its instruction, a read or write
    // there after the instruction that made it (HALTED); the machine then
    // stays halted until clear_breakpoint_hit. Addresses are physical, as
    // the last-cycle record shows them; the hit's status is as the card
    // latches it. Nothing with a card; none is armed after a rebuild.
    struct BreakHit {
        u32 physical = 0;
        u8 data = 0;
        u8 status = 0;
        u32 pc = 0;  // where the instruction began (PBR:PC on the W65C816S)
    };
    void set_breakpoint(u32 first, u32 last, u8 control);
    const std::optional<BreakHit>& breakpoint_hit() const { return break_hit_; }
    // The hit forgotten and the machine let go: the instruction a fetch
    // stopped before runs at the next run, as after the card's CONT.
    void clear_breakpoint_hit();

    // A ring beyond MAX_TRACE_ROWS is refused and the recorder left as it was.
    static constexpr u32 MAX_TRACE_ROWS = 1u << 20;
    bool set_trace(bool on, u32 rows, std::string& error);
    u64 copy_trace(TraceRow* out, u64 n) const { return recorder_.copy_newest(out, n); }
    u64 recorder_rows() const { return recorder_.count(); }

    Machine& machine() const { return *machine_; }
    // The described processor clock's rate (Machine::cpu_rate), as built:
    // front ends ask for it at every step.
    const timebase::Rate& native_rate() const { return native_rate_; }
    Cpu6502* cpu6502() const { return cpu_.get(); }
    Cpu65816* cpu65816() const { return cpu816_.get(); }
    UsbCard* usb_card() const { return usb_; }
    // The devices the services reach, found at every boot; none when the
    // machine lacks them.
    VideoCard* video_card() const { return video_; }
    DpVideo* video_module() const { return video_module_; }
    Disk2Card* disk2_card() const { return disk2_; }
    SdCard* sd_card() const { return sd_; }
    JoystickPorts* joystick_ports() const { return sticks_; }
    // The panel named lcd, else the first, whether or not it is the terminal.
    ViaLcd* lcd() const { return lcd_; }
    BackplaneBridge* backplane_bridge() const { return backplane_; }
    Qz2Bridge* qz2_bridge() const { return qz2_; }
    const LabelTable& labels() const { return labels_; }
    // The labels of the file in place of the table's; on failure the table
    // stays as it was.
    bool load_labels(const std::string& path, std::string& error);
    // The label file the description names on its labels line, else one
    // beside the image of its first line that takes one (X.lbl for X.bin,
    // or X.bin.lbl); empty when there is none.
    std::string described_labels() const;
    // What the console talks through (Console::device).
    const char* terminal_device() const { return console_->device(); }
    bool has_north_bridge() const { return backplane_ || qz2_; }
    // The machine's front panel card, or none.
    ConsoleCard* console_card() const { return console_card_; }
    const Options& options() const { return options_; }
    const AppleRomFiles& apple_rom_files() const { return apple_files_; }
    u64 cycles() const;
    bool stopped() const;
    // Held by the console card, or, without one, stopped at a breakpoint.
    bool halted() const;
    // In WAI until an interrupt comes, not held by the console card.
    bool waiting() const;
    // Without a console card: while the processor waits in WAI, the next run
    // stops as it leaves WAI (WOKE), before anything after the wake runs.
    // False when it does not wait, or the card's own step does this. Off
    // ends such a step; with a card, the card's step into the wait, which
    // then holds at once where it waits.
    bool hold_at_wake(bool on);
    // Tests: on, the machine runs without its shortcuts, the reference they
    // must match cycle for cycle: a waiting processor steps every idle cycle
    // and the console is pumped on its beat, the video devices wake the
    // machine at every line event, the sound paths make every sample in
    // full. Kept across rebuilds.
    void set_full_path(bool on);
    // Tests: what the shortcuts at rest let go by: the idle cycles a waiting
    // processor passed at once since the session opened, and the line
    // events the video devices of the machine now built did not wake it for.
    struct Shortcuts {
        u64 wai_cycles = 0;
        u64 late_wakes = 0;
    };
    Shortcuts shortcuts() const;

    // Media. Drive numbers are taken modulo 2: an odd drive is the second.
    bool insert_disk(u32 drive, std::span<const u8> bytes, std::string_view name, std::string& error);
    void eject_disk(u32 drive);
    bool insert_sd(std::span<const u8> bytes, std::string_view name, std::string& error);
    bool attach_sd(std::shared_ptr<SdMedia> media, std::string& error);
    void eject_sd();
    // The image in the form the extension names: "woz", "po" (ProDOS order),
    // else a DOS-order sector image.
    bool export_disk(u32 drive, std::string_view extension, std::vector<u8>& out, std::string& error);
    // Writes the image back to path (its extension chooses the form); the
    // old file stays whole on any failure, and the disk stays changed.
    bool save_disk(u32 drive, const std::string& path, std::string& error);
    // Bit 0 changed since the last export, bit 1 write-protected; -1 for no
    // media or media that live in a file.
    int sd_info() const;
    // In-memory media only: the whole image, and nothing left to save.
    bool export_sd(std::vector<u8>& out);
    Disk2Status disk_state();
    const std::shared_ptr<DiskImage>& kept_disk(u32 drive) const { return disks_[drive & 1]; }
    const std::shared_ptr<SdMedia>& kept_sd() const { return sd_media_; }

    // Input.
    void set_stick(u32 port, u8 bits);
    void set_usb_pad(u32 slot, u16 bits);
    void remove_usb_pad(u32 slot);
    // Machine time per host time in 1/65536ths, for what the user times by
    // the host's clock (the USB keyboard's typematic); kept across rebuilds.
    void set_time_scale(u32 scale);
    // The host's clock in microseconds (UsbCard::set_host_time).
    void set_host_time(u64 us);

    // Audio: interleaved stereo frames at the host's rate.
    void set_sample_rate(u32 hz);
    size_t take_samples(float* out, size_t frames);

    // Front panel; neutral without a console card.
    void set_switch_register(u32 value);
    void set_panel_switches(bool halt, bool bus_cycle);
    void set_panel_lock(bool locked);
    void set_lamp_sampling(bool on);
    void press_panel_keys(u8 keys);
    u8 peek_console_reg(u8 reg);
    void write_console_reg(u8 reg, u8 value);
    ConsoleLamps panel_lamps();
    int panel_examine(u32 address, bool space);
    int panel_deposit(u32 address, u8 value, bool space);

    // Real-time clock.
    void set_rtc(const CivilTime& time, u32 ms);
    void sync_rtc(i64 host_ms);
    BackplaneBridge* clock_owner() const { return clock_owner_; }
    // The clock owner brought up to the present, for a status read; none
    // without one.
    BackplaneBridge* bring_clock_up();

    // Tunes: the sound engine's firmware plays them; song 0 is the tune's start song.
    bool load_tune(std::span<const u8> bytes, u32 song, std::string& error);
    bool select_song(u32 song, std::string& error);
    void stop_tune();
    bool tune_running() const;
    // The engine's SID card, or none.
    SoundCard* sid_card() const;
    // The sound engine brought up to the present, or none.
    SoundEngine* sound_now();
    // The loaded tune, or none; its current song and the notes of its layout.
    const SidTune* loaded_tune() const { return tune_.get(); }
    u32 current_song() const { return song_; }
    const std::vector<std::string>& tune_notes() const { return tune_notes_; }

    // Reads the ROM set files, concatenated in list order; absent when any
    // of them cannot be read.
    static AppleRomFiles read_apple_roms(const std::vector<std::string>& roms,
                                         const std::string& char_rom);

private:
    Session() = default;

    void find_services();
    // Hands the full-path setting to the devices that have shortcuts.
    void apply_full_path();
    void restore_services();
    void forget_tune();
    bool panel_operation(u32 address, bool space, u8 operation);

    template <bool CARD, bool BREAK, bool LAMPS = false, class Cpu>
    RunResult run_loop(Cpu& cpu, u64 cycles);
    // Before an instruction: false stops the run there.
    template <class Cpu>
    bool break_gate(Cpu& cpu);
    // The processor's observer: the recorder when it records, the front
    // panel card while it watches, both through the tee, or none.
    void attach_observer();
    void watch_changed(ConsoleCard& card) override;
    void keep_output(u8 byte) {
        ++bytes_moved_;
        output_.push_back(static_cast<char>(byte));
        mid_line_ = byte != '\r' && byte != '\n';
    }
    // The latest processor cycle, for a card that did not watch it.
    void hand_latest_cycle(ConsoleCard& card);
    // After each run: whether the program waits for input, as the console tells it.
    void note_input_wait();

    Options options_;
    AppleRomFiles apple_files_;
    LabelTable labels_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<Cpu6502> cpu_;
    std::unique_ptr<Cpu65816> cpu816_;
    ConsoleCard* console_card_ = nullptr;
    // Found in the machine at boot; not owned.
    UsbCard* usb_ = nullptr;

    Recorder recorder_;
    CycleTee tee_;

    VideoCard* video_ = nullptr;
    DpVideo* video_module_ = nullptr;
    BackplaneBridge* backplane_ = nullptr;
    Qz2Bridge* qz2_ = nullptr;
    Disk2Card* disk2_ = nullptr;
    SdCard* sd_ = nullptr;
    JoystickPorts* sticks_ = nullptr;
    ViaLcd* lcd_ = nullptr;
    SoundCard3* sound_card_ = nullptr;
    // The engine to use and the device that runs it.
    SoundEngine* engine_ = nullptr;
    Device* engine_device_ = nullptr;
    BackplaneBridge* clock_owner_ = nullptr;
    // The device the scheduler brings up to the present before a clock read.
    Device* clock_device_ = nullptr;

    timebase::Rate native_rate_{0, 1};

    // Kept across rebuilds.
    u32 cpu_hz_ = 0;
    u32 sample_rate_ = 0;
    std::array<u8, 2> sticks_bits_{};
    std::array<u16, 4> pad_bits_{};
    u8 pads_connected_ = 0;
    u32 time_scale_ = 1u << 16;  // the machine as fast as the host
    bool full_path_ = false;
    u64 wai_cycles_passed_ = 0;  // since the session opened
    std::optional<u64> host_us_;  // none until the host hands its clock over
    std::array<std::shared_ptr<DiskImage>, 2> disks_;
    std::shared_ptr<SdMedia> sd_media_;
    std::shared_ptr<Ds3231> clock_;
    // Clock-sync memory.
    std::shared_ptr<const Ds3231> synced_clock_;
    u32 synced_set_count_ = 0;
    i64 sync_offset_ = 0;

    std::vector<float> fresh_samples_;  // what one take reads, before it joins the queues
    // Emptied at every rebuild.
    std::vector<float> speaker_;
    std::vector<float> engine_samples_;  // stereo
    std::unique_ptr<SidTune> tune_;
    std::vector<u8> tune_bytes_;
    u32 song_ = 0;
    std::vector<std::string> tune_notes_;
    u32 switch_register_ = 0;
    bool panel_halt_ = false;
    bool panel_bus_cycle_ = false;
    bool panel_lock_ = false;
    bool lamp_sampling_ = false;

    TerminalFeed feed_;
    std::string output_;
    bool mid_line_ = false;  // the last byte sent ended no line
    u64 next_pump_ = 0;
    // The wait for input: its first and latest sightings, NEVER for none;
    // the console's counts at the last run's end.
    u64 wait_first_ = NEVER;
    u64 wait_last_ = NEVER;
    u64 polls_seen_ = 0;
    u64 shown_seen_ = 0;
    // A program that takes its input in an interrupt (the terminal raises
    // one at a byte, the processor takes it) waits in a loop of its own,
    // reading its ring in memory: the processor's address at the runs' ends
    // stays near one place (spin_at_) from the first such end to the
    // latest; a few ends elsewhere (an interrupt served there) are let pass.
    u32 spin_at_ = 0;
    u64 spin_first_ = NEVER;
    u64 spin_last_ = NEVER;
    u32 spin_misses_ = 0;
    bool input_watched_ = false;
    bool console_pumps_ = true;  // the console's pump() has work (Console::pumps)
    // Bytes the terminal sent or took, since the session opened, and at
    // the last run's end.
    u64 bytes_moved_ = 0;
    u64 moved_seen_ = 0;
    // A waiting processor that a single step let through idles on without the
    // fetch gate; without a card, leaving WAI ends that step.
    bool waiting_gate_ = false;

    struct Breakpoint {
        u32 first = 0;
        u32 last = 0;
        u8 control = 0;
    };
    Breakpoint break_;
    std::optional<BreakHit> break_hit_;
    bool break_stop_ = false;  // held at a breakpoint until the hit is cleared
    bool break_skip_ = false;  // the next fetch is let through
    u32 break_pc_ = 0;         // where the latest instruction began
};

}  // namespace qze::emu
