// The USB host card as the program sees it: the host's keyboard, mouse and
// game pads turned into registers, an Apple IIe style key register with its
// strobe, an event ring of raw key changes, typematic repeat, the Apple II
// game port, and a one-bit speaker whose clicks become samples for the host.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/device.h"
#include "core/timebase.h"

namespace qze::emu {

class UsbCard final : public Device {
public:
    static constexpr timebase::ClockDomain MS = timebase::rational(3'150'000, 11);
    static constexpr timebase::ClockDomain US = timebase::rational(3'150, 11);

    enum Register : u32 {
        KEY = 0,
        STROBE = 1,
        MODIFIERS = 2,
        RING_COUNT = 3,
        RING_DATA = 4,
        LEDS = 5,
        TYPEMATIC = 6,
        CONTROL = 7,
        CAPS = 8,
        MOUSE_MODE = 16,
        MOUSE_BUTTONS = 17,
        MOUSE_X_LOW = 18,
        MOUSE_X_HIGH = 19,
        MOUSE_Y_LOW = 20,
        MOUSE_Y_HIGH = 21,
        MOUSE_WHEEL = 22,
        BOX_WIDTH_LOW = 23,
        BOX_WIDTH_HIGH = 24,
        BOX_HEIGHT_LOW = 25,
        BOX_HEIGHT_HIGH = 26,
        GAME_PORT = 32,
        PADDLE_TRIGGER = 33,
        PADDLE_0 = 34,
        SPEAKER = 38,
        IRQ_ENABLE = 48,
        IRQ_STATUS = 49,
        CAPABILITIES = 50,
        PAD_0_LOW = 64,
        PAD_PRESENT = 72,
        FW_MAJOR = 124,
        FW_MINOR = 125,
        FW_KIND = 126,
        ID = 127,
    };

    // Interrupt status bits.
    enum Status : u8 { KEY_EVENT = 0x01, MOUSE_CHANGE = 0x02, BUTTONS_CHANGE = 0x04, PAD_PLUG = 0x08, PAD_CHANGE = 0x10 };

    static constexpr u16 FW_1_0 = 0x100;
    static constexpr u16 FW_1_1 = 0x101;
    static constexpr u32 RING_SIZE = 128;
    static constexpr u32 BUTTON_QUEUE = 8;
    static constexpr u32 PADS = 4;
    // Ticks of click history kept before samples are made regardless.
    static constexpr size_t MAX_QUEUED_CLICKS = 65'536;
    // The machine's time against the host's, in 1/65536ths: as fast.
    static constexpr u32 TIME_SCALE_ONE = 1u << 16;
    // Repeats by the host's clock that may wait for the machine at once.
    static constexpr u32 MAX_OWED_REPEATS = 4;

    // Revision 1 or 2 (anything else is taken as 1); firmware 0, FW_1_0 or FW_1_1.
    explicit UsbCard(u8 revision = 1, u16 firmware = 0);

    u64 size() const override { return 128; }
    u8 read(u32 offset) override { return access(offset, true); }
    u8 peek(u32 offset) override { return access(offset, false); }
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override { return (irq_enable_ & irq_status_ & valid_mask_) != 0; }
    bool clocked() const override { return true; }
    void sync(u64 master_tick) override;
    bool scheduled() const override { return true; }
    u64 next_event() override;
    bool dma_request() override { return ring_count_ != 0; }
    u8 dma_read8(bool last) override;

    void power_on();

    // The keyboard as the host drives it.
    void key_event(u32 usage, bool down);
    void release_all();
    size_t pending_keys() const { return pending_.size(); }
    // How much machine time passes in the host's (TIME_SCALE_ONE: the same;
    // 0 is taken as 1). The typematic delay and rate are the host's time, so a
    // key held for half a second repeats as at native speed at any speed.
    void set_time_scale(u32 scale);
    u32 time_scale() const { return time_scale_; }
    // The host's clock in microseconds, handed over before each run: from the
    // first call on, the typematic counts the host's time itself and the
    // repeats that came due go into the key register one by one, a key's
    // spacing apart, whatever the machine's speed. The scale is then unused.
    // Host time between two calls in which the machine's time stood still
    // (halted, paused) counts towards no repeat.
    void set_host_time(u64 us);
    // Asked after every instruction: inline.
    bool take_reset_request() { return std::exchange(reset_request_, false); }
    bool take_nmi_request() { return std::exchange(nmi_request_, false); }
    static std::optional<u8> translate(u8 usage, u8 modifiers, u8 caps);
    void apply_key(u8 usage, bool down);

    // The mouse.
    void mouse_move(i32 dx, i32 dy);
    void mouse_position(i32 x, i32 y);
    void mouse_buttons(u8 bits);
    void mouse_wheel(i32 delta);

    // Game pads (revision 2), slots 0 to 3.
    void connect_pad(u32 slot);
    void disconnect_pad(u32 slot);
    void set_pad(u32 slot, u16 state);
    int free_pad_slot();

    // The speaker's output, mono.
    void set_sample_rate(u32 rate);
    size_t take_samples(float* destination, size_t count);
    // Tests: every speaker sample made in full, even when nothing moves.
    void set_full_path(bool on) { full_path_ = on; }

    u8 led_state() const;
    // Bit 0: the Open Apple (left Alt or GUI), bit 1: the Solid Apple (right Alt or GUI).
    u8 apple_buttons() const;

    // Offered for programs of the host's own; the card's registers do the rest.
    bool push_event(u8 first, u8 second);
    u8 pop_event();
    void latch_key(u8 code);
    void set_paddle(u32 index, u8 value);
    void set_pushbuttons(u8 bits);

    // State for inspection and tests.
    u8 revision() const { return revision_; }
    u16 firmware() const { return firmware_; }
    u8 key_register() const { return key_; }
    u8 modifiers() const { return modifiers_; }
    u8 caps_lock() const { return caps_; }
    u8 interrupt_status() const { return irq_status_; }
    u32 ring_count() const { return ring_count_; }
    u8 speaker_level() const { return level_; }
    u64 clicks() const { return clicks_; }
    u64 now() const { return now_; }
    i32 mouse_x() const { return x_; }
    i32 mouse_y() const { return y_; }
    u8 mouse_button_state() const { return buttons_; }
    u16 pad(u32 slot) const { return slot < PADS ? pads_[slot] : u16{0}; }
    u8 pads_present() const { return present_; }

private:
    struct KeyChange {
        u8 usage;
        bool down;
    };

    // Host input arrives between the machine's runs: the card first comes up
    // to the present, as its clock reads it, and its next event may move.
    class HostInput {
    public:
        explicit HostInput(UsbCard& card) : card_(card) {
            if (card_.scheduler_) card_.scheduler_->catch_up(card_);
        }
        ~HostInput() {
            if (card_.scheduler_) card_.scheduler_->reschedule(card_);
        }
        HostInput(const HostInput&) = delete;
        HostInput& operator=(const HostInput&) = delete;

    private:
        UsbCard& card_;
    };

    u8 access(u32 offset, bool side_effects);
    bool ctrl() const { return (modifiers_ & 0x11) != 0; }
    bool must_wait(const KeyChange& k) const;
    // Whether the key waits for the program to take the last character.
    bool held_by_strobe(const KeyChange& k) const;
    void repeat_key(u8 code);
    // Host milliseconds as the machine's ticks.
    u64 host_ms(u64 n) const;
    bool buttons_due() const;
    void apply_buttons(u8 bits);
    void latch_motion();
    void set_box(bool height, bool high, u8 value);
    void click();
    void make_samples();

    u8 revision_;
    u16 firmware_;
    u8 valid_mask_;
    u64 now_ = 0;

    // Keyboard.
    u8 key_ = 0;
    u8 modifiers_ = 0;
    u8 leds_ = 0;
    u8 typematic_ = 0x10;
    u8 control_ = 0;
    u8 caps_ = 1;
    bool nmi_request_ = false;
    bool reset_request_ = false;
    std::array<u8, 256> down_{};
    // Keys down among usages 4 to 223, for offset 1's bit 7.
    u32 keys_down_ = 0;
    std::array<u8, RING_SIZE> ring_{};
    u32 ring_head_ = 0;
    u32 ring_count_ = 0;
    std::deque<KeyChange> pending_;
    u64 no_earlier_ = 0;
    u64 loaded_at_ = 0;
    u8 repeat_usage_ = 0;
    u64 next_repeat_ = 0;  // by the host's clock: the earliest tick for an owed repeat
    u32 time_scale_ = TIME_SCALE_ONE;
    bool host_clock_ = false;
    u64 host_us_ = 0;  // the host's time the machine ran through
    u64 host_seen_us_ = 0;  // as the host last handed it over
    u64 host_seen_at_ = 0;  // and the machine's time then
    u64 repeat_host_us_ = 0;  // when the next repeat comes due
    u32 owed_repeats_ = 0;

    // Mouse.
    u8 mouse_mode_ = 0;
    u8 buttons_ = 0;
    i32 dx_ = 0, dy_ = 0, wheel_ = 0;
    i32 x_ = 0, y_ = 0;
    i32 host_x_ = 0, host_y_ = 0;
    bool host_known_ = false;
    u16 width_ = 639, height_ = 479;
    // Two's complement bit patterns of the signed latches.
    u16 latched_x_ = 0, latched_y_ = 0;
    u8 latched_wheel_ = 0;
    std::array<u8, BUTTON_QUEUE> button_queue_{};
    u32 button_count_ = 0;
    bool buttons_read_ = true;
    u64 buttons_1ms_ = 0, buttons_10ms_ = 0;

    // Apple II game port.
    std::array<u8, 4> paddles_{};
    u8 pushbuttons_ = 0;
    u64 paddle_start_ = 0;
    bool paddles_started_ = false;

    // Speaker.
    u8 level_ = 0;
    u64 clicks_ = 0;
    u32 rate_ = 0;
    timebase::ClockDomain sample_clock_{};
    u64 sample_start_ = 0;
    u64 samples_made_ = 0;
    std::vector<u64> click_ticks_;
    float last_input_ = 0;
    float filter_ = 0;
    float coefficient_ = 0;
    bool full_path_ = false;
    std::vector<float> samples_;

    // Interrupts.
    u8 irq_enable_ = 0;
    u8 irq_status_ = 0;

    // Game pads.
    std::array<u16, PADS> pads_{};
    std::array<u8, PADS> pad_high_{};
    u8 present_ = 0;
};

}  // namespace qze::emu
