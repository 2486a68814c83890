/*
 * Lets the host start an arithmetic operation through byte registers and holds its result back
 * until the operation's cycles have passed. A start write copies the live unit into a shadow,
 * executes there at once and sets a deadline; run_module, or single steps while halted, then calls
 * complete, which publishes the shadow and its flags. The deadline is completion_ while running
 * and remaining_ while halted, and write_control converts one into the other. Select, format and
 * operand bytes must be written before the start, which captures them.
 */
#include "cards/Qzap.h"

namespace qze::emu {

DpCard::Identity Qzap::description() {
    Identity id;
    id.module_id = MODULE_ID;
    id.class_byte = 0x04;
    id.product = 0x0051;
    id.revision = 1;
    id.banks = 4;
    id.capabilities = {0x17, 0, 0, 0, 0, 0, 0, 0};
    id.name = "QZ-AP";
    id.version_a = 0x0100;
    id.version_b = 0x0001;
    id.alignment = 8;
    return id;
}

Qzap::Qzap(const timebase::ClockDomain& clock) : DpCard(description()), clock_(clock) {}

u8 Qzap::status() const {
    u8 s = STATUS_ONE;
    if (busy_) s |= STATUS_BUSY;
    // completed_ belongs to the latest operation and falls at the next accepted start; done_ also
    // drives the interrupt and stays up until a control write or a module reset clears it.
    if (completed_) s |= STATUS_COMPLETED;
    if (completed_ && flags_) s |= STATUS_FLAGGED;
    if (done_) s |= STATUS_DONE;
    if (!(control_ & CONTROL_RUN)) s |= STATUS_HALTED;
    if (ready()) s |= STATUS_READY;
    return s;
}

u8 Qzap::module_peek(u32 offset) {
    switch (offset) {
    case REG_VERSION: return 16;
    case REG_STATUS: return status();
    case REG_CONTROL: return control_;
    case REG_FLAGS: return flags_;
    case 26:
    case 27: return 0;
    case REG_SCRATCH_A: return scratch_a_;
    case REG_SCRATCH_B: return scratch_b_;
    case REG_ID: return MODULE_ID;
    default:
        if (offset >= REG_IO && offset < REG_IO + 8) return unit_.io[offset - REG_IO];
        if (offset >= REG_SCRATCH && offset < REG_SCRATCH + scratch_.size()) return scratch_[offset - REG_SCRATCH];
        return 0xFF;
    }
}

void Qzap::module_write(u32 offset, u8 value) {
    switch (offset) {
    case REG_CONTROL: write_control(value); break;
    case REG_START: start(value); break;
    case REG_SELECT: select_ = value; return;
    case REG_FORMAT: format_ = value; return;
    case REG_SCRATCH_A: scratch_a_ = value; return;
    case REG_SCRATCH_B: scratch_b_ = value & 0x9F; return;
    default:
        if (offset >= REG_IO && offset < REG_IO + 8) unit_.io[offset - REG_IO] = value;
        if (offset >= REG_SCRATCH && offset < REG_SCRATCH + scratch_.size()) scratch_[offset - REG_SCRATCH] = value;
        return;
    }
    // Control and start move the completion event; a poke reaches here without the decoder.
    if (scheduler_) scheduler_->reschedule(*this);
}

void Qzap::write_control(u8 value) {
    // Clearing during an operation abandons it: complete never runs for it, so the live registers
    // keep their old values.
    if (value & CONTROL_CLEAR) {
        done_ = busy_ = completed_ = false;
        flags_ = 0;
    }
    if (value & CONTROL_CLEAR_DONE) done_ = false;
    u8 old = control_;
    control_ = value & CONTROL_KEPT;
    if (!busy_) return;
    bool was_running = old & CONTROL_RUN;
    bool running = control_ & CONTROL_RUN;
    if (was_running && !running) {
        u64 now = unit_tick();
        remaining_ = completion_ > now ? completion_ - now : 0;
    } else if (!was_running && running) {
        completion_ = unit_tick_up() + remaining_;
    }
    // The step comes after the pause above, so one write can halt and step: with 12 cycles left it
    // leaves 11, and the step that reaches 0 completes.
    if ((value & CONTROL_STEP) && !running) {
        if (remaining_) --remaining_;
        if (!remaining_) complete();
    }
}

void Qzap::start(u8 op) {
    if (busy_) return;
    completed_ = false;
    flags_ = pending_flags_ = 0;
    shadow_ = unit_;
    if (!ready()) {
        done_ = completed_ = true;
        flags_ = QzapUnit::FLAG_NOT_PROVIDED;
        return;
    }
    QzapMode mode{(control_ & CONTROL_EXACT) != 0, (control_ & CONTROL_SHORT) != 0};
    u64 cycles = shadow_.execute(op, select_, format_, mode, pending_flags_);
    busy_ = true;
    // Both forms are set: when halted, steps count remaining_ down, and completion_ is worked out
    // again on resuming.
    remaining_ = cycles;
    completion_ = unit_tick_up() + cycles;
}

void Qzap::complete() {
    unit_ = shadow_;
    flags_ = pending_flags_;
    busy_ = false;
    completed_ = done_ = true;
}

// Rounding up keeps an operation from finishing early. With num 126 and den 11, t = 12 leaves 132
// % 126 = 6, inside a tick, so the following boundary is taken.
u64 Qzap::unit_tick_up() const {
    u64 t = present();
    u64 n = clock_.to_local(t);
    // A rational clock's tick boundary lands on a master tick only where the fraction divides out.
    if (clock_.kind == 2) return static_cast<u128>(t) * clock_.den % clock_.num ? n + 1 : n;
    return clock_.to_master(n) == t ? n : n + 1;
}

void Qzap::module_reset() {
    done_ = busy_ = completed_ = false;
    flags_ = 0;
    control_ = CONTROL_RUN;
}

void Qzap::module_soft_reset() {
    unit_ = {};
    scratch_a_ = scratch_b_ = 0;
    scratch_.fill(0);
    select_ = format_ = 0;
}

void Qzap::run_module(u64 tick) {
    if (busy_ && (control_ & CONTROL_RUN) && tick >= clock_.to_master(completion_)) complete();
}

u64 Qzap::module_next_event() {
    return busy_ && (control_ & CONTROL_RUN) ? clock_.to_master(completion_) : NEVER;
}

}  // namespace qze::emu
