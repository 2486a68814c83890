/*
 * Keeps the bridge's register block and the state behind it. Bank, nibble, redirect and top values
 * are turned into ready-made routes by refresh_routes(), which must follow each change to them
 * because translate() looks only at those routes. read() takes the latches and side effects a
 * register needs and then leaves the value to peek(), while write() stores settings or queues
 * clock and random-number work instead of waiting for it. The two resets share reset_registers()
 * but differ in what they keep of the mode and time base.
 */
#include "devices/BackplaneBridge.h"

#include <algorithm>

#include "core/decoder.h"
#include "core/log.h"

namespace qze::emu {

// The default random chip has both zones locked and a fixed seed, so its bytes repeat from run to
// run unless set_rng_chip() replaces it.
BackplaneBridge::BackplaneBridge(bool bootsel, std::shared_ptr<Ds3231> clock)
    : bootsel_(bootsel),
      clock_(clock ? std::move(clock) : std::make_shared<Ds3231>(CivilTime{2000, 1, 1, 0, 0, 0, 7}, false, 0)),
      rng_(std::make_unique<Atecc608>(true, true, Atecc608::splitmix(1))) {
    apple_io_.set_owner(this);
    reset_registers();
}

void BackplaneBridge::set_decoder(Decoder* decoder) {
    decoder_ = decoder;
    apple_io_.set_decoder(decoder);
}

Route BackplaneBridge::bank_route(u8 bank, u8 high) const {
    u32 base = static_cast<u32>(bank & BANK_NUMBER) << 14;
    // Flash banks ignore the high nibble and the redirect: 0xDF is bank 0x1F, read-only, at
    // 0xF00000 + 0x7C000 = 0xF7C000.
    if (bank & BANK_FLASH) return make_route(FLASH_BASE | base, !(bank & BANK_READ_ONLY));
    // With a zero nibble, bank 0x20 gives 0x080000, which the redirect turns into 0xE00000. Bit 7
    // is already known clear, so the comparison tests just the read-only bit.
    return make_route(redirect(u32{high} << 20 | base), bank < BANK_READ_ONLY);
}

void BackplaneBridge::refresh_routes() {
    for (u32 w = 0; w < 5; ++w) window_route_[w] = bank_route(bank_[w], high_[w]);
    top_on_ = top_ & BANK_FLASH;
    // In this register bit 7 switches the override on and does not select flash, so the bank
    // number goes through the redirect like a plain memory bank.
    top_route_ = make_route(redirect(static_cast<u32>(top_ & BANK_NUMBER) << 14), !(top_ & BANK_READ_ONLY));
    routes_changed();
}

// What a CPU reset and a power-on share.
void BackplaneBridge::reset_registers() {
    // Window 3 and the vector window start on the same bank: 0x3F is writable memory at 0x0FC000,
    // 0xDF read-only flash at 0xF7C000.
    u8 top_bank = bootsel_ ? 0x3F : 0xDF;
    const u8 banks[5] = {0, 1, 2, top_bank, top_bank};
    std::copy(std::begin(banks), std::end(banks), bank_);
    std::fill(std::begin(high_), std::end(high_), 0);
    redirect_ = true;
    top_ = 0;
    std::fill(std::begin(scratch_), std::end(scratch_), 0);
    tbdiv_ = 1;
    countdown_ = 1;
    tbdiv_low_ = 0;
    mire_ = false;
    mlate_ = false;
    mirror_up_ = false;
    mirror_pending_ = false;
    mirror_index_ = 0;
    hook_armed_ = false;
    hook_b_ = false;
    hook_bank_ = 0;
    saved_bank_ = 0;
    saved_high_ = 0;
    refresh_routes();
}

// What both notices clear of the clock and time-base state.
void BackplaneBridge::clear_service_flags() {
    tick_ = false;
    rtc_index_ = 0;
    msf_ = false;
    ovr_ = false;
    msie_ = false;
}

void BackplaneBridge::catch_up() {
    if (scheduler_) scheduler_->catch_up(*this);
}

void BackplaneBridge::power_on() {
    // Time already elapsed is accounted for under the old state before any of it is cleared.
    catch_up();
    reset_registers();
    mode_ = 0;
    apple_io_.reset();
    reset_request_ = false;
    // Must be worked out before powered_once_ is set: the flag is true for the first power-on and
    // false for later ones.
    por_ = !powered_once_;
    if (!powered_once_) first_power_on();
    powered_once_ = true;
    restart_time_base();
    clear_service_flags();
    if (scheduler_) scheduler_->reschedule(*this);
    apple_io_.set_apple_mode(false);
    // reset_registers() announced its routes while the old mode still stood, so the change of mode
    // needs an announcement of its own.
    routes_changed();
}

void BackplaneBridge::cpu_reset() {
    catch_up();
    reset_registers();
    // The Apple II bit survives a CPU reset and the other mode bit does not. The time base is not
    // restarted either.
    mode_ &= MODE_APPLE;
    apple_io_.reset();
    clear_service_flags();
    if (scheduler_) scheduler_->reschedule(*this);
    routes_changed();
}

void BackplaneBridge::vector_pull(u16 address, u8 last_written) {
    // Reacting to $FFFE alone makes the swap happen once per interrupt. Window 0 holds the zero
    // page and stack, so they change with it. The hook stays armed: a second interrupt before
    // RESTORE overwrites the saved bank, so a handler that allows nesting must first keep
    // registers 52 and 53 itself.
    if (address != 0xFFFE || !hook_armed_ || (mode_ & MODE_APPLE)) return;
    saved_bank_ = bank_[0];
    saved_high_ = high_[0];
    bank_[0] = hook_bank_;
    high_[0] = 0;
    // The status byte just pushed tells a BRK from an IRQ.
    hook_b_ = last_written & 0x10;
    refresh_routes();
}

u8 BackplaneBridge::rtcctl() const {
    u8 v = tick_ ? 0x80 : 0;
    // In the DS3231 status register bits 0 and 1 are the alarm flags and bit 7 the oscillator-stop
    // flag. A shadow of 0x81 contributes 0x20 | 0x04 = 0x24.
    if (status_shadow_ & 0x03) v |= 0x20;
    if (status_shadow_ & 0x80) v |= 0x04;
    if (rtc_busy()) v |= RTC_BUSY;
    return v;
}

u8 BackplaneBridge::rngst() const {
    return static_cast<u8>((pool_count_ ? 0x80 : 0) | (chip_ ? 0x40 : 0) | (locked_ ? 0x20 : 0) |
                           (fault_ ? 0x10 : 0) | (busy_ ? 0x01 : 0));
}

u8 BackplaneBridge::tbctl() const {
    // SYNC: a second edge of the clock seen within the last 1.1 s.
    bool in_step = sync_valid_ && osc_count_ - last_edge_ < 15'750'000;
    return static_cast<u8>((msf_ ? TBCTL_MSF : 0) | (ovr_ ? TBCTL_OVR : 0) | (msie_ ? TBCTL_MSIE : 0) |
                           (in_step ? TB_SYNC : 0));
}

// Active low: a requesting module clears its bit. Module 10 shows in the high byte as bit 2,
// giving 0xFB if it is alone. Devices sharing a module share the bit, and with no decoder nothing
// appears to request.
u8 BackplaneBridge::interrupt_summary(bool high) const {
    if (!decoder_) return 0xFF;
    u8 summary = 0xFF;
    for (const DeviceRange& r : decoder_->ranges()) {
        if (!r.irq || r.module > 15 || (r.module >= 8) != high) continue;
        if (r.device->irq()) summary &= static_cast<u8>(~(1u << (r.module & 7)));
    }
    return summary;
}

u8 BackplaneBridge::pool_take() {
    // An empty pool reads as 0, which is also a possible random byte, so a program has to check
    // RNGST bit 7 or the count first.
    if (pool_count_ == 0) return 0;
    u8 v = pool_[pool_head_];
    pool_head_ = (pool_head_ + 1) % POOL_SIZE;
    --pool_count_;
    // Refilling starts only when the last byte leaves, so the pool stays empty until the fetch
    // delivers.
    if (pool_count_ == 0 && locked_ && !busy_ && !fault_) start_fetch();
    return v;
}

u8 BackplaneBridge::read(u32 offset) {
    offset &= SIZE - 1;
    switch (offset) {
        case IRQ_LOW:
        case IRQ_HIGH:
            // Devices are brought up to date first, or the summary could miss an interrupt that is
            // already due.
            if (decoder_) decoder_->sync_all();
            break;
        case RTC_SECONDS:
            // Reading the seconds freezes the other six fields and the milliseconds, so a program
            // that reads seconds first gets one consistent time even if the clock ticks in
            // between.
            std::copy(std::begin(live_) + 1, std::end(live_), std::begin(latched_) + 1);
            latched_mss_ = mss();
            break;
        case POOL_DATA:
            // Returns directly because the byte has left the pool; peek() would show the next one.
            return pool_take();
        case MS0:
            ms_latched_ = ms_counter_;
            // Counts whole processor cycles since the last millisecond edge, frozen along with the
            // counter: 700 ticks at 35 per cycle give 20. An edge not yet behind now_ gives 0
            // rather than wrapping below zero.
            fraction_latched_ = static_cast<u16>(now_ > edge_tick_ ? (now_ - edge_tick_) / cpu_ticks_ : 0);
            break;
        default:
            break;
    }
    return peek(offset);
}

u8 BackplaneBridge::peek(u32 offset) {
    offset &= SIZE - 1;
    if (offset <= VECTOR_BANK) return bank_[offset];
    if (offset >= SCRATCH0 && offset < SCRATCH0 + 4) return scratch_[offset - SCRATCH0];
    if (offset > RTC_SECONDS && offset <= RTC_YEAR) return latched_[offset - RTC_SECONDS];
    if (offset >= HIGH0 && offset <= VECTOR_HIGH) return high_[offset - HIGH0];
    // The upper three bytes come from the latch, so MS0 must be read first. MS1 is offset 42, one
    // past MS0, and takes bits 8 to 15.
    if (offset > MS0 && offset <= MS3) return static_cast<u8>(ms_latched_ >> (8 * (offset - MS0)));
    switch (offset) {
        case MODE: return mode_;
        case ID_FLAGS: return static_cast<u8>(0x40 | (por_ ? 2 : 0) | (bootsel_ ? 1 : 0));
        case RTCCTL: return rtcctl();
        case IRQ_LOW: return interrupt_summary(false);
        case IRQ_HIGH: return interrupt_summary(true);
        case RTC_SECONDS: return live_[0];
        case RTC_INDEX: return rtc_index_;
        case RTC_DATA: return rtc_data_;
        case RNGST: return rngst();
        case POOL_COUNT: return static_cast<u8>(pool_count_);
        case POOL_DATA: return pool_count_ ? pool_[pool_head_] : u8{0};
        case MSS_LOW: return static_cast<u8>(latched_mss_);
        case MSS_HIGH: return static_cast<u8>(latched_mss_ >> 8);
        case REDIRECT: return redirect_ ? 1 : 0;
        case TOP: return top_;
        case TBCTL: return tbctl();
        case MS0: return static_cast<u8>(ms_counter_);
        case FRACTION_LOW: return static_cast<u8>(fraction_latched_);
        case FRACTION_HIGH: return static_cast<u8>(fraction_latched_ >> 8);
        case MIRCTL: return static_cast<u8>((mire_ ? 0x80 : 0) | (mlate_ ? 0x40 : 0));
        case TBDIV_LOW: return static_cast<u8>(tbdiv_);
        case TBDIV_HIGH: return static_cast<u8>(tbdiv_ >> 8);
        case HOOK_CONTROL: return static_cast<u8>((hook_armed_ ? 0x80 : 0) | (hook_b_ ? 0x10 : 0));
        case HOOK_BANK: return hook_bank_;
        case SAVED_BANK: return saved_bank_;
        case SAVED_HIGH: return saved_high_;
        case RESTORE: return 0xFF;
        case ID: return ID_BYTE;
        default: return 0xFF;
    }
}

void BackplaneBridge::write(u32 offset, u8 value) {
    offset &= SIZE - 1;
    if (offset <= VECTOR_BANK) {
        bank_[offset] = value;
        refresh_routes();
    } else if (offset >= SCRATCH0 && offset < SCRATCH0 + 4) {
        scratch_[offset - SCRATCH0] = value;
    } else if (offset >= RTC_SECONDS && offset <= RTC_YEAR) {
        // Staged fields do not touch the clock until RTCCTL is written with RTC_SET.
        staged_[offset - RTC_SECONDS] = value;
    } else if (offset >= HIGH0 && offset <= VECTOR_HIGH) {
        high_[offset - HIGH0] = value & 0x0F;
        refresh_routes();
    }
    switch (offset) {
        case MODE: {
            // Compared before mode_ changes, so writing the bit again in Apple II mode requests no
            // second reset.
            bool entering = !(mode_ & MODE_APPLE) && (value & MODE_APPLE);
            // Apple II mode is left only by a power-on.
            mode_ |= value & 0x03;
            if (entering) {
                QZE_LOG(LOG_INFO, "northbridge", "MODE: Apple II mode");
                reset_request_ = true;
                apple_io_.set_apple_mode(true);
                routes_changed();
            }
            break;
        }
        case RTCCTL:
            if (value & 0x80) tick_ = false;
            if (value & RTC_SET) {
                I2cEvent e{I2C_SET_TIME};
                // The event carries its own copy, so later writes to the staging registers cannot
                // alter a set already queued.
                std::copy(std::begin(staged_), std::end(staged_), e.data);
                queue(e);
            }
            break;
        case RTC_INDEX:
            rtc_index_ = value;
            // The register's value is not ready on return; RTC_DATA shows whatever rtc_data_ holds
            // until then.
            queue(I2C_READ_REG, value);
            break;
        // For register 0x0E the mask clears bits 2 to 4, the DS3231's INTCN, RS1 and RS2, so 0xFF
        // is sent as 0xE3.
        case RTC_DATA:
            // The clock keeps its 1 Hz square wave, which the bridge's shadow follows.
            queue(I2C_WRITE_REG, rtc_index_, static_cast<u8>(rtc_index_ == 0x0E ? value & 0xE3 : value));
            break;
        case RNGST:
            if (value & 1) {
                fault_ = false;
                // During a fetch the write clears just the fault. Otherwise the remaining bytes
                // are thrown away and the pool is filled afresh.
                if (!busy_ && locked_) {
                    pool_count_ = 0;
                    start_fetch();
                }
            }
            break;
        case REDIRECT:
            redirect_ = value & 1;
            refresh_routes();
            break;
        case TOP:
            top_ = value;
            refresh_routes();
            break;
        case TBCTL:
            if (value & TBCTL_MSF) msf_ = false;
            if (value & TBCTL_OVR) ovr_ = false;
            // The flags clear by writing ones, but the enable takes whatever is written: 0x80
            // acknowledges a millisecond and turns its interrupt off, while 0xA0 acknowledges and
            // keeps it on.
            msie_ = value & TBCTL_MSIE;
            break;
        case MIRCTL:
            mire_ = value & 0x80;
            // As in TBCTL, acknowledging with 0x40 alone also turns the mirror off; 0xC0 keeps it
            // on.
            if (value & 0x40) mlate_ = false;
            if (!mire_) mirror_up_ = false;
            break;
        case TBDIV_LOW:
            tbdiv_low_ = value;
            break;
        case TBDIV_HIGH:
            // The low byte waits until the high byte is written, so the divider never runs on a
            // half-changed value: 0xE8 then 0x03 gives 1,000. The countdown restarts from it at
            // once.
            tbdiv_ = static_cast<u16>(value << 8 | tbdiv_low_);
            countdown_ = tbdiv_;
            break;
        case HOOK_CONTROL:
            hook_armed_ = value & 0x80;
            break;
        case HOOK_BANK:
            hook_bank_ = value;
            break;
        case SAVED_BANK:
            saved_bank_ = value;
            break;
        case SAVED_HIGH:
            saved_high_ = value & 0x0F;
            break;
        case RESTORE:
            // The value written is ignored. Only window 0 is put back, and the hook stays armed
            // for the next interrupt.
            bank_[0] = saved_bank_;
            high_[0] = saved_high_;
            refresh_routes();
            break;
        default:
            break;
    }
}

}  // namespace qze::emu
