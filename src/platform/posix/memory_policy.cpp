#include "platform/memory_policy.hpp"

// Any C library header says which library this is: without one, __GLIBC__ is
// not defined yet and the policy below would quietly compile to nothing.
#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ornivo::platform {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Large blocks come from the heap rather than from their own mappings, and
  // free space at the heap's top is not trimmed. Threads other than the main
  // one still map blocks above their heap's size (64 MiB) on their own.
  mallopt(M_MMAP_THRESHOLD, INT_MAX);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace ornivo::platform
