// The machine's serial console as a text screen of 80 x 30 with scrollback:
// the bytes the machine sends, a few control characters and cursor escape
// sequences. SerialKeys turns key presses and pasted text into the bytes the
// machine receives. Main thread only; nothing here draws or talks to the
// machine.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QZEKit/KeyMap.h"

namespace qze::kit {

class Terminal {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 30;
    // A program that never ends an escape sequence keeps only this much of it.
    static constexpr size_t maxParams = 64;

    using Line = std::array<uint8_t, columns>;
    static const Line blankLine;

    explicit Terminal(int64_t scrollback);

    void feed(std::span<const uint8_t> bytes);
    // A panel's rows, each ended by "\n", in place of the screen: the
    // terminal of a machine that talks through a panel shows its picture.
    void showRows(std::string_view rows);
    void put(uint8_t c);
    bool takeChanged();
    void clear();

    // The history, oldest first, then the 30 screen lines.
    const std::deque<Line>& lines() const { return lines_; }
    int64_t historyCount() const { return static_cast<int64_t>(lines_.size()) - rows; }
    // Without its trailing blanks; index counts the history first.
    std::string line(int64_t index) const;
    // Every line up to the cursor's and any non-blank one below, joined by "\n".
    std::string text() const;

    int row() const { return row_; }
    int col() const { return col_; }  // 80: the next printable byte starts a new line first
    int64_t scrollback() const { return scrollback_; }
    int64_t scrolled() const { return scrolled_; }
    int64_t dropped() const { return dropped_; }

    void newLine();
    void controlSequence(uint8_t final);

private:
    Line& screenLine(int r) { return lines_[lines_.size() - rows + static_cast<size_t>(r)]; }

    int64_t scrollback_;
    std::deque<Line> lines_;
    int row_ = 0;
    int col_ = 0;
    int64_t scrolled_ = 0;
    int64_t dropped_ = 0;
    bool changed_ = true;
    bool afterCr_ = false;
    int esc_ = 0;  // 0 ground, 1 after ESC, 2 after ESC [
    std::string params_;
};

namespace SerialKeys {

// Keys that give one byte whatever the text, Control or Caps.
struct SpecialKey {
    uint16_t keyCode;
    uint8_t byte;
};
inline constexpr SpecialKey specialKeys[] = {{36, 13}, {76, 13}, {48, 9}, {51, 8}, {53, 27}};

// The bytes for a key press, none when the key is not for the machine.
// characters: the event's text, taken without modifiers while Control is held.
std::optional<std::vector<uint8_t>> bytes(uint16_t keyCode, std::string_view characters, KeyModifiers modifiers,
                                          bool caps);
std::vector<uint8_t> paste(std::string_view text, bool caps);

}  // namespace SerialKeys

}  // namespace qze::kit
