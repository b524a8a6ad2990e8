// Synthetic desktops for the encoder benchmark: what a shared screen shows frame by frame in the
// common cases, drawn deterministically at any size (coordinates are fractions of the screen).
// - FlatColour: a sparse desktop (taskbar, icons, one window) whose solid background changes colour
//   every 10 frames (about 75% of the macroblocks change);
// - Wallpaper: a photo-like wallpaper behind two windows, swapped for another every 10 frames
//   (about 38% change);
// - WindowSwitch: a large window switching between an editor and a web page every 10 frames;
// - Typing: one more character in an editor every frame, with its cursor;
// - Scrolling: an editor scrolling 20 px a frame;
// - FullMotion: the whole screen panning over a textured picture with fresh grain each frame.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ovra::bench {

enum class Scene { FlatColour, Wallpaper, WindowSwitch, Typing, Scrolling, FullMotion };
inline constexpr Scene kScenes[] = {Scene::FlatColour, Scene::Wallpaper, Scene::WindowSwitch,
                                    Scene::Typing,     Scene::Scrolling, Scene::FullMotion};
std::string_view scene_name(Scene scene) noexcept;

// Draws frame `index` of a scene into packed R,G,B,A pixels of one size.
class DesktopScenes {
public:
    DesktopScenes(std::uint32_t width, std::uint32_t height);
    std::span<const std::uint8_t> frame(Scene scene, int index);
    std::uint32_t width() const noexcept { return w_; }
    std::uint32_t height() const noexcept { return h_; }

    struct Rgb {
        std::uint8_t r, g, b;
    };

private:
    struct Rect {
        int x, y, w, h;
    };
    Rect rect(double x, double y, double w, double h) const noexcept;
    void fill(Rect r, Rgb c);
    void copy_from(const std::vector<std::uint8_t>& picture, Rect r, int dx = 0, int dy = 0);
    void text(Rect r, std::uint32_t seed, int scroll_px, int max_chars = -1, Rgb ink = {28, 28, 32},
              Rgb paper = {252, 252, 250});
    void window(Rect r, std::uint32_t seed, int scroll_px = 0, int max_chars = -1);
    void web_page(Rect r, std::uint32_t seed);
    void taskbar();
    void icons();

    std::uint32_t w_, h_;
    std::vector<std::uint8_t> px_;
    std::vector<std::uint8_t> wallpaper_[2];
};

}  // namespace ovra::bench
