// Composed lines kept while nothing they show changes. A video device draws
// each line into the back frame; a line whose set-up and the memory it reads
// are as when it was last composed into that frame keeps its pixels. The
// device stamps every write to its memory on a WriteStamps clock, which
// tells whether a line's memory moved since it was composed.
#pragma once

#include <algorithm>
#include <array>

#include "cards/ScanlineRenderer.h"
#include "cards/WriteStamps.h"

namespace qze::emu {

// Everything a composed line shows besides memory and its place.
struct LineLook {
    static constexpr u32 PALETTE_BYTES = 512;

    bool display = false;
    u8 mode = 0;
    u8 background = 0;
    bool sprite_hires = false;
    bool palette = false;  // found and whole; else all black
    u32 palette_offset = 0;
    bool show_a = false;
    bool show_b = false;
    LayerView a, b;
    bool sprites = false;
    u32 sprite_table = 0;
    u32 sprite_patterns = 0;

    bool operator==(const LineLook&) const = default;

    LineSetup setup(const Palette& palette, u64 frame, u8* collisions) const {
        LineSetup s;
        s.palette = &palette;
        s.mode = mode;
        s.background = background;
        s.sprite_hires = sprite_hires;
        s.layer_a = show_a ? &a : nullptr;
        s.layer_b = show_b ? &b : nullptr;
        s.sprites_enabled = sprites;
        s.sprite_table = sprite_table;
        s.sprite_patterns = sprite_patterns;
        s.frame = frame;
        s.collisions = collisions;
        return s;
    }

    // Whether any memory line y reads was written after `since`.
    bool reads_unchanged(const WriteStamps& writes, u32 y, u64 since) const {
        // Asked of every line each frame: at rest nothing was written, and
        // the ranges need not even be worked out.
        if (!display || writes.unchanged_since(since)) return true;
        auto unchanged = [&](const ByteRange* ranges, u32 count) {
            for (u32 i = 0; i < count; ++i)
                if (!writes.unchanged_since(ranges[i].offset, ranges[i].length, since)) return false;
            return true;
        };
        ByteRange ranges[2];
        if (palette && !writes.unchanged_since(palette_offset, PALETTE_BYTES, since)) return false;
        if ((mode & MODE_LAYER_A) && show_a && !unchanged(ranges, layer_reads(a, y, ranges))) return false;
        if ((mode & MODE_LAYER_B) && show_b && !unchanged(ranges, layer_reads(b, y, ranges))) return false;
        if ((mode & MODE_SPRITES) && sprites && !unchanged(ranges, sprite_reads(sprite_table, sprite_patterns, ranges)))
            return false;
        return true;
    }

    // Whether line y has a blinking text cell, and so shows the blink phase.
    bool blinks(MemoryView memory, u32 y) const {
        if (!display) return false;
        return ((mode & MODE_LAYER_A) && show_a && text_blinks(memory, a, y)) ||
               ((mode & MODE_LAYER_B) && show_b && text_blinks(memory, b, y));
    }
};

// The palette a look shows, loaded again only when its place or its bytes
// change (or every time when lines are not kept).
class LinePalette {
public:
    const Palette& get(const LineLook& look, MemoryView memory, const WriteStamps& writes, bool keep) {
        if (keep && loaded_ && from_memory_ == look.palette &&
            (!look.palette ||
             (offset_ == look.palette_offset &&
              writes.unchanged_since(offset_, LineLook::PALETTE_BYTES, loaded_at_))))
            return palette_;
        if (look.palette)
            palette_ = load_palette(memory, look.palette_offset);
        else
            palette_.fill(BLACK);
        loaded_ = true;
        from_memory_ = look.palette;
        offset_ = look.palette_offset;
        loaded_at_ = writes.now();
        return palette_;
    }

private:
    Palette palette_{};
    bool loaded_ = false;
    bool from_memory_ = false;
    u32 offset_ = 0;
    u64 loaded_at_ = 0;
};

class KeptLines {
public:
    // On (the default), a line still as composed keeps its pixels; off, every
    // line is composed afresh, which tests compare against.
    void set_on(bool on) { on_ = on; }
    // The device's look changed: a line composed before shows another one.
    // (Told once a change, so that a line need not compare whole looks.)
    void new_look() { ++look_; }
    bool on() const { return on_; }
    // How many lines have kept their pixels so far, for tests that check
    // the keeping happens at all.
    u64 kept_count() const { return kept_count_; }
    // How many kept lines were found unchanged after a write elsewhere and
    // stamped current: each pays for a write once, not every frame after.
    u64 stamped_count() const { return stamped_count_; }

