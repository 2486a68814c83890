// The video apertures: windows in the processor's memory onto a video
// device's memory. The machine build maps one only once it has a target.
#pragma once

#include "cards/DpVideo.h"
#include "cards/VideoCard.h"
#include "core/device.h"

namespace qze::emu {

// 64 KB at E00000-E0FFFF onto the video card's memory (its four 16 KB pages).
class VideoAperture final : public Device {
public:
    static constexpr u64 SIZE = 0x10000;

    u64 size() const override { return SIZE; }
    u8 read(u32 offset) override { return peek(offset); }
    u8 peek(u32 offset) override { return target_ ? target_->aperture_read(offset) : u8{0xFF}; }
    void write(u32 offset, u8 value) override {
        if (target_) target_->aperture_write(offset, value);
    }

    void set_target(VideoCard* card) { target_ = card; }
    VideoCard* target() const { return target_; }

private:
    VideoCard* target_ = nullptr;
};

// 512 KB at F00000-F7FFFF onto the video module's window.
// No plain pages: the module must see every write, since it keeps composed
// lines for as long as the memory they read is unchanged.
class DpAperture final : public Device {
public:
    u64 size() const override { return DpVideo::WINDOW; }
    u8 read(u32 offset) override { return peek(offset); }
    u8 peek(u32 offset) override { return target_ ? target_->aperture_read(offset) : u8{0xFF}; }
    void write(u32 offset, u8 value) override {
        if (target_) target_->aperture_write(offset, value);
    }

    void set_target(DpVideo* video) { target_ = video; }
    DpVideo* target() const { return target_; }

private:
    DpVideo* target_ = nullptr;
};

}  // namespace qze::emu
