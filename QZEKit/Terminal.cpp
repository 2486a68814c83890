/*
 * Turns the machine's bytes into a grid of text lines, and keyboard input into bytes for the
 * machine. feed and showRows cut what they are given to seven bits and pass it to put, a state
 * machine that carries an unfinished escape sequence over from call to call and runs
 * controlSequence at its end. The screen is the last 30 entries of lines_, so newLine scrolls by
 * appending a line, and what lies before them is history. SerialKeys keeps no state and does not
 * touch Terminal.
 */
#include "QZEKit/Terminal.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "QZEKit/Text.h"

namespace qze::kit {

namespace {

constexpr uint8_t BS = 0x08, LF = 0x0A, CR = 0x0D, ESC = 0x1B, DEL = 0x7F;

// Cells start as spaces rather than zeros, because line and text trim by comparing with a space.
Terminal::Line makeBlank() {
    Terminal::Line line;
    line.fill(' ');
    return line;
}

// A decimal integer with an optional sign; anything else, and a number
// beyond 64 bits, counts as 0.
int64_t parameter(std::string_view piece) {
    // from_chars takes a minus but no plus, so the plus is removed first; without the second test
    // "+-5" would then read as -5.
    if (!piece.empty() && piece[0] == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece[0] == '-') return 0;
    }
    int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size() || piece.empty()) return 0;
    return value;
}

int clampTo(int64_t value, int low, int high) { return static_cast<int>(std::clamp<int64_t>(value, low, high)); }

}  // namespace

const Terminal::Line Terminal::blankLine = makeBlank();

// The deque must hold at least rows lines from the start: screenLine counts back from its end, and
// historyCount would otherwise be negative.
Terminal::Terminal(int64_t scrollback) : scrollback_(std::max<int64_t>(scrollback, 0)), lines_(rows, blankLine) {}

void Terminal::feed(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) put(b & 0x7F);
}

void Terminal::showRows(std::string_view rows) {
    static constexpr uint8_t homeAndErase[] = {ESC, '[', 'H', ESC, '[', '2', 'J'};
    feed(homeAndErase);
    for (char c : rows) put(c == '\n' ? CR : static_cast<uint8_t>(c & 0x7F));
}

void Terminal::put(uint8_t c) {
    // After ESC [ a byte from 0x40 to 0x7E ends the sequence. Others from 0x20 up are collected
    // until maxParams is reached, and control bytes are ignored, so a CR in here starts no line.
    if (esc_ == 2) {
        if (c >= 0x40 && c <= 0x7E) {
            esc_ = 0;
            controlSequence(c);
        } else if (c >= 0x20 && params_.size() < maxParams) {
            params_ += static_cast<char>(c);
        }
        return;
    }
    // ESC before anything but [ is forgotten and the byte handled as usual: ESC A prints an A.
    if (esc_ == 1) {
        esc_ = 0;
        if (c == '[') {
            esc_ = 2;
            params_.clear();
            return;
        }
    }
    changed_ = true;
    // The CR of a CR LF pair has already started the line, so its LF is swallowed. A lone LF
    // starts one, and CR LF LF gives two.
    if (c == LF) {
        if (afterCr_)
            afterCr_ = false;
        else
            newLine();
        return;
    }
    if (c == ESC) {
        esc_ = 1;
        afterCr_ = false;
        return;
    }
    afterCr_ = c == CR;
    // Backspace moves the cursor and leaves the character in its cell.
    if (c == BS) {
        if (col_ > 0) --col_;
    } else if (c == CR) {
        newLine();
    } else if (c >= 0x20 && c != DEL) {
        // The wrap waits for a printable byte that needs the room, so 80 characters and a CR take
        // up one line, not two.
        if (col_ == columns) newLine();
        screenLine(row_)[static_cast<size_t>(col_)] = c;
        ++col_;
    }
}

void Terminal::newLine() {
    col_ = 0;
    if (row_ < rows - 1) {
        ++row_;
        return;
    }
    // Appending moves the 30-line window down by one: the old top line becomes history, and row_
    // stays at 29.
    lines_.push_back(blankLine);
    ++scrolled_;
    // With a scrollback_ of 0 the line that just left the screen is removed at once. Until the
    // next clear, an index into lines_ plus dropped_ keeps naming the same line.
    int64_t excess = historyCount() - scrollback_;
    if (excess > 0) {
        lines_.erase(lines_.begin(), lines_.begin() + excess);
        dropped_ += excess;
    }
}

