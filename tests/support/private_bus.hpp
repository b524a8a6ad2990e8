// A private D-Bus daemon for a test: everybody may own any name; nothing is activated, unless it is
// asked to offer the desktop's activatable services as a login session's bus does. Started from the
// test's main thread (spawn_tied) and stopped (by its process id) when the object goes.
#pragma once

#include "support/tied_process.hpp"

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ovra::test {

class PrivateBus {
public:
    enum class Activation { none, session_services };

    explicit PrivateBus(Activation activation = Activation::none) {
        char tmpl[] = "/tmp/ovra-bus-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        auto socket = dir_ / "bus";
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen>" << (activation == Activation::session_services ? "<standard_session_servicedirs/>" : "")
            << "<auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        pid_ = spawn_tied({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"});
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::filesystem::exists(socket)) address_ = "unix:path=" + socket.string();
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace ovra::test
