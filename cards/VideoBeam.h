// The beam both video devices run at the 25.175 MHz dot clock: 800 dots by
// 525 lines. A line is drawn when the beam reaches dot 640 (only lines
// 0-479 have pixels), and the next line starts at dot 800. Beside it, the
// frames it draws into.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "cards/ScanlineRenderer.h"
#include "core/timebase.h"
#include "core/types.h"

namespace qze::emu {

// Interrupt flags both video devices raise.
inline constexpr u8 VIDEO_IRQ_FRAME = 0x01;
inline constexpr u8 VIDEO_IRQ_LINE = 0x02;
inline constexpr u8 VIDEO_IRQ_COLLISION = 0x04;

class VideoBeam {
public:
    static constexpr timebase::ClockDomain DOT = timebase::DOT;
    static constexpr u32 DOTS_PER_LINE = 800;
    static constexpr u32 VISIBLE_DOTS = 640;
    static constexpr u32 LINES = 525;
    static constexpr u32 VBLANK_LINE = 480;

    // Runs the beam to `master_tick`: draw(y) at dot 640 of lines 0-479,
    // start(y) as line y begins. Where it passes the draws of lines y to
    // y + n - 1 of one frame (n > 1), keep(y, n) may take all n draws at
    // once (it returns n, or 0 to have each drawn); the starts between
    // them come as ever. Nothing happens before the next event.
    template <class Draw, class Start, class Keep>
    void run(u64 master_tick, Draw&& draw, Start&& start, Keep&& keep) {
        if (master_tick <= synced_tick_ || master_tick < next_event_) return;
        synced_tick_ = master_tick;
        const u64 dots = DOT.to_local(master_tick - start_tick_);
        for (;;) {
            u64 segment_end = segment_end_now();
            if (dots < segment_end) {
                dots_ = std::max(dots_, dots);
                break;
            }
            dots_ = segment_end;
            if (dot() == VISIBLE_DOTS) {
                if (line_ < VBLANK_LINE) {
                    const u32 reach = static_cast<u32>(
                        std::min<u64>((dots - dots_) / DOTS_PER_LINE + 1, VBLANK_LINE - line_));
                    if (reach > 1 && !refused_ && keep(line_, reach) == reach) {
                        // On to the draw of the last line kept.
                        for (u32 i = 1; i < reach; ++i) start(line_ + i);
                        line_ += reach - 1;
                        line_start_ += u64{reach - 1} * DOTS_PER_LINE;
                        dots_ = line_start_ + VISIBLE_DOTS;
                    } else {
                        // A frame not kept at once is drawn line by line to its end.
                        if (reach > 1) refused_ = true;
                        draw(line_);
                    }
                }
            } else {
                line_start_ = segment_end;
                line_ = line_ + 1 == LINES ? 0 : line_ + 1;
                if (line_ == 0) refused_ = false;
                start(line_);
            }
        }
        next_event_ = start_tick_ + DOT.to_master(segment_end_now());
    }

    // Line 0, dot 0 at `master_tick`.
    void restart(u64 master_tick) {
        start_tick_ = synced_tick_ = master_tick;
        dots_ = line_start_ = 0;
        line_ = 0;
        refused_ = false;
        next_event_ = master_tick + DOT.to_master(VISIBLE_DOTS);
    }

    // The next dot 640 or line start: where run() has something to do.
    u64 next_event() const { return next_event_; }
    // The master tick at which line y next starts, a whole frame on when it
    // has just started.
    u64 line_start_tick(u32 y) const {
        u32 ahead = (y + LINES - line_) % LINES;
        return start_tick_ + DOT.to_master(line_start_ + u64{ahead ? ahead : LINES} * DOTS_PER_LINE);
    }
    // For a device whose lines show only what each access catches it up
    // for: the machine need only be woken where a frame completes and where
    // a line interrupt that is on may rise. The Apple IIe screen reads main
    // memory as the beam passes it, so it wakes at every line event.
    u64 next_wake(bool apple_screen, bool line_irq, u32 compare) {
        if (full_path_ || apple_screen) return next_event_;
        const u64 frame_end = line_start_tick(VBLANK_LINE);
        const u64 wake = line_irq && compare < LINES ? std::min(frame_end, line_start_tick(compare)) : frame_end;
        if (wake > next_event_) ++late_wakes_;
        return wake;
    }
    // Tests: on, next_wake is every next_event, as a device that draws
    // each line at its time wakes; the reference the late wake must match.
    void set_full_path(bool on) {
        full_path_ = on;
        late_wakes_ = 0;
    }
    // Tests: how often next_wake let a line event go by since the path was set.
    u64 late_wakes() const { return late_wakes_; }
    u32 line() const { return line_; }
    u32 dot() const { return static_cast<u32>(dots_ - line_start_); }
    // Lines of the frame under way drawn so far; none in the vertical blank,
    // where the frame just drawn is the last completed one.
    u32 lines_drawn() const {
        if (line_ >= VBLANK_LINE) return 0;
        return line_ + (dot() >= VISIBLE_DOTS ? 1 : 0);
    }

private:
    u64 segment_end_now() const { return line_start_ + (dot() < VISIBLE_DOTS ? VISIBLE_DOTS : DOTS_PER_LINE); }

