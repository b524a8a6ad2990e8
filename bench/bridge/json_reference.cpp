// Reference for the bridge benchmark: builds the text {"data":[0,1,...,255,0,...]} of <n> numbers
// (n = 10 MiB by default), then times a plain nlohmann DOM parse of it plus reading the array into
// bytes, and reports the peak memory growth of that step. Prints one JSON line.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10u * 1024 * 1024;
    std::string text = "{\"data\":[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        text += std::to_string(i % 256);
    }
    text += "]}";

    const long rss_before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak (VmHWM) from the current RSS
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = nlohmann::json::parse(text);
    auto bytes = doc["data"].get<std::vector<std::uint8_t>>();
    const auto t1 = std::chrono::steady_clock::now();
    const long peak = status_kib("VmHWM:");

    std::printf("{\"parse_ms\":%.1f,\"peak_growth_kib\":%ld,\"text_chars\":%zu,\"bytes\":%zu}\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count(), peak - rss_before, text.size(),
                bytes.size());
    return bytes.size() == n ? 0 : 1;
}
