// The QZ-2 video module: a backplane module with 8 MB of memory whose
// objects are surfaces the host draws into with module commands and shows
// through two layers, 64 sprites and a palette named by object id. Its beam
// draws each line with the shared renderer; in Apple IIe mode it shows the
// IIe screen, and it can play a splash image kept in an object. The first
// 512 KB of its memory also shows on the bus through a DpAperture.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "cards/AppleScreen.h"
#include "cards/DpCard.h"
#include "cards/KeptLines.h"
#include "cards/ScanlineRenderer.h"
#include "cards/VideoBeam.h"

namespace qze::emu {

class DpVideo final : public DpCard {
public:
    static constexpr timebase::ClockDomain DOT = VideoBeam::DOT;
    static constexpr u8 MODULE_ID = 0x93;
    static constexpr u32 WINDOW = 0x80000;
    static constexpr u32 WINDOW_ADDRESS = 0xF00000;
    static constexpr u32 MAX_SIDE = 4096;
    static constexpr u32 MIN_CHAR_ROM = 2048;
    static constexpr u32 MAX_CHAR_ROM = 8192;
    // Status of a command on an object that is not a surface.
    static constexpr u8 NOT_SURFACE = 0x40;

    enum VideoCommand : u8 {
        CREATE_SURFACE = ' ',
        DESCRIBE = '!',
        WRITE_RECT = '0',
        READ_RECT = '1',
        FILL_RECT = '@',
        COPY_RECT = 'A',
        BLIT = 'B',
        LINE = 'C',
        TEXT = 'D',
        WAIT_FRAME = 'P',
        LOAD_CHAR_ROM = 'p',
    };

    // Interrupt bits (registers 4 and 5).
    static constexpr u8 IRQ_FRAME = VIDEO_IRQ_FRAME;
    static constexpr u8 IRQ_LINE = VIDEO_IRQ_LINE;
    static constexpr u8 IRQ_COLLISION = VIDEO_IRQ_COLLISION;

    // Blit flags.
    static constexpr u8 ROP_MASK = 0x03;
    static constexpr u8 TRANSPARENT = 0x04;
    static constexpr u8 EXPAND = 0x08;

    static Identity module_identity();

    DpVideo();

    // DpCard hooks.
    u8 module_peek(u32 offset) override;
    void module_write(u32 offset, u8 value) override;
    bool module_irq() override { return (flags_ & irq_enable_ & 7) != 0; }
    bool module_command(const Command& command, Reply& reply) override;
    int command_size(u8 type) override;
    int reply_size(u8 type) override;
    bool is_data_command(u8 type) override;
    void append_reply(const Command& command, Ids& ids) override;
    void module_reset() override;
    void module_abort() override;
    void module_soft_reset() override;
    u32 status_bits(u32 mask) override { return mask & 7; }
    bool memory_in_use(u32 offset, u32 length) override;
    void data_block(u8 type, u16 id, u8& status, std::vector<u8>& extra) override;
    void run_module(u64 tick) override;
    u64 module_next_event() override;

    // The DpAperture's 512 KB: the window of module memory.
    u8 aperture_read(u32 offset) const { return memory_at(u64{identity().window_base} + (offset & (WINDOW - 1))); }
    void aperture_write(u32 offset, u8 value) {
        // The beam first draws what it passed, as each access to the card does.
        if (scheduler_) scheduler_->catch_up(*this);
        const u64 at = u64{identity().window_base} + (offset & (WINDOW - 1));
        std::span<u8> m = unmarked_memory();
        if (at < m.size()) {
            m[at] = value;
            write_stamps().mark(at);
        }
    }

    // The last completed frame, 640 x 480 RGBA.
    const Pixel* frame() const { return frames_.front.data(); }
    u64 frame_counter() const { return frames_.count; }
    // The same while the last completed frame shows the same picture.
    u64 picture_stamp() const { return frames_.stamp(); }
    bool line_may_differ(u32 y) const { return frames_.line_may_differ(y); }
    // What a stopped machine shows, 640 x 480 RGBA: the lines drawn so far
    // over the rest of the last completed frame; the caller catches the
    // device up to the present first.
    void picture_now(Pixel* out) const { frames_.picture(beam_.lines_drawn(), out); }
    u32 line() const { return beam_.line(); }
    // For tests that put one module through many short runs: from its
    // present the beam starts at line 0 of the next frame whose number is a
    // multiple of 32, where text blinks as in the first frame after
    // power-on. No line is kept; the picture stays until drawn over.
    void restart_beam();

