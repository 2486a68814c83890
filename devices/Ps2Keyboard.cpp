/*
 * Translates characters into key presses and feeds the resulting bytes to the VIA. type() looks
 * the character up in a table built at compile time, queues the whole press and release, and calls
 * pump(). Each pump() call presents at most one byte, so it must be called again for the queue to
 * drain.
 */
#include "devices/Ps2Keyboard.h"

#include <array>

namespace qze::emu {

namespace {

// Make codes by ASCII character; bit 7 marks a character typed with Shift.
constexpr std::array<u8, 128> make_table() {
    std::array<u8, 128> t{};
    constexpr u8 S = 0x80;
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    constexpr u8 LETTER_CODES[26] = {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43,
                                     0x3B, 0x42, 0x4B, 0x3A, 0x31, 0x44, 0x4D, 0x15, 0x2D,
                                     0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x35, 0x1A};
    for (int i = 0; i < 26; ++i) {
        t[static_cast<u8>(letters[i])] = LETTER_CODES[i];
        // A capital shares its letter's key and differs only in the Shift bit.
        t[static_cast<u8>(letters[i] - 'a' + 'A')] = LETTER_CODES[i] | S;
    }
    // The digit row, plain and shifted.
    const char* digits = "1234567890";
    const char* shifted = "!@#$%^&*()";
    constexpr u8 DIGIT_CODES[10] = {0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46, 0x45};
    for (int i = 0; i < 10; ++i) {
        t[static_cast<u8>(digits[i])] = DIGIT_CODES[i];
        t[static_cast<u8>(shifted[i])] = DIGIT_CODES[i] | S;
    }
    const char* punct = "`-=[]\\;',./";
    const char* punct_shifted = "~_+{}|:\"<>?";
    constexpr u8 PUNCT_CODES[11] = {0x0E, 0x4E, 0x55, 0x54, 0x5B, 0x5D, 0x4C, 0x52, 0x41, 0x49, 0x4A};
    for (int i = 0; i < 11; ++i) {
        t[static_cast<u8>(punct[i])] = PUNCT_CODES[i];
        t[static_cast<u8>(punct_shifted[i])] = PUNCT_CODES[i] | S;
    }
    t[' '] = 0x29;
    t[8] = t[127] = 0x66;
    t['\t'] = 0x0D;
    t['\n'] = t['\r'] = 0x5A;
    t[27] = 0x76;
    return t;
}

constexpr std::array<u8, 128> MAKE = make_table();

}  // namespace

std::optional<Ps2Keyboard::ScanCode> Ps2Keyboard::scan_code(u8 character) {
    // A zero entry means no key types the character; the size test must come first to keep the
    // index in range.
    if (character >= MAKE.size() || MAKE[character] == 0) return std::nullopt;
    u8 entry = MAKE[character];
    return ScanCode{static_cast<u8>(entry & 0x7F), (entry & 0x80) != 0};
}

bool Ps2Keyboard::type(u8 character) {
    auto code = scan_code(character);
    // The reserve of 8 covers the longest sequence, six bytes for a shifted character, so a press
    // is queued whole or not at all.
    if (!code || queue_.size() + 8 > QUEUE_LIMIT) return false;
    if (code->shift) queue_.push_back(SHIFT);
    // Shift wraps the key: 'A' queues Shift, make, BREAK, make, BREAK, Shift, so the modifier is
    // released last.
    queue_.insert(queue_.end(), {code->make, BREAK, code->make});
    if (code->shift) queue_.insert(queue_.end(), {BREAK, SHIFT});
    pump();
    return true;
}

void Ps2Keyboard::pump() {
    if (waiting_) {
        // While the CA1 flag is still set the previous byte has not been taken, and a new one
        // would overwrite it on the pins.
        if (via_.peek(Via6522::IFR) & Via6522::IRQ_CA1) return;
        waiting_ = false;
    }
    if (queue_.empty()) return;
    // The data must be on the pins before the strobe that announces it.
    via_.set_inputs(data_.port, data_.mask(), data_.place(queue_.front()));
    queue_.pop_front();
    // A full pulse produces both edges, so the flag is raised whichever edge the program selected.
    via_.set_ca1(true);
    via_.set_ca1(false);
    waiting_ = true;
}

}  // namespace qze::emu
