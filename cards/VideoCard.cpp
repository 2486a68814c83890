#include "cards/VideoCard.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "cards/Splash.h"
#include "core/text_scan.h"

namespace qze::emu {

namespace {

// The stride is in bytes and the other two in pixels, so together they give the depth: 80 bytes
// for 640 pixels is 1 bit each, 256 for 512 is 4 bits, and 1280 for 640 is 2 bytes.
struct Geometry {
    u32 stride, width, height;
};

// Bitmap modes have a fixed shape; the text and tile modes need none.
constexpr Geometry geometry_of(u32 mode) {
    switch (mode) {
    case 3: return {256, 256, 240};
    case 4: return {256, 512, 480};
    case 5: return {80, 640, 480};
    case 6: return {1024, 1024, 480};
    case 7: return {1280, 640, 480};
    default: return {0, 1, 1};
    }
}

// Registers the lines show, now or from the next frame latch: mode and
// background, palette and sprite pages, sprite resolution, the two layers.
constexpr bool shown_register(u32 offset) {
    // A register that changes the look but is left out here would not show until something else
    // marks the look stale. Register 9 can stay out because splash lines bypass the look.
    return offset <= 1 || (offset >= 10 && offset <= 14) || (offset >= 16 && offset < 16 + 10) ||
           (offset >= 32 && offset < 32 + 10);
}

bool splash_rom_valid() {
    // The static runs the check once, on the first splash line drawn, and later lines reuse the
    // answer.
    static const bool valid = splash_valid(splash_rom::view());
    return valid;
}

}  // namespace

VideoCard::VideoCard()
    : vram_(static_cast<u8*>(std::calloc(MEMORY_SIZE, 1))) {
    // calloc reports failure with a null pointer rather than an exception, so it is turned into
    // one here.
    if (!vram_) throw std::bad_alloc();
    writes_.track(MEMORY_SIZE);
    reset();
}

// Video memory, both frames and the beam position are left as they are; restart() deals with the
// frames and the beam.
void VideoCard::reset() {
    look_stale_ = true;
    std::fill(std::begin(regs_), std::end(regs_), u8{0});
    irq_enable_ = 0;
    flags_ = 0;
    line_compare_ = 0;
    latch_ = FrameLatch{};
    frames_.collisions = 0;
    frames_.groups = 0;
    splash_active_ = false;
    splash_count_ = 0;
    // Page i shows 16 KB block i, so the window starts out over the first 64 KB of video memory.
    for (u16 i = 0; i < 4; ++i) aperture_[i] = i;
    pointer_ = 0;
    increment_ = 1;
    control_ = 0;
}

// Painting both frames black makes the kept lines' pixels wrong, so they are forgotten too.
// Rescheduling comes last, once the beam has its new next event. Video memory and the frame
// counter carry on.
void VideoCard::restart(u64 master_tick) {
    reset();
    beam_.restart(master_tick);
    std::fill(frames_.front.begin(), frames_.front.end(), BLACK);
    std::fill(frames_.back.begin(), frames_.back.end(), BLACK);
    kept_.forget_all();
    frames_.cleared();
    if (scheduler_) scheduler_->reschedule(*this);
}

void VideoCard::restart_beam(u64 master_tick) {
    beam_.restart(master_tick);
    frames_.to_blink_start();
    latch_frame();
    // Which back frame a kept line belongs to follows the counter's parity.
    kept_.forget_all();
    if (scheduler_) scheduler_->reschedule(*this);
}

// ---- registers ----

u8 VideoCard::register_value(u32 offset) const {
    // Nothing here changes state, which lets peek() share it; the pointer step that goes with
    // register 59 is in read().
    switch (offset) {
    case 4: return irq_enable_;
    case 5: return flags_;
    case 6: return static_cast<u8>(line());
    case 7: return static_cast<u8>(line() >> 8);
    // Bit 7 is set in the vertical blank. The low bits hold the groups of the last frame that had
    // a collision: a frame without one leaves them standing.
    case 8: return static_cast<u8>((line() >= VBLANK_LINE ? 0x80 : 0) | (frames_.groups & 0x0F));
    case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: {
        u16 page = aperture_[(offset - 48) / 2];
        return static_cast<u8>(offset & 1 ? page >> 8 : page);
    }
    case 56: return static_cast<u8>(pointer_);
    case 57: return static_cast<u8>(pointer_ >> 8);
    case 58: return static_cast<u8>(pointer_ >> 16);
    case 59: return data_byte();
    case 60: return static_cast<u8>(increment_);
    case 61: return static_cast<u8>(increment_ >> 8);
    case 62: return control_;
    // The memory size in 64 KB units: 0x200000 >> 16 is 32.
    case 63: return MEMORY_SIZE >> 16;
    case 127: return CARD_ID;
    default: break;
    }
    bool layer = (offset >= LAYER_A && offset < LAYER_A + LAYER_REGS) ||
                 (offset >= LAYER_B && offset < LAYER_B + LAYER_REGS);
    bool plain = offset <= 1 || (offset >= 9 && offset <= 14);
    // Offsets that pass the two tests end at 41, inside the 48 entries of regs_. The others, such
    // as 2 or 26, read as 0.
    return layer || plain ? regs_[offset] : u8{0};
}

u8 VideoCard::peek(u32 offset) { return register_value(offset & 0x7F); }

u8 VideoCard::read(u32 offset) {
    offset &= 0x7F;
    u8 v = register_value(offset);
    // The value was fetched before this step, so a read returns the byte the pointer was on.
    if (offset == 59) advance_pointer();
    return v;
}

void VideoCard::write(u32 offset, u8 value) {
    offset &= 0x7F;
    if (shown_register(offset)) look_stale_ = true;
    switch (offset) {
    case 0: regs_[0] = value & 0x0F; return;
    case 1: regs_[1] = value; return;
    case 4: irq_enable_ = value & 7; return;
    // Writing a 1 clears that flag and a 0 leaves it: with flags 0x03, writing 0x01 leaves 0x02.
    case 5: flags_ &= static_cast<u8>(~value); return;
    case 6: line_compare_ = static_cast<u16>((line_compare_ & 0x300) | value); return;
    // The compare line has 10 bits: 0x01 here and 0xE0 in register 6 give 480. Values from 525 up
    // match no line. Reading registers 6 and 7 gives the beam's line, not this value.
    case 7: line_compare_ = static_cast<u16>((line_compare_ & 0xFF) | ((value & 3) << 8)); return;
    case 9: regs_[9] = value & 1; return;
    case 10: case 11: case 12: case 13: regs_[offset] = value; return;
    case 14: regs_[14] = value & 1; return;
    case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: {
        u16& page = aperture_[(offset - 48) / 2];
        page = offset & 1 ? static_cast<u16>((page & 0xFF) | (value << 8))
                          : static_cast<u16>((page & 0xFF00) | value);
        return;
    }
    case 56: pointer_ = (pointer_ & 0xFFFF00) | value; return;
    case 57: pointer_ = (pointer_ & 0xFF00FF) | (u32{value} << 8); return;
    case 58: pointer_ = (pointer_ & 0x00FFFF) | (u32{value} << 16); return;
    case 59: store_data(value); return;
    case 60: increment_ = static_cast<u16>((increment_ & 0xFF00) | value); return;
    case 61: increment_ = static_cast<u16>((increment_ & 0xFF) | (value << 8)); return;
    case 62: control_ = value & 7; return;
    default: break;
    }
    // Offsets outside both layers fall through without effect, so writes to read-only or
    // unassigned registers are ignored.
    for (u32 base : {LAYER_A, LAYER_B}) {
        if (offset < base || offset >= base + LAYER_REGS) continue;
        switch (offset - base) {
        case 6:  // scroll x bits 8-9
        case 8:  // scroll y bits 8-9
            value &= 3;
            break;
        case 9:  // palette bank
            value &= 0x0F;
            break;
        default:
            break;
        }
        regs_[offset] = value;
    }
}

// ---- video memory ----

void VideoCard::advance_pointer() {
    // Inside video memory the pointer wraps at 2 MB. Going down adds the size less the step, which
    // keeps the unsigned sum from passing below zero: from 0 with step 1 it is 0x1FFFFF. Outside,
    // it wraps at 24 bits, and stepping down from 0x200000 leads back into memory.
    const bool down = control_ & CONTROL_DOWN;
    if (pointer_ < MEMORY_SIZE) {
        u32 step = increment_ % MEMORY_SIZE;
        pointer_ = (pointer_ + (down ? MEMORY_SIZE - step : step)) % MEMORY_SIZE;
    } else {
        pointer_ = (down ? pointer_ - increment_ : pointer_ + increment_) & 0xFFFFFF;
    }
}

void VideoCard::store_data(u8 value) {
    // A pointer beyond video memory stores nothing, yet still advances.
    put_vram(pointer_, value);
    advance_pointer();
}

u8 VideoCard::dma_read8(bool last) {
    (void)last;
    // A transfer against the direction set in the control register gets 0xFF and leaves the
    // pointer where it was.
    if (!(control_ & CONTROL_TO_BUS)) return 0xFF;
    u8 v = data_byte();
    advance_pointer();
    return v;
}

void VideoCard::dma_write8(u8 value, bool last) {
    (void)last;
    if (control_ & CONTROL_TO_BUS) return;
    store_data(value);
}

u16 VideoCard::dma_read16(bool last) {
    if (!(control_ & CONTROL_TO_BUS)) return 0xFFFF;
    // The low byte comes first and each byte moves the pointer, so counting down from 0x1000 by 1
    // takes the high byte from 0x0FFF.
    u8 low = dma_read8(false);
    return static_cast<u16>(low | (dma_read8(last) << 8));
}

void VideoCard::dma_write16(u16 value, bool last) {
    if (control_ & CONTROL_TO_BUS) return;
    dma_write8(static_cast<u8>(value), false);
    dma_write8(static_cast<u8>(value >> 8), last);
}

u8 VideoCard::aperture_read(u32 offset) {
    if (apple_ && apple_->apple_mode()) return 0xFF;
    // The top two offset bits choose the page: with page register 1 holding 0x10, offset 0x5234
    // becomes 0x40000 | 0x1234 = 0x41234. Pages from 0x80 up lie beyond video memory, where reads
    // give 0xFF and writes are dropped.
    u32 address = (u32{aperture_[(offset >> 14) & 3]} << 14) | (offset & 0x3FFF);
    return vram_peek(address);
}

void VideoCard::aperture_write(u32 offset, u8 value) {
    if (apple_ && apple_->apple_mode()) return;
    vram_poke((u32{aperture_[(offset >> 14) & 3]} << 14) | (offset & 0x3FFF), value);
}

// ---- beam ----

u64 VideoCard::next_event() {
    return beam_.next_wake(apple_ && apple_->apple_mode(), irq_enable_ & IRQ_LINE, line_compare_);
}

void VideoCard::sync(u64 master_tick) {
    beam_.run(
        master_tick, [this](u32 y) { draw_line(y); }, [this](u32 y) { start_line(y); },
        [this](u32 y, u32 count) { return keep_lines(y, count); });
}

u32 VideoCard::keep_lines(u32 y, u32 count) {
    // The Apple IIe screen and a splash are drawn line by line.
    if ((apple_ && apple_->apple_mode()) || splash_active_) return 0;
    // The kept lines are judged against the look, so it must be current before the run is offered.
    if (look_stale_ || !kept_.on()) update_look();
    return kept_.keep_run(frames_.count, y, count, writes_, frames_.collisions);
}

void VideoCard::start_line(u32 y) {
    // Tested before the vertical blank work, so a compare value of 480 raises the line flag along
    // with the frame flag.
    if (y == line_compare_) flags_ |= IRQ_LINE;
    if (y != VBLANK_LINE) return;
    latch_frame();
    step_splash();
    flags_ |= frames_.complete();
}

void VideoCard::latch_frame() {
    look_stale_ = true;
    latch_.palette = reg16(10);
    latch_.sprites = reg16(12);
    for (u32 i = 0; i < 2; ++i) {
        u32 base = i ? LAYER_B : LAYER_A;
        latch_.layer[i] = LayerLatch{reg16(base + 1), reg16(base + 3), reg16(base + 5),
                                     reg16(base + 7)};
    }
}

void VideoCard::step_splash() {
    if (!(regs_[9] & 1)) {
        splash_active_ = false;
        return;
    }
    if (!splash_active_) {
        splash_active_ = true;
        splash_count_ = 0;
        return;
    }
    if (++splash_count_ == SPLASH_FRAMES) {
        regs_[9] = 0;
        splash_active_ = false;
        splash_count_ = 0;
    }
}

LayerView VideoCard::layer_view(u32 index) const {
    const u32 base = index ? LAYER_B : LAYER_A;
    const LayerLatch& l = latch_.layer[index];
    LayerView v;
    // Mode and palette bank come straight from the registers and so can change between lines,
    // while the bases and scrolls hold for the whole frame.
    v.mode = regs_[base];
    // Latched bases count 256-byte steps: 0x1E00 stands for address 0x1E0000.
    v.map_base = u32{l.map} << 8;
    v.font_base = u32{l.font} << 8;
    v.scroll_x = l.scroll_x;
    v.scroll_y = l.scroll_y;
    v.palette_bank = regs_[base + 9];
    Geometry g = geometry_of(v.mode & LAYER_MODE_MASK);
    v.stride = g.stride;
    v.width = g.width;
    v.height = g.height;
    return v;
}

void VideoCard::update_look() {
    look_stale_ = false;
    // With the display bit off, the look keeps its default values.
    LineLook k;
    if (regs_[0] & MODE_DISPLAY) {
        k.display = true;
        k.mode = regs_[0];
        k.background = regs_[1];
        k.sprite_hires = regs_[14] & 1;
        // The card always has a palette, both layers and sprites: memory holds them all.
        k.palette = true;
        k.palette_offset = u32{latch_.palette} << 8;
        k.show_a = k.show_b = true;
        k.a = layer_view(0);
        k.b = layer_view(1);
        k.sprites = true;
        k.sprite_table = u32{latch_.sprites} << 8;
        k.sprite_patterns = 0;
    }
    // Every frame latch marks the look stale, as does rewriting a register with its old value.
    // Comparing first means only a real change is announced to the kept lines.
    if (!(k == look_)) {
        look_ = k;
        kept_.new_look();
    }
}

void VideoCard::draw_line(u32 y) {
    Pixel* row = frames_.row(y);
    const MemoryView memory{vram_.get(), MEMORY_SIZE};
    if (apple_ && apple_->apple_mode()) {
        // These pixels do not come from the look, so the record for this row must go, or an
        // ordinary line could later keep them as its own.
        kept_.forget(frames_.count, y);
        frames_.drew(y);
        apple_->draw_line(memory, CHAR_ROM, frames_.count, y, row);
        return;
    }
    if (splash_active_) {
        kept_.forget(frames_.count, y);
        frames_.drew(y);
        // draw_splash_line needs a validated image; with a bad one the row goes black, so no old
        // pixels remain.
        if (splash_rom_valid())
            draw_splash_line(splash_rom::view(), splash_count_, y, row);
        else
            std::fill(row, row + FRAME_WIDTH, BLACK);
        return;
    }
    if (look_stale_ || !kept_.on()) update_look();
    auto compose = [&](Pixel* out, u8& collisions) {
        // The palette is fetched inside the callback, so that work happens only when kept_.draw
        // asks for a composition.
        const Palette& palette = palette_.get(look_, memory, writes_, kept_.on());
        compose_line(memory, look_.setup(palette, frames_.count, &collisions), y, out);
    };
    // A true result means the row was drawn anew, which the frame must know to judge whether its
    // picture changed.
    if (kept_.draw(frames_.count, y, look_, memory, writes_, row, frames_.collisions, compose)) frames_.drew(y);
}

// ---- screenshot and console ----

bool VideoCard::write_ppm(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fprintf(f, "P6\n%u %u\n255\n", FRAME_WIDTH, FRAME_HEIGHT) > 0;
    u8 rgb[FRAME_WIDTH * 3];
    for (u32 y = 0; ok && y < FRAME_HEIGHT; ++y) {
        const Pixel* src = frames_.front.data() + y * FRAME_WIDTH;
        for (u32 x = 0; x < FRAME_WIDTH; ++x) {
            rgb[3 * x] = static_cast<u8>(src[x]);
            rgb[3 * x + 1] = static_cast<u8>(src[x] >> 8);
            rgb[3 * x + 2] = static_cast<u8>(src[x] >> 16);
        }
        ok = std::fwrite(rgb, 1, sizeof rgb, f) == sizeof rgb;
    }
    // fclose stands first so the file is closed even after a failed write, and its own result
    // counts because buffered bytes may fail only then. A failure leaves a partial file behind.
    return (std::fclose(f) == 0) && ok;
}

namespace {

// 1 to `digits` hexadecimal digits with an optional leading "$".
bool parse_hex_word(const std::string& word, u32 digits, u32& out) {
    // A lone "$" leaves no digits and is refused. The callers allow at most 6 digits, so the value
    // fits 24 bits, and out is set only on success.
    std::size_t i = !word.empty() && word[0] == '$' ? 1 : 0;
    std::size_t n = word.size() - i;
    if (n == 0 || n > digits) return false;
    u32 v = 0;
    for (; i < word.size(); ++i) {
        char c = word[i];
        u32 d;
        if (c >= '0' && c <= '9')
            d = static_cast<u32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<u32>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<u32>(c - 'A' + 10);
        else
            return false;
        v = v * 16 + d;
    }
    out = v;
    return true;
}

bool parse_count(const std::string& word, u32& out) {
    // Four digits reach at most 9999, so the sum cannot overflow before the range test below.
    if (word.empty() || word.size() > 4) return false;
    u32 v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<u32>(c - '0');
    }
    if (v < 1 || v > 4096) return false;
    out = v;
    return true;
}

}  // namespace

