// The product artwork at 32 x 32: a dark navy rounded tile holding a glowing ring whose colour
// runs from cyan (top left) to violet (bottom right), with a soft halo around it. Drawn once in
// memory with 4x4 supersampling per pixel.
#include "assets/app_config.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ovra::app_config {
namespace {

struct Rgba {
    float r, g, b, a;
};

Rgba over(Rgba top, Rgba under) {
    const float a = top.a + under.a * (1 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    auto mix = [&](float t, float u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

// Coverage of a rounded square of side 32 with corner radius 7 at point (x, y).
bool inside_tile(float x, float y) {
    constexpr float r = 7.0f;
    const float cx = std::clamp(x, r, 32.0f - r);
    const float cy = std::clamp(y, r, 32.0f - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

Rgba sample(float x, float y) {
    if (!inside_tile(x, y)) return {0, 0, 0, 0};
    const Rgba navy_top{0.07f, 0.10f, 0.24f, 1};
    const Rgba navy_bottom{0.03f, 0.05f, 0.14f, 1};
    const float v = y / 32.0f;
    Rgba px{navy_top.r + (navy_bottom.r - navy_top.r) * v, navy_top.g + (navy_bottom.g - navy_top.g) * v,
            navy_top.b + (navy_bottom.b - navy_top.b) * v, 1};

    const float dx = x - 16.0f, dy = y - 16.0f;
    const float dist = std::sqrt(dx * dx + dy * dy);
    const float t = std::clamp((dx + dy + 22.0f) / 44.0f, 0.0f, 1.0f);  // cyan -> violet
    const Rgba cyan{0.13f, 0.83f, 0.93f, 1}, violet{0.55f, 0.36f, 0.96f, 1};
    const Rgba tint{cyan.r + (violet.r - cyan.r) * t, cyan.g + (violet.g - cyan.g) * t,
                    cyan.b + (violet.b - cyan.b) * t, 1};

    constexpr float ring_radius = 9.0f, ring_half_width = 1.6f;
    const float off = std::fabs(dist - ring_radius);
    const float halo = std::exp(-(off * off) / 10.0f) * 0.55f;           // glow around the ring
    const float core = off <= ring_half_width ? 1.0f : 0.0f;             // the ring itself
    const float inner = dist < ring_radius ? 0.18f * (1 - dist / ring_radius) : 0.0f;  // inner light
    px = over({tint.r, tint.g, tint.b, std::min(1.0f, halo + inner)}, px);
    px = over({std::min(1.0f, tint.r + 0.25f), std::min(1.0f, tint.g + 0.25f),
               std::min(1.0f, tint.b + 0.15f), core}, px);
    return px;
}

std::array<unsigned char, icon_size * icon_size * 4> draw() {
    std::array<unsigned char, icon_size * icon_size * 4> out{};
    constexpr int ss = 4;
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    const Rgba s = sample(x + (sx + 0.5f) / ss, y + (sy + 0.5f) / ss);
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            }
            unsigned char* p = &out[static_cast<std::size_t>(y * icon_size + x) * 4];
            const auto byte = [](float f) {
                return static_cast<unsigned char>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255));
            };
            p[0] = a > 0 ? byte(r / a) : 0;
            p[1] = a > 0 ? byte(g / a) : 0;
            p[2] = a > 0 ? byte(b / a) : 0;
            p[3] = byte(a / (ss * ss));
        }
    }
    return out;
}

}  // namespace

std::span<const unsigned char, icon_size * icon_size * 4> default_window_icon() {
    static const auto pixels = draw();
    return pixels;
}

}  // namespace ovra::app_config
