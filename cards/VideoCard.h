// The 640 x 480 video card: 128 registers, 2 MB of video memory behind a
// pointer and data port, fly-by DMA and a 64 KB aperture, and a beam at the
// 25.175 MHz dot clock that draws each visible line as it reaches dot 640.
// A line whose set-up and video memory are as when it was last drawn into
// the back frame keeps its pixels.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cards/KeptLines.h"
#include "cards/ScanlineRenderer.h"
#include "cards/VideoBeam.h"
#include "cards/WriteStamps.h"
#include "core/device.h"
#include "core/timebase.h"

namespace qze::emu {

// Apple IIe mode as the card sees it: the north bridge's mode bit and the
// IIe screen renderer over the machine's RAM and soft switches. The machine
// build wires one in; a card without it never shows the IIe screen.
class AppleScreen {
public:
    virtual bool apple_mode() = 0;
    virtual void draw_line(MemoryView char_rom, u32 glyph_offset, u64 frame, u32 line,
                           Pixel* out) = 0;

protected:
    ~AppleScreen() = default;
};

class VideoCard final : public Device {
public:
    static constexpr timebase::ClockDomain DOT = VideoBeam::DOT;
    static constexpr u32 MEMORY_SIZE = 0x200000;
    static constexpr u32 CHAR_ROM = 0x1E0000;
    static constexpr u8 CARD_ID = 0x92;
    static constexpr u32 DOTS_PER_LINE = VideoBeam::DOTS_PER_LINE;
    static constexpr u32 LINES = VideoBeam::LINES;
    static constexpr u32 VBLANK_LINE = VideoBeam::VBLANK_LINE;
    static constexpr u32 SPLASH_FRAMES = 300;

    // Interrupt bits (registers 4 and 5).
    static constexpr u8 IRQ_FRAME = VIDEO_IRQ_FRAME;
    static constexpr u8 IRQ_LINE = VIDEO_IRQ_LINE;
    static constexpr u8 IRQ_COLLISION = VIDEO_IRQ_COLLISION;

    VideoCard();

    u64 size() const override { return 128; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override { return (flags_ & irq_enable_ & 7) != 0; }
    bool clocked() const override { return true; }
    void sync(u64 master_tick) override;
    bool scheduled() const override { return true; }
    u64 next_event() override;
    bool dma_request() override { return control_ & CONTROL_DMA; }
    u8 dma_read8(bool last) override;
    void dma_write8(u8 value, bool last) override;
    u16 dma_read16(bool last) override;
    void dma_write16(u16 value, bool last) override;

    // The VideoAperture's 64 KB window: four 16 KB pages of video memory.
    u8 aperture_read(u32 offset);
    void aperture_write(u32 offset, u8 value);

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
    u8 vram_peek(u32 address) const { return address < MEMORY_SIZE ? vram_[address] : u8{0xFF}; }
    // From the aperture or the host: the beam first draws what it passed,
    // as the decoder sees to before each access to the card's ports.
    void vram_poke(u32 address, u8 value) {
        if (scheduler_) scheduler_->catch_up(*this);
        put_vram(address, value);
    }
    u32 vram_size() const { return MEMORY_SIZE; }

    bool write_ppm(const std::string& path) const;
    // The "vram" console command; `words` are its arguments.
    std::string vram_command(const std::vector<std::string>& words);

    // Registers reset, beam back to line 0 dot 0 at `master_tick`, black frames.
    void restart(u64 master_tick);
    // For tests that put one card through many short runs: the beam starts
    // at line 0 of the next frame whose number is a multiple of 32 (text
    // blinks as after power-on) at `master_tick`, with the registers as
    // they stand latched. No line is kept; the picture stays until drawn over.
    void restart_beam(u64 master_tick);
    void set_apple_screen(AppleScreen* screen) { apple_ = screen; }
    // The same, the card keeping the screen for as long as it lives (the
    // machine build makes one over the bridge and the main RAM).
    void set_apple_screen(std::shared_ptr<AppleScreen> screen) {
        apple_ = screen.get();
        owned_apple_ = std::move(screen);
    }

    u32 line() const { return beam_.line(); }
    u32 dot() const { return beam_.dot(); }

    // On (the default), a line whose set-up and memory are as when it was
    // last composed into the back frame keeps its pixels; off, every line is
    // composed afresh, which tests compare against.
    void set_line_cache(bool on) { kept_.set_on(on); }
    // Lines that kept their pixels since the card was made.
    u64 kept_lines() const { return kept_.kept_count(); }
    u64 stamped_lines() const { return kept_.stamped_count(); }
    // Tests: the machine woken at every line event (VideoBeam::set_full_path).
    void set_full_path(bool on) {
        beam_.set_full_path(on);
        if (scheduler_) scheduler_->reschedule(*this);
    }
    // Tests: how many line events the machine was not woken for (VideoBeam::late_wakes).
    u64 late_wakes() const { return beam_.late_wakes(); }

private:
    void put_vram(u32 address, u8 value) {
        if (address >= MEMORY_SIZE) return;
        vram_[address] = value;
        writes_.mark(address);
    }

    static constexpr u8 CONTROL_DMA = 0x01;
    static constexpr u8 CONTROL_TO_BUS = 0x02;
    static constexpr u8 CONTROL_DOWN = 0x04;
    static constexpr u32 LAYER_A = 16;
    static constexpr u32 LAYER_B = 32;
    static constexpr u32 LAYER_REGS = 10;

    struct LayerLatch {
        u16 map = 0;
        u16 font = 0;
        u16 scroll_x = 0;
        u16 scroll_y = 0;
    };
    struct FrameLatch {
        u16 palette = 0;
        u16 sprites = 0;
        LayerLatch layer[2];
    };

    u16 reg16(u32 low) const { return static_cast<u16>(regs_[low] | (regs_[low + 1] << 8)); }
    u8 register_value(u32 offset) const;
    u8 data_byte() const { return vram_peek(pointer_); }
    void advance_pointer();
    void store_data(u8 value);
    LayerView layer_view(u32 index) const;
    void latch_frame();
    void step_splash();
    u32 keep_lines(u32 y, u32 count);
    void update_look();
    void draw_line(u32 y);
    void start_line(u32 y);

    struct Free {
        void operator()(u8* p) const { std::free(p); }
    };
    // calloc: untouched video memory costs no page until the machine uses it.
    std::unique_ptr<u8[], Free> vram_;

    // Registers 0-47 as written (masked), and the ones kept apart.
    u8 regs_[48] = {};
    u8 irq_enable_ = 0;
    u8 flags_ = 0;
    u16 line_compare_ = 0;
    u16 aperture_[4] = {0, 1, 2, 3};
    u32 pointer_ = 0;
    u16 increment_ = 1;
    u8 control_ = 0;
    FrameLatch latch_;

    bool splash_active_ = false;
    u32 splash_count_ = 0;

    VideoBeam beam_;
    VideoFrames frames_;

    // Every write to video memory, for the kept lines.
    WriteStamps writes_;
    // What the lines show, made again after a register write or the frame latch.
    LineLook look_;
    bool look_stale_ = true;
    LinePalette palette_;
    KeptLines kept_;

    AppleScreen* apple_ = nullptr;
    std::shared_ptr<AppleScreen> owned_apple_;
};

}  // namespace qze::emu
