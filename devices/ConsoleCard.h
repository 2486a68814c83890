// The front panel's card: lamps fed from every bus cycle, the switch
// register and panel keys, halt and single step, examine and deposit, and one
// breakpoint comparator that stops the machine or pulls /NMI. Rev 1 decodes
// 20 address bits and works on a halted machine directly; rev 2 decodes 24
// and borrows the bus as an external master.
#pragma once

#include <array>
#include <vector>

#include "core/decoder.h"
#include "core/device.h"
#include "core/types.h"

namespace qze::emu {

// Lamp brightness 0.0-1.0 for the user interface.
struct ConsoleLamps {
    // 0-19 A0-A19, 20-27 D0-D7, 28 SYNC, 29 RWB, 30 VPB, 31 RDY.
    float lamps[32] = {};
    u64 sampled = 0;
    // A20-A23, TOPRAM.
    float wide[5] = {};
};

struct PanelOp {
    u32 address = 0;
    u8 data = 0;
    u8 write = 0;
    u8 alternative = 0;
};

enum PanelKeys : u8 { KEY_LOAD_ADRS = 1, KEY_EXAM = 2, KEY_DEP = 4, KEY_CONT = 8 };

class ConsoleCard final : public Device, public CycleObserver, public ExternalMaster {
public:
    // Told whenever the card starts or stops needing to see every processor
    // cycle (the session attaches it to the processor only while it does).
    class Watcher {
    public:
        virtual void watch_changed(ConsoleCard& card) = 0;

    protected:
        ~Watcher() = default;
    };

    // Cycle status bits.
    static constexpr u8 STATUS_SYNC = 0x01;
    static constexpr u8 STATUS_READ = 0x02;
    static constexpr u8 STATUS_VPB = 0x04;
    static constexpr u8 STATUS_OTHER = 0x08;
    static constexpr u8 STATUS_TOPRAM = 0x20;

    // Control register bits.
    static constexpr u8 CONTROL_STOP = 0x01;
    static constexpr u8 CONTROL_PANEL_OFF = 0x04;
    static constexpr u8 CONTROL_DATA_DISPLAY = 0x08;
    static constexpr u8 CONTROL_TOPRAM = 0x10;

    // Comparator control bits.
    static constexpr u8 BREAK_ON = 0x01;
    static constexpr u8 BREAK_FETCH = 0x02;
    static constexpr u8 BREAK_READ = 0x04;
    static constexpr u8 BREAK_WRITE = 0x08;
    static constexpr u8 BREAK_NMI = 0x10;
    static constexpr u8 BREAK_TOPRAM = 0x20;

    static constexpr u8 SWITCH_HALT = 0x01;
    static constexpr u8 SWITCH_BUS_CYCLE = 0x02;

    static constexpr u32 COUNTERS = 38;

    explicit ConsoleCard(bool wide);
    ~ConsoleCard() override;

    // The decoder sums the processor's cycles for the lamps, far more
    // cheaply than the card could from each cycle's report: the card sums
    // only the cycles it sees of the other masters (all it sees without a
    // decoder).
    void set_decoder(Decoder* decoder) {
        decoder_ = decoder;
        if (decoder_ && sampling_) decoder_->set_lamp_sums(&activity_);
        update();
    }
    bool wide() const { return wide_; }
    u32 address_mask() const { return mask_; }

