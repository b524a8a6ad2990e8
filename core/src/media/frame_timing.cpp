/*
 * Appends timing records to a text file, one line per call. The first use of log() opens the file,
 * and a null file pointer makes the writing functions return early. One mutex serves the three
 * kinds of record, so lines from different threads do not mix.
 */
#include "media/frame_timing.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ovra::frame_timing {

namespace {

struct Log {
    std::FILE* file = nullptr;
    std::mutex m;
    Log() {
        // An unset or empty variable, or a failed fopen, leaves file null, which is the
        // switched-off state.
        if (const char* path = std::getenv("OVRA_FRAME_TIMING"); path && *path) file = std::fopen(path, "a");
    }
    ~Log() {
        if (file) std::fclose(file);
    }
};

Log& log() {
    // A function-local static is initialised once even when several threads arrive together.
    static Log instance;
    return instance;
}

}  // namespace

bool enabled() noexcept { return log().file != nullptr; }

std::int64_t now_us() noexcept {
    using namespace std::chrono;
    // The system clock can be stepped, so the difference of two values may jump.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void captured(std::int64_t start_us, std::int64_t end_us, std::int64_t encoded_us, std::size_t bytes) {
    Log& l = log();
    if (!l.file) return;
    std::lock_guard lock(l.m);
    std::fprintf(l.file, "captured %lld %lld %lld %zu\n", static_cast<long long>(start_us),
                 static_cast<long long>(end_us), static_cast<long long>(encoded_us), bytes);
    // Flushed per line, so a record does not wait in the stdio buffer.
    std::fflush(l.file);
}

void sent(std::int64_t at_us, std::size_t bytes) {
    Log& l = log();
    if (!l.file) return;
    std::lock_guard lock(l.m);
    std::fprintf(l.file, "sent %lld %zu\n", static_cast<long long>(at_us), bytes);
    std::fflush(l.file);
}

void warmed(std::int64_t start_us, std::int64_t captured_us, std::int64_t encoded_us) {
    Log& l = log();
    if (!l.file) return;
    std::lock_guard lock(l.m);
    std::fprintf(l.file, "warmed %lld %lld %lld\n", static_cast<long long>(start_us), static_cast<long long>(captured_us),
                 static_cast<long long>(encoded_us));
    std::fflush(l.file);
}

}  // namespace ovra::frame_timing
