/*
 * Turns bus cycles into trace rows held in a fixed-size ring. While tracing is on, on_cycle
 * overwrites the oldest row once the ring is full, and copy_newest reads rows back without
 * removing them. head_ is the next slot to write and count_ the rows filled, so both return to
 * zero whenever the ring is refilled.
 */
#include "system/recorder.h"

#include <algorithm>

#include "core/decoder.h"

namespace qze::emu {

u8 trace_flags(const BusCycle& cycle) {
    u8 flags = 0;
    if (cycle.write) flags |= TRACE_WRITE;
    if (cycle.sync) flags |= TRACE_SYNC;
    if (cycle.vector_pull) flags |= TRACE_VECTOR;
    // Kinds 2 and 4 both add 0x30, so a row's flags cannot tell them apart.
    switch (cycle.kind) {
        case 1: flags |= TRACE_REQUEST; break;
        case 3: flags |= TRACE_MASTER; break;
        case 2:
        case 4: flags |= TRACE_MASTER | TRACE_HANDOVER; break;
        default: break;
    }
    return flags;
}

namespace {

template <class Out>
void store_fields(const TraceRow& row, Out& out) {
    out.cycle = row.cycle;
    out.physical = row.physical;
    out.cpu = row.cpu;
    out.data = row.data;
    out.module = row.module;
    out.flags = row.flags;
}

}  // namespace

void store_row(const TraceRow& row, qze_trace_row& out) { store_fields(row, out); }

void store_row(const TraceRow& row, qze_trace_row_long& out) {
    store_fields(row, out);
    out.bank = row.bank;
}

void CycleRecorder::attach(const Decoder* decoder) {
    decoder_ = decoder;
    std::fill(ring_.begin(), ring_.end(), TraceRow{});
    head_ = 0;
    count_ = 0;
}

void CycleRecorder::set_trace(bool on, u32 rows) {
    enabled_ = on;
    // Zero rows still gives a ring of one; switching off swaps the vector away to release its
    // memory.
    if (on)
        ring_.assign(std::max<u32>(rows, 1), TraceRow{});
    else
        std::vector<TraceRow>().swap(ring_);
    head_ = 0;
    count_ = 0;
}

void CycleRecorder::on_cycle(const BusCycle& cycle) {
    if (!enabled_ || ring_.empty()) return;
    TraceRow& row = ring_[head_];
    row.cycle = cycle.cycle;
    // Reads the decoder's latest cycle, so this must run before the decoder takes another.
    if (decoder_) {
        row.physical = decoder_->last_cycle().display;
        row.module = decoder_->last_cycle().module;
    } else {
        row.physical = (u32{cycle.bank} << 16) | cycle.address;
        row.module = 255;
    }
    row.cpu = cycle.address;
    row.data = cycle.data;
    row.flags = trace_flags(cycle);
    row.bank = cycle.bank;
    if (++head_ == ring_.size()) head_ = 0;
    if (count_ < ring_.size()) ++count_;
}

u64 CycleRecorder::copy_newest(TraceRow* out, u64 n) const {
    u64 m = std::min(n, count_);
    if (m == 0 || !out) return 0;
    u64 s = ring_.size();
    // Adding s first keeps the unsigned subtraction from wrapping: head_ 2, s 8, m 5 starts at 5.
    u64 at = (head_ + s - m) % s;
    for (u64 i = 0; i < m; ++i) {
        out[i] = ring_[at];
        if (++at == s) at = 0;
    }
    return m;
}

}  // namespace qze::emu
