// heap_in_use: the bytes the process's allocator has handed out and not taken back (glibc's figures
// over all arenas; the sanitizer allocator's own in a sanitized build), for tests that check what a
// component keeps in memory.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace ovra::test {

inline long long heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const auto info = ::mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

}  // namespace ovra::test
