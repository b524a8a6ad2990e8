/*
 * Paints synthetic desktops on the CPU into one RGBA buffer that is reused for every frame. A call
 * to frame() first covers the whole screen with a fill or a picture copy and then, except in
 * FullMotion, layers windows and the taskbar over it, so later drawing hides earlier drawing. Line
 * lengths, letters and noise come from hash() on fixed seeds and positions, so a given scene and
 * index produce the same pixels on each call. The two background pictures are computed once in the
 * constructor and only copied afterwards.
 */
#include "desktop_scenes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ovra::bench {

namespace {

constexpr int kCellW = 8, kCellH = 16, kLineH = 18;
constexpr int kGlyphs = 94;

// Mixes up to three numbers into a repeatable pseudo-random value. It keeps no state, so the
// result for a glyph, line or pixel does not depend on drawing order; callers reduce it with % to
// the range they need.
std::uint32_t hash(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0) noexcept {
    std::uint64_t x = (std::uint64_t{a} * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t{b} * 0xC2B2AE3D27D4EB4Full) ^
                      (std::uint64_t{c} * 0x165667B19E3779F9ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint32_t>(x >> 16);
}

// Glyph coverage (0..255) in an 8 x 16 cell: three or four strokes of a 6 x 11 box, anti-aliased
// at their right edge as a desktop's text renderer leaves it.
using Glyph = std::array<std::uint8_t, kCellW * kCellH>;
// The table is built on the first call and shared by all instances; the glyphs depend only on
// their index, so they are the same in every run.
const std::array<Glyph, kGlyphs>& font() {
    static const auto glyphs = [] {
        std::array<Glyph, kGlyphs> out{};
        for (int g = 0; g < kGlyphs; ++g) {
            Glyph& cell = out[std::size_t(g)];
            const bool small = hash(g, 1) % 3 != 0;  // lower case: strokes from the x-height down
            // A small glyph spans rows 7 to 13 with its middle bar at row 10; a tall one spans
            // rows 3 to 13 with the bar at 8.
            const int top = small ? 7 : 3, bottom = 13, mid = (top + bottom) / 2;
            auto set = [&](int x, int y) { cell[std::size_t(y * kCellW + x)] = 255; };
            const int strokes = 3 + int(hash(g, 2) % 2);
            for (int s = 0; s < strokes; ++s) {
                switch (hash(g, 3, std::uint32_t(s)) % 7) {
                    case 0: for (int y = top; y <= bottom; ++y) set(1, y); break;
                    case 1: for (int y = top; y <= bottom; ++y) set(5, y); break;
                    case 2: for (int y = top; y <= bottom; ++y) set(3, y); break;
                    case 3: for (int x = 1; x <= 5; ++x) set(x, top); break;
                    case 4: for (int x = 1; x <= 5; ++x) set(x, mid); break;
                    case 5: for (int x = 1; x <= 5; ++x) set(x, bottom); break;
                    default:
                        // A diagonal from column 1 at the top to column 5 at the bottom: in a
                        // small glyph, row 10 gives 1 + 3 * 4 / 6 = 3.
                        for (int y = top; y <= bottom; ++y) set(1 + (y - top) * 4 / std::max(1, bottom - top), y);
                        break;
                }
            }
            // Only a pixel to the right of full coverage gets 90. The test for exactly 255 keeps
            // one softened pixel from softening the next, so the edge stays one pixel wide.
            for (int y = 0; y < kCellH; ++y)
                for (int x = kCellW - 1; x > 0; --x)
                    if (!cell[std::size_t(y * kCellW + x)] && cell[std::size_t(y * kCellW + x - 1)] == 255)
                        cell[std::size_t(y * kCellW + x)] = 90;
        }
        return out;
    }();
    return glyphs;
}

// A photo-like picture: broad colour waves, blotches at two scales and a little grain.
std::vector<std::uint8_t> make_wallpaper(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    // Bilinear blend of hashed values at the corners of a square lattice, giving 0 to 1 without
    // visible seams. For x = 100 and cell 96, cx is 1 and fx is 4 / 96, so the result lies close
    // to the left corners. The salt gives each scale its own lattice.
    auto value_noise = [&](double x, double y, int cell, std::uint32_t salt) {
        const int cx = int(x) / cell, cy = int(y) / cell;
        const double fx = (x - cx * cell) / cell, fy = (y - cy * cell) / cell;
        auto v = [&](int i, int j) { return double(hash(seed + salt, std::uint32_t(cx + i), std::uint32_t(cy + j)) % 256) / 255.0; };
        const double top = v(0, 0) * (1 - fx) + v(1, 0) * fx, bottom = v(0, 1) * (1 - fx) + v(1, 1) * fx;
        return top * (1 - fy) + bottom * fy;
    };
    const double phase = seed * 1.7;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const double base = 0.5 + 0.25 * std::sin(6.0 * u + 3.0 * v + phase) + 0.15 * std::sin(11.0 * v - 4.0 * u);
            const double blot = value_noise(x, y, 96, 1) - 0.5 + 0.5 * (value_noise(x, y, 24, 2) - 0.5);
            const int grain = int(hash(seed, x, y) % 7) - 3;
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            // Odd seeds weight the picture towards red, even seeds towards blue, so the two
            // wallpapers differ over broad areas and not just in detail.
            const double r = seed % 2 ? 0.35 + 0.6 * base : 0.8 * base, g = 0.3 + 0.5 * base, b = seed % 2 ? 0.5 * base : 0.4 + 0.6 * base;
            // The clamp is needed because the sum can leave the byte range: with an odd seed red
            // can approach 227 + 67 + 3 = 297, which would wrap to 41.
            p[0] = std::uint8_t(std::clamp(int(255 * r + 90 * blot) + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(255 * g + 70 * blot) + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(int(255 * b + 80 * blot) + grain, 0, 255));
            p[3] = 255;
        }
    }
    return px;
}

}  // namespace

