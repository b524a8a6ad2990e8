// The password commands when no Secret Service answers: each case runs in a child with its own
// session bus address. They fail with the StorageError texts, answer false, print nothing, and a
// service that never replies is given up after the time limit instead of hanging the command.
#include "credentials/static_password.hpp"
#include "support/child.hpp"
#include "support/components.hpp"
#include "support/private_bus.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>

namespace ovra {
namespace {

using namespace std::chrono_literals;

// Runs the four commands with the session bus at `address`; describes each answer and what was printed.
std::string commands_against(const std::string& address, std::chrono::milliseconds limit,
                             const std::function<void()>& before = {}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (before) before();
    char out_path[] = "/tmp/ovra-keyring-out-XXXXXX";
    int out = ::mkstemp(out_path);
    ::unlink(out_path);
    std::fflush(nullptr);
    ::dup2(out, 1);
    ::dup2(out, 2);

    std::string report;
    {
        Runtime rt(2, 2);
        auto store = platform::make_secret_service_store(limit);
        auto run = [&](auto task) { return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get(); };
        auto start = std::chrono::steady_clock::now();
        auto set = run(set_static_password(rt, *store, "pw"));
        report += "set: " + (set ? std::string("ok") : set.error()) + "\n";
        report += std::string("verify: ") + (run(verify_static_password(rt, *store, "pw")) ? "true" : "false") + "\n";
        report += std::string("has: ") + (run(check_has_static_password(rt, *store)) ? "true" : "false") + "\n";
        auto del = run(delete_static_password(rt, *store));
        report += "delete: " + (del ? std::string("ok") : del.error()) + "\n";
        auto took = std::chrono::steady_clock::now() - start;
        report += "took under 5 s: " + std::string(took < 5s ? "yes" : "no") + "\n";
    }
    std::fflush(nullptr);
    report += "printed: " + std::to_string(::lseek(out, 0, SEEK_END)) + " bytes";
    return report;
}

void expect_storage_failures(const std::string& report, const std::string& detail) {
    EXPECT_NE(report.find("set: 安全儲存錯誤: 寫入機密資訊至安全區失敗: " + detail), std::string::npos) << report;
    EXPECT_NE(report.find("verify: false\nhas: false\n"), std::string::npos) << report;
    EXPECT_NE(report.find("delete: 安全儲存錯誤: 從安全區刪除機密資訊失敗: " + detail), std::string::npos) << report;
    EXPECT_NE(report.find("took under 5 s: yes"), std::string::npos) << report;
    EXPECT_NE(report.find("printed: 0 bytes"), std::string::npos) << report;
}

TEST(KeyringAbsent, NoSessionBus) {
    auto r = test::in_child([] { return commands_against("unix:path=/nonexistent/ovra-bus", 2s); });
    ASSERT_TRUE(r.finished);
    expect_storage_failures(r.output, "");
}

TEST(KeyringAbsent, BusWithoutProvider) {
    test::PrivateBus bus;
    OVRA_REQUIRE(!bus.address().empty(), "dbus-daemon is not available");
    auto r = test::in_child([&] { return commands_against(bus.address(), 2s); });
    ASSERT_TRUE(r.finished);
    expect_storage_failures(r.output, "");
}

// Drops every call sent to it, as a keyring stuck behind an unlock prompt would leave it unanswered.
GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// Takes the Secret Service's name on the bus at `address` and never answers a call.
void own_the_name_and_never_answer(const std::string& address) {
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* owner = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (!owner) return;
    GVariant* reply = g_dbus_connection_call_sync(
        owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_add_filter(owner, swallow, nullptr, nullptr);
}

TEST(KeyringAbsent, UnansweringServiceIsGivenUpAfterTheTimeLimit) {
    test::PrivateBus bus;
    OVRA_REQUIRE(!bus.address().empty(), "dbus-daemon is not available");
    auto r = test::in_child([&] {
        return commands_against(bus.address(), 300ms, [&] { own_the_name_and_never_answer(bus.address()); });
    });
    ASSERT_TRUE(r.finished);
    expect_storage_failures(r.output, "The keyring (Secret Service) did not answer within 300 ms");
}

// Saving the password, as the page does, against a service that never answers: the program's own
// time limit gives up after the few seconds a keyring takes to answer, naming the keyring.
TEST(KeyringAbsent, SavingIsGivenUpWithinAFewSeconds) {
    test::PrivateBus bus;
    OVRA_REQUIRE(!bus.address().empty(), "dbus-daemon is not available");
    auto r = test::in_child([&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        own_the_name_and_never_answer(bus.address());
        Runtime rt(2, 2);
        auto store = platform::make_secret_service_store();
        const auto t0 = std::chrono::steady_clock::now();
        auto set = asio::co_spawn(rt.executor(), set_static_password(rt, *store, "pw"), asio::use_future).get();
        const auto took = std::chrono::steady_clock::now() - t0;
        return (set ? std::string("ok") : set.error()) + "\nunder 10 s: " + (took < 10s ? "yes" : "no");
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.output, "安全儲存錯誤: 寫入機密資訊至安全區失敗: The keyring (Secret Service) did not answer within 5000 ms\n"
                        "under 10 s: yes");
}

}  // namespace
}  // namespace ovra
