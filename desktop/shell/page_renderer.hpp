// How the windows draw their pages. Qt draws a web page through OpenGL by default; where OpenGL is a
// software rasterizer (no GPU: virtual machines, servers, virtual X servers), that path uploads,
// renders and reads back every frame of every page on the GUI thread, so an animated full-screen
// page (the privacy mask) keeps that thread busy and the web engine's own work on it (page calls,
// answers, events) waits seconds or stalls. There the pages are drawn by Qt's software renderer.
// choose_page_renderer() runs once on the GUI thread, after the application object exists and
// before the first window or web profile; a renderer the user chose (QT_QUICK_BACKEND,
// QSG_RHI_BACKEND) is kept.
#pragma once

#include <string_view>

namespace ovra::shell {

// Whether an OpenGL renderer string names a software rasterizer.
bool is_software_renderer(std::string_view gl_renderer);

void choose_page_renderer();

}  // namespace ovra::shell
