/*
 * Keeps the registers of a video card, draws its picture line by line and carries out drawing
 * commands on surfaces in module memory. Object ids and scroll values reach the picture through
 * latch_frame, which start_line calls at the vertical blank, followed by the splash step, the
 * deferred frees and the release of a waiting command. In between, draw_line composes lines from a
 * LineLook that is rebuilt when look_stale_ is set. Finished lines may be reused, so changed
 * pixels must be marked in the write stamps and changed settings must mark the look as stale.
 */
#include "cards/DpVideo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "cards/Splash.h"

namespace qze::emu {

namespace {

constexpr u32 LAYER_A = 16;
constexpr u32 LAYER_B = 32;
constexpr u32 PALETTE_BYTES = 512;
constexpr u32 SPRITE_TABLE_BYTES = 512;
constexpr u32 MAX_LAYER_SIDE = 1024;

constexpr u32 bits_of(u8 depth) {
    constexpr u32 bits[] = {0, 1, 4, 8, 16};
    return depth <= 4 ? bits[depth] : 0;
}

// What a pixel of each depth keeps.
constexpr u32 mask_of(u8 depth) {
    // Depth 4 drops bits 12 to 14, so 0xFFFF is stored as 0x8FFF.
    constexpr u32 masks[] = {0, 0x1, 0xF, 0xFF, 0x8FFF};
    return depth <= 4 ? masks[depth] : 0;
}

// What a bitmap layer mode needs of its surface.
struct BitmapNeed {
    // The depth must match exactly, while width and height are minimums; layer_view does the test.
    u8 depth;
    u32 width, height;
};
constexpr BitmapNeed bitmap_need(u8 mode) {
    switch (mode) {
    case 3: return {3, 256, 240};
    case 4: return {2, 512, 480};
    case 5: return {1, 640, 480};
    case 6: return {3, 640, 480};
    default: return {4, 640, 480};
    }
}

// Reads 0xFFF8 as -8, so that lines and text can begin left of or above the surface.
i32 signed_at(const DpCard::Command& c, u32 offset) { return static_cast<std::int16_t>(c.u16_at(offset)); }

}  // namespace

DpCard::Identity DpVideo::module_identity() {
    Identity id;
    id.module_id = MODULE_ID;
    id.class_byte = 0x01;
    id.product = 0x0093;
    id.revision = 1;
    id.banks = 128;
    id.capabilities = {0x1F, 0x00, 0x03, 0, 0, 0, 0, 0};
    id.name = "QZ-2 video";
    id.version_a = 1;
    id.version_b = 1;
    id.window_base = 0;
    id.window_length = WINDOW;
    id.window_address = WINDOW_ADDRESS;
    id.alignment = 256;
    id.reserved = 0;
    return id;
}

DpVideo::DpVideo() : DpCard(module_identity()) { write_stamps().track(std::as_const(*this).memory().size()); }

// ---- registers ----

u16* DpVideo::pair_value(u32 low, u8& high_mask) {
    // Finds the 16-bit register whose low byte sits at offset low; null means that no such
    // register starts there. high_mask tells the writer which bits of the high byte to keep: 3
    // limits a scroll value to 0 to 1023.
    high_mask = 0xFF;
    switch (low) {
    case 10: return &palette_id_;
    case 12: return &sprite_table_id_;
    case 64: return &pattern_id_;
    case 66: return &splash_id_;
    default: break;
    }
    for (u32 i = 0; i < 2; ++i) {
        Layer& l = layer_[i];
        // The subtraction is unsigned: an offset below the block wraps to a huge number and
        // matches no case. Offset 33 gives 17 for the first layer, which matches nothing, and 1
        // for the second, its map.
        switch (low - (i ? LAYER_B : LAYER_A)) {
        case 1: return &l.map;
        case 3: return &l.font;
        case 5: high_mask = 3; return &l.scroll_x;
        case 7: high_mask = 3; return &l.scroll_y;
        default: break;
        }
    }
    return nullptr;
}

u8 DpVideo::module_peek(u32 offset) {
    const u32 line = beam_.line();
    switch (offset) {
    case 0: return mode_;
    case 1: return background_;
    case 4: return irq_enable_;
    case 5: return flags_;
    case 6: return static_cast<u8>(line);
    case 7: return static_cast<u8>(line >> 8);
    case 8:
        return static_cast<u8>((line >= VideoBeam::VBLANK_LINE ? 0x80 : 0) | (setup_error_ ? 0x40 : 0) |
                               (frames_.groups & 0x0F));
    case 9: return splash_enable_;
    case 14: return sprite_hires_;
    case LAYER_A: return layer_[0].mode;
    case LAYER_B: return layer_[1].mode;
    case LAYER_A + 9: return layer_[0].bank;
    case LAYER_B + 9: return layer_[1].bank;
    case 68: return static_cast<u8>(identity().window_base >> 16);
    case 69: return static_cast<u8>(identity().window_base >> 24);
    case 127: return MODULE_ID;
    default: break;
    }
    u8 mask;
    // An offset that starts no register may be the high half of the one before it: offset 11
    // returns the high byte of palette_id_.
    if (u16* v = pair_value(offset, mask)) return static_cast<u8>(*v);
    if (offset > 0)
        if (u16* v = pair_value(offset - 1, mask)) return static_cast<u8>(*v >> 8);
    return 0;
}

void DpVideo::module_write(u32 offset, u8 value) {
    look_stale_ = true;
    switch (offset) {
    case 0: mode_ = value & 0x0F; return;
    case 1: background_ = value; return;
    case 4: irq_enable_ = value & 7; return;
    // Writing a one clears that flag and a zero leaves it: with flags 5, writing 1 leaves 4.
    case 5: flags_ &= static_cast<u8>(~value); return;
    case 6: low_[6] = value; return;
    // The compare line changes when the high part is written, using the low byte kept from offset
    // 6: 0x2C and then 1 give 300. Reading the same two offsets returns the beam's line instead.
    case 7: line_compare_ = static_cast<u16>(low_[6] | (value & 3) << 8); return;
    case 9:
        if (value & 1)
            start_splash();
        else
            stop_splash();
        return;
    case 14: sprite_hires_ = value & 1; return;
    case LAYER_A: layer_[0].mode = value; return;
    case LAYER_B: layer_[1].mode = value; return;
    case LAYER_A + 9: layer_[0].bank = value & 0x0F; return;
    case LAYER_B + 9: layer_[1].bank = value & 0x0F; return;
    default: break;
    }
    u8 mask;
    // A low byte just waits in low_; the register changes in one step when the high byte arrives,
    // so a half-written id does not reach it. 0x34 to offset 10 and 0x12 to offset 11 set
    // palette_id_ to 0x1234.
    if (pair_value(offset, mask)) {
        low_[offset] = value;
    } else if (offset > 0) {
        if (u16* v = pair_value(offset - 1, mask)) *v = static_cast<u16>(low_[offset - 1] | (value & mask) << 8);
    }
}

// ---- splash ----

MemoryView DpVideo::memory_view() const {
    std::span<const u8> m = memory();
    return MemoryView{m.data(), static_cast<u32>(m.size())};
}

MemoryView DpVideo::object_view(const Object& object) const {
    std::span<const u8> m = memory();
    if (object.offset >= m.size()) return {};
    return MemoryView{m.data() + object.offset, static_cast<u32>(std::min<u64>(object.size, m.size() - object.offset))};
}

// A bad image shows up as a setup error at once, but a good one is not drawn yet: step_splash
// begins the splash at the next vertical blank.
void DpVideo::start_splash() {
    const Object* o = splash_id_ ? find_object(splash_id_) : nullptr;
    if (o && splash_valid(object_view(*o))) {
        splash_enable_ = true;
    } else {
        // A refused start also ends a splash that plays, which frees its object.
        stop_splash();
        setup_error_ = true;
    }
}

void DpVideo::stop_splash() {
    splash_enable_ = false;
    splash_active_ = false;
    splash_count_ = 0;
}

void DpVideo::step_splash() {
    if (!splash_enable_) return;
    if (!splash_active_) {
        const Object* o = splash_id_ ? find_object(splash_id_) : nullptr;
        if (o && splash_valid(object_view(*o))) {
            // The entry is copied, so later writes to splash_id_ do not change the splash that
            // plays. The count stays 0 in this step, which gives the first frame number 0.
            splash_ = *o;
            splash_active_ = true;
            splash_count_ = 0;
        } else {
            splash_enable_ = false;
            setup_error_ = true;
        }
        return;
    }
    ++splash_count_;
    // The host may have rewritten the image since it started.
    const MemoryView image = object_view(splash_);
    if (!splash_valid(image)) {
        stop_splash();
        setup_error_ = true;
    } else if (splash_count_ >= (image.at(8) | u32{image.at(9)} << 8)) {
        stop_splash();
    }
}

// ---- frame ----

DpVideo::Latched DpVideo::latch(u16 id) const {
    // Copies the object's entry, so the frame keeps its offset and size even if the host deletes
    // the object meanwhile; memory_in_use reports those bytes as taken. The id is kept too,
    // because id 0 is merely unset while an id without an object can be an error.
    Latched l;
    l.id = id;
    if (const Object* o = id ? find_object(id) : nullptr) {
        l.found = true;
        l.entry = *o;
    }
    return l;
}

// Takes over object ids and scroll values for the next frame. Modes, banks and the background are
// not latched and can act in mid-frame. The error bit is judged afresh on each call, and a
// palette, layer or sprite table with id 0 does not count as an error.
void DpVideo::latch_frame() {
    latch_.palette = latch(palette_id_);
    latch_.sprites = latch(sprite_table_id_);
    latch_.patterns = latch(pattern_id_);
    for (u32 i = 0; i < 2; ++i) {
        latch_.map[i] = latch(layer_[i].map);
        latch_.font[i] = latch(layer_[i].font);
        latch_.scroll_x[i] = layer_[i].scroll_x;
        latch_.scroll_y[i] = layer_[i].scroll_y;
    }
    setup_error_ = false;
    if (!(mode_ & MODE_DISPLAY)) return;
    const Latched& palette = latch_.palette;
    if (palette.id && (!palette.found || palette.entry.size < PALETTE_BYTES)) setup_error_ = true;
    LayerView view;
    if ((mode_ & MODE_LAYER_A) && layer_view(0, view) == Shown::ERROR) setup_error_ = true;
    if ((mode_ & MODE_LAYER_B) && layer_view(1, view) == Shown::ERROR) setup_error_ = true;
    const Latched& table = latch_.sprites;
    if ((mode_ & MODE_SPRITES) && table.id && latch_.patterns.id &&
        (!table.found || table.entry.size < SPRITE_TABLE_BYTES || !latch_.patterns.found))
        setup_error_ = true;
}

// Tells a layer that is not set up from one whose objects are missing, too small or of the wrong
// depth. view is complete on DRAWN alone, which is why update_look resets it otherwise.
DpVideo::Shown DpVideo::layer_view(u32 index, LayerView& view) const {
    const Layer& l = layer_[index];
    const Latched& map = latch_.map[index];
    const Latched& font = latch_.font[index];
    const u8 mode = l.mode & LAYER_MODE_MASK;
    view = LayerView{};
    view.mode = l.mode;
    view.scroll_x = latch_.scroll_x[index];
    view.scroll_y = latch_.scroll_y[index];
    view.palette_bank = l.bank;
    // Text and tiles need both objects; either id 0 leaves the layer unset.
    if (map.id == 0 || (mode <= 2 && font.id == 0)) return Shown::NOT_SET;
    if (!map.found) return Shown::ERROR;
    if (mode <= 2) {
        if (!font.found) return Shown::ERROR;
        // Bytes the map must have. Mode 2 needs two per cell: 32 by 32 cells take 2048, and 64 by
        // 64, with both the wide and the tall bit, take 8192.
        u64 need = mode == 0   ? 4800
                   : mode == 1 ? 2400
                               : u64{l.mode & LAYER_MAP_WIDE ? 64u : 32u} * (l.mode & LAYER_MAP_TALL ? 64u : 32u) * 2;
        if (map.entry.size < need || (mode <= 1 && font.entry.size < 4096)) return Shown::ERROR;
        view.map_base = map.entry.offset;
        view.font_base = font.entry.offset;
        return Shown::DRAWN;
    }
    const BitmapNeed need = bitmap_need(mode);
    const Object& s = map.entry;
    if (s.depth != need.depth || s.width < need.width || s.height < need.height) return Shown::ERROR;
    view.map_base = s.offset;
    view.stride = s.stride;
    view.width = std::clamp<u32>(s.width, 1, MAX_LAYER_SIDE);
    view.height = std::clamp<u32>(s.height, 1, MAX_LAYER_SIDE);
    return Shown::DRAWN;
}

bool DpVideo::memory_in_use(u32 offset, u32 length) {
    // The ranges are half-open: 0x100 bytes at 0x100 do not touch an object at 0x200. The sums are
    // 64 bits wide so that they cannot wrap at the top.
    auto overlaps = [&](const Object& o) {
        return u64{offset} < u64{o.offset} + o.size && u64{o.offset} < u64{offset} + length;
    };
    auto used = [&](const Latched& l) { return l.found && overlaps(l.entry); };
    for (u32 i = 0; i < 2; ++i)
        if (used(latch_.map[i]) || used(latch_.font[i])) return true;
    return used(latch_.palette) || used(latch_.sprites) || used(latch_.patterns) ||
           (splash_active_ && overlaps(splash_));
}

u64 DpVideo::module_next_event() {
    return beam_.next_wake(apple_ && apple_->apple_mode(), irq_enable_ & IRQ_LINE, line_compare_);
}

void DpVideo::run_module(u64 tick) {
    beam_.run(
        tick, [this](u32 y) { draw_line(y); }, [this](u32 y) { start_line(y); },
        [this](u32 y, u32 count) { return keep_lines(y, count); });
}

u32 DpVideo::keep_lines(u32 y, u32 count) {
    // The Apple IIe screen and a splash are drawn line by line.
    if ((apple_ && apple_->apple_mode()) || splash_active_) return 0;
    if (look_stale_ || !kept_.on()) update_look();
    return kept_.keep_run(frames_.count, y, count, write_stamps(), frames_.collisions);
}

void DpVideo::draw_line(u32 y) {
    Pixel* row = frames_.row(y);
    if (apple_ && apple_->apple_mode()) {
        // This line no longer shows the composed picture, so its kept record has to go; otherwise
        // a later frame could take it for a current one.
        kept_.forget(frames_.count, y);
        frames_.drew(y);
        apple_->draw_line(MemoryView{char_rom_.data(), static_cast<u32>(char_rom_.size())}, 0, frames_.count, y, row);
        return;
    }
    if (splash_active_) {
        kept_.forget(frames_.count, y);
        frames_.drew(y);
        draw_splash_line(object_view(splash_), splash_count_, y, row);
        return;
    }
    if (look_stale_ || !kept_.on()) update_look();
    const MemoryView memory = memory_view();
    WriteStamps& writes = write_stamps();
    auto compose = [&](Pixel* out, u8& collisions) {
        const Palette& palette = palette_.get(look_, memory, writes, kept_.on());
        compose_line(memory, look_.setup(palette, frames_.count, &collisions), y, out);
    };
    if (kept_.draw(frames_.count, y, look_, memory, writes, row, frames_.collisions, compose)) frames_.drew(y);
}

// Gathers the settings that lines are composed from. Layers that are not drawn are reset, and a
// switched-off display leaves the default look, so changes that cannot be seen do not make two
// looks differ.
void DpVideo::update_look() {
    look_stale_ = false;
    LineLook k;
    if (mode_ & MODE_DISPLAY) {
        k.display = true;
        k.mode = mode_;
        k.background = background_;
        k.sprite_hires = sprite_hires_;
        const Latched& p = latch_.palette;
        k.palette = p.found && p.entry.size >= PALETTE_BYTES;
        if (k.palette) k.palette_offset = p.entry.offset;
        k.show_a = layer_view(0, k.a) == Shown::DRAWN;
        k.show_b = layer_view(1, k.b) == Shown::DRAWN;
        if (!k.show_a) k.a = LayerView{};
        if (!k.show_b) k.b = LayerView{};
        const Latched& table = latch_.sprites;
        k.sprites = table.found && table.entry.size >= SPRITE_TABLE_BYTES && latch_.patterns.found;
        if (k.sprites) {
            k.sprite_table = table.entry.offset;
            k.sprite_patterns = latch_.patterns.entry.offset;
        }
    }
    // Many writes mark the look as stale without changing it, such as a repeated background value.
    // Comparing first spares the kept lines in that case.
    if (!(k == look_)) {
        look_ = k;
        kept_.new_look();
    }
}

void DpVideo::start_line(u32 y) {
    if (y == line_compare_) flags_ |= IRQ_LINE;
    if (y != VideoBeam::VBLANK_LINE) return;
    // The latch, the splash and the frame counter all move here.
    look_stale_ = true;
    // The order matters. latch_frame clears setup_error_, so step_splash has to follow or its
    // error would be lost, and frees are tried after both because the old latches and a finished
    // splash may have held the memory.
    latch_frame();
    step_splash();
    retry_deferred_frees();
    flags_ |= frames_.complete();
    // process_commands runs the held WAIT_FRAME again; it now finds frame_released_ set and
    // completes.
    if (frame_wait_) {
        frame_wait_ = false;
        frame_released_ = true;
        process_commands();
    }
}

// ---- resets ----

void DpVideo::restart_beam() {
    beam_.restart(present());
    frames_.to_blink_start();
    // Which back frame a kept line belongs to follows the counter's parity.
    kept_.forget_all();
    look_stale_ = true;
    if (scheduler_) scheduler_->reschedule(*this);
}

void DpVideo::module_reset() {
    look_stale_ = true;
    mode_ = background_ = irq_enable_ = flags_ = 0;
    line_compare_ = 0;
    sprite_hires_ = 0;
    palette_id_ = sprite_table_id_ = pattern_id_ = splash_id_ = 0;
    for (Layer& l : layer_) l = Layer{};
    low_.fill(0);
    latch_ = FrameLatch{};
    setup_error_ = false;
    frames_.collisions = frames_.groups = 0;
    stop_splash();
    frame_wait_ = frame_released_ = false;
    // Comes last, because the cleared latches and the stopped splash no longer hold memory.
    retry_deferred_frees();
}

// Ends the splash and a pending frame wait, and leaves registers and latches as they are.
void DpVideo::module_abort() {
    look_stale_ = true;
    stop_splash();
    frame_wait_ = frame_released_ = false;
}

void DpVideo::module_soft_reset() {
    look_stale_ = true;
    char_rom_.clear();
    char_upload_.clear();
    latch_ = FrameLatch{};
    stop_splash();
}

// ---- commands ----

int DpVideo::command_size(u8 type) {
    switch (type) {
    case CREATE_SURFACE: return 8;
    case DESCRIBE: return 2;
    case WRITE_RECT:
    case READ_RECT: return 10;
    case FILL_RECT: return 12;
    case COPY_RECT: return 16;
    case BLIT: return 24;
    case LINE: return 12;
    case TEXT: return MAX_COMMAND_PAYLOAD;
    case WAIT_FRAME: return 0;
    case LOAD_CHAR_ROM: return 4;
    default: return -1;
    }
}

// CREATE_SURFACE returns a 16-bit stride and a 32-bit size, 6 bytes; the fields that describe
// writes add up to 15 in both of its branches.
int DpVideo::reply_size(u8 type) { return type == CREATE_SURFACE ? 6 : type == DESCRIBE ? 15 : 0; }

bool DpVideo::is_data_command(u8 type) { return type == WRITE_RECT || type == READ_RECT || type == LOAD_CHAR_ROM; }

void DpVideo::append_reply(const Command& c, Ids& ids) {
    switch (c.type) {
    case CREATE_SURFACE:
    case WRITE_RECT:
    case READ_RECT:
    case FILL_RECT:
    case LINE: ids.add(c.u16_at(0)); break;
    case COPY_RECT:
    case BLIT:
    case TEXT:
        ids.add(c.u16_at(0));
        ids.add(c.u16_at(6));
        break;
    default: break;
    }
}

bool DpVideo::module_command(const Command& c, Reply& reply) {
    u8 status = DONE;
    switch (c.type) {
    case CREATE_SURFACE: status = create_surface(c, reply); break;
    case DESCRIBE: status = describe(c, reply); break;
    case WRITE_RECT:
    case READ_RECT: status = rect_transfer(c); break;
    case FILL_RECT: status = fill_rect(c); break;
    case COPY_RECT:
    case BLIT: status = copy_rect(c); break;
    case LINE: status = draw_line_command(c); break;
    case TEXT: status = draw_text(c); break;
    case WAIT_FRAME:
        // Returning true leaves the command pending. start_line sets frame_released_ and has it
        // run again, and the flag is used up so that the next WAIT_FRAME waits for another frame.
        if (!frame_released_) {
            frame_wait_ = true;
            return true;
        }
        frame_released_ = false;
        break;
    case LOAD_CHAR_ROM: status = load_char_rom(c); break;
    default: status = UNKNOWN; break;
    }
    reply.status = status;
    return false;
}

u8 DpVideo::create_surface(const Command& c, Reply& reply) {
    const u32 width = c.u16_at(2);
    const u32 height = c.u16_at(4);
    const u8 depth = c.u8_at(6);
    if (width == 0 || width > MAX_SIDE || height == 0 || height > MAX_SIDE || depth < 1 || depth > 4)
        return BAD_ARGUMENT;
    // Rounds a row up to an even number of bytes: five pixels of 4 bits are 20 bits, and (20 + 15)
    // >> 3 is 4; nine of 1 bit give 3, which the mask cuts to 2.
    const u32 stride = ((bits_of(depth) * width + 15) >> 3) & ~1u;
    const u64 bytes = u64{stride} * height;
    if (bytes > std::as_const(*this).memory().size()) return NO_MEMORY;
    Object* o = nullptr;
    const u8 status = create_object(c.u16_at(0), bytes, c.u8_at(7), &o);
    if (status != DONE) return status;
    o->width = static_cast<u16>(width);
    o->height = static_cast<u16>(height);
    o->depth = depth;
    o->stride = stride;
    reply.put16(static_cast<u16>(stride));
    reply.put32(static_cast<u32>(bytes));
    return DONE;
}

u8 DpVideo::describe(const Command& c, Reply& reply) {
    const Object* o = find_object(c.u16_at(0));
    if (!o) return BAD_OBJECT;
    if (o->surface()) {
        reply.put16(o->width);
        reply.put16(o->height);
        reply.put8(o->depth);
    } else {
        reply.put16(static_cast<u16>(std::min<u32>(o->size, 0xFFFF)));
        reply.put16(1);
        reply.put8(0);
    }
    reply.put8(static_cast<u8>((o->mapped ? 2 : 0) | (o->in_window ? 1 : 0)));
    reply.put16(static_cast<u16>(o->surface() ? o->stride : 0));
    reply.put32(o->surface() ? o->stride * o->height : o->size);
    // The offset is moved from the window's base to the address where the window appears; an
    // object that is not mapped reports 0.
    reply.put24(o->mapped ? o->offset + identity().window_address - identity().window_base : 0);
    return DONE;
}

u8 DpVideo::rect_transfer(const Command& c) {
    const u16 id = c.u16_at(0);
    const Object* o = find_object(id);
    if (!o) return BAD_OBJECT;
    if (!o->surface()) return NOT_SURFACE;
    const u32 x = c.u16_at(2), y = c.u16_at(4), width = c.u16_at(6), height = c.u16_at(8);
    if (width == 0 || height == 0) return BAD_ARGUMENT;
    // Transfers move whole bytes, so at 4 bits x and width must be even, and at 1 bit multiples of
    // 8: x 8 with width 12 gives 12 & 7 = 4 and is refused.
    if (o->depth == 2 && ((x | width) & 1)) return BAD_ARGUMENT;
    if (o->depth == 1 && ((x | width) & 7)) return BAD_ARGUMENT;
    if (x + width > o->width || y + height > o->height) return OUT_OF_OBJECT;
    const u32 bits = bits_of(o->depth);
    std::vector<Segment> rows(height);
    // One segment per row, since the rows of a partial rectangle are not adjacent in memory. At 4
    // bits, x 4 and width 6 start 2 bytes into the row and take 3.
    for (u32 r = 0; r < height; ++r) rows[r] = Segment{o->offset + (y + r) * o->stride + bits * x / 8, bits * width / 8};
    start_segment_transfer(c.type == WRITE_RECT ? HOST_TO_MODULE : MODULE_TO_HOST, c.tag, c.type, id,
                           std::move(rows));
    return DONE;
}

u32 DpVideo::get_pixel(const Object& s, u32 x, u32 y) const {
    const u64 row = u64{s.offset} + u64{y} * s.stride;
    switch (s.depth) {
    case 1: return (memory_at(row + x / 8) >> (7 - x % 8)) & 1;
    case 2: {
        const u8 b = memory_at(row + x / 2);
        return x & 1 ? b & 0x0F : b >> 4;
    }
    case 3: return memory_at(row + x);
    default: return memory_at(row + 2 * u64{x}) | u32{memory_at(row + 2 * u64{x} + 1)} << 8;
    }
}

void DpVideo::put_pixel(const Object& s, u32 x, u32 y, u32 value) {
    std::span<u8> m = unmarked_memory();
    const u64 row = u64{s.offset} + u64{y} * s.stride;
    // keep names the bits of the byte that belong to neighbouring pixels. The memory comes
    // unmarked, so each write must be marked here or kept lines could go on showing the old pixel.
    // Addresses past the end are dropped.
    auto store = [&](u64 at, u8 keep, u8 bits) {
        if (at >= m.size()) return;
        m[at] = static_cast<u8>((m[at] & keep) | bits);
        write_stamps().mark(at);
    };
    switch (s.depth) {
    case 1: {
        const u8 bit = static_cast<u8>(0x80 >> (x % 8));
        store(row + x / 8, static_cast<u8>(~bit), value & 1 ? bit : 0);
        break;
    }
    case 2:
        if (x & 1)
            store(row + x / 2, 0xF0, value & 0x0F);
        else
            store(row + x / 2, 0x0F, static_cast<u8>((value & 0x0F) << 4));
        break;
    case 3: store(row + x, 0, static_cast<u8>(value)); break;
    default:
        value &= 0x8FFF;
        store(row + 2 * u64{x}, 0, static_cast<u8>(value));
        store(row + 2 * u64{x} + 1, 0, static_cast<u8>(value >> 8));
        break;
    }
}

u8 DpVideo::fill_rect(const Command& c) {
    const Object* o = find_object(c.u16_at(0));
    if (!o) return BAD_OBJECT;
    if (!o->surface()) return NOT_SURFACE;
    const u32 x = c.u16_at(2), y = c.u16_at(4);
    // This test also keeps right at or above x, so right - x below cannot wrap.
    if (x >= o->width || y >= o->height) return DONE;
    const u32 right = std::min<u32>(x + c.u16_at(6), o->width);
    const u32 bottom = std::min<u32>(y + c.u16_at(8), o->height);
    const u32 colour = c.u16_at(10) & mask_of(o->depth);
    for (u32 row = y; row < bottom; ++row) {
        if (o->depth == 3) {
            const u64 at = o->offset + u64{row} * o->stride + x;
            std::fill_n(unmarked_memory().data() + at, right - x, static_cast<u8>(colour));
            write_stamps().mark(at, right - x);
            continue;
        }
        for (u32 col = x; col < right; ++col) put_pixel(*o, col, row, colour);
    }
    return DONE;
}

u8 DpVideo::copy_rect(const Command& c) {
    const u16 source_id = c.u16_at(0), target_id = c.u16_at(6);
    const Object* source = find_object(source_id);
    const Object* target = find_object(target_id);
    if (!source || !target) return BAD_OBJECT;
    if (!source->surface() || !target->surface()) return NOT_SURFACE;
    // COPY_RECT has no flags byte and runs as a blit with flags 0: no expansion, no key, plain
    // copy.
    const u8 flags = c.type == BLIT ? c.u8_at(16) : 0;
    const bool expand = flags & EXPAND;
    const bool transparent = flags & TRANSPARENT;
    // Expansion turns a 1-bit source into the fore and back colours for a target of any depth;
    // without it the depths must agree.
    if (expand ? source->depth != 1 : source->depth != target->depth) return NOT_SURFACE;
    const i32 sx = c.u16_at(2), sy = c.u16_at(4), tx = c.u16_at(8), ty = c.u16_at(10);
    const i32 rows = std::min({i32{c.u16_at(14)}, source->height - sy, target->height - ty});
    const i32 cols = std::min({i32{c.u16_at(12)}, source->width - sx, target->width - tx});
    if (rows <= 0 || cols <= 0) return DONE;
    const u32 source_mask = mask_of(source->depth);
    const u32 target_mask = mask_of(target->depth);
    const u32 key = c.u16_at(18) & source_mask;
    const u32 fore = c.u16_at(20), back = c.u16_at(22);
    // Within one surface, walk so that no source pixel is overwritten before it is read.
    const bool same = source_id == target_id;
    // Moving down, the lower rows go first. Within the same rows, moving right starts from the
    // right: copying 4 pixels from 0 to 2 the other way would overwrite pixel 2 before it is read.
    const bool bottom_up = same && sy < ty;
    const bool right_to_left = same && sy == ty && sx < tx;
    for (i32 i = 0; i < rows; ++i) {
        const i32 r = bottom_up ? rows - 1 - i : i;
        for (i32 j = 0; j < cols; ++j) {
            const i32 k = right_to_left ? cols - 1 - j : j;
            const u32 m = get_pixel(*source, static_cast<u32>(sx + k), static_cast<u32>(sy + r));
            u32 v;
            if (expand) {
                if (!m && transparent) continue;
                v = m ? fore : back;
            } else {
                if (transparent && m == key) continue;
                v = m;
            }
            const u32 px = static_cast<u32>(tx + k), py = static_cast<u32>(ty + r);
            switch (flags & ROP_MASK) {
            case 1: v &= get_pixel(*target, px, py); break;
            case 2: v |= get_pixel(*target, px, py); break;
            case 3: v ^= get_pixel(*target, px, py); break;
            default: break;
            }
            put_pixel(*target, px, py, v & target_mask);
        }
    }
    return DONE;
}

u8 DpVideo::draw_line_command(const Command& c) {
    const Object* o = find_object(c.u16_at(0));
    if (!o) return BAD_OBJECT;
    if (!o->surface()) return NOT_SURFACE;
    i32 x = signed_at(c, 2), y = signed_at(c, 4);
    const i32 x1 = signed_at(c, 6), y1 = signed_at(c, 8);
    const u32 colour = c.u16_at(10) & mask_of(o->depth);
    const i32 dx = std::abs(x1 - x), sx = x < x1 ? 1 : -1;
    const i32 dy = -std::abs(y1 - y), sy = y < y1 ? 1 : -1;
    // error weighs the two directions. From (0,0) to (3,1) it starts at 3 - 1 = 2, and the loop
    // visits (0,0), (1,0), (2,1) and (3,1). Both ends are drawn; points off the surface are
    // skipped one by one, so clipping does not bend the line.
    i32 error = dx + dy;
    for (;;) {
        if (x >= 0 && y >= 0 && x < o->width && y < o->height)
            put_pixel(*o, static_cast<u32>(x), static_cast<u32>(y), colour);
        if (x == x1 && y == y1) break;
        const i32 twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += sx;
        }
        if (twice <= dx) {
            error += dx;
            y += sy;
        }
    }
    return DONE;
}

