// Feeds typed text to the machine as PS/2 scan code set 2 bytes on 6522
// pins, one byte per CA1 strobe, the next only after the program took it.
#pragma once

#include <deque>
#include <optional>

#include "core/registry.h"
#include "devices/ViaPins.h"

namespace qze::emu {

class Ps2Keyboard final : public Peripheral {
public:
    struct ScanCode {
        u8 make;
        bool shift;
    };
    static constexpr u8 SHIFT = 0x12, BREAK = 0xF0;
    static constexpr std::size_t QUEUE_LIMIT = 1'024;

    Ps2Keyboard(Via6522& via, ViaPins data) : via_(via), data_(data) {}
    Ps2Keyboard(const Ps2Keyboard&) = delete;
    Ps2Keyboard& operator=(const Ps2Keyboard&) = delete;

    // The key a US keyboard types the character with, if any.
    static std::optional<ScanCode> scan_code(u8 character);
    // False for a character without a key or when its bytes would overflow the queue.
    bool type(u8 character);
    void pump();

    Via6522& via() const { return via_; }
    std::size_t queued() const { return queue_.size(); }
    bool waiting() const { return waiting_; }

private:
    Via6522& via_;
    ViaPins data_;
    std::deque<u8> queue_;
    bool waiting_ = false;
};

}  // namespace qze::emu
