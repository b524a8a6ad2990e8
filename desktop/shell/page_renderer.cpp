/*
 * Decides once, before any page is drawn, whether Qt Quick keeps its default graphics or switches
 * to the software renderer. It makes a throwaway OpenGL context, reads the renderer's name and
 * compares it with known software rasterizers; a failed context counts like a software one.
 */
#include "shell/page_renderer.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

namespace ovra::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The renderer of a fresh OpenGL context; nothing when none can be made current.
std::optional<std::string> opengl_renderer() {
    QOpenGLContext context;
    if (!context.create()) return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
    // Mesa's rasterizers: llvmpipe, softpipe, the classic swrast ("Software Rasterizer") and OpenSWR
    // ("SWR (LLVM ...)").
    static constexpr std::array<std::string_view, 3> kAnywhere{"llvmpipe", "softpipe", "software rasterizer"};
    const std::string name = lower(gl_renderer);
    // "swr" counts only as the whole name or as its first word, since three letters could turn up
    // inside another name: "SWR (LLVM 9.0)" becomes "swr (llvm 9.0)" and matches by its start.
    return name.starts_with("swr ") || name == "swr" ||
           std::ranges::any_of(kAnywhere, [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

void choose_page_renderer() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) return;
    const auto renderer = opengl_renderer();
    if (renderer && !is_software_renderer(*renderer)) return;
    // Qt heeds this only before the first Quick window exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const std::string line = "[shell] " + (renderer ? "OpenGL draws in software (" + *renderer + ")" : std::string("no OpenGL")) +
                             ": pages are drawn by the software renderer\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace ovra::shell
