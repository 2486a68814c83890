// What the application asks of the open machine besides running it: media,
// input, audio, the front panel and the real-time clock. Every setting is
// kept here too, so that a rebuilt machine gets it back.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cards/DpSound.h"
#include "cards/DpVideo.h"
#include "cards/SidTune.h"
#include "cards/SoundCard3.h"
#include "cards/VideoCard.h"
#include "core/file_write.h"
#include "core/text_scan.h"
#include "devices/BackplaneBridge.h"
#include "devices/ConsoleCard.h"
#include "devices/Disk2Controller.h"
#include "devices/DiskImage.h"
#include "devices/Ds3231.h"
#include "devices/JoystickPorts.h"
#include "devices/Qz2Bridge.h"
#include "devices/SdCard.h"
#include "devices/SdMedia.h"
#include "devices/UsbCard.h"
#include "devices/ViaLcd.h"
#include "system/session.h"

#include "core/text_scan.h"

namespace qze::emu {

namespace {

// The first of three consecutive registers that take a 24-bit address, low byte first;
// panel_operation fills them in a loop.
constexpr u32 PANEL_ADDRESS = 21;
constexpr u32 PANEL_MODE = 6;
constexpr u32 PANEL_COMMAND = 4;
constexpr u8 PANEL_EXAMINE = 2;
constexpr u8 PANEL_DEPOSIT = 4;
// Inclusive on both sides. A drift of 2,000 ms is the least that sync_rtc corrects, and it rounds
// to a shift of 2 whole seconds.
constexpr i64 RTC_TOLERANCE_MS = 1'999;

}  // namespace

// Fills the borrowed device pointers from the machine just built. They point into that machine, so
// they must be found again after each rebuild, and before restore_services, which pushes the kept
// settings through them. usb_ and console_card_ are not set here.
void Session::find_services() {
    video_ = machine_->first_device<VideoCard>();
    video_module_ = machine_->first_device<DpVideo>();
    backplane_ = machine_->first_device<BackplaneBridge>();
    qz2_ = machine_->first_device<Qz2Bridge>();
    disk2_ = machine_->first_device<Disk2Card>();
    sd_ = machine_->first_device<SdCard>();
    sound_card_ = machine_->first_device<SoundCard3>();
    engine_ = sound_card_ ? &sound_card_->engine() : nullptr;
    // The engine and the device that runs it are kept as a pair: the scheduler calls take the
    // device, the sound calls the engine. A SoundCard3 wins over a DpSound when a machine has
    // both.
    engine_device_ = sound_card_;
    if (!engine_) {
        if (auto* module = machine_->first_device<DpSound>()) {
            engine_ = &module->engine();
            engine_device_ = module;
        }
    }
    // The panel named lcd, else the first: a board with one panel shows it
    // whatever its line calls it.
    lcd_ = dynamic_cast<ViaLcd*>(machine_->find_peripheral("lcd"));
    // The cast above also gives null when the peripheral called lcd is of another type, so this
    // search covers that case too. The test at the top keeps a panel already found.
    for (const auto& p : machine_->peripherals()) {
        if (lcd_) break;
        lcd_ = dynamic_cast<ViaLcd*>(p.get());
    }
    // Cleared first, because a machine without joystick ports would otherwise leave a pointer into
    // the machine before it.
    sticks_ = nullptr;
    for (const auto& p : machine_->peripherals()) {
        if (auto* ports = dynamic_cast<JoystickPorts*>(p.get())) {
            sticks_ = ports;
            break;
        }
    }
    clock_owner_ = nullptr;
    clock_device_ = nullptr;
    // A backplane bridge of its own comes first. Behind a Qz2Bridge the clock belongs to the inner
    // backplane, but the device to catch up is the outer bridge, hence two pointers that can
    // differ.
    if (backplane_) {
        clock_owner_ = backplane_;
        clock_device_ = backplane_;
    } else if (qz2_) {
        clock_owner_ = &qz2_->backplane();
        clock_device_ = qz2_;
    }
    if (clock_owner_) {
        // The same clock object as before the rebuild means it was carried over, and it is told of
        // the power loss. At the first boot clock_ is still null, so a new clock gets no power
        // cycle.
        const std::shared_ptr<Ds3231>& clock = clock_owner_->real_time_clock();
        // The machine lost power and got it back; the clock ran on its battery.
        if (clock && clock == clock_) clock->power_cycle();
        clock_ = clock;
    }
}

// Goes through all the devices rather than the pointers of find_services, so that a second card of
// a kind gets the setting too. It passes the current value, on or off.
void Session::apply_full_path() {
    for (const auto& d : machine_->devices()) {
        Device* device = d.get();
        if (auto* card = dynamic_cast<VideoCard*>(device))
            card->set_full_path(full_path_);
        else if (auto* module = dynamic_cast<DpVideo*>(device))
            module->set_full_path(full_path_);
        else if (auto* sound = dynamic_cast<SoundCard3*>(device))
            sound->engine().set_full_path(full_path_);
        else if (auto* sound_module = dynamic_cast<DpSound*>(device))
            sound_module->engine().set_full_path(full_path_);
        else if (auto* usb = dynamic_cast<UsbCard*>(device))
            usb->set_full_path(full_path_);
    }
}

void Session::set_full_path(bool on) {
    full_path_ = on;
    apply_full_path();
}

// The idle cycles are the session's own running count, while the late wakes are summed anew from
// the present devices at each call, so a rebuild starts that part again.
Session::Shortcuts Session::shortcuts() const {
    Shortcuts taken;
    taken.wai_cycles = wai_cycles_passed_;
    for (const auto& d : machine_->devices()) {
        if (auto* card = dynamic_cast<const VideoCard*>(d.get())) taken.late_wakes += card->late_wakes();
        if (auto* module = dynamic_cast<const DpVideo*>(d.get())) taken.late_wakes += module->late_wakes();
    }
    return taken;
}

// Hands the settings and media kept by the session to the devices of a new machine. It relies on
// find_services having run, and on usb_ being set.
void Session::restore_services() {
    if (full_path_) apply_full_path();
    speaker_.clear();
    engine_samples_.clear();
    if (usb_) usb_->set_sample_rate(sample_rate_);
    if (engine_) engine_->set_output_rate(sample_rate_);
    // The new engine has not been given the old tune, so the session's record of it goes as well;
    // a tune does not survive a rebuild.
    forget_tune();
    if (disk2_) {
        // The controller gets an empty image for a drive without a disk, never a null pointer;
        // eject_disk does the same.
        for (u32 d = 0; d < 2; ++d)
            disk2_->controller().insert(d, disks_[d] ? disks_[d] : std::make_shared<DiskImage>());
    }
    // The flag is false for a card that was already in place, where attach_sd passes true for one
    // put in now.
    if (sd_ && sd_media_) sd_->insert(sd_media_, false);
    if (sticks_) {
        for (u32 p = 0; p < 2; ++p) sticks_->set_port(p, sticks_bits_[p]);
    }
    if (usb_) {
        usb_->set_time_scale(time_scale_);
        if (host_us_) usb_->set_host_time(*host_us_);
        for (u32 s = 0; s < pad_bits_.size(); ++s) {
            // Connects just the slots whose bit is set: pads_connected_ of 5 brings back slots 0
            // and 2. Each pad is connected before its buttons are set.
            if (!(pads_connected_ & (1u << s))) continue;
            usb_->connect_pad(s);
            usb_->set_pad(s, pad_bits_[s]);
        }
    }
}

// The session and the controller share one image object, which is how export_disk and save_disk
// reach the disk that is in the drive. When parsing fails, the disk already there stays.
bool Session::insert_disk(u32 drive, std::span<const u8> bytes, std::string_view name,
                          std::string& error) {
    if (!disk2_) {
        error = "this machine has no Disk II card";
        return false;
    }
    std::shared_ptr<DiskImage> image = DiskImage::parse(bytes, name, error);
    if (!image) return false;
    // Kept before the next line moves the pointer away; the other order would store null.
    disks_[drive & 1] = image;
    disk2_->controller().insert(drive & 1, std::move(image));
    error.clear();
    return true;
}

// The session marks an empty drive with null, which export_disk tests for. Its hold on the image
// ends here, so changes worth keeping must be exported first.
void Session::eject_disk(u32 drive) {
    disks_[drive & 1].reset();
    if (disk2_) disk2_->controller().insert(drive & 1, std::make_shared<DiskImage>());
}

// The extension comes without its dot and is compared as given; an empty one takes DOS order. On
// failure out is empty, and error says why.
bool Session::export_disk(u32 drive, std::string_view extension, std::vector<u8>& out,
                          std::string& error) {
    out.clear();
    const std::shared_ptr<DiskImage>& disk = disks_[drive & 1];
    if (!disk) {
        error = "no disk in drive " + std::to_string((drive & 1) + 1);
        return false;
    }
    const bool made = extension == "woz"
                          ? disk->to_woz2(out, error)
                          : disk->to_sectors(extension == "po" ? DiskImage::ORDER_PRODOS : DiskImage::ORDER_DOS, out,
                                             error);
    // A conversion may fail partway, so whatever it left in out is dropped.
    if (!made) {
        out.clear();
        return false;
    }
    error.clear();
    return true;
}

bool Session::save_disk(u32 drive, const std::string& path, std::string& error) {
    // Looks for the last dot or slash, whichever comes later, so that a dot in a directory name is
    // not taken for an extension: "dir/x.po" gives "po", "a.b/disk" gives none.
    size_t dot = path.find_last_of("./");
    std::string_view extension;
    if (dot != std::string::npos && path[dot] == '.') extension = std::string_view(path).substr(dot + 1);
    std::vector<u8> bytes;
    // The short circuit matters: when the export fails, the file at path is not touched.
    bool ok = export_disk(drive, extension, bytes, error) && write_file_atomically(path, bytes, error);
    if (!ok) {
        error = path + ": not saved (" + error + "); the disk in the drive keeps its changes";
        return false;
    }
    // Cleared after the file is written, not before. The pointer cannot be null here, as the
    // export would have failed.
    disks_[drive & 1]->changed = false;
    return true;
}

// The cast gives null both for an empty slot and for media of another kind, so both return -1. An
// image changed and write-protected gives 3.
int Session::sd_info() const {
    const auto* memory = dynamic_cast<const MemoryMedia*>(sd_media_.get());
    if (!memory) return -1;
    return (memory->changed ? 1 : 0) | (memory->write_protected ? 2 : 0);
}

bool Session::export_sd(std::vector<u8>& out) {
    auto* memory = dynamic_cast<MemoryMedia*>(sd_media_.get());
    if (!memory) {
        out.clear();
        return false;
    }
    out = memory->copy_out();
    return true;
}

Disk2Status Session::disk_state() { return disk2_ ? disk2_->controller().state() : Disk2Status{}; }

bool Session::insert_sd(std::span<const u8> bytes, std::string_view name, std::string& error) {
    if (bytes.size() < SdMedia::SECTOR_BYTES) {
        error = std::string(name) + ": not an SD card image (less than one 512-byte sector)";
        return false;
    }
    if (!sd_) {
        error = printable_path(name) + ": " + printable_path(options_.description) +
                " has no SD card slot (an sd line)";
        return false;
    }
    // The bytes are copied, so the caller's buffer need not outlive the call.
    auto media = std::make_shared<MemoryMedia>(std::string(name), std::vector<u8>(bytes.begin(), bytes.end()));
    return attach_sd(std::move(media), error);
}

// The slot is checked before anything is stored, so a refusal leaves the kept media as it was.
bool Session::attach_sd(std::shared_ptr<SdMedia> media, std::string& error) {
    if (!sd_) {
        error = "this machine has no SD card slot (an sd line)";
        return false;
    }
    sd_media_ = media;
    sd_->insert(std::move(media), true);
    error.clear();
    return true;
}

void Session::eject_sd() {
    // A card in a file is synced as it leaves; what failed stays in its failure text.
    if (sd_media_) sd_media_->flush();
    sd_media_.reset();
    if (sd_) sd_->eject();
}

// Five bits a port are kept, and the port is taken modulo 2. The value is stored even without
// joystick ports, for a later machine that has them.
void Session::set_stick(u32 port, u8 bits) {
    sticks_bits_[port & 1] = bits & 0x1F;
    if (sticks_) sticks_->set_port(port & 1, sticks_bits_[port & 1]);
}

// Slots are taken modulo 4 and twelve button bits are kept: slot 5 is slot 1. Setting a pad also
// connects it, so there is no separate call for that.
void Session::set_usb_pad(u32 slot, u16 bits) {
    u32 s = slot & 3;
    pads_connected_ = static_cast<u8>(pads_connected_ | 1u << s);
    pad_bits_[s] = bits & 0xFFF;
    if (usb_) {
        usb_->connect_pad(s);
        usb_->set_pad(s, pad_bits_[s]);
    }
}

// Clearing the slot's bit keeps restore_services from connecting the pad again after a rebuild.
void Session::remove_usb_pad(u32 slot) {
    u32 s = slot & 3;
    pads_connected_ = static_cast<u8>(pads_connected_ & ~(1u << s));
    pad_bits_[s] = 0;
    if (usb_) usb_->disconnect_pad(s);
}

// Zero is raised to 1, the smallest scale, so the card is never given a zero.
void Session::set_time_scale(u32 scale) {
    time_scale_ = scale ? scale : 1;
    if (usb_) usb_->set_time_scale(time_scale_);
}

void Session::set_host_time(u64 us) {
    host_us_ = us;
    if (usb_) usb_->set_host_time(us);
}

// Sound already queued was made at the old rate and would play at the wrong pitch, so both queues
// are emptied.
void Session::set_sample_rate(u32 hz) {
    sample_rate_ = hz;
    if (engine_) engine_->set_output_rate(hz);
    if (usb_) usb_->set_sample_rate(hz);
    engine_samples_.clear();
    speaker_.clear();
}

// Callers that read or change the engine go through here, so that it first runs up to the
// machine's present time. engine_device_ is set whenever engine_ is.
SoundEngine* Session::sound_now() {
    if (!engine_) return nullptr;
    machine_->catch_up(*engine_device_);
    return engine_;
}

namespace {

// Whether frames of channels values each repeat the first frame's, bit for
// bit.
bool holds(const float* values, size_t frames, size_t channels) {
    // Every frame against the first, with no branch a value, so that the
    // loop goes a few values at a time.
    std::uint32_t first[2] = {};
    // Needs at least one frame and at most two channels. Comparing bits rather than floats makes
    // 0.0 and -0.0 differ, and a NaN equal to itself.
    std::memcpy(first, values, channels * sizeof(float));
    std::uint32_t differ = 0;
    if (channels == 2) {
        for (size_t i = 1; i < frames; ++i) {
            std::uint32_t left, right;
            std::memcpy(&left, values + 2 * i, sizeof left);
            std::memcpy(&right, values + 2 * i + 1, sizeof right);
            differ |= (left ^ first[0]) | (right ^ first[1]);
        }
    } else {
        for (size_t i = 1; i < frames; ++i) {
            std::uint32_t value;
            std::memcpy(&value, values + i, sizeof value);
            differ |= value ^ first[0];
        }
    }
    return differ == 0;
}

}  // namespace

// Returns the number of stereo frames written to out, which may be fewer than asked, and 0 without
// a rate or a source.
size_t Session::take_samples(float* out, size_t frames) {
    // The sound engine and the USB card's speaker, mixed.
    if (sample_rate_ == 0 || (!engine_ && !usb_)) return 0;
    // Half a second in frames: the most read from a source in one call, and the most left queued
    // after it. At 48,000 Hz that is 24,000.
    const size_t half = sample_rate_ / 2;
    // Read into room kept between calls: growing the queues by half a
    // second of zeros each frame would cost more than the sound itself.
    fresh_samples_.resize(2 * half);
    if (SoundEngine* engine = sound_now()) {
        const size_t got = engine->read_samples(fresh_samples_.data(), static_cast<u32>(half));
        engine_samples_.insert(engine_samples_.end(), fresh_samples_.begin(),
                               fresh_samples_.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    if (usb_) {
        const size_t got = usb_->take_samples(fresh_samples_.data(), half);
        speaker_.insert(speaker_.end(), fresh_samples_.begin(), fresh_samples_.begin() + static_cast<std::ptrdiff_t>(got));
    }

    // The shortest source sets the length, so that both stay in step. With 800 frames asked, 800
    // from the engine and 790 from the speaker, 790 are returned and ten engine frames wait for
    // the next call.
    size_t n = frames;
    if (engine_) n = std::min(n, engine_samples_.size() / 2);
    if (usb_) n = std::min(n, speaker_.size());
    // Sources that each hold one value (silence) mix to one value a channel.
    const bool held = !full_path_ && n != 0 && (!engine_ || holds(engine_samples_.data(), n, 2)) &&
                      (!usb_ || holds(speaker_.data(), n, 1));
    // When every source holds its value, only frame 0 is mixed here and the code below copies it
    // to the rest.
    for (size_t i = 0; i < (held ? std::min<size_t>(n, 1) : n); ++i) {
        const float speaker = usb_ ? speaker_[i] : 0.0f;
        for (size_t c = 0; c < 2; ++c) {
            const float engine = engine_ ? engine_samples_[2 * i + c] : 0.0f;
            out[2 * i + c] = std::clamp(engine + speaker, -1.0f, 1.0f);
        }
    }
    // Equal channels let one fill cover all the remaining floats; otherwise the two values are
    // written pair by pair. With n of 1 there is nothing left to fill.
    if (held && std::bit_cast<std::uint32_t>(out[0]) == std::bit_cast<std::uint32_t>(out[1]))
        std::fill_n(out + 2, 2 * (n - 1), out[0]);
    else if (held)
        for (size_t i = 1; i < n; ++i) {
            out[2 * i] = out[0];
            out[2 * i + 1] = out[1];
        }
    // Old sound is dropped rather than played late when the host falls behind.
    auto consume = [&](std::vector<float>& buffer, size_t per_frame) {
        // The frames just mixed go first, then the trim keeps the newest half second. per_frame
        // turns frames into floats: at 48,000 Hz the engine queue is cut to 48,000 floats, the
        // speaker's to 24,000.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n * per_frame));
        if (buffer.size() > half * per_frame)
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(half * per_frame));
    };
    if (engine_) consume(engine_samples_, 2);
    if (usb_) consume(speaker_, 1);
    return n;
}

// The register is 24 bits wide. As with the other switches, its value is kept even when there is
// no card to show it to.
void Session::set_switch_register(u32 value) {
    switch_register_ = value & 0xFFFFFF;
    if (console_card_) console_card_->set_switch_register(switch_register_);
}

void Session::set_panel_switches(bool halt, bool bus_cycle) {
    panel_halt_ = halt;
    panel_bus_cycle_ = bus_cycle;
    if (console_card_)
        console_card_->set_panel_switches(static_cast<u8>((halt ? ConsoleCard::SWITCH_HALT : 0) |
                                                          (bus_cycle ? ConsoleCard::SWITCH_BUS_CYCLE : 0)));
}

void Session::set_panel_lock(bool locked) {
    panel_lock_ = locked;
    if (console_card_) console_card_->set_lock(locked);
}

void Session::set_lamp_sampling(bool on) {
    lamp_sampling_ = on;
    if (console_card_) console_card_->set_lamp_sampling(on);
}

// Key presses are momentary: unlike the switches, they are not kept, and without a card they are
// lost.
void Session::press_panel_keys(u8 keys) {
    if (console_card_) console_card_->press_keys(keys);
}

u8 Session::peek_console_reg(u8 reg) { return console_card_ ? console_card_->peek(reg) : u8{255}; }

void Session::write_console_reg(u8 reg, u8 value) {
    if (console_card_) console_card_->write(reg, value);
}

ConsoleLamps Session::panel_lamps() {
    if (!console_card_) return ConsoleLamps{};
    // Lamps read without sampling hold the last cycle too, which the card
    // saw only if it watched.
    if (!console_card_->watching()) hand_latest_cycle(*console_card_);
    return console_card_->take_lamps();
}

// Sets the address, then the address space, then gives the command, and tells success by whether
// the card's count of operations moved. The callers must have checked console_card_. Address
// 0x012345 goes in as 0x45, 0x23, 0x01.
bool Session::panel_operation(u32 address, bool space, u8 operation) {
    ConsoleCard& card = *console_card_;
    for (u32 i = 0; i < 3; ++i) card.write(PANEL_ADDRESS + i, static_cast<u8>(address >> (8 * i)));
    // Bit 4 selects the space; the mask keeps the other mode bits as they were.
    card.write(PANEL_MODE, static_cast<u8>((card.peek(PANEL_MODE) & 0xEF) | (space ? 0x10 : 0)));
    // Read before the command, since the card may complete the operation within that write. If it
    // has not, a run of one cycle gives it the chance, so this call can move machine time on.
    u64 before = card.operations();
    card.write(PANEL_COMMAND, operation);
    if (card.operations() == before) run(1);
    return card.operations() != before;
}

// Bit 8 marks success, which tells a byte of zero from a failure: 0x00 returns 256, 0x41 returns
// 321, and 0 means nothing was read.
int Session::panel_examine(u32 address, bool space) {
    if (!console_card_ || !console_card_->wide()) return 0;
    if (!panel_operation(address, space, PANEL_EXAMINE)) return 0;
    return 256 | console_card_->last_data();
}

// The value travels in the low byte of the switch register, which keeps it afterwards: 0x123456
// with a value of 0x9A becomes 0x12349A.
int Session::panel_deposit(u32 address, u8 value, bool space) {
    if (!console_card_ || !console_card_->wide()) return 0;
    set_switch_register((switch_register_ & ~0xFFu) | value);
    return panel_operation(address, space, PANEL_DEPOSIT) ? 1 : 0;
}

void Session::set_rtc(const CivilTime& time, u32 ms) {
    if (clock_owner_) clock_owner_->set_rtc(time, ms);
}

BackplaneBridge* Session::bring_clock_up() {
    if (!clock_owner_) return nullptr;
    machine_->catch_up(*clock_device_);
    return clock_owner_;
}

// Keeps the clock at a constant distance from the host's time rather than equal to it, so a date
// set on the clock holds. The first call, or one after the clock was replaced or its set count
// changed, just records that distance; later calls correct drift from it.
void Session::sync_rtc(i64 host_ms) {
    if (!clock_owner_ || !clock_) return;
    machine_->catch_up(*clock_device_);
    const Ds3231& clock = *clock_;
    // The phase is scaled to milliseconds before the division, so that the part of a second is not
    // lost: a phase at half the second's length adds 500.
    i64 clock_ms = clock.epoch_seconds() * 1000 + static_cast<i64>(clock.phase() * 1000 / clock.second_length());
    if (synced_clock_ == clock_ && synced_set_count_ == clock.set_count()) {
        // Positive when the clock is behind. With an offset of 5,000, host time 100,000 and clock
        // 102,500, the drift is 2,500, and the clock goes forward 3 seconds.
        i64 drift = host_ms + sync_offset_ - clock_ms;
        if (drift >= -RTC_TOLERANCE_MS && drift <= RTC_TOLERANCE_MS) return;
        // Whole seconds, half away from zero.
        i64 seconds = (drift + (drift < 0 ? -500 : 500)) / 1000;
        clock_->shift_seconds(seconds);
        return;
    }
    synced_clock_ = clock_;
    synced_set_count_ = clock.set_count();
    sync_offset_ = clock_ms - host_ms;
}

void Session::forget_tune() {
    tune_.reset();
    tune_bytes_.clear();
    song_ = 0;
    tune_notes_.clear();
}

// The session's record changes only once the firmware has accepted the tune. Parsing comes first,
// so that bytes that are no tune do not disturb the one playing.
bool Session::load_tune(std::span<const u8> bytes, u32 song, std::string& error) {
    SoundEngine* engine = sound_now();
    if (!engine) {
        error = "this machine has no sound card";
        return false;
    }
    std::optional<SidTune> tune = parse_sid(bytes, error);
    if (!tune) return false;
    SoundFw& fw = engine->firmware();
    const u8 status = fw.load_tune(bytes, song, error);
    if (status != SoundFw::OK) {
        // The tune that played before comes back.
        std::string ignored;
        // This is why the raw bytes are kept. The second error goes to a string of its own, so the
        // caller still gets the reason the new tune was refused.
        if (tune_) fw.load_tune(tune_bytes_, song_, ignored);
        machine_->reschedule(*engine_device_);
        return false;
    }
    // The firmware was changed from outside a run, so the device's place in the schedule is worked
    // out again; the other tune calls do the same.
    machine_->reschedule(*engine_device_);
    tune_ = std::make_unique<SidTune>(std::move(*tune));
    tune_bytes_.assign(bytes.begin(), bytes.end());
    song_ = song ? song : tune_->start_song;
    std::string ignored;
    // Needed here just for the layout's notes. A placement that is not valid leaves them empty,
    // and the load still succeeds.
    const SidPlacement placement = prepare_sid_tune(*tune_, song_, ignored);
    tune_notes_ = placement.valid ? placement.notes : std::vector<std::string>{};
    error.clear();
    return true;
}

// On refusal song_ keeps its old value. Song 0 is recorded as the tune's start song: with a start
// song of 3, current_song gives 3.
bool Session::select_song(u32 song, std::string& error) {
    SoundEngine* engine = sound_now();
    if (!engine) {
        error = "this machine has no sound card";
        return false;
    }
    if (!tune_) {
        error = "no tune";
        return false;
    }
    const u8 status = engine->firmware().play_song(song, error);
    machine_->reschedule(*engine_device_);
    if (status != SoundFw::OK) return false;
    song_ = song ? song : tune_->start_song;
    error.clear();
    return true;
}

void Session::stop_tune() {
    if (SoundEngine* engine = sound_now()) {
        engine->firmware().stop_sid_tune();
        machine_->reschedule(*engine_device_);
    }
    // Done even without an engine, so that no tune stays on record.
    forget_tune();
}

// Does not bring the engine up to the present, so the answer is as of the last time it ran. A
// stalled tune still counts as running.
bool Session::tune_running() const {
    if (!engine_) return false;
    const u8 state = engine_->firmware().tune_player().state;
    return state == SoundFw::TUNE_STARTING || state == SoundFw::TUNE_PLAYING || state == SoundFw::TUNE_STALLED;
}

SoundCard* Session::sid_card() const { return engine_ ? &engine_->card() : nullptr; }

}  // namespace qze::emu
