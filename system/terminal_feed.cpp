#include "system/terminal_feed.h"

#include <algorithm>

#include "core/timebase.h"
#include "system/console.h"

namespace qze::emu {

namespace {

const u64 ECHO_WAIT = timebase::MS.to_master(TerminalFeed::ECHO_WAIT_MS);
const u64 TALK_WAIT = timebase::MS.to_master(TerminalFeed::TALK_WAIT_MS);

bool line_end(u8 byte) { return byte == '\r' || byte == '\n'; }

// An echo as programs give it: in capitals or not, with bit 7 or not (a PIA
// keyboard sets it). A typed line feed reaches the program as a CR, so its
// echo is one; an LF the program sends is the line's end it adds, no echo.
u8 as_sent(u8 byte) {
    byte &= 0x7F;
    if (byte >= 'a' && byte <= 'z') return static_cast<u8>(byte - 'a' + 'A');
    return byte == '\n' ? u8{'\r'} : byte;
}

u8 as_heard(u8 byte) {
    byte &= 0x7F;
    return byte >= 'a' && byte <= 'z' ? static_cast<u8>(byte - 'a' + 'A') : byte;
}

}  // namespace

void TerminalFeed::set_pace(const Pace& pace) {
    pace_ = pace;
    pace_.char_ms = std::min(pace.char_ms, MAX_DELAY_MS);
    pace_.line_ms = std::min(pace.line_ms, MAX_DELAY_MS);
}

void TerminalFeed::type(std::string_view bytes) {
    if (bytes.empty()) return;
    if (empty()) fresh_ = true;
    queue_.append(bytes);
    busy_ = true;
}

void TerminalFeed::clear() {
    const Pace pace = pace_;
    *this = TerminalFeed();
    pace_ = pace;
}

void TerminalFeed::hear(u8 byte, u64 now) {
    heard_at_ = now;
    silent_ = false;
    const u8 echo = as_heard(byte);
    // The echo counts only as the first the program sends after the byte:
    // text of its own may hold any character.
    if (!talked_) {
        const u32 window = std::min(unechoed_, SKIPPABLE + 1);
        for (u32 i = 0; i < window; ++i) {
            if (sent_[(oldest_ + i) % REMEMBERED] != echo) continue;
            oldest_ = (oldest_ + i + 1) % REMEMBERED;
            unechoed_ -= i + 1;
            return;
        }
    }
    // The line's end a program adds to the echo of one is neither.
    if (!line_end(echo)) talked_ = true;
}

bool TerminalFeed::ready(u64 now) const {
    const u64 quiet = since(std::max(sent_at_, heard_at_), now);
    if (line_end_ || talked_) return quiet >= ECHO_WAIT || since(sent_at_, now) >= TALK_WAIT;
    if (unechoed_ == 0) return true;
    if (silent_) return since(sent_at_, now) >= ECHO_WAIT;
    // It echoed some and stopped: what is left it may never echo.
    return quiet >= ECHO_WAIT;
}

bool TerminalFeed::offer(Console& console, u64 now) {
    if (empty()) {
        // Once the program had its time, echoes that never came are
        // forgotten, so that the next paste starts afresh.
        if (!awaiting_ || since(std::max(sent_at_, heard_at_), now) >= ECHO_WAIT) {
            forget();
            awaiting_ = false;
            busy_ = false;
        }
        return false;
    }
    if (delay_ != 0 && since(sent_at_, now) < delay_) return false;
    const bool echo = pace_.echo && console.paced();
    if (echo && !fresh_ && awaiting_ && !ready(now)) return false;
    const u8 byte = static_cast<u8>(queue_[index_]);
    if (!console.put_char(byte)) return false;
    if (++index_ == queue_.size()) {
        queue_.clear();
        index_ = 0;
    }
    if (echo) {
        // Sent after the program answered, it starts a new count.
        if (fresh_ || line_end_ || talked_) forget();
        sent_[(oldest_ + unechoed_) % REMEMBERED] = as_sent(byte);
        if (unechoed_ == REMEMBERED)
            oldest_ = (oldest_ + 1) % REMEMBERED;
        else
            ++unechoed_;
        awaiting_ = true;
        silent_ = true;
        talked_ = false;
        line_end_ = line_end(byte);
    }
    fresh_ = false;
    const u32 ms = pace_.char_ms + (line_end(byte) ? pace_.line_ms : 0);
    sent_at_ = now;
    delay_ = ms ? timebase::MS.to_master(ms) : 0;
    return true;
}

}  // namespace qze::emu
