// Rendered lines per second: a 60 Hz 640 x 480 picture needs 28,800.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "cards/DpVideo.h"
#include "cards/ScanlineRenderer.h"
#include "cards/Splash.h"
#include "cards/VideoCard.h"

namespace qze::emu {
namespace {

struct Memory {
    std::vector<u8> bytes = std::vector<u8>(VideoCard::MEMORY_SIZE, 0);
    u32 seed = 12345;

    u8 next() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<u8>(seed >> 16);
    }
    void noise(u32 at, u32 count) {
        for (u32 i = 0; i < count; ++i) bytes[at + i] = next();
    }
    MemoryView view() const { return {bytes.data(), static_cast<u32>(bytes.size())}; }
};

constexpr u32 TEXT_MAP = 0x00000;
constexpr u32 FONT = 0x10000;
constexpr u32 TILE_MAP = 0x20000;
constexpr u32 TILES = 0x30000;
constexpr u32 SPRITE_TABLE = 0x70000;
constexpr u32 PATTERNS = 0x80000;

// Draws rows 0, 1, ... wrapping at `lines`, and reports them per second.
template <typename Draw>
void count_lines(benchmark::State& state, u32 lines, Draw draw) {
    std::array<Pixel, FRAME_WIDTH> row{};
    u32 line = 0;
    for (auto _ : state) {
        draw(line, row.data());
        benchmark::DoNotOptimize(row.data());
        line = line + 1 == lines ? 0 : line + 1;
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void line_rate(benchmark::State& state, const Memory& mem, const LineSetup& setup, u32 lines) {
    count_lines(state, lines,
                [&](u32 line, Pixel* out) { compose_line(mem.view(), setup, line, out); });
}

void BM_TextLine(benchmark::State& state) {
    Memory mem;
    mem.noise(TEXT_MAP, 80 * 30 * 2);
    mem.noise(FONT, 4096);
    static const Palette palette = load_palette(mem.view(), 0x1000);
    static const LayerView text{0, TEXT_MAP, FONT};
    LineSetup s;
    s.palette = &palette;
    s.mode = MODE_DISPLAY | MODE_LAYER_A;
    s.layer_a = &text;
    line_rate(state, mem, s, FRAME_HEIGHT);
}
BENCHMARK(BM_TextLine);

// Text on layer A, 16 x 16 8-bit tiles on layer B, and 32 sprites of 64
// 8-bit pixels on every line, half of them in 640-pixel space.
void BM_BusyLine(benchmark::State& state) {
    Memory mem;
    mem.noise(TEXT_MAP, 80 * 30 * 2);
    mem.noise(FONT, 4096);
    mem.noise(TILE_MAP, 64 * 64 * 2);
    mem.noise(TILES, 1024 * 256 & 0x3FFFF);
    mem.noise(PATTERNS, 64 * 64);
    for (u32 n = 0; n < 64; ++n) {
        u8* e = &mem.bytes[SPRITE_TABLE + n * 8];
        e[0] = 0x00;
        e[1] = 0x80 | 0x08;  // 8 bits per pixel, patterns at 0x80000
        e[2] = static_cast<u8>(n * 18);
        e[3] = static_cast<u8>((n & 1) ? 0x80 | ((n * 18) >> 8 & 3) : 0);
        e[4] = 0;
        e[5] = 0;
        e[6] = static_cast<u8>(0x10 << (n & 3) | (1 + n % 3) << 2);
        e[7] = 0x30 | 0xC0;  // 64 x 64
    }
    static const Palette palette = load_palette(mem.view(), 0x1000);
    static const LayerView text{0, TEXT_MAP, FONT};
    static const LayerView tiles{2 | LAYER_TILE16 | LAYER_TILE8BPP | LAYER_MAP_WIDE | LAYER_MAP_TALL,
                                 TILE_MAP, TILES, 3, 5};
    static u8 collisions = 0;
    LineSetup s;
    s.palette = &palette;
    s.mode = MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B | MODE_SPRITES;
    s.sprite_hires = true;
    s.layer_a = &text;
    s.layer_b = &tiles;
    s.sprites_enabled = true;
    s.sprite_table = SPRITE_TABLE;
    s.collisions = &collisions;
    // Sprites cover lines 0-63 (fine) and 0-127 (coarse): stay there.
    line_rate(state, mem, s, 64);
}
BENCHMARK(BM_BusyLine);

void BM_SplashLine(benchmark::State& state) {
    count_lines(state, FRAME_HEIGHT,
                [](u32 line, Pixel* out) { draw_splash_line(splash_rom::view(), 200, line, out); });
}
BENCHMARK(BM_SplashLine);

// Whole frames through a device's beam: 525 lines, 480 of them drawn; `between` runs before each.
template <typename Between>
void frame_rate(benchmark::State& state, Device& device, Between between) {
    u64 dots = 0;
    for (auto _ : state) {
        between();
        dots += 800 * 525;
        device.sync(VideoBeam::DOT.to_master(dots));
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A text frame through the video card: the map at 0, the font at 0x2000,
// the palette at 0x3000.
void text_card(VideoCard& card) {
    for (u32 i = 0; i < 80 * 30 * 2; ++i) card.vram_poke(i, static_cast<u8>(i * 7));
    for (u32 i = 0; i < 4096; ++i) card.vram_poke(0x2000 + i, static_cast<u8>((i + 0x100) * 7));
    card.write(19, 0x20);
    card.write(10, 0x30);
    card.write(0, MODE_DISPLAY | MODE_LAYER_A);
}

// Nothing changes, so after two frames every line is kept.
void BM_CardFrame(benchmark::State& state) {
    VideoCard card;
    text_card(card);
    frame_rate(state, card, [] {});
}
BENCHMARK(BM_CardFrame);

// One character typed per frame through the aperture: its text row is composed again.
void BM_CardFrameTyping(benchmark::State& state) {
    VideoCard card;
    text_card(card);
    u32 cell = 0;
    frame_rate(state, card, [&] {
        card.aperture_write(2 * cell, static_cast<u8>(cell));
        cell = (cell + 1) % (80 * 30);
    });
}
BENCHMARK(BM_CardFrameTyping);

// The whole map rewritten every frame: every line is composed.
void BM_CardFrameRewritten(benchmark::State& state) {
    VideoCard card;
    text_card(card);
    u8 value = 0;
    frame_rate(state, card, [&] {
        ++value;
        for (u32 i = 0; i < 80 * 30 * 2; i += 2) card.aperture_write(i, value);
    });
}
BENCHMARK(BM_CardFrameRewritten);

// The same text frame through the video module: map, font and palette are
// objects, latched at each frame. Returns where the map is.
u32 text_module(DpVideo& video) {
    video.create_object(1, 80 * 30 * 2, DpCard::CREATE_IN_WINDOW);
    video.create_object(2, 4096, 0);
    video.create_object(3, 512, 0);
    std::vector<u8> map(80 * 30 * 2);
    for (u32 i = 0; i < map.size(); ++i) map[i] = static_cast<u8>(i * 7);
    video.write_object(1, 0, map);
    std::vector<u8> font(4096);
    for (u32 i = 0; i < font.size(); ++i) font[i] = static_cast<u8>((i + 0x100) * 7);
    video.write_object(2, 0, font);
    video.write_object(3, 0, std::span<const u8>(map).first(512));
    const std::pair<u32, u8> regs[] = {{10, 3}, {11, 0}, {17, 1}, {18, 0}, {19, 2}, {20, 0},
                                       {0, MODE_DISPLAY | MODE_LAYER_A}};
    for (auto [reg, value] : regs) video.module_write(reg, value);
    return video.find_object(1)->offset;
}

// Nothing changes, so after two frames every line is kept.
void BM_ModuleFrame(benchmark::State& state) {
    DpVideo video;
    text_module(video);
    frame_rate(state, video, [] {});
}
BENCHMARK(BM_ModuleFrame);

// One character typed per frame through the aperture: its text row is composed again.
void BM_ModuleFrameTyping(benchmark::State& state) {
    DpVideo video;
    const u32 map = text_module(video);
    u32 cell = 0;
    frame_rate(state, video, [&] {
        video.aperture_write(map + 2 * cell, static_cast<u8>(cell));
        cell = (cell + 1) % (80 * 30);
    });
}
BENCHMARK(BM_ModuleFrameTyping);

// The whole map rewritten every frame: every line is composed, as with no
// keeping at all; it should cost at most twice the card's.
void BM_ModuleFrameRewritten(benchmark::State& state) {
    DpVideo video;
    const u32 map = text_module(video);
    u8 value = 0;
    frame_rate(state, video, [&] {
        ++value;
        for (u32 i = 0; i < 80 * 30 * 2; i += 2) video.aperture_write(map + i, value);
    });
}
BENCHMARK(BM_ModuleFrameRewritten);

}  // namespace
}  // namespace qze::emu
