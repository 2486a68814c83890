/*
 * Joins host input to an emulated program through a set of registers: keyboard, mouse, game port,
 * pads and a clicked speaker. Host calls such as key_event() and mouse_buttons() apply a change at
 * once when they can and otherwise queue it; sync() plays the queues out at the times next_event()
 * gives. access() and write() are the program's side, and both sides meet in the key latch, the
 * event ring, the motion totals and irq_status_. Timing is measured against now_, which sync()
 * moves forward, so the card has to be synced before work that depends on the present.
 */
#include "devices/UsbCard.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qze::emu {

namespace {

u64 ms(u64 n) { return UsbCard::MS.to_master(n); }

// Keys are spaced so that a program polling once a frame sees each one.
constexpr u64 KEY_SPACING_MS = 8;
// How long a waiting character holds back the next one while the program is slow.
constexpr u64 STROBE_PATIENCE_MS = 250;
constexpr u8 USAGE_CAPS = 57;
constexpr u8 USAGE_PAUSE = 72;
constexpr u8 USAGE_DELETE = 76;
constexpr u8 USAGE_MODIFIER_FIRST = 224;
constexpr u8 USAGE_MODIFIER_LAST = 231;
constexpr u8 CONTROL_PAUSE_NMI = 0x80;
constexpr float SPEAKER_AMPLITUDE = 0.2f;
// exp(-2 pi 20 / rate): a 20 Hz high-pass takes the speaker's offset away.
constexpr double HIGH_PASS = 125.66371;

// One step of the high-pass. Its decay ends on a subnormal that the
// coefficient no longer shrinks, so such a value is taken as the silence it is.
float high_pass(float coefficient, float filter, float change) {
    const float out = coefficient * filter + change;
    return std::fabs(out) < std::numeric_limits<float>::min() ? 0.0f : out;
}

// The digit row, return, escape, backspace, tab, space and punctuation
// (usages 30 to 56): without and with Shift.
constexpr u8 SYMBOLS[27][2] = {
    {'1', '!'},   {'2', '@'},   {'3', '#'},   {'4', '$'},   {'5', '%'},   {'6', '^'},   {'7', '&'},
    {'8', '*'},   {'9', '('},   {'0', ')'},   {0x0D, 0x0D}, {0x1B, 0x1B}, {0x08, 0x08}, {0x09, 0x09},
    {' ', ' '},   {'-', '_'},   {'=', '+'},   {'[', '{'},   {']', '}'},   {'\\', '|'},  {'#', '~'},
    {';', ':'},   {'\'', '"'},  {'`', '~'},   {',', '<'},   {'.', '>'},   {'/', '?'},
};

// Usages 76 to 99 that neither the symbol table nor the keypad digits cover; 0 is none.
constexpr u8 EDITING[24] = {127, 0, 0, 21, 8, 10, 11, 0, 47, 42, 45, 43, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 46};

// Motion and wheel totals grow until the program reads them, so their sums are formed in 64 bits
// and held at the 32-bit limits instead of overflowing.
i32 saturate(i64 v) {
    return static_cast<i32>(std::clamp<i64>(v, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}

}  // namespace

// A revision other than 2 becomes 1, and an unknown firmware becomes 0, for which the version
// registers read 0xFF. Revision 2 can enable five interrupt sources, revision 1 four.
UsbCard::UsbCard(u8 revision, u16 firmware)
    : revision_(revision == 2 ? 2 : 1),
      firmware_(firmware == FW_1_0 || firmware == FW_1_1 ? firmware : 0),
      valid_mask_(revision == 2 ? 0x1F : 0x0F) {
    power_on();
}

// What a reset clears, power-up leaves to the reset at its end.
void UsbCard::power_on() {
    key_ = 0;
    modifiers_ = 0;
    caps_ = 1;
    nmi_request_ = false;
    reset_request_ = false;
    down_.fill(0);
    keys_down_ = 0;
    pending_.clear();
    no_earlier_ = 0;
    loaded_at_ = 0;
    repeat_usage_ = 0;
    owed_repeats_ = 0;
    button_count_ = 0;

    buttons_ = 0;
    x_ = 0;
    y_ = 0;
    buttons_read_ = true;
    buttons_1ms_ = 0;
    buttons_10ms_ = 0;

    paddles_.fill(0);
    pushbuttons_ = 0;
    pads_.fill(0);
    pad_high_.fill(0);
    present_ = 0;
    reset();
}

// Keeps what the host holds: keys down, queued changes, buttons, paddles and connected pads. The
// key latch and caps_ survive too; power_on() clears those itself before it comes here.
void UsbCard::reset() {
    control_ = 0;
    leds_ = 0;
    typematic_ = 0x10;
    mouse_mode_ = 0;
    ring_head_ = 0;
    ring_count_ = 0;
    width_ = 639;
    height_ = 479;
    // Clamped to the box as it now is, so the position stays inside it.
    x_ = std::clamp<i32>(x_, 0, width_);
    y_ = std::clamp<i32>(y_, 0, height_);
    dx_ = 0;
    dy_ = 0;
    wheel_ = 0;
    host_known_ = false;
    latched_x_ = 0;
    latched_y_ = 0;
    latched_wheel_ = 0;
    paddles_started_ = false;
    irq_enable_ = 0;
    irq_status_ = 0;
}

// With side_effects false nothing on the card changes, so a register whose read alters state must
// guard that change with the flag.
u8 UsbCard::access(u32 offset, bool side_effects) {
    offset &= 0x7F;
    const bool rev2 = revision_ == 2;
    switch (offset) {
        case KEY: return key_;
        case STROBE: {
            // Bit 7 here tells that a key other than a modifier is held down. In KEY the same bit
            // means a character not yet taken.
            u8 v = static_cast<u8>((keys_down_ ? 0x80 : 0) | (key_ & 0x7F));
            if (side_effects) key_ &= 0x7F;
            return v;
        }
        case MODIFIERS: return modifiers_;
        case RING_COUNT: return static_cast<u8>(std::min<u32>(ring_count_, 255));
        case RING_DATA:
            if (side_effects) return pop_event();
            return ring_count_ ? ring_[ring_head_] : u8{0};
        case LEDS: return leds_;
        case TYPEMATIC: return typematic_;
        case CONTROL: return control_;
        case CAPS: return firmware_ == FW_1_1 ? caps_ : u8{0xFF};
        case MOUSE_MODE: return mouse_mode_;
        case MOUSE_BUTTONS:
            if (side_effects) buttons_read_ = true;
            return buttons_;
        case MOUSE_X_LOW:
            // Reading the low X byte takes a snapshot of both axes and the wheel and zeroes the
            // running totals. The other motion registers return that snapshot, so this one has to
            // be read first, or they still give the previous motion.
            if (side_effects) latch_motion();
            return static_cast<u8>(latched_x_);
        case MOUSE_X_HIGH: return static_cast<u8>(latched_x_ >> 8);
        case MOUSE_Y_LOW: return static_cast<u8>(latched_y_);
        case MOUSE_Y_HIGH: return static_cast<u8>(latched_y_ >> 8);
        case MOUSE_WHEEL: return latched_wheel_;
        case BOX_WIDTH_LOW: return static_cast<u8>(width_);
        case BOX_WIDTH_HIGH: return static_cast<u8>(width_ >> 8);
        case BOX_HEIGHT_LOW: return static_cast<u8>(height_);
        case BOX_HEIGHT_HIGH: return static_cast<u8>(height_ >> 8);
        case GAME_PORT: {
            u8 v = static_cast<u8>(pushbuttons_ << 4);
            // After a trigger each paddle bit stays set for 11 microseconds per unit: a paddle at
            // 100 falls after 1,100 microseconds, and one at 0 is clear at once. Before the first
            // trigger the paddle bits read clear.
            if (paddles_started_) {
                for (u32 i = 0; i < 4; ++i)
                    if (now_ - paddle_start_ < US.to_master(11u * paddles_[i])) v |= static_cast<u8>(1u << i);
            }
            return v;
        }
        case PADDLE_TRIGGER:
            if (side_effects) {
                paddle_start_ = now_;
                paddles_started_ = true;
            }
            return 0xFF;
        case PADDLE_0:
        case PADDLE_0 + 1:
        case PADDLE_0 + 2:
        case PADDLE_0 + 3: return paddles_[offset - PADDLE_0];
        case SPEAKER:
            if (side_effects) click();
            return 0xFF;
        case IRQ_ENABLE: return irq_enable_;
        case IRQ_STATUS: return irq_status_;
        case CAPABILITIES: return present_ ? 7 : 3;
        case PAD_0_LOW:
        case PAD_0_LOW + 2:
        case PAD_0_LOW + 4:
        case PAD_0_LOW + 6: {
            if (!rev2) return 0xFF;
            u32 slot = (offset - PAD_0_LOW) / 2;
            // The high byte is kept when the low one is read, so the pair comes from one pad state
            // even if the host changes it in between.
            if (side_effects) pad_high_[slot] = static_cast<u8>(pads_[slot] >> 8);
            return static_cast<u8>(pads_[slot]);
        }
        case PAD_0_LOW + 1:
        case PAD_0_LOW + 3:
        case PAD_0_LOW + 5:
        case PAD_0_LOW + 7: return rev2 ? pad_high_[(offset - PAD_0_LOW) / 2] : u8{0xFF};
        case PAD_PRESENT: return rev2 ? present_ : u8{0xFF};
        case FW_MAJOR: return firmware_ ? static_cast<u8>(firmware_ >> 8) : u8{0xFF};
        case FW_MINOR: return firmware_ ? static_cast<u8>(firmware_) : u8{0xFF};
        case FW_KIND: return firmware_ == FW_1_1 ? 1 : firmware_ == FW_1_0 ? 0 : 0xFF;
        case ID: return rev2 ? 0xB2 : 0xB1;
        default: return 0xFF;
    }
}

void UsbCard::write(u32 offset, u8 value) {
    switch (offset & 0x7F) {
        case STROBE: key_ &= 0x7F; break;
        case LEDS: leds_ = value & 0x07; break;
        case TYPEMATIC: typematic_ = value & 0x3F; break;
        case CONTROL: control_ = value & 0x8F; break;
        case CAPS:
            if (firmware_ == FW_1_1) caps_ = value & 1;
            break;
        case MOUSE_MODE: {
            u8 mode = value & 1;
            // A host point from the other mode would read as a jump.
            if (mode != mouse_mode_) host_known_ = false;
            mouse_mode_ = mode;
            break;
        }
        case BOX_WIDTH_LOW: set_box(false, false, value); break;
        case BOX_WIDTH_HIGH: set_box(false, true, value); break;
        case BOX_HEIGHT_LOW: set_box(true, false, value); break;
        case BOX_HEIGHT_HIGH: set_box(true, true, value); break;
        case PADDLE_TRIGGER:
            paddle_start_ = now_;
            paddles_started_ = true;
            break;
        case SPEAKER: click(); break;
        case IRQ_ENABLE: irq_enable_ = value & valid_mask_; break;
        // Ones clear their bits and zeros leave theirs, so a program can acknowledge the causes it
        // has handled without losing a newer one.
        case IRQ_STATUS: irq_status_ &= static_cast<u8>(~value); break;
        default: break;
    }
}

// The position is clamped only when the high byte arrives, since after the low byte alone the
// limit is half old and half new. From 639 (0x027F), writing low 0x3F gives 0x023F, then high 0x01
// gives 0x013F = 319, and a pointer at 500 moves to 319. A program should therefore write the low
// byte first.
void UsbCard::set_box(bool height, bool high, u8 value) {
    u16& box = height ? height_ : width_;
    box = high ? static_cast<u16>(value << 8 | (box & 0xFF)) : static_cast<u16>((box & 0xFF00) | value);
    if (!high) return;
    i32& at = height ? y_ : x_;
    at = std::clamp<i32>(at, 0, box);
}

// Keyboard.

std::optional<u8> UsbCard::translate(u8 usage, u8 modifiers, u8 caps) {
    // The masks take the left and right key of each pair together. For letters Shift and caps
    // cancel each other: usage 4 gives 4 + 93 = 'a' plain, 4 + 61 = 'A' with one of them, 'a' with
    // both, and 4 - 3 = 1 with Ctrl.
    const bool ctrl = (modifiers & 0x11) != 0;
    const bool shift = (modifiers & 0x22) != 0;
    if (usage >= 4 && usage <= 29) {
        if (ctrl) return static_cast<u8>(usage - 3);
        return static_cast<u8>(shift != (caps != 0) ? usage + 61 : usage + 93);
    }
    int code = -1;
    if (usage >= 30 && usage <= 56)
        code = SYMBOLS[usage - 30][shift];
    else if (usage >= 89 && usage <= 97)
        code = '1' + (usage - 89);
    else if (usage == 98)
        code = '0';
    if (code >= 0) {
        // Ctrl folds only codes from 0x40 up: '[' (0x5B) becomes 0x1B, while Ctrl with a digit
        // still gives the digit.
        if (ctrl && code >= 0x40) code &= 0x1F;
        return static_cast<u8>(code);
    }
    if (usage >= 76 && usage <= 99 && EDITING[usage - 76]) return EDITING[usage - 76];
    return std::nullopt;
}

// A change is applied at once only if the queue is empty, so that a release cannot overtake its
// press. Presses and releases are both kept 8 ms apart. Usages above 255 are ignored.
void UsbCard::key_event(u32 usage, bool down) {
    const HostInput input(*this);
    if (usage > 255) return;
    KeyChange k{static_cast<u8>(usage), down};
    // A key the program has not taken yet is not written over: the new one
    // waits in the queue as it would behind others.
    if (pending_.empty() && now_ >= no_earlier_ && !must_wait(k)) {
        apply_key(k.usage, k.down);
        no_earlier_ = now_ + ms(KEY_SPACING_MS);
    } else {
        pending_.push_back(k);
    }
}

// The queue is dropped first, because a press left in it would be applied after the releases with
// nothing to end it. The releases skip the spacing, and the modifiers, having higher usages,
// follow the ordinary keys.
void UsbCard::release_all() {
    const HostInput input(*this);
    pending_.clear();
    for (u32 usage = 0; usage < down_.size(); ++usage)
        if (down_[usage]) apply_key(static_cast<u8>(usage), false);
}

void UsbCard::apply_key(u8 usage, bool down) {
    // Dropping a change to the state a key already has keeps keys_down_ balanced, as each press is
    // then matched by one release.
    if (down_[usage] == u8{down}) return;
    down_[usage] = down;
    if (usage >= 4 && usage <= 223) keys_down_ = down ? keys_down_ + 1 : keys_down_ - 1;
    // The raw event is recorded before the branches below return, so modifiers, releases and keys
    // without a character reach the ring as well.
    push_event(usage, down ? 0x00 : 0x80);

    if (usage >= USAGE_MODIFIER_FIRST && usage <= USAGE_MODIFIER_LAST) {
        u8 bit = static_cast<u8>(1u << (usage - USAGE_MODIFIER_FIRST));
        modifiers_ = down ? (modifiers_ | bit) : (modifiers_ & ~bit);
        return;
    }
    if (!down) {
        if (usage == repeat_usage_) repeat_usage_ = 0;
        return;
    }
    // Ctrl with Delete asks for a reset instead of typing: no character is latched and the key
    // does not take over the repeat.
    if (usage == USAGE_DELETE && ctrl()) {
        reset_request_ = true;
        return;
    }
    if (usage == USAGE_PAUSE && (control_ & CONTROL_PAUSE_NMI)) nmi_request_ = true;
    if (usage == USAGE_CAPS) {
        caps_ ^= 1;
        return;
    }
    if (std::optional<u8> code = translate(usage, modifiers_, caps_)) latch_key(*code);
    // A key without a character still takes the repeat over, as a new key does.
    repeat_usage_ = usage;
    // Bits 4 and 5 select 250 to 1,000 ms in steps of 250; the reset value 0x10 gives 250 * 2 =
    // 500 ms.
    const u64 delay_ms = 250u * (((typematic_ >> 4) & 3) + 1);
    owed_repeats_ = 0;
    repeat_host_us_ = host_us_ + delay_ms * 1000;
    // Under the host clock the delay is judged in set_host_time(), and sync() holds the repeat
    // until owed_repeats_ is above zero. The time set here is then no more than a lower bound.
    next_repeat_ = host_clock_ ? now_ : now_ + host_ms(delay_ms);
}

// time_scale_ is a fixed-point factor in which 65,536 stands for one, so 131,072 doubles the
// ticks. The minimum of 1 keeps a very small scale from giving an interval of zero.
u64 UsbCard::host_ms(u64 n) const { return std::max<u64>(1, ms(n) * time_scale_ >> 16); }

void UsbCard::set_host_time(u64 us) {
    const HostInput input(*this);
    // The host's time counts only while the machine's moves: a key held, or
    // whose release waits its turn in the queue, while the machine stood
    // halted owes no repeat for that time.
    if (!host_clock_)
        host_us_ = us;
    else if (us > host_seen_us_ && now_ != host_seen_at_)
        host_us_ += us - host_seen_us_;
    host_clock_ = true;
    host_seen_us_ = std::max(host_seen_us_, us);
    host_seen_at_ = now_;
    if (!repeat_usage_ || !down_[repeat_usage_] || host_us_ < repeat_host_us_) return;
    const u64 interval_us = 33'000u * ((typematic_ & 0x0F) + 1);
    // Counts the repeat now due plus each full interval since. With a rate nibble of 0 the
    // interval is 33,000 us, so being 70,000 us past the deadline gives 2 + 1 = 3 repeats, and the
    // deadline moves on by 99,000 us.
    const u64 due = (host_us_ - repeat_host_us_) / interval_us + 1;
    repeat_host_us_ += due * interval_us;
    // A host that stalled gets a few repeats, not a flood.
    owed_repeats_ = static_cast<u32>(std::min<u64>(owed_repeats_ + due, MAX_OWED_REPEATS));
}

// Zero is raised to 1 because the old scale serves as a divisor on the next change. time_scale_ is
// assigned last, since converting the remaining wait needs the old and the new value. Under the
// host clock the call has no effect.
void UsbCard::set_time_scale(u32 scale) {
    if (scale == 0) scale = 1;
    if (scale == time_scale_ || host_clock_) return;
    const HostInput input(*this);
    // The wait for the next repeat keeps the host time it has left.
    if (repeat_usage_ && next_repeat_ > now_)
        next_repeat_ = now_ + static_cast<u64>(u128{next_repeat_ - now_} * scale / time_scale_);
    time_scale_ = scale;
}

// The wait ends when the program takes the character or 250 ms after it was latched, whichever is
// first; after that the new key overwrites it.
bool UsbCard::must_wait(const KeyChange& k) const {
    return held_by_strobe(k) && now_ - loaded_at_ < ms(STROBE_PATIENCE_MS);
}

// Only a press that yields a character can be held back, as releases and modifiers do not touch
// the latch. Ctrl with Delete passes too, so a reset request gets through even when the program
// has stopped reading keys.
bool UsbCard::held_by_strobe(const KeyChange& k) const {
    if (!k.down || !(key_ & 0x80)) return false;
    if (k.usage == USAGE_DELETE && ctrl()) return false;
    return translate(k.usage, modifiers_, caps_).has_value();
}

// The interrupt bit is set even if the ring is full. Usage and direction are stored together or
// not at all, so a program reading in pairs stays in step after an event is lost.
bool UsbCard::push_event(u8 first, u8 second) {
    irq_status_ |= KEY_EVENT;
    if (ring_count_ > RING_SIZE - 2) return false;
    ring_[(ring_head_ + ring_count_) % RING_SIZE] = first;
    ring_[(ring_head_ + ring_count_ + 1) % RING_SIZE] = second;
    ring_count_ += 2;
    return true;
}

u8 UsbCard::pop_event() {
    if (!ring_count_) return 0;
    u8 v = ring_[ring_head_];
    ring_head_ = (ring_head_ + 1) % RING_SIZE;
    --ring_count_;
    return v;
}

u8 UsbCard::dma_read8(bool last) {
    (void)last;
    return pop_event();
}

void UsbCard::latch_key(u8 code) {
    key_ = static_cast<u8>(code | 0x80);
    loaded_at_ = now_;
    irq_status_ |= KEY_EVENT;
}

// A repeat onto a character the program has not taken leaves the wait
// counting from that character, so a key behind it waits no longer than
// behind the character alone.
void UsbCard::repeat_key(u8 code) {
    if (!(key_ & 0x80)) loaded_at_ = now_;
    key_ = static_cast<u8>(code | 0x80);
    irq_status_ |= KEY_EVENT;
}

// Handles at most one queued key, one button state and one repeat per call, and next_event() then
// gives the time for the rest. The key queue comes first, so a release taken from it stops the
// repeat before the repeat is tested.
void UsbCard::sync(u64 master_tick) {
    if (master_tick > now_) now_ = master_tick;
    if (pending_.empty() && !button_count_ && !repeat_usage_) return;

    if (!pending_.empty() && now_ >= no_earlier_ && !must_wait(pending_.front())) {
        KeyChange k = pending_.front();
        pending_.pop_front();
        apply_key(k.usage, k.down);
        no_earlier_ = now_ + ms(KEY_SPACING_MS);
    }

    if (button_count_ && buttons_due()) {
        u8 next = button_queue_[0];
        std::copy(button_queue_.begin() + 1, button_queue_.begin() + button_count_, button_queue_.begin());
        --button_count_;
        apply_buttons(next);
    }

    if (repeat_usage_ && down_[repeat_usage_] && now_ >= next_repeat_ && (!host_clock_ || owed_repeats_)) {
        // A key change waiting behind the held key says the host has moved
        // on (another key, or this one let go): the repeat due is let pass.
        if (pending_.empty())
            if (std::optional<u8> code = translate(repeat_usage_, modifiers_, caps_)) repeat_key(*code);
        // An owed repeat is used up even if it was let pass above. Those left follow 8 ms apart,
        // so a program that polls can see each one.
        if (host_clock_) {
            --owed_repeats_;
            next_repeat_ = now_ + ms(KEY_SPACING_MS);
            return;
        }
        u64 interval = host_ms(33u * ((typematic_ & 0x0F) + 1));
        // Adding to the old deadline keeps the rate steady when the call comes a little late. If
        // that is still not in the future, counting restarts from now, so missed repeats do not
        // arrive in a burst.
        next_repeat_ += interval;
        if (next_repeat_ <= now_) next_repeat_ = now_ + interval;
    }
}

// Has to mirror the conditions in sync(), or a queued change would wait for some unrelated call. A
// front key held by the strobe waits for both the spacing and the patience limit; once the program
// takes the character the answer becomes earlier, so it must be asked for again. A time already
// past means due now.
u64 UsbCard::next_event() {
    u64 next = NEVER;
    if (!pending_.empty()) {
        const KeyChange& k = pending_.front();
        next = held_by_strobe(k) ? std::max(no_earlier_, loaded_at_ + ms(STROBE_PATIENCE_MS)) : no_earlier_;
    }
    if (button_count_) next = std::min(next, buttons_read_ ? std::min(buttons_1ms_, buttons_10ms_) : buttons_10ms_);
    if (repeat_usage_ && down_[repeat_usage_] && (!host_clock_ || owed_repeats_)) next = std::min(next, next_repeat_);
    // The game port's paddle bits are read without a catch-up: the card must
    // be synced when one of them falls.
    if (paddles_started_) {
        for (u8 p : paddles_) {
            const u64 end = paddle_start_ + US.to_master(11u * p);
            if (end > now_) next = std::min(next, end);
        }
    }
    return next;
}

// With firmware 1.1 the caps light, bit 1, follows caps_ and the program's own bit 1 is masked
// out: leds_ 2 with caps off gives 0.
u8 UsbCard::led_state() const {
    if (firmware_ != FW_1_1) return leds_;
    return static_cast<u8>((leds_ & ~2) | (caps_ << 1));
}

// The left Alt and GUI keys (bits 2 and 3) act as the first button, the right ones (bits 6 and 7)
// as the second.
u8 UsbCard::apple_buttons() const {
    return static_cast<u8>(((modifiers_ & 0x0C) ? 1 : 0) | ((modifiers_ & 0xC0) ? 2 : 0));
}

// Mouse.

void UsbCard::mouse_move(i32 dx, i32 dy) {
    const HostInput input(*this);
    if (!dx && !dy) return;
    // The totals take the whole movement even where the position stops at the edge of the box, so
    // relative motion goes on there.
    dx_ = saturate(i64{dx_} + dx);
    dy_ = saturate(i64{dy_} + dy);
    x_ = static_cast<i32>(std::clamp<i64>(i64{x_} + dx, 0, width_));
    y_ = static_cast<i32>(std::clamp<i64>(i64{y_} + dy, 0, height_));
    irq_status_ |= MOUSE_CHANGE;
}

// In mode 1 the motion is the change of the clamped position, so moving about outside the box
// reports nothing. In the other mode it is the difference between raw host points, which carries
// on past the edges. The first point after a reset or mode change only sets the reference, as
// there is nothing to subtract from.
void UsbCard::mouse_position(i32 x, i32 y) {
    const HostInput input(*this);
    const i32 cx = std::clamp<i32>(x, 0, width_);
    const i32 cy = std::clamp<i32>(y, 0, height_);
    if (mouse_mode_ & 1) {
        if (cx == x_ && cy == y_) return;
        dx_ = saturate(i64{dx_} + cx - x_);
        dy_ = saturate(i64{dy_} + cy - y_);
        x_ = cx;
        y_ = cy;
        irq_status_ |= MOUSE_CHANGE;
        return;
    }
    x_ = cx;
    y_ = cy;
    if (host_known_ && (x != host_x_ || y != host_y_)) {
        dx_ = saturate(i64{dx_} + x - host_x_);
        dy_ = saturate(i64{dy_} + y - host_y_);
        irq_status_ |= MOUSE_CHANGE;
    }
    host_x_ = x;
    host_y_ = y;
    host_known_ = true;
}

// A button state stands for at least 1 ms once the program has read it, and for 10 ms if it has
// not. A short click is thus seen by a program that polls, while one that does not read cannot
// block the queue for good.
bool UsbCard::buttons_due() const {
    return (buttons_read_ && now_ >= buttons_1ms_) || now_ >= buttons_10ms_;
}

void UsbCard::apply_buttons(u8 bits) {
    if (bits == buttons_) return;
    buttons_ = bits;
    irq_status_ |= MOUSE_CHANGE;
    buttons_read_ = false;
    buttons_1ms_ = now_ + ms(1);
    buttons_10ms_ = now_ + ms(10);
}

void UsbCard::mouse_buttons(u8 bits) {
    const HostInput input(*this);
    bits &= 0x1F;
    if (!button_count_) {
        if (bits == buttons_) return;
        if (buttons_due()) {
            apply_buttons(bits);
            return;
        }
    } else {
        if (bits == button_queue_[button_count_ - 1]) return;
        // A full queue gives up its newest entry to make room for the latest state, so the last
        // state queued still matches the host's. If the state before that entry equals the new
        // one, as when a press is dropped and its release arrives, nothing needs adding.
        if (button_count_ == BUTTON_QUEUE) {
            --button_count_;
            u8 newest = button_count_ ? button_queue_[button_count_ - 1] : buttons_;
            if (bits == newest) return;
        }
    }
    button_queue_[button_count_++] = bits;
}

void UsbCard::mouse_wheel(i32 delta) {
    const HostInput input(*this);
    if (!delta) return;
    wheel_ = saturate(i64{wheel_} + delta);
    irq_status_ |= MOUSE_CHANGE;
}

// Totals beyond the register range are clamped and the excess is discarded, not carried over: dx_
// 40,000 is latched as 32,767 and then zeroed. In mode 1 the position is latched and stays as it
// is, while the relative totals are still cleared.
void UsbCard::latch_motion() {
    if (mouse_mode_ & 1) {
        latched_x_ = static_cast<u16>(x_);
        latched_y_ = static_cast<u16>(y_);
    } else {
        latched_x_ = static_cast<u16>(std::clamp<i32>(dx_, -32768, 32767));
        latched_y_ = static_cast<u16>(std::clamp<i32>(dy_, -32768, 32767));
    }
    latched_wheel_ = static_cast<u8>(std::clamp<i32>(wheel_, -128, 127));
    dx_ = 0;
    dy_ = 0;
    wheel_ = 0;
}

// Game port and pads.

void UsbCard::set_paddle(u32 index, u8 value) {
    const HostInput input(*this);
    if (index < paddles_.size()) paddles_[index] = value;
}

void UsbCard::set_pushbuttons(u8 bits) {
    const HostInput input(*this);
    bits &= 7;
    if (bits == pushbuttons_) return;
    pushbuttons_ = bits;
    irq_status_ |= BUTTONS_CHANGE;
}

void UsbCard::connect_pad(u32 slot) {
    const HostInput input(*this);
    if (revision_ != 2 || slot >= PADS || (present_ >> slot & 1)) return;
    present_ |= static_cast<u8>(1u << slot);
    pads_[slot] = 0;
    irq_status_ |= PAD_PLUG;
}

void UsbCard::disconnect_pad(u32 slot) {
    const HostInput input(*this);
    if (revision_ != 2 || slot >= PADS || !(present_ >> slot & 1)) return;
    irq_status_ |= PAD_PLUG;
    // A pad pulled out with buttons held counts as letting them go, so it raises the change bit
    // besides the plug bit.
    if (pads_[slot]) irq_status_ |= PAD_CHANGE;
    pads_[slot] = 0;
    present_ &= static_cast<u8>(~(1u << slot));
}

void UsbCard::set_pad(u32 slot, u16 state) {
    const HostInput input(*this);
    if (revision_ != 2 || slot >= PADS || !(present_ >> slot & 1)) return;
    state &= 0xFFF;
    if (state == pads_[slot]) return;
    pads_[slot] = state;
    irq_status_ |= PAD_CHANGE;
}

// Also connects a pad to the lowest free slot, so the slot returned is already in use and a second
// call gives another. Returns -1 on revision 1 or when no slot is left.
int UsbCard::free_pad_slot() {
    if (revision_ != 2) return -1;
    for (u32 slot = 0; slot < PADS; ++slot) {
        if (!(present_ >> slot & 1)) {
            connect_pad(slot);
            return static_cast<int>(slot);
        }
    }
    return -1;
}

// Speaker.

void UsbCard::click() {
    ++clicks_;
    // Without a sample rate no samples are made, so the level flips here. Otherwise only the tick
    // is stored and make_samples() flips the level as it reaches each click; flipping here too
    // would undo it.
    if (!rate_) {
        level_ ^= 1;
        return;
    }
    click_ticks_.push_back(now_);
    if (click_ticks_.size() > MAX_QUEUED_CLICKS) make_samples();
}

void UsbCard::set_sample_rate(u32 rate) {
    const HostInput input(*this);
    rate_ = rate;
    if (rate) {
        // One sample lasts MASTER_NUM / (MASTER_DEN * rate) master ticks. The product is formed in
        // 128 bits and the fraction reduced before its terms are cast to 64.
        u128 den = u128{timebase::MASTER_DEN} * rate;
        u128 g = timebase::gcd128(timebase::MASTER_NUM, den);
        sample_clock_ = timebase::rational(static_cast<u64>(timebase::MASTER_NUM / g), static_cast<u64>(den / g));
        coefficient_ = static_cast<float>(std::exp(-HIGH_PASS / rate));
    } else {
        coefficient_ = 0;
    }
    sample_start_ = now_;
    samples_made_ = 0;
    click_ticks_.clear();
    samples_.clear();
    // Starting from the present level means the filter sees no step, so the stream does not open
    // with a pop.
    last_input_ = level_ ? SPEAKER_AMPLITUDE : -SPEAKER_AMPLITUDE;
    filter_ = 0;
}

void UsbCard::make_samples() {
    if (!rate_) return;
    // Only samples that have ended by now_ are made, and a part of one is left for the next call.
    // No more than half a second of output is kept, the newest part.
    const u64 target = sample_clock_.to_local(now_ - sample_start_);
    const size_t keep = rate_ / 2;
    size_t next_click = 0;
    u64 end = sample_start_ + sample_clock_.to_master(samples_made_);
    const u64 target_end = sample_start_ + sample_clock_.to_master(target);
    for (u64 k = samples_made_; k < target; ++k) {
        if (!full_path_ && (next_click == click_ticks_.size() || click_ticks_[next_click] >= target_end)) {
            // No click until the target: once the filter has settled on the
            // level, every sample left is the one before.
            const float input = level_ ? SPEAKER_AMPLITUDE : -SPEAKER_AMPLITUDE;
            const float settled = high_pass(coefficient_, filter_, input - last_input_);
            // Comparing the bits shows that another step would leave the filter exactly as it is,
            // so the rest can be filled in without computing it.
            if (input == last_input_ && std::bit_cast<u32>(settled) == std::bit_cast<u32>(filter_)) {
                const u64 left = target - k;
                if (left >= keep)
                    samples_.assign(keep, filter_);
                else
                    samples_.insert(samples_.end(), left, filter_);
                break;
            }
        }
        const u64 begin = end;
        // Each boundary is worked out from the sample number, not by adding a rounded length, so
        // rounding does not build up into drift.
        end = sample_start_ + sample_clock_.to_master(k + 1);
        u64 high = 0;
        u64 at = begin;
        for (; next_click < click_ticks_.size() && click_ticks_[next_click] < end; ++next_click) {
            u64 t = std::max(click_ticks_[next_click], begin);
            if (level_) high += t - at;
            at = t;
            level_ ^= 1;
        }
        if (level_) high += end - at;
        // The input is the share of the sample during which the level was high, which keeps clicks
        // falling between sample boundaries. High for a quarter gives (2 * 0.25 - 1) * 0.2 = -0.1.
        const float fraction = static_cast<float>(static_cast<double>(high) / static_cast<double>(end - begin));
        const float input = (2 * fraction - 1) * SPEAKER_AMPLITUDE;
        filter_ = high_pass(coefficient_, filter_, input - last_input_);
        last_input_ = input;
        samples_.push_back(filter_);
        // Trimmed on the way, so a long silence from the host costs no memory.
        if (samples_.size() >= 2 * keep + 4096) samples_.erase(samples_.begin(), samples_.end() - keep);
    }
    samples_made_ = target;
    // Clicks that fall after the last finished sample stay queued, and level_ has not yet taken
    // them in.
    click_ticks_.erase(click_ticks_.begin(), click_ticks_.begin() + static_cast<std::ptrdiff_t>(next_click));
    if (samples_.size() > keep) samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(keep));
}

// Hands out the oldest samples first and removes them. It may return fewer than count, and the
// rest of the destination is then left untouched.
size_t UsbCard::take_samples(float* destination, size_t count) {
    if (!rate_) return 0;
    // Samples up to the present.
    if (scheduler_) scheduler_->catch_up(*this);
    make_samples();
    size_t n = std::min(count, samples_.size());
    std::copy_n(samples_.begin(), n, destination);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

}  // namespace qze::emu
