#include "shell/app_context.hpp"

#include "engine/panic.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <pthread.h>

namespace ovra::shell {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The product artwork at 32 pixels: a dark navy rounded tile with a glowing ring that turns from cyan
// to violet around its circle.
std::vector<std::uint8_t> draw_window_icon() {
    std::vector<std::uint8_t> px(kIconSize * kIconSize * 4);
    const double c = (kIconSize - 1) / 2.0;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            const double dx = x - c, dy = y - c;
            const double d = std::hypot(dx, dy);
            const double ring = std::exp(-std::pow((d - 9.0) / 1.6, 2));   // bright ring
            const double glow = 0.35 * std::exp(-std::pow((d - 9.0) / 4.5, 2));
            const double t = (std::atan2(dy, dx) + M_PI) / (2 * M_PI);     // 0..1 around the circle
            const double mix = 0.5 - 0.5 * std::cos(2 * M_PI * t);
            const double cr = 0 + mix * 155, cg = 229 - mix * 136, cb = 255 - mix * 26;  // cyan -> violet
            const double k = std::min(1.0, ring + glow);
            const double nr = 11, ng = 22, nb = 48;  // navy tile
            // Rounded corners (radius 6) are transparent.
            const double qx = std::max(0.0, std::abs(dx) - (c - 6)), qy = std::max(0.0, std::abs(dy) - (c - 6));
            const double alpha = std::clamp(6.5 - std::hypot(qx, qy), 0.0, 1.0);
            std::uint8_t* p = &px[(y * kIconSize + x) * 4];
            p[0] = static_cast<std::uint8_t>(nr + (cr - nr) * k);
            p[1] = static_cast<std::uint8_t>(ng + (cg - ng) * k);
            p[2] = static_cast<std::uint8_t>(nb + (cb - nb) * k);
            p[3] = static_cast<std::uint8_t>(255 * alpha);
        }
    }
    return px;
}

struct ContextJob {
    std::optional<AppContext> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "ovra-context");
    try {
        job->result = generated_context();
    } catch (...) {
        report_task_panic(std::current_exception());
    }
    return nullptr;
}

}  // namespace

AppContext generated_context() {
    AppContext ctx;
    ctx.product_name = "ovra_Client";
    ctx.version = "8.1.0";
    ctx.identifier = "com.pelmar.app";
    ctx.main_window = {"main", "index.html", "ovra Client", 800, 600};
    ctx.window_icon = draw_window_icon();
    ctx.grants = {
        {"*", {std::string(kOpenWithDefault)}},
        {"main", {std::string(kAutostartEnable), std::string(kAutostartDisable), std::string(kAutostartIsEnabled)}},
    };
    return ctx;
}

bool is_granted(const AppContext& ctx, std::string_view window_label, std::string_view command) {
    return std::ranges::any_of(ctx.grants, [&](const Grant& g) {
        return (g.window == "*" || g.window == window_label) && std::ranges::find(g.commands, command) != g.commands.end();
    });
}

std::optional<AppContext> build_context_on_large_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace ovra::shell
