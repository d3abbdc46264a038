#pragma once
// How much memory the machine gives this process.

#include <cstdint>
#include <optional>

namespace ornivo::platform {

// The memory this process may use: the machine's physical memory, or its
// control group's limit where that is lower; 0 when unknown. Safe before any
// library is initialised (no streams, no allocation).
std::uint64_t usable_memory_bytes();

// What the system could hand out now without swapping.
std::optional<std::uint64_t> available_memory_bytes();

}  // namespace ornivo::platform
