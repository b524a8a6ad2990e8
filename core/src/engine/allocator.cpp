#include "engine/allocator.hpp"

#include <malloc.h>

#include <thread>
#include <utility>

namespace ovra {

void configure_allocator() noexcept {
    // Setting the threshold also stops glibc from raising it (and the trim threshold with it).
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockSize));
    mallopt(M_ARENA_MAX, kArenaLimit);
}

void release_free_memory() noexcept { malloc_trim(0); }

MemoryReleaseToken release_when_dropped(std::function<void()> release) {
    // The release touches nothing but what `release` holds, so its thread may outlive whatever
    // dropped the token.
    return MemoryReleaseToken(nullptr, [release = std::move(release)](const void*) {
        try {
            std::thread(release).detach();
        } catch (...) {
            release();  // no thread to be had: here, then
        }
    });
}

}  // namespace ovra