void Terminal::controlSequence(uint8_t final) {
    changed_ = true;
    std::vector<int64_t> values;
    std::string_view rest = params_;
    // An empty piece is kept as 0, so values[0] exists even without parameters: "" gives 0, and
    // ";5" gives 0 and 5.
    for (;;) {
        size_t semi = rest.find(';');
        values.push_back(parameter(rest.substr(0, semi)));
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    int64_t p1 = values[0];
    // Any move beyond 30 reaches the edge; the cap keeps the sums in range.
    int64_t n = std::min<int64_t>(p1 >= 2 ? p1 : 1, 1000);
    // While a wrap is pending col_ is 80, which would address the next row; here it counts as the
    // last cell, 79.
    int c = std::min(col_, columns - 1);
    auto erase = [this](int from, int to) {  // screen cells, row by row
        for (int cell = from; cell <= to; ++cell) screenLine(cell / columns)[static_cast<size_t>(cell % columns)] = ' ';
    };
    switch (final) {
        case 'A':
        case 'B':
            row_ = clampTo(final == 'A' ? row_ - n : row_ + n, 0, rows - 1);
            col_ = clampTo(col_, 0, columns - 1);
            break;
        case 'C':
        case 'D':
            col_ = clampTo(final == 'C' ? c + n : c - n, 0, columns - 1);
            row_ = clampTo(row_, 0, rows - 1);
            break;
        case 'H':
        case 'f':
            // Positions arrive counted from 1 and are kept from 0: ESC [ 5;10 H gives row 4,
            // column 9. A missing, zero or negative value means the first row or column.
            row_ = p1 < 2 ? 0 : static_cast<int>(std::min<int64_t>(p1, rows)) - 1;
            col_ = values.size() < 2 || values[1] < 2
                       ? 0
                       : static_cast<int>(std::min<int64_t>(values[1] - 1, columns - 1));
            break;
        case 'J': {
            // Cells are numbered across the rows: row 2, column 5 is 165, so J without a parameter
            // blanks 165 to 2399 and leaves the cursor where it is.
            int pos = row_ * columns + c;
            if (p1 <= 0)
                erase(pos, rows * columns - 1);
            else if (p1 == 1)
                erase(0, pos);
            else if (p1 == 2)
                erase(0, rows * columns - 1);
            break;
        }
        case 'K': {
            int start = row_ * columns;
            if (p1 <= 0)
                erase(start + c, start + columns - 1);
            else if (p1 == 1)
                erase(start, start + c);
            else if (p1 == 2)
                erase(start, start + columns - 1);
            break;
        }
        default:
            break;
    }
}

// Reading the mark resets it. It can be set although the screen looks the same, as after a
// swallowed LF.
bool Terminal::takeChanged() { return std::exchange(changed_, false); }

void Terminal::clear() {
    lines_.assign(rows, blankLine);
    row_ = col_ = 0;
    scrolled_ = dropped_ = 0;
    // params_ can stay as it is, since the next ESC [ empties it.
    esc_ = 0;
    afterCr_ = false;
    changed_ = true;
}

std::string Terminal::line(int64_t index) const {
    // at throws std::out_of_range for an index outside lines_; a negative one becomes huge in the
    // cast and throws too.
    const Line& l = lines_.at(static_cast<size_t>(index));
    size_t end = l.size();
    while (end > 0 && l[end - 1] == ' ') --end;
    return std::string(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string Terminal::text() const {
    // With 10 history lines and the cursor in row 4, at least 15 lines are given, blank or not.
    int64_t i = static_cast<int64_t>(lines_.size());
    while (i > historyCount() + row_ + 1 && line(i - 1).empty()) --i;
    std::string out;
    for (int64_t k = 0; k < i; ++k) {
        if (k) out += '\n';
        out += line(k);
    }
    return out;
}

std::optional<std::vector<uint8_t>> SerialKeys::bytes(uint16_t keyCode, std::string_view characters,
                                                      KeyModifiers modifiers, bool caps) {
    if (modifiers.contains(KeyModifiers::command)) return std::nullopt;
    for (const SpecialKey& key : specialKeys)
        if (key.keyCode == keyCode) return std::vector<uint8_t>{key.byte};
    std::u32string scalars = decodeUtf8(characters);
    if (scalars.size() != 1 || scalars[0] >= 0x80) return std::nullopt;
    char32_t ch = scalars[0];
    bool lower = ch >= U'a' && ch <= U'z';
    // Control keeps the low five bits of the upper-case character: c becomes C, 0x43, and is sent
    // as 0x03. A digit lies outside 0x40 to 0x5F and gives nothing.
    if (modifiers.contains(KeyModifiers::control)) {
        if (lower) ch -= U'a' - U'A';
        if (ch < 0x40 || ch > 0x5F) return std::nullopt;
        return std::vector<uint8_t>{static_cast<uint8_t>(ch & 0x1F)};
    }
    if (ch < 0x20 || ch == DEL) return std::nullopt;
    if (caps && lower) ch -= U'a' - U'A';
    return std::vector<uint8_t>{static_cast<uint8_t>(ch)};
}

std::vector<uint8_t> SerialKeys::paste(std::string_view text, bool caps) {
    std::u32string scalars = decodeUtf8(text);
    // This has to come before the ASCII filter: with caps a sharp s becomes SS and is sent,
    // without caps it is dropped.
    if (caps) scalars = upperCased(scalars);
    std::vector<uint8_t> out;
    char32_t previous = 0;
    for (char32_t c : scalars) {
        if (c == '\t' || (c >= 0x20 && c <= 0x7E))
            out.push_back(static_cast<uint8_t>(c));
        else if (c == CR || (c == LF && previous != CR))
            out.push_back(CR);
        // Remembering the previous scalar makes CR LF, a lone CR and a lone LF each come out as
        // one CR.
        previous = c;
    }
    return out;
}

}  // namespace qze::kit
