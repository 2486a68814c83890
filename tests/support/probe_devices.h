// Small devices for decoder and scheduler tests: they record what the bus
// asked of them.
#pragma once

#include <string>
#include <vector>

#include "core/device.h"

namespace qze::emu::test {

// Plain bytes of a given size (0 = answers any offset with its low byte).
class ProbeMemory : public Device {
public:
    explicit ProbeMemory(u64 size, u8 fill = 0) : size_(size), bytes_(size ? size : 0, fill) {}
    u64 size() const override { return size_; }
    u8 read(u32 offset) override {
        last_offset = offset;
        ++reads;
        return peek(offset);
    }
    u8 peek(u32 offset) override {
        return size_ ? bytes_.at(offset) : static_cast<u8>(offset ^ (offset >> 8) ^ (offset >> 16));
    }
    void write(u32 offset, u8 value) override {
        last_offset = offset;
        ++writes;
        if (size_) bytes_.at(offset) = value;
    }
    u8& at(u32 offset) { return bytes_.at(offset); }

    u32 last_offset = ~u32{0};
    int reads = 0;
    int writes = 0;

private:
    u64 size_;
    std::vector<u8> bytes_;
};

// A clocked device: records every catch-up tick; when scheduled it posts
// `event` as its next event until it has been run past it.
class ProbeTimer : public Device {
public:
    ProbeTimer(std::string name, bool scheduled, std::vector<std::string>* order = nullptr)
        : name_(std::move(name)), scheduled_(scheduled), order_(order) {}
    u64 size() const override { return 16; }
    u8 read(u32) override { return 0; }
    u8 peek(u32) override { return 0; }
    void write(u32 offset, u8 value) override {
        if (offset == 0) event = value ? static_cast<u64>(value) * 100 : NEVER;
        if (offset == 1) hz_request = value * 1'000'000u;
        if (scheduler_) scheduler_->reschedule(*this);
    }
    bool clocked() const override { return true; }
    bool scheduled() const override { return scheduled_; }
    void sync(u64 tick) override {
        syncs.push_back(tick);
        if (order_) order_->push_back(name_);
        if (tick >= event) {
            event = NEVER;
            line = true;
        }
    }
    u64 next_event() override { return event; }
    bool irq() override { return line; }
    void reset() override { ++resets; }

    u64 event = NEVER;
    bool line = false;
    u32 hz_request = 0;
    int resets = 0;
    std::vector<u64> syncs;

private:
    std::string name_;
    bool scheduled_;
    std::vector<std::string>* order_;
};

}  // namespace qze::emu::test