    // Line y of the back frame while frame `frame` is drawn shows `look`:
    // kept when it still does, else compose(row, collisions) draws it again
    // (a look without display is all black). The line's sprite collisions
    // join `collisions` either way. Whether the line was drawn again.
    template <class Compose>
    bool draw(u64 frame, u32 y, const LineLook& look, MemoryView memory, WriteStamps& writes, Pixel* row,
              u8& collisions, Compose&& compose) {
        Kept& kept = kept_[frame & 1][y];
        const bool blink_off = frame & 16;
        if (on_ && kept.valid && kept.look == look_ && (!kept.blinks || kept.blink_off == blink_off) &&
            look.reads_unchanged(writes, y, kept.composed_at)) {
            // The line is as it would be composed now. Stamped so, it need
            // not look at this write again however long it is kept, which
            // writes elsewhere would otherwise cost it every frame.
            if (!writes.unchanged_since(kept.composed_at)) {
                kept.composed_at = writes.now();
                writes.advance();
                ++stamped_count_;
            }
            collisions |= kept.collisions;
            ++kept_count_;
            passed(frame, y);
            return false;
        }
        u8 mine = 0;
        if (look.display)
            compose(row, mine);
        else
            std::fill(row, row + FRAME_WIDTH, BLACK);
        collisions |= mine;
        kept.valid = true;
        kept.composed_at = writes.now();
        kept.collisions = mine;
        kept.blinks = look.blinks(memory, y);
        kept.blink_off = blink_off;
        kept.look = look_;
        // Any write from here on is newer than this line.
        writes.advance();
        whole_[frame & 1].valid = false;
        passed(frame, y);
        return true;
    }

    // Lines y to y + count - 1 of the back frame, kept together when that
    // whole frame is still as composed: nothing it reads was written since,
    // the look is the same and the blink in the same phase. The lines'
    // sprite collisions join `collisions`. How many were kept: all or none.
    u32 keep_run(u64 frame, u32 y, u32 count, const WriteStamps& writes, u8& collisions) {
        const Whole& w = whole_[frame & 1];
        if (!on_ || !w.valid || w.look != look_ || (w.blinks && w.blink_off != bool(frame & 16)) ||
            !writes.unchanged_since(w.since) || y + count > FRAME_HEIGHT)
            return 0;
        if (w.collisions) {
            const auto& lines = kept_[frame & 1];
            for (u32 i = y; i < y + count; ++i) collisions |= lines[i].collisions;
        }
        kept_count_ += count;
        // The summary of the frame under way takes the whole one's bounds for these lines.
        if (y == 0) start_summary(frame);
        if (building_.valid && building_frame_ == frame && next_line_ == y) {
            building_.since = std::min(building_.since, w.since);
            building_.blinks |= w.blinks;
            building_.collisions |= w.collisions;
            next_line_ += count;
            if (next_line_ == FRAME_HEIGHT) whole_[frame & 1] = building_;
        } else {
            building_.valid = false;
        }
        return count;
    }

    // Line y of that back frame was drawn some other way (the Apple IIe
    // screen, a splash).
    void forget(u64 frame, u32 y) {
        kept_[frame & 1][y].valid = false;
        whole_[frame & 1].valid = false;
        building_.valid = false;
    }
    // Both frames were painted over.
    void forget_all() {
        for (auto& frame : kept_)
            for (Kept& line : frame) line.valid = false;
        whole_ = {};
        building_ = {};
    }

private:
    // A line of a back frame as it was last composed.
    struct Kept {
        bool valid = false;
        u64 composed_at = 0;  // or last found unchanged, on the write-stamp clock
        u8 collisions = 0;
        // Text with a blinking cell also shows the blink phase.
        bool blinks = false;
        bool blink_off = false;
        u64 look = 0;  // the look it shows, as counted by new_look
    };
    // A whole back frame whose every line shows one look and was composed
    // (or found unchanged) no earlier than `since`. Bounds are enough: a
    // line may be newer, and blink or collide less.
    struct Whole {
        bool valid = false;
        u64 look = 0;
        u64 since = 0;
        bool blinks = false;  // some line shows the blink phase
        bool blink_off = false;
        u8 collisions = 0;
    };

    void start_summary(u64 frame) {
        building_ = Whole{.valid = true, .look = look_, .since = ~u64{0}, .blinks = false,
                          .blink_off = bool(frame & 16), .collisions = 0};
        building_frame_ = frame;
        next_line_ = 0;
    }

    // Line y of frame `frame` is as kept_ holds it: the frame's summary
    // grows, and is the back frame's once whole.
    void passed(u64 frame, u32 y) {
        if (y == 0) start_summary(frame);
        const Kept& k = kept_[frame & 1][y];
        if (!building_.valid || frame != building_frame_ || y != next_line_ || k.look != building_.look) {
            building_.valid = false;
            return;
        }
        building_.since = std::min(building_.since, k.composed_at);
        building_.blinks |= k.blinks;
        building_.collisions |= k.collisions;
        if (++next_line_ == FRAME_HEIGHT) whole_[frame & 1] = building_;
    }

    bool on_ = true;
    u64 look_ = 0;
    u64 kept_count_ = 0;
    u64 stamped_count_ = 0;
    // By back frame: the frame counter is even while the first is drawn.
    std::array<std::array<Kept, FRAME_HEIGHT>, 2> kept_{};
    std::array<Whole, 2> whole_{};
    // The summary of the frame under way, up to next_line_.
    Whole building_;
    u64 building_frame_ = 0;
    u32 next_line_ = 0;
};

}  // namespace qze::emu