    u64 size() const override { return 128; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override { return key_irq_pending_; }

    void on_cycle(const BusCycle& cycle) override;
    // A cycle the card did not watch, handed over when it starts watching:
    // it becomes the current cycle, as on_cycle would have made it.
    void catch_cycle(const BusCycle& cycle) { current_ = current_of(cycle); }

    // An armed comparator, a halt or a step: the card must see every cycle.
    // Otherwise only the fetch gate and DMA cycles reach it; a DMA cycle
    // makes it watch until settle.
    bool watching() const { return watching_; }
    void set_watcher(Watcher* watcher) { watcher_ = watcher; }
    // Between instructions: stops watching for a DMA cycle seen earlier,
    // when nothing else needs it.
    void settle() {
        if (!dma_seen_) return;
        dma_seen_ = false;
        update();
    }

    bool wants_bus() override { return !queue_.empty(); }
    bool may_want_bus() const override { return !queue_.empty(); }
    void run(Decoder& decoder) override;

    bool halted() const {
        return ((switches_ & SWITCH_HALT) && !locked_ && !(control_ & CONTROL_PANEL_OFF)) ||
               (control_ & CONTROL_STOP) || stop_;
    }
    // Between instructions; inline for the common case of a running machine
    // with no fetch breakpoint.
    bool fetch_gate(u16 pc) { return gate_open_ || gate(pc); }
    bool fetch_gate_long(u32 pc) { return gate_open_ || gate_long(pc); }
    // A step that already lets a waiting processor through takes no more.
    void drop_step_credit() {
        if (!step_credit_) return;
        step_credit_ = false;
        update();
    }
    bool take_nmi_request() { return take(nmi_request_); }
    bool take_reset_request() { return take(reset_request_); }
    // Nothing for the run loop: no request, and the fetch gate open.
    bool quiet() const { return quiet_; }

    void press_keys(u8 keys) {
        if (!locked_) press(keys);
        update();
    }
    void start();
    // Running, the lamps hold the last cycle until the next. Halted between
    // runs, they show at once the cycle the fetch gate latches at the next
    // instruction (at a slow clock that may be seconds away), and the panel
    // works from there.
    ConsoleLamps take_lamps();

    // Set by the session, between runs.
    void set_switch_register(u32 value) { switch_register_ = value & mask_; }
    void set_panel_switches(u8 bits) {
        switches_ = bits & (SWITCH_HALT | SWITCH_BUS_CYCLE);
        update();
    }
    void set_lock(bool locked) {
        locked_ = locked;
        update();
    }
    void set_lamp_sampling(bool on) {
        sampling_ = on;
        if (decoder_) decoder_->set_lamp_sums(on ? &activity_ : nullptr);
        update();
    }

    u32 switch_register() const { return switch_register_; }
    u64 operations() const { return operations_; }
    u8 last_data() const { return last_data_; }

private:
    struct Cycle {
        u32 address = 0;
        u8 data = 0;
        u8 status = 0;
    };

    bool take(bool& flag) {
        if (!flag) return false;
        flag = false;
        quiet_ = gate_open_ && !nmi_request_ && !reset_request_;
        return true;
    }
    Cycle current_of(const BusCycle& cycle) const;
    // After anything that may change what the card needs: the watch and the gate.
    void update();
    bool gate(u16 pc);
    bool gate_long(u32 pc);
    void queue_changed() { wants_changed(); }
    u8 reg(u32 offset) const;
    // What both a reset notice and START clear.
    void clear_run_state();
    void press(u8 keys);
    void examine_or_deposit(u8 key);
    // The card is halted with work queued: the panel drives the bus without machine time.
    void run_queue_halted();
    // The halted half of both fetch gates; false holds the processor.
    bool gate_halted();
    bool fetch_stop(u32 address, u8 byte);
    void latch(const Cycle& cycle);
    // Halted, the cycle the fetch gate would latch, latched now.
    void hold_halted_cycle() {
        if (halted()) latch(current_);
    }
    // The lamps fully on or off for one cycle; RDY as given.
    void show(ConsoleLamps& l, const Cycle& cycle, bool ready) const;
    void hit_nmi();
    // Each line's activity, worked out from the sums.
    void count_lines(std::array<u64, COUNTERS>& counters) const;
    void set_byte(u32& word, u32 index, u8 value) {
        u32 shift = index * 8;
        word = ((word & ~(0xFFu << shift)) | (u32{value} << shift)) & mask_;
    }

    Decoder* decoder_ = nullptr;
    bool wide_;
    u32 mask_;
    std::vector<PanelOp> queue_;
    std::vector<PanelOp> running_;
    u64 operations_ = 0;
    u8 last_data_ = 0xFF;
    u32 switch_register_ = 0;
    u8 switches_ = 0;
    bool locked_ = false;
    u8 pending_keys_ = 0;
    u8 data_display_ = 0;
    u8 control_ = 0;
    u32 compare_address_ = 0;
    u8 compare_control_ = 0;
    u8 hit_ = 0;
    u32 panel_address_ = 0;
    u8 last_key_ = 0;
    bool key_irq_enable_ = false;
    bool key_irq_pending_ = false;
    bool stop_ = false;
    bool latched_ = false;
    bool step_credit_ = false;
    bool skip_once_ = false;
    bool nmi_request_ = false;
    bool reset_request_ = false;
    Cycle current_;
    Cycle latched_cycle_;
    Cycle display_;
    bool sampling_ = false;
    Watcher* watcher_ = nullptr;
    bool watching_ = false;
    bool dma_seen_ = false;
    // Nothing for the fetch gate to do: running, no fetch breakpoint, nothing latched.
    bool gate_open_ = true;
    bool quiet_ = true;
    BusActivity activity_;
};

}  // namespace qze::emu
