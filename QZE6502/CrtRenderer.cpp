#include "QZE6502/CrtRenderer.h"

namespace qze::app {

namespace {

constexpr float barrel = 0.035f;

// The tube: bent glass, rounded corners, glow, scanlines, vignette, reflection.
constexpr const char* fragmentSource = R"(
uniform sampler2D screen;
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

    vec2 t = crop.xy + p * crop.zw;
    ivec2 texels = textureSize(screen, 0);
    ivec2 nearest = clamp(ivec2(floor(t * vec2(texels))), ivec2(0), texels - 1);
    vec3 colour = texelFetch(screen, nearest, 0).rgb;

    vec2 d = 1.0 / vec2(texels);
    vec3 glow = vec3(0.0);
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            glow += texture(screen, t + vec2(float(i), float(j)) * 1.6 * d).rgb;
    colour += glow / 25.0 * 0.30;

    float rows = 480.0 * crop.w;
    float perRow = size.y / rows;
    float strength = clamp(perRow - 1.5, 0.0, 1.0) * 0.24;
    float f = fract(p.y * rows);
    colour *= 1.0 - strength * smoothstep(0.55, 0.9, f);

    float v = length(c / vec2(1.6, 1.5));
    colour *= 1.0 - 0.8 * smoothstep(0.55, 1.0, v);

    float r = length((p - vec2(0.28, 0.10)) / vec2(0.55, 0.35));
    colour += 0.063 * (1.0 - smoothstep(0.0, 0.7, r));

    colour *= 1.0 - smoothstep(0.85, 1.0, corner);
    pixel = vec4(colour, 1.0);
}
)";

}  // namespace

std::unique_ptr<CrtRenderer> makeCrtRenderer(QWidget* parent) { return makeGpuScreen(parent, GpuLook{fragmentSource, barrel}); }

bool crtLookDefault(const Environment& environment, const kit::Settings& settings) {
    if (std::optional<std::string> forced = environment.nonEmpty("QZE_CRT")) return *forced == "1";
    return settings.boolValue(crtLookKey).value_or(false);
}

}  // namespace qze::app