std::string_view scene_name(Scene scene) noexcept {
    switch (scene) {
        case Scene::FlatColour: return "flat colour change";
        case Scene::Wallpaper: return "wallpaper change";
        case Scene::WindowSwitch: return "window switch";
        case Scene::Typing: return "typing";
        case Scene::Scrolling: return "scrolling 20 px";
        case Scene::FullMotion: return "full motion";
    }
    return "?";
}

// Both pictures have exactly the screen's size, which copy_from() relies on when it indexes them
// with screen coordinates. Seeds 4 and 9 select one even and one odd colouring.
DesktopScenes::DesktopScenes(std::uint32_t width, std::uint32_t height)
    : w_(width), h_(height), px_(std::size_t(width) * height * 4),
      wallpaper_{make_wallpaper(width, height, 4), make_wallpaper(width, height, 9)} {}

// Fractions are truncated to whole pixels: 0.94 of a width of 1920 is 1804.8 and becomes 1804.
DesktopScenes::Rect DesktopScenes::rect(double x, double y, double w, double h) const noexcept {
    return {int(x * w_), int(y * h_), int(w * w_), int(h * h_)};
}

// Clips to the screen on all four sides, so a rectangle may hang over an edge; an empty one draws
// nothing.
void DesktopScenes::fill(Rect r, Rgb c) {
    for (int y = std::max(r.y, 0); y < std::min<int>(r.y + r.h, int(h_)); ++y)
        for (int x = std::max(r.x, 0); x < std::min<int>(r.x + r.w, int(w_)); ++x) {
            std::uint8_t* p = &px_[(std::size_t(y) * w_ + std::size_t(x)) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
}

// Copies the picture's pixels under `r` (shifted by dx, dy with wrap-around) into the same place.
void DesktopScenes::copy_from(const std::vector<std::uint8_t>& picture, Rect r, int dx, int dy) {
    for (int y = std::max(r.y, 0); y < std::min<int>(r.y + r.h, int(h_)); ++y) {
        // The remainder wraps the source row, so y + dy must not be negative. Columns wrap the
        // same way below: with a width of 1920, x = 1900 and dx = 31 read column 11.
        const std::size_t sy = std::size_t((y + dy) % int(h_));
        // Without a horizontal shift no row wraps, so each is copied in one go. The clipped width
        // must not be negative here, since it becomes an unsigned byte count.
        if (dx == 0) {
            const std::size_t from = (sy * w_ + std::size_t(std::max(r.x, 0))) * 4;
            const std::size_t to = (std::size_t(y) * w_ + std::size_t(std::max(r.x, 0))) * 4;
            std::memcpy(&px_[to], &picture[from], std::size_t(std::min<int>(r.x + r.w, int(w_)) - std::max(r.x, 0)) * 4);
            continue;
        }
        for (int x = std::max(r.x, 0); x < std::min<int>(r.x + r.w, int(w_)); ++x)
            std::memcpy(&px_[(std::size_t(y) * w_ + std::size_t(x)) * 4], &picture[(sy * w_ + std::size_t((x + dx) % int(w_))) * 4], 4);
    }
}

// Lines of words in the box, the document scrolled up by scroll_px; with max_chars >= 0 only that
// many characters of the document are drawn, followed by a cursor.
void DesktopScenes::text(Rect r, std::uint32_t seed, int scroll_px, int max_chars, Rgb ink, Rgb paper) {
    fill(r, paper);
    const auto& glyphs = font();
    const int cols = std::max(1, (r.w - 16) / kCellW);
    int drawn = 0;
    // The document has no last line; the loop ends once a line starts below the box. Lines
    // scrolled off the top are still walked, so that drawn counts characters from the start of the
    // document.
    for (int line = 0;; ++line) {
        const int top = r.y + 6 + line * kLineH - scroll_px;
        if (top >= r.y + r.h) break;
        const std::uint32_t lh = hash(seed, std::uint32_t(line));
        // About one line in seven is blank. With 100 columns the others get 33 + (0 to 63)
        // characters, so they stay inside the right margin.
        const int length = lh % 7 == 0 ? 0 : cols / 3 + int(lh % std::uint32_t(std::max(1, cols * 2 / 3 - 2)));
        for (int c = 0; c < length; ++c, ++drawn) {
            if (max_chars >= 0 && drawn >= max_chars) {
                if (top + kCellH > r.y && top < r.y + r.h) fill({r.x + 8 + c * kCellW, std::max(top, r.y), 2, kCellH}, ink);
                return;
            }
            const std::uint32_t ch = hash(seed, std::uint32_t(line), std::uint32_t(c));
            // Spaces still advance drawn, because the loop header increments it on continue. A
            // line only partly above the box goes on and is clipped row by row.
            if (ch % 6 == 0 || top + kCellH <= r.y) continue;  // a space, or above the box
            const Glyph& g = glyphs[ch % kGlyphs];
            const int left = r.x + 8 + c * kCellW;
            for (int gy = 0; gy < kCellH; ++gy) {
                const int y = top + gy;
                // Only rows are clipped, so the box must lie within the screen's width.
                if (y < r.y || y >= r.y + r.h || y >= int(h_)) continue;
                for (int gx = 0; gx < kCellW; ++gx) {
                    const int cov = g[std::size_t(gy * kCellW + gx)];
                    if (!cov) continue;
                    std::uint8_t* p = &px_[(std::size_t(y) * w_ + std::size_t(left + gx)) * 4];
                    // Linear blend from paper to ink: paper 252, ink 28 and coverage 90 give 172.
                    // Alpha keeps the 255 that fill() wrote.
                    p[0] = std::uint8_t((paper.r * (255 - cov) + ink.r * cov) / 255);
                    p[1] = std::uint8_t((paper.g * (255 - cov) + ink.g * cov) / 255);
                    p[2] = std::uint8_t((paper.b * (255 - cov) + ink.b * cov) / 255);
                }
            }
        }
    }
}

// The grey fill survives only as a one-pixel border, since the title bar and the content cover the
// rest. The buttons come after the title because text() repaints its whole box.
void DesktopScenes::window(Rect r, std::uint32_t seed, int scroll_px, int max_chars) {
    constexpr int title = 28;
    fill(r, {150, 150, 156});
    const Rect bar{r.x + 1, r.y + 1, r.w - 2, title};
    text(bar, seed + 1000, 0, 24, {40, 40, 48}, {232, 232, 236});
    for (int i = 0; i < 3; ++i) fill({r.x + r.w - 26 - i * 26, r.y + 7, 14, 14}, {std::uint8_t(120 + 40 * i), 120, 130});
    text({r.x + 1, r.y + 1 + title, r.w - 2, r.h - 2 - title}, seed, scroll_px, max_chars);
}

void DesktopScenes::web_page(Rect r, std::uint32_t seed) {
    // Draws the frame and title only in effect: the band, side column and main area below repaint
    // the entire content box, including the cursor left by a limit of 0 characters.
    window(r, seed, 0, 0);
    const Rect body{r.x + 1, r.y + 29, r.w - 2, r.h - 30};
    const int band = body.h * 15 / 100;
    for (int y = 0; y < band; ++y)
        fill({body.x, body.y + y, body.w, 1}, {std::uint8_t(40 + y * 60 / band), 70, std::uint8_t(160 - y * 40 / band)});
    // The paper colour equals the gradient's value halfway down, where this box is centred: with a
    // band of 138 rows, row 69 is {70, 70, 140}.
    text({body.x + body.w / 10, body.y + band / 2 - 9, body.w / 3, 20}, seed + 7, 0, -1, {255, 255, 255}, {70, 70, 140});
    const int side = body.w / 5;
    text({body.x, body.y + band, side, body.h - band}, seed + 8, 0, -1, {90, 90, 100}, {245, 245, 248});
    const Rect main{body.x + side, body.y + band, body.w - side, body.h - band};
    text(main, seed + 9, 0);
    copy_from(wallpaper_[1], {main.x + main.w / 2, main.y + 40, main.w / 3, main.h / 3});
}

void DesktopScenes::taskbar() {
    // Scales with the height: 40 pixels at 1080 lines, 53 at 1440.
    const int bar = int(h_ * 40 / 1080);
    fill({0, int(h_) - bar, int(w_), bar}, {36, 38, 46});
    for (int i = 0; i < 8; ++i)
        fill({12 + i * (bar + 8), int(h_) - bar + 6, bar - 12, bar - 12},
             {std::uint8_t(60 + 25 * i), std::uint8_t(180 - 15 * i), std::uint8_t(90 + 18 * i)});
    text({int(w_) - 120, int(h_) - bar + 8, 100, 20}, 77, 0, -1, {220, 220, 225}, {36, 38, 46});
}

void DesktopScenes::icons() {
    const int side = int(h_ * 48 / 1080);
    for (int i = 0; i < 6; ++i) {
        const Rect r{int(w_ / 50), int(h_ / 20) + i * side * 2, side, side};
        // A different shift for each icon picks a different patch of the picture.
        copy_from(wallpaper_[1], r, 300 + 50 * i, 200);
        // At 1080 lines the label box is 64 wide and fits 6 columns, which yields at most 3
        // characters on its single line, so the limit of 6 is not reached and no cursor appears.
        text({r.x - 8, r.y + side + 4, side + 16, 18}, 60 + std::uint32_t(i), 0, 6, {255, 255, 255}, {32, 48, 64});
    }
}

// The returned span views the internal buffer, so the next call overwrites it; copy the pixels to
// keep a frame. The index must not be negative, as it feeds the wrap-around shifts.
std::span<const std::uint8_t> DesktopScenes::frame(Scene scene, int index) {
    const Rect all{0, 0, int(w_), int(h_)};
    // False for frames 0 to 9, true for 10 to 19, and so on alternately.
    const bool second = (index / 10) % 2 == 1;
    switch (scene) {
        case Scene::FlatColour:
            fill(all, second ? Rgb{0xc0, 0x40, 0x20} : Rgb{0x20, 0x30, 0x40});
            icons();
            window(rect(0.55, 0.10, 0.40, 0.45), 7);
            taskbar();
            break;
        case Scene::Wallpaper:
            copy_from(wallpaper_[second ? 1 : 0], all);
            window(rect(0.05, 0.05, 0.55, 0.70), 11);
            window(rect(0.45, 0.30, 0.50, 0.60), 12);
            taskbar();
            break;
        case Scene::WindowSwitch:
            copy_from(wallpaper_[0], all);
            if (second) web_page(rect(0.03, 0.03, 0.94, 0.88), 21);
            else window(rect(0.03, 0.03, 0.94, 0.88), 22);
            taskbar();
            break;
        case Scene::Typing:
            copy_from(wallpaper_[0], all);
            // The hashed text does not depend on the limit, so between frames only the newly
            // reached character cell and the cursor change.
            window(rect(0.10, 0.08, 0.70, 0.80), 31, 0, 600 + index);
            taskbar();
            break;
        case Scene::Scrolling:
            copy_from(wallpaper_[0], all);
            // The 20 pixel step is not a multiple of the 18 pixel line height, so successive
            // frames do not line up on text rows.
            window(rect(0.08, 0.06, 0.75, 0.85), 41, 20 * index);
            taskbar();
            break;
        case Scene::FullMotion:
            copy_from(wallpaper_[1], all, 3 * index + 1, 2 * index + 1);
            // The grain of -6 to 6 is hashed with the frame index, so it differs from frame to
            // frame, and it does not build up because the picture has just been copied afresh.
            // Alpha is left alone.
            for (std::size_t i = 0; i < px_.size(); i += 4) {
                const int grain = int(hash(std::uint32_t(index), std::uint32_t(i)) % 13) - 6;
                for (std::size_t c = 0; c < 3; ++c) px_[i + c] = std::uint8_t(std::clamp(px_[i + c] + grain, 0, 255));
            }
            break;
    }
    return px_;
}

}  // namespace ovra::bench
