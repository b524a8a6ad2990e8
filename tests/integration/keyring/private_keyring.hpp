// A session bus and a gnome-keyring of the test's own, in scratch folders. The bus offers the
// desktop's activatable services as a login session's does (the keyring's unlock prompt among them).
// The keyring is started unlocked with a password (its login keyring lives on in the folder), can be
// stopped and started again as a restarted daemon would be, and locked over D-Bus as a user locks it.
// Make it on the test's main thread (the bus is tied to it); the keyring is started with posix_spawn,
// so it may be started again from a process that runs threads by then. Everything is stopped (by its
// process id) when the object goes.
#pragma once

#include "support/private_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace ovra::test {

class PrivateKeyring {
public:
    PrivateKeyring() : bus_(PrivateBus::Activation::session_services) {
        char tmpl[] = "/tmp/ovra-keyring-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        for (const char* sub : {"xdg", "data", "home"}) std::filesystem::create_directories(dir_ / sub);
        std::filesystem::permissions(dir_ / "xdg", std::filesystem::perms::owner_all);
    }
    ~PrivateKeyring() {
        stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Empty when the bus could not be started.
    const std::string& address() const { return bus_.address(); }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // True once the daemon owns org.freedesktop.secrets with its login keyring unlocked.
    bool start() {
        if (address().empty() || dir_.empty()) return false;
        int in[2];
        if (::pipe(in) != 0) return false;
        pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     {"DBUS_SESSION_BUS_ADDRESS=" + address(), "XDG_RUNTIME_DIR=" + (dir_ / "xdg").string(),
                      "XDG_DATA_HOME=" + (dir_ / "data").string(), "HOME=" + (dir_ / "home").string()},
                     in[0], in[1]);
        ::close(in[0]);
        if (pid_ <= 0) {
            ::close(in[1]);
            return false;
        }
        const std::string password = "ovra-test-keyring";
        (void)!::write(in[1], password.data(), password.size());
        ::close(in[1]);
        for (int i = 0; i < 100; ++i) {
            if (gdbus("--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                      "--method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() { end(pid_); }

    // The processes started, for a test that must stop them from a signal handler.
    pid_t bus_pid() const { return bus_.pid(); }
    pid_t daemon_pid() const { return pid_; }

    bool lock() {
        return gdbus("--dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                     "--method org.freedesktop.Secret.Service.Lock "
                     "\"['/org/freedesktop/secrets/collection/login']\"");
    }

private:
    // Starts `args` with the inherited environment, `env` replacing settings of the same names; `in`
    // becomes its standard input (`other_end` is closed in it). Its output goes to /dev/null.
    static pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env, int in,
                       int other_end = -1) {
        std::vector<std::string> env_text(env);
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const auto name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& mine : env) replaced = replaced || mine.starts_with(name);
            if (!replaced) env_text.emplace_back(entry);
        }
        std::vector<char*> envp, argv;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
        if (other_end >= 0) posix_spawn_file_actions_addclose(&actions, other_end);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    static void end(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    bool gdbus(const std::string& call) const {
        const std::string command = "gdbus call --address '" + address() + "' " + call + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    PrivateBus bus_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

}  // namespace ovra::test