std::string VideoCard::vram_command(const std::vector<std::string>& words) {
    static const char* const USAGE =
        "vram ADDR [N] | vram ADDR = BYTE...: card memory, ADDR 24-bit hex, N decimal (1-4096)\n";
    u32 address = 0;
    u32 count = 16;
    if (words.empty() || (words.size() == 2 && words[1] == "=") ||
        !parse_hex_word(words[0], 6, address))
        return USAGE;
    if (words.size() >= 2 && words[1] == "=") {
        // All bytes are parsed before the first is stored, so a bad one leaves memory untouched.
        std::vector<u8> bytes;
        for (std::size_t i = 2; i < words.size(); ++i) {
            u32 b = 0;
            if (!parse_hex_word(words[i], 2, b)) return "bad byte " + quote_input(words[i]) + "\n";
            bytes.push_back(static_cast<u8>(b));
        }
        for (std::size_t i = 0; i < bytes.size(); ++i)
            vram_poke((address + static_cast<u32>(i)) & 0xFFFFFF, bytes[i]);
        // The dump below then shows the range just written, read back from memory.
        count = static_cast<u32>(bytes.size());
    } else if (words.size() == 2) {
        if (!parse_count(words[1], count)) return USAGE;
    } else if (words.size() != 1) {
        return USAGE;
    }

    std::string out;
    char line[128];
    for (u32 done = 0; done < count; done += 16) {
        u32 at = (address + done) & 0xFFFFFF;
        u32 n = std::min<u32>(16, count - done);
        // Sixteen groups of three characters and a terminator make 49. Each snprintf ends with a
        // zero that the next group overwrites, and the %-48s below pads a short row so the text
        // column stays aligned.
        char hex[49] = {};
        char text[17] = {};
        for (u32 i = 0; i < n; ++i) {
            u8 b = vram_peek((at + i) & 0xFFFFFF);
            std::snprintf(hex + 3 * i, 4, "%02X ", b);
            text[i] = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
        }
        std::snprintf(line, sizeof line, "%06X  %-48s %s\n", at, hex, text);
        out += line;
    }
    return out;
}

}  // namespace qze::emu
