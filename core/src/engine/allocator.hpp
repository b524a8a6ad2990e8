// The process's allocator (glibc malloc), set up for a program that starts and ends many sessions,
// each with threads of its own that allocate picture-sized blocks.
// - configure_allocator(): call once at the start of main, before any thread exists. Blocks of
//   kMappedBlockSize and more are mapped on their own and go back to the system when freed, and at
//   most kArenaLimit arenas are made. Left alone, glibc raises its mapping threshold to the largest
//   block freed so far (up to 32 MiB) and the point at which an arena gives back its free top with
//   it, so every arena keeps the picture buffers once freed in it, and it makes up to eight arenas
//   per core as session threads come and go: the process then grows by tens of MiB per session.
// - release_free_memory(): gives back to the system the pages the allocator holds free in every
//   arena (malloc_trim). Any thread; it takes each arena's lock in turn for a moment.
// - release_when_dropped(release): a token whose last copy, when dropped, calls `release` once on a
//   thread of its own (a trim takes tens of milliseconds with a few hundred MiB held, and the last
//   copy often goes on an engine thread). A session's parts each hold a copy, so whatever the
//   session's libraries freed goes back once the last of them is gone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ovra {

inline constexpr std::size_t kMappedBlockSize = 256 * 1024;
inline constexpr int kArenaLimit = 2;

void configure_allocator() noexcept;

void release_free_memory() noexcept;

using MemoryReleaseToken = std::shared_ptr<const void>;
MemoryReleaseToken release_when_dropped(std::function<void()> release);

}  // namespace ovra
