#include "shell/autostart.hpp"
#include "support/read_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace ovra::shell {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, EnableWritesAQuotedEntryDisableRemovesItAndHiddenCountsAsOff) {
    const fs::path dir = fs::temp_directory_path() / ("ovra-autostart-" + std::to_string(getpid()));
    fs::remove_all(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const Autostart autostart("com.pelmar.app", "ovra_Client", "/opt/my \"ovra\"/$bin\\x");
    const fs::path entry = dir / "autostart/com.pelmar.app.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);

    EXPECT_FALSE(autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    const std::string text = test::read_file(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=ovra_Client\n"), std::string::npos) << text;
    // Quoted for the Exec key, then backslashes doubled for the string value.
    EXPECT_NE(text.find(R"(Exec="/opt/my \\"ovra\\"/\\$bin\\\\x")"), std::string::npos) << text;

    ASSERT_TRUE(autostart.enable());  // again: still one entry, still on
    EXPECT_TRUE(autostart.is_enabled());

    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(autostart.is_enabled());

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(autostart.disable());  // nothing to remove is fine

    // Relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", dir.c_str(), 1);
    EXPECT_EQ(autostart.entry_path(), dir / ".config/autostart/com.pelmar.app.desktop");
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ovra::shell
