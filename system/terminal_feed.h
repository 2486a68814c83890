// What the user typed or pasted, on its way into the machine's terminal at
// most one byte per console pump, at a pace the program can follow. A PIA or
// an ACIA hands the program each byte the moment it read the last, so a
// program that reads in an interrupt into a ring of its own is fed faster
// than it can echo and store, and its ring overflows. Paced, such a terminal
// gets a byte typed into an empty queue at once (a person typing waits for
// nothing), and each byte behind it once the program:
//   - echoed the ones before it (what it sends first after them is them);
//   - or, sending nothing at all, had ECHO_WAIT since the last one went;
//   - or, after a line's end, or when it sends other text than the echo (a
//     listing, a prompt), fell silent for ECHO_WAIT: it answered the line;
//     one that never falls silent gets a byte every TALK_WAIT.
// A serial card's UART holds the sender back with its own RTS and is not
// paced. The user's delays (after each byte, and after a line's end) hold
// any terminal. Time is machine time, in master ticks, so neither the clock
// rate nor the host's speed changes what the program gets.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/types.h"

namespace qze::emu {

class Console;

class TerminalFeed {
public:
    struct Pace {
        bool echo = true;
        u32 char_ms = 0;
        u32 line_ms = 0;
        bool operator==(const Pace&) const = default;
    };
    static constexpr u32 ECHO_WAIT_MS = 10;
    static constexpr u32 TALK_WAIT_MS = 1'000;
    static constexpr u32 MAX_DELAY_MS = 10'000;

    // Delays beyond MAX_DELAY_MS are cut to it.
    void set_pace(const Pace& pace);
    const Pace& pace() const { return pace_; }

    void type(std::string_view bytes);
    // Drops what was not typed yet and the pace's memory of the old machine's time.
    void clear();
    bool empty() const { return index_ == queue_.size(); }
    size_t left() const { return queue_.size() - index_; }
    // Whether the pump has anything to do here: something to send or to hear.
    bool busy() const { return busy_; }

    // Both only while busy. A byte the machine sent, at tick now: the echo
    // of one sent, maybe.
    void heard(u8 byte, u64 now) {
        if (awaiting_) hear(byte, now);
    }
    // Offers the next byte to the console when its time has come; echo
    // pacing only where the console says so (Console::paced). Whether one
    // went in.
    bool offer(Console& console, u64 now);

private:
    // Sent bytes remembered for their echo; a program that never echoes
    // leaves them, and the oldest give way.
    static constexpr u32 REMEMBERED = 64;
    // An echo may skip a few sent bytes the program does not echo (a
    // control character, a tab it expands) and still count.
    static constexpr u32 SKIPPABLE = 4;

    void hear(u8 byte, u64 now);
    // Whether the program is ready for the next byte, by what it sent since the last.
    bool ready(u64 now) const;
    void forget() { unechoed_ = 0; }
    // Ticks since `from`; a tick before it (time went back) counts as long ago.
    static u64 since(u64 from, u64 now) { return now >= from ? now - from : ~u64{0}; }

    Pace pace_;
    std::string queue_;
    size_t index_ = 0;
    // Bytes to send, or an echo still listened for.
    bool busy_ = false;
    // The head was typed into an empty queue.
    bool fresh_ = false;
    std::array<u8, REMEMBERED> sent_{};
    u32 oldest_ = 0;
    u32 unechoed_ = 0;
    // Listening to what the program sends since the last byte went: nothing
    // at all, other text than the echo, and whether that byte ended a line.
    bool awaiting_ = false;
    bool silent_ = true;
    bool talked_ = false;
    bool line_end_ = false;
    u64 sent_at_ = 0;
    u64 heard_at_ = 0;
    // The user's delay after the last byte sent.
    u64 delay_ = 0;
};

}  // namespace qze::emu
