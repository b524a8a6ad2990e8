// The unattended password against a real gnome-keyring on the session bus (scripts/ci-env starts one,
// unlocked). One test, because every step shares the one entry of the keyring.
#include "credentials/static_password.hpp"
#include "support/components.hpp"
#include "support/shell_output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace ovra {
namespace {

bool secret_service_on_session_bus() {
    // Without an address GLib would autolaunch a bus: treat that as "no service".
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool owned = false;
    if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return owned;
}

using test::shell_output;

constexpr const char* kAttrs = " service ovra-remote-desktop account ovra_static_password";

TEST(RealKeyring, PasswordCommandsRoundTrip) {
    OVRA_REQUIRE(secret_service_on_session_bus(), "no Secret Service on the session bus (run under scripts/ci-env)");
    Runtime rt(2, 2);
    auto store = platform::make_secret_service_store();
    auto run = [&](auto task) { return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get(); };
    auto set = [&](std::string pw) { return run(set_static_password(rt, *store, std::move(pw))); };
    auto verify = [&](std::string pw) { return run(verify_static_password(rt, *store, std::move(pw))); };
    auto has = [&] { return run(check_has_static_password(rt, *store)); };
    auto remove = [&] { return run(delete_static_password(rt, *store)); };

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    (void)remove();  // a left-over from an earlier run

    EXPECT_FALSE(verify("anything"));
    EXPECT_FALSE(has());
    EXPECT_EQ(set(""), std::unexpected(std::string("Password cannot be empty")));
    EXPECT_FALSE(has());

    ASSERT_TRUE(set("pw 1"));
    EXPECT_TRUE(verify("pw 1"));
    EXPECT_FALSE(verify("pw 1 "));
    EXPECT_FALSE(verify("PW 1"));
    EXPECT_TRUE(has());
    EXPECT_EQ(shell_output(std::string("secret-tool lookup") + kAttrs), "pw 1");

    // Non-ASCII, quotes and line breaks come back byte for byte, to us and to other tools.
    const std::string odd = "密碼ü \"quoted\"\r\nline2\t";
    ASSERT_TRUE(set(odd));
    EXPECT_FALSE(verify("pw 1"));
    EXPECT_TRUE(verify(odd));
    EXPECT_FALSE(verify("密碼u\xCC\x88 \"quoted\"\r\nline2\t"));  // same text, decomposed: not the same bytes
    EXPECT_EQ(shell_output(std::string("secret-tool lookup") + kAttrs), odd);

    const std::string with_nul("a\0b", 3);
    ASSERT_TRUE(set(with_nul));
    EXPECT_TRUE(verify(with_nul));
    EXPECT_FALSE(verify("a"));

    // An entry written by another tool under the same pair is the same entry.
    ASSERT_EQ(std::system((std::string("printf %s from-tool | secret-tool store --label=ovra") + kAttrs).c_str()), 0);
    EXPECT_TRUE(verify("from-tool"));

    EXPECT_TRUE(remove());
    EXPECT_FALSE(has());
    EXPECT_FALSE(verify("from-tool"));
    auto again = remove();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("安全儲存錯誤: 從安全區刪除機密資訊失敗: ")) << again.error();
    EXPECT_EQ(shell_output(std::string("secret-tool lookup") + kAttrs), "");

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ovra