    u64 start_tick_ = 0;
    u64 synced_tick_ = 0;
    u64 dots_ = 0;
    u64 line_start_ = 0;
    u32 line_ = 0;
    u64 next_event_ = DOT.to_master(VISIBLE_DOTS);
    bool full_path_ = false;
    u64 late_wakes_ = 0;
    bool refused_ = false;  // keep() turned down lines of the frame under way
};

// A new picture stamp, never handed out before by any device: a stamp seen
// again is the same picture, even after the machine was rebuilt.
inline u64 new_picture_stamp() {
    static std::atomic<u64> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The last completed frame and the one being drawn, the frame counter and
// the sprite collisions gathered while drawing.
struct VideoFrames {
    std::vector<Pixel> front = std::vector<Pixel>(FRAME_PIXELS, BLACK);
    std::vector<Pixel> back = std::vector<Pixel>(FRAME_PIXELS, BLACK);
    u64 count = 0;
    u8 collisions = 0;
    // Latched when a frame completes.
    u8 groups = 0;

    Pixel* row(u32 y) { return back.data() + y * FRAME_WIDTH; }

    // Line y of the back frame was drawn anew (not kept): it may differ
    // from the front's until a frame that leaves it alone compares the two,
    // or this one does, having drawn only a few lines (a cursor's blink or
    // a character typed, whose second back frame comes out as the first). A picture in motion
    // so costs nothing more, and one come to rest tells the viewer so
    // without its whole-frame compare.
    void drew(u32 y) {
        mark(y, true);
        drawn_in_[y] = count;
        ++drawn_now_;
    }
    // Both frames were painted over alike.
    void cleared() {
        differs_.fill(false);
        differing_ = 0;
        stamp_ = new_picture_stamp();
    }
    // Stays the same while the completed frame shows the same picture; a
    // new one whenever it may not.
    u64 stamp() const { return stamp_; }
    // Whether line y of the completed frame may differ from the frame
    // completed before it: false only where the two are the same.
    bool line_may_differ(u32 y) const { return differs_[y]; }

    // The picture as it stands: the first `drawn` lines of the frame under
    // way over the rest of the last completed one.
    void picture(u32 drawn, Pixel* out) const {
        const size_t split = size_t{std::min(drawn, FRAME_HEIGHT)} * FRAME_WIDTH;
        std::copy(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(split), out);
        std::copy(front.begin() + static_cast<std::ptrdiff_t>(split), front.end(), out + split);
    }

    // For tests that put one device through many short runs: the counter
    // moves on to the next frame number with a new device's blink phase (a
    // multiple of 32), and the frame under way gathers no collisions.
    void to_blink_start() {
        count = (count + 31) / 32 * 32;
        collisions = 0;
    }

    // At line 480: the drawn frame goes to the front and collisions are
    // latched. Returns the interrupt flags that raises.
    u8 complete() {
        if (differing_ != 0) settle();
        if (differing_ != 0) stamp_ = new_picture_stamp();
        drawn_now_ = 0;
        front.swap(back);
        ++count;
        if (!collisions) return VIDEO_IRQ_FRAME;
        groups = collisions;
        collisions = 0;
        return VIDEO_IRQ_FRAME | VIDEO_IRQ_COLLISION;
    }

private:
    // Lines drawn in an earlier frame and kept in this one are compared
    // once; lines drawn in this one, when they are few.
    void settle() {
        const bool few = drawn_now_ <= FEW_DRAWN;
        for (u32 y = 0; y < FRAME_HEIGHT; ++y) {
            if (!differs_[y] || (drawn_in_[y] == count && !few)) continue;
            const size_t at = size_t{y} * FRAME_WIDTH;
            if (std::memcmp(back.data() + at, front.data() + at, FRAME_WIDTH * sizeof(Pixel)) == 0) mark(y, false);
        }
    }

    void mark(u32 y, bool differs) {
        if (differs_[y] == differs) return;
        differs_[y] = differs;
        if (differs)
            ++differing_;
        else
            --differing_;
    }

    // By line: whether the front and back rows may differ. The swap keeps
    // the pair, so this holds across it.
    std::array<bool, FRAME_HEIGHT> differs_{};
    std::array<u64, FRAME_HEIGHT> drawn_in_{};  // the frame count a line was last drawn under
    static constexpr u32 FEW_DRAWN = 64;         // four rows of 16-line text
    u32 drawn_now_ = 0;                          // lines drawn in the frame under way
    u32 differing_ = 0;
    u64 stamp_ = new_picture_stamp();
};

}  // namespace qze::emu
