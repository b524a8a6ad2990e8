/*
 * Pins which window may call which shell command, the product and window settings, and sample
 * pixels of the default icon. The grant check answers for a pair of window label and command name,
 * so one command can be open to main and closed to privacy-mask. Whether a name is gated at all is
 * a separate question with its own function.
 */
#include "assets/app_config.hpp"

#include <gtest/gtest.h>

namespace cfg = ovra::app_config;

TEST(AppConfig, GrantsByWindow) {
    struct Case {
        std::string_view window, command;
        bool allowed;
    };
    // The mask window keeps listen, unlisten and open but is refused autostart and file transfer.
    // A name without a grant, such as set_size, is refused to both windows, and so is a window
    // with an empty label.
    const Case cases[] = {
        {"main", cfg::shell_command::autostart_is_enabled, true},
        {"main", cfg::shell_command::autostart_enable, true},
        {"main", cfg::shell_command::autostart_disable, true},
        {"privacy-mask", cfg::shell_command::autostart_is_enabled, false},
        {"privacy-mask", cfg::shell_command::autostart_enable, false},
        {"main", cfg::shell_command::dropped_transfer_files, true},
        {"privacy-mask", cfg::shell_command::dropped_transfer_files, false},
        {"main", cfg::shell_command::received_file_socket, true},
        {"privacy-mask", cfg::shell_command::received_file_socket, false},
        {"main", cfg::shell_command::listen, true},
        {"privacy-mask", cfg::shell_command::listen, true},
        {"privacy-mask", cfg::shell_command::unlisten, true},
        {"privacy-mask", cfg::shell_command::open, true},
        {"main", "set_size", false},
        {"privacy-mask", "set_size", false},
        {"", cfg::shell_command::autostart_is_enabled, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg::shell_command_allowed(c.window, c.command), c.allowed) << c.window << " " << c.command;
    }
    EXPECT_TRUE(cfg::is_shell_command(cfg::shell_command::autostart_enable));
    EXPECT_FALSE(cfg::is_shell_command("get_build_info"));  // the program's own commands are not gated
}

TEST(AppConfig, IdentityAndWindows) {
    EXPECT_EQ(cfg::product_name, "ovra_Client");
    EXPECT_EQ(cfg::version, "8.1.0");
    EXPECT_EQ(cfg::main_window.title, "ovra Client");
    EXPECT_EQ(cfg::main_window.width, 800);
    EXPECT_EQ(cfg::main_window.height, 600);
    EXPECT_TRUE(cfg::main_window.dev_tools);
    EXPECT_EQ(cfg::privacy_window.label, "privacy-mask");
    EXPECT_EQ(cfg::privacy_window.page, "privacy.html");
}

TEST(AppConfig, WindowIconIsARoundedOpaqueTileWithAGlowingRing) {
    const auto icon = cfg::default_window_icon();
    ASSERT_EQ(icon.size(), 4096u);
    // The icon is 32 by 32 pixels of four bytes, 4096 in total, stored row by row. Pixel (16, 2)
    // thus starts at byte (2 * 32 + 16) * 4 = 320, and index 3 is its alpha.
    auto px = [&](int x, int y) { return &icon[static_cast<std::size_t>(y * 32 + x) * 4]; };
    EXPECT_EQ(px(0, 0)[3], 0);       // rounded corner is transparent
    EXPECT_EQ(px(16, 2)[3], 255);    // the tile is opaque
    EXPECT_LT(px(16, 2)[0], 60);     // dark navy
    const unsigned char* ring = px(16, 7);  // on the ring, top
    EXPECT_GT(ring[1] + ring[2], 300);      // bright cyan/violet
    // Equal pointers mean both calls return a view of one lasting buffer, not a fresh drawing.
    EXPECT_EQ(cfg::default_window_icon().data(), icon.data());  // drawn once
}