u8 DpVideo::draw_text(const Command& c) {
    const Object* o = find_object(c.u16_at(0));
    if (!o) return BAD_OBJECT;
    if (!o->surface()) return NOT_SURFACE;
    const Object* font = find_object(c.u16_at(6));
    if (!font) return BAD_OBJECT;
    const u32 glyph_height = c.u8_at(8) ? c.u8_at(8) : 16;
    if (glyph_height > 16) return BAD_ARGUMENT;
    const u32 count = c.u8_at(14);
    if (c.length < 15 + count) return TOO_LONG;
    const i32 x = signed_at(c, 2), y = signed_at(c, 4);
    const bool transparent = c.u8_at(9) & 1;
    const u32 mask = mask_of(o->depth);
    const u32 fore = c.u16_at(10) & mask, back = c.u16_at(12) & mask;
    for (u32 i = 0; i < count; ++i) {
        const u32 code = c.u8_at(15 + i);
        for (u32 j = 0; j < glyph_height; ++j) {
            // A glyph takes 16 font bytes whatever the drawn height: code 65 starts at 1040. Bytes
            // past the end of the font object count as empty rows.
            const u32 at = code * 16 + j;
            const u8 bits = at < font->size ? memory_at(u64{font->offset} + at) : u8{0};
            const i32 py = y + static_cast<i32>(j);
            for (u32 b = 0; b < 8; ++b) {
                const bool set = bits & (0x80 >> b);
                if (!set && transparent) continue;
                const i32 px = x + static_cast<i32>(8 * i + b);
                if (px < 0 || py < 0 || px >= o->width || py >= o->height) continue;
                put_pixel(*o, static_cast<u32>(px), static_cast<u32>(py), set ? fore : back);
            }
        }
    }
    return DONE;
}

u8 DpVideo::load_char_rom(const Command& c) {
    const u32 length = c.u32_at(0);
    if (length < MIN_CHAR_ROM || length > MAX_CHAR_ROM) return BAD_ARGUMENT;
    // The bytes arrive in a separate buffer, so lines drawn during the transfer still use the old
    // ROM.
    char_upload_.assign(length, 0xFF);
    start_buffer_transfer(c.tag, c.type, char_upload_);
    return DONE;
}

void DpVideo::data_block(u8 type, u16 id, u8& status, std::vector<u8>& extra) {
    (void)id;
    (void)extra;
    if (type != LOAD_CHAR_ROM) return;
    // A failed transfer leaves the old ROM in place; the buffer is emptied either way.
    if (status == DONE) char_rom_ = char_upload_;
    char_upload_.clear();
}

}  // namespace qze::emu