    // Apple IIe mode: the IIe screen of the north bridge over the machine's
    // main RAM, which the machine build hands over (and the module keeps).
    void set_apple_screen(AppleScreen* screen) { apple_ = screen; }
    void set_apple_screen(std::shared_ptr<AppleScreen> screen) {
        apple_ = screen.get();
        owned_apple_ = std::move(screen);
    }
    std::span<const u8> char_rom() const { return char_rom_; }

    // On (the default), a line whose set-up and memory are as when it was
    // last composed into the back frame keeps its pixels; off, every line is
    // composed afresh, which tests compare against.
    void set_line_cache(bool on) { kept_.set_on(on); }
    // Tests: the machine woken at every line event (VideoBeam::set_full_path).
    void set_full_path(bool on) {
        beam_.set_full_path(on);
        if (scheduler_) scheduler_->reschedule(*this);
    }
    // Tests: how many line events the machine was not woken for (VideoBeam::late_wakes).
    u64 late_wakes() const { return beam_.late_wakes(); }

private:
    // An object as the frame latch found it.
    struct Latched {
        u16 id = 0;
        bool found = false;
        Object entry;
    };
    struct Layer {
        u8 mode = 0;
        u16 map = 0;
        u16 font = 0;
        u16 scroll_x = 0;
        u16 scroll_y = 0;
        u8 bank = 0;
    };
    struct FrameLatch {
        Latched palette, sprites, patterns;
        Latched map[2], font[2];
        u16 scroll_x[2] = {};
        u16 scroll_y[2] = {};
    };
    enum class Shown { NOT_SET, ERROR, DRAWN };
    u16* pair_value(u32 low, u8& high_mask);
    void start_splash();
    void stop_splash();
    void step_splash();
    MemoryView object_view(const Object& object) const;
    Latched latch(u16 id) const;
    void latch_frame();
    Shown layer_view(u32 index, LayerView& view) const;
    void draw_line(u32 y);
    u32 keep_lines(u32 y, u32 count);
    void start_line(u32 y);
    MemoryView memory_view() const;
    void update_look();

    u8 create_surface(const Command& c, Reply& reply);
    u8 describe(const Command& c, Reply& reply);
    u8 rect_transfer(const Command& c);
    u8 fill_rect(const Command& c);
    u8 copy_rect(const Command& c);
    u8 draw_line_command(const Command& c);
    u8 draw_text(const Command& c);
    u8 load_char_rom(const Command& c);
    u32 get_pixel(const Object& s, u32 x, u32 y) const;
    void put_pixel(const Object& s, u32 x, u32 y, u32 value);

    // Registers.
    u8 mode_ = 0;
    u8 background_ = 0;
    u8 irq_enable_ = 0;
    u8 flags_ = 0;
    u16 line_compare_ = 0;
    u8 sprite_hires_ = 0;
    bool splash_enable_ = false;
    u16 palette_id_ = 0;
    u16 sprite_table_id_ = 0;
    u16 pattern_id_ = 0;
    u16 splash_id_ = 0;
    Layer layer_[2];
    // The low byte written to each latch/commit pair, by register.
    std::array<u8, 128> low_{};

    FrameLatch latch_;
    bool setup_error_ = false;

    bool splash_active_ = false;
    u32 splash_count_ = 0;
    Object splash_;

    // 'P': waiting for the next frame, and released by it.
    bool frame_wait_ = false;
    bool frame_released_ = false;

    VideoBeam beam_;
    VideoFrames frames_;

    // Set up once per frame, or again when a register changes. Apple IIe
    // and splash lines depend on more and are never kept.
    LineLook look_;
    bool look_stale_ = true;
    LinePalette palette_;
    KeptLines kept_;

    std::vector<u8> char_rom_;
    std::vector<u8> char_upload_;

    AppleScreen* apple_ = nullptr;
    std::shared_ptr<AppleScreen> owned_apple_;
};

}  // namespace qze::emu
