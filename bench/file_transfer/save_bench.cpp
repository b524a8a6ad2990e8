// The desktop save of a large "bytes" array: the page's argument text {"name":..,"bytes":[..]} of
// <megabytes> MB of random bytes goes through invoke_handler("save_received_file") (text parsed in the
// call's task, bytes read straight into one buffer, file written on a blocking thread), against a
// reference in the same run: a plain nlohmann DOM parse of the same text, reading the array into
// bytes and writing them to a file. Each side runs in a fresh child process; peak memory is the
// growth of VmHWM over VmRSS once the text is in memory. Prints one line per side and the ratios.
#include "commands/invoke_handler.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

namespace {

using namespace ovra;

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
    }
    return -1;
}

struct Figures {
    double ms = 0;
    double peak_mib = 0;
    bool ok = false;
};

// Runs `step` in a child process and reports its time and peak memory growth.
template <class Step>
Figures measure(Step step) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long before = status_kib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = step();
        const auto t1 = std::chrono::steady_clock::now();
        Figures f{std::chrono::duration<double, std::milli>(t1 - t0).count(),
                  static_cast<double>(status_kib("VmHWM:") - before) / 1024.0, ok};
        [[maybe_unused]] auto n = ::write(fds[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(fds[1]);
    Figures f;
    [[maybe_unused]] auto n = ::read(fds[0], &f, sizeof f);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const std::size_t size = megabytes * 1'000'000;
    test::TempDir home("ovra-save-bench");
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");

    std::mt19937 gen(1);
    std::string text = R"({"name":"bench.bin","bytes":[)";
    text.reserve(size * 4 + 64);
    for (std::size_t i = 0; i < size; ++i) {
        if (i) text += ',';
        text += std::to_string(gen() & 0xff);
    }
    text += "]}";
    const double file_mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("file %zu bytes (%.1f MiB), argument text %.1f MiB\n", size, file_mib,
                static_cast<double>(text.size()) / (1024.0 * 1024.0));

    const auto ours = measure([&] {
        test::FakeApp app;
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto answer = promise->get_future();
        commands::invoke_handler(app, {"save_received_file", commands::ArgsText{std::move(text)},
                                       [promise](commands::Answer a) { promise->set_value(std::move(a)); }});
        const auto a = answer.get();
        return a.ok && std::filesystem::file_size(nlohmann::json::parse(a.json).get<std::string>()) == size;
    });
    const auto reference = measure([&] {
        auto doc = nlohmann::json::parse(text);
        const auto bytes = doc["bytes"].get<std::vector<std::uint8_t>>();
        std::ofstream out(home / "reference.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return out.good() && bytes.size() == size;
    });
    std::printf("save_received_file : %8.0f ms, peak growth %7.1f MiB (%.2fx the file)%s\n", ours.ms, ours.peak_mib,
                ours.peak_mib / file_mib, ours.ok ? "" : "  FAILED");
    std::printf("reference DOM+write: %8.0f ms, peak growth %7.1f MiB (%.2fx the file)%s\n", reference.ms,
                reference.peak_mib, reference.peak_mib / file_mib, reference.ok ? "" : "  FAILED");
    std::printf("ratios ours/reference: time %.2f, peak memory %.2f\n", ours.ms / reference.ms,
                ours.peak_mib / reference.peak_mib);
    return ours.ok && reference.ok ? 0 : 1;
}
