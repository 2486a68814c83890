#include "QZE6502/CrtRenderer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qze::app {

namespace {

constexpr float barrel = 0.035f;

// The tube: bent glass, rounded corners, glow, scanlines, vignette, reflection.
// Each texel shows flat, with its edges blended over one device pixel
// (sharp bilinear), so that every column and row of a glyph keeps its
// weight wherever the curve puts it.
constexpr const char* fragmentSource = R"(
uniform sampler2D screen;
uniform sampler2D glow;
uniform vec4 crop;
uniform vec2 size;
uniform float curve;
in vec2 uv;
out vec4 pixel;
void main() {
    vec2 c = uv * 2.0 - 1.0;
    c.x = c.x * (1.0 + curve * c.y * c.y);
    c.y = c.y * (1.0 + curve * c.x * c.x);
    vec2 p = (c + 1.0) / 2.0;

    vec2 radius = vec2(0.05, 0.07);
    vec2 q = abs(p - 0.5) - (0.5 - radius);
    float corner = length(max(q / radius, 0.0));
    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0 || corner > 1.0) {
        pixel = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }

    vec2 texels = vec2(textureSize(screen, 0));
    vec2 t = crop.xy + p * crop.zw;
    vec2 perTexel = max(size / (crop.zw * texels), 1.0);
    vec2 at = t * texels - 0.5;
    vec2 below = floor(at);
    vec2 blend = clamp((at - below - 0.5) * perTexel + 0.5, 0.0, 1.0);
    vec3 colour = texture(screen, (below + 0.5 + blend) / texels).rgb;
    colour += texture(glow, t).rgb * 0.30;

    float perRow = size.y / (crop.w * texels.y);
    float strength = clamp(perRow - 1.5, 0.0, 1.0) * 0.24;
    float f = fract(t.y * texels.y);
    colour *= 1.0 - strength * smoothstep(0.55, 0.9, f);

    float v = length(c / vec2(1.6, 1.5));
    colour *= 1.0 - 0.8 * smoothstep(0.55, 1.0, v);

    float r = length((p - vec2(0.28, 0.10)) / vec2(0.55, 0.35));
    colour += 0.063 * (1.0 - smoothstep(0.0, 0.7, r));

    colour *= 1.0 - smoothstep(0.85, 1.0, corner);
    pixel = vec4(colour, 1.0);
}
)";

// The Apple IIe's 560 x 384 picture with a margin of its black border all
// round, no narrower than the kits leave around their text, so that the
// curve and the corners take only border: the picture keeps its shape, a
// fifteenth smaller.
constexpr float appleCrop[4] = {20, 240 - 192 * 15.0f / 14, 600, 384 * 15.0f / 14};

}  // namespace

void crtGlow(const uint8_t* frame, uint8_t* glow, const QRect& area, std::vector<uint16_t>& across) {
    constexpr int width = 640, height = 480, reach = 4;
    constexpr size_t row = width * 4;
    // Five samples 1.6 pixels apart, each between the two pixels either side
    // of it, come to nine pixels in these parts of 25.
    constexpr uint16_t parts[2 * reach + 1] = {1, 4, 3, 2, 5, 2, 3, 4, 1};
    if (area.isEmpty()) return;
    // Across first, over the rows the area's glow reads down, each row
    // padded with copies of its edge pixels so the sums need no clamping.
    const int top = std::max(area.top() - reach, 0), bottom = std::min(area.bottom() + reach, height - 1);
    const size_t from = size_t(area.left()) * 4, bytes = size_t(area.width()) * 4;
    across.resize(size_t(bottom - top + 1) * bytes);
    uint8_t padded[row + 2 * reach * 4];
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* source = frame + size_t(y) * row;
        for (int i = 0; i < reach; ++i) {
            std::memcpy(padded + i * 4, source, 4);
            std::memcpy(padded + row + size_t(reach + i) * 4, source + row - 4, 4);
        }
        std::memcpy(padded + reach * 4, source, row);
        uint16_t* out = across.data() + size_t(y - top) * bytes;
        const uint8_t* in = padded + from;
        for (size_t b = 0; b < bytes; ++b) {
            uint16_t sum = 0;
            for (int k = 0; k <= 2 * reach; ++k) sum = uint16_t(sum + parts[k] * in[b + size_t(k) * 4]);
            out[b] = sum;
        }
    }
    // Then down, the rows past the frame's edge taken as its edge row, and
    // the 625 parts rounded back to a byte.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uint16_t* rows[2 * reach + 1];
        for (int k = 0; k <= 2 * reach; ++k)
            rows[k] = across.data() + size_t(std::clamp(y + k - reach, top, bottom) - top) * bytes;
        uint8_t* out = glow + size_t(y) * row + from;
        for (size_t b = 0; b < bytes; ++b) {
            uint32_t sum = 0;
            for (int k = 0; k <= 2 * reach; ++k) sum += uint32_t(parts[k]) * rows[k][b];
            out[b] = uint8_t((sum + 312) / 625);
        }
    }
}

std::unique_ptr<CrtRenderer> makeCrtRenderer(QWidget* parent, Presenting presenting) {
    GpuLook look{fragmentSource, barrel, crtGlow, 4};
    std::copy(std::begin(appleCrop), std::end(appleCrop), look.appleCrop);
    return makeGpuScreen(parent, look, true, presenting);
}

bool crtLookDefault(const Environment& environment, const kit::Settings& settings) {
    if (std::optional<std::string> forced = environment.nonEmpty("QZE_CRT")) return *forced == "1";
    return settings.boolValue(crtLookKey).value_or(false);
}

}  // namespace qze::app
