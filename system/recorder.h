// The bus trace: a ring of recorded bus cycles, and the tee that hands one
// processor cycle to several observers.
#pragma once

#include <vector>

#include "core/device.h"
#include "system/qze.h"

namespace qze::emu {

class Decoder;

inline constexpr u8 TRACE_WRITE = 0x01;
inline constexpr u8 TRACE_SYNC = 0x02;
inline constexpr u8 TRACE_VECTOR = 0x04;
inline constexpr u8 TRACE_REQUEST = 0x08;   // external master asks for the bus
inline constexpr u8 TRACE_MASTER = 0x10;    // external master cycle
inline constexpr u8 TRACE_HANDOVER = 0x20;  // with TRACE_MASTER: bus granted or released

struct TraceRow {
    u64 cycle = 0;
    u32 physical = 0;
    u16 cpu = 0;
    u8 data = 0;
    u8 module = 255;
    u8 flags = 0;
    u8 bank = 0;
};

u8 trace_flags(const BusCycle& cycle);

// Into the interface's rows, touching only the fields they name.
void store_row(const TraceRow& row, qze_trace_row& out);
void store_row(const TraceRow& row, qze_trace_row_long& out);

class CycleTee final : public CycleObserver {
public:
    // Not owned; called in list order.
    std::vector<CycleObserver*> observers;

    void on_cycle(const BusCycle& cycle) override {
        for (CycleObserver* o : observers) o->on_cycle(cycle);
    }
};

class CycleRecorder final : public CycleObserver {
public:
    // At each boot: the new decoder, an emptied ring of the same size, the same enabled flag.
    void attach(const Decoder* decoder);
    void set_trace(bool on, u32 rows);
    // The newest min(n, count) rows, oldest first.
    u64 copy_newest(TraceRow* out, u64 n) const;

    bool enabled() const { return enabled_; }
    u64 ring_size() const { return ring_.size(); }
    u64 count() const { return count_; }

    void on_cycle(const BusCycle& cycle) override;

private:
    const Decoder* decoder_ = nullptr;
    bool enabled_ = false;
    std::vector<TraceRow> ring_;
    u64 head_ = 0;
    u64 count_ = 0;
};

}  // namespace qze::emu
