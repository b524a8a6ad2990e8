// The application configuration the shell runs with: identity, the main window and the default window
// icon (32x32 RGBA, the tray is built from it), made from the fixed configuration of
// assets/app_config.hpp (which also holds the grants of the shell's own commands). Built once at
// start-up by generated_context(), on a thread with an 8 MiB stack; the page files come from the
// embedded asset table (assets/asset_store.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::shell {

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    bool dev_tools = false;  // the user may open the developer tools of its page
};

inline constexpr int kIconSize = 32;

struct AppContext {
    std::optional<std::string> product_name;
    std::string version;
    std::string identifier;
    WindowConfig main_window;
    std::optional<std::vector<std::uint8_t>> window_icon;  // kIconSize^2 RGBA pixels, rows top to bottom
};

AppContext generated_context();

// Runs generated_context() on a new thread with an 8 MiB stack and waits for it. A thread that cannot
// be started panics ("unable to create thread with 8MiB stack: <error>"); a panic while building is
// reported by the panic hook on that thread and given back as nullopt.
std::optional<AppContext> build_context_on_large_stack();

}  // namespace ovra::shell
