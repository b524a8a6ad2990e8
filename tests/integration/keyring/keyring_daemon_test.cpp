// The unattended password against a keyring of the test's own (private_keyring.hpp) that its user
// locks, or whose daemon restarts under the running program. Each case runs in a child, which owns
// the bus and the keyring; a child that hangs is stopped after a time limit and the case fails.
#include "credentials/password_limiter.hpp"
#include "credentials/secure_store.hpp"
#include "credentials/static_password.hpp"
#include "keyring/private_keyring.hpp"
#include "support/child.hpp"
#include "support/components.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace ovra {
namespace {

using namespace std::chrono_literals;

// What a hung child stops before it ends.
std::atomic<pid_t> g_bus{-1}, g_daemon{-1};

void on_alarm(int) {
    for (pid_t pid : {g_bus.load(), g_daemon.load()}) {
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    static const char text[] = "hung: stopped by the time limit\n";
    (void)!::write(1, text, sizeof text - 1);
    ::_exit(3);
}

// Runs `body` in a child with a keyring of its own; its report comes back, or the reason it has none.
std::string with_keyring(const std::function<std::string(test::PrivateKeyring&, platform::CredentialStore&,
                                                         Runtime&)>& body) {
    auto r = test::in_child([&]() -> std::string {
        test::PrivateKeyring keyring;
        g_bus = keyring.bus_pid();
        if (!keyring.start()) return "no keyring: the bus or gnome-keyring-daemon did not start";
        g_daemon = keyring.daemon_pid();
        std::signal(SIGALRM, on_alarm);
        ::alarm(30);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
        Runtime rt(2, 2);
        auto store = platform::make_secret_service_store();
        return body(keyring, *store, rt);
    });
    return r.finished ? r.output : "the child did not finish: " + r.output;
}

template <class T>
T run(Runtime& rt, Task<T> task) {
    return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

std::string text_of(const TextResult<void>& r) { return r ? "ok" : r.error(); }

bool keyring_tools() { return std::system("command -v gnome-keyring-daemon gdbus dbus-daemon >/dev/null") == 0; }

// A locked keyring is met without asking to unlock it (no prompt that nobody answers): the check
// answers false at once, and writing and deleting fail saying the keyring is locked.
TEST(KeyringDaemon, ALockedKeyringIsReportedAtOnce) {
    OVRA_REQUIRE(keyring_tools(), "gnome-keyring-daemon, gdbus or dbus-daemon is not installed");
    const std::string report = with_keyring([](test::PrivateKeyring& keyring, platform::CredentialStore& store,
                                               Runtime& rt) {
        PasswordCheckLimiter limiter({.spacing = 0ms});
        std::string out = "set: " + text_of(run(rt, set_static_password(rt, store, "pw"))) + "\n";
        out += std::string("before: ") + (run(rt, verify_static_password(rt, store, "pw", "v", limiter)) ? "true" : "false") + "\n";
        if (!keyring.lock()) return out + "could not lock the keyring";
        const auto t0 = std::chrono::steady_clock::now();
        auto read = secure_store_get(store, kStaticPasswordKey);
        out += "read: " + (read ? std::string("a password") : read.error().display()) + "\n";
        out += std::string("verify: ") + (run(rt, verify_static_password(rt, store, "pw", "v", limiter)) ? "true" : "false") + "\n";
        out += std::string("has: ") + (run(rt, check_has_static_password(rt, store)) ? "true" : "false") + "\n";
        out += "set again: " + text_of(run(rt, set_static_password(rt, store, "new"))) + "\n";
        out += "delete: " + text_of(run(rt, delete_static_password(rt, store))) + "\n";
        out += std::string("under 5 s: ") + (std::chrono::steady_clock::now() - t0 < 5s ? "yes" : "no") + "\n";
        return out;
    });
    const std::string locked = "The keyring is locked; unlock it and try again";
    EXPECT_EQ(report,
              "set: ok\n"
              "before: true\n"
              "read: 安全儲存錯誤: 從安全區讀取機密資訊失敗: " + locked + "\n"
              "verify: false\n"
              "has: false\n"
              "set again: 安全儲存錯誤: 寫入機密資訊至安全區失敗: " + locked + "\n"
              "delete: 安全儲存錯誤: 從安全區刪除機密資訊失敗: " + locked + "\n"
              "under 5 s: yes\n");
}

// The keyring daemon restarts under a program that has used it: the next check meets the new
// daemon, and the right password is let in again.
TEST(KeyringDaemon, ARestartedDaemonIsMetAfresh) {
    OVRA_REQUIRE(keyring_tools(), "gnome-keyring-daemon, gdbus or dbus-daemon is not installed");
    const std::string report = with_keyring([](test::PrivateKeyring& keyring, platform::CredentialStore& store,
                                               Runtime& rt) {
        PasswordCheckLimiter limiter({.spacing = 0ms});
        auto verify = [&] { return run(rt, verify_static_password(rt, store, "pw", "v", limiter)) ? "true" : "false"; };
        std::string out = "set: " + text_of(run(rt, set_static_password(rt, store, "pw"))) + "\n";
        out += std::string("before: ") + verify() + "\n";
        keyring.stop();
        if (!keyring.start()) return out + "the keyring did not start again";
        g_daemon = keyring.daemon_pid();
        out += std::string("after: ") + verify() + "\n";
        out += std::string("has: ") + (run(rt, check_has_static_password(rt, store)) ? "true" : "false") + "\n";
        return out;
    });
    EXPECT_EQ(report,
              "set: ok\n"
              "before: true\n"
              "after: true\n"
              "has: true\n");
}

}  // namespace
}  // namespace ovra
