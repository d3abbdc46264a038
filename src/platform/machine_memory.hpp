#pragma once
// How much memory the machine gives this process.

#include <cstdint>
#include <optional>

namespace ornivo::platform {

// The memory this process may use: the machine's physical memory, or the
// lowest limit of its control group and the groups above it where that is
// lower; 0 when unknown. Safe before any library is initialised (plain system
// calls, no streams).
std::uint64_t usable_memory_bytes();

// What this process could be handed now without swapping or being killed: the
// system's MemAvailable, or the smallest room left under a control group's
// limit (the limit less what the group holds, its inactive file cache not
// counted) where that is smaller.
std::optional<std::uint64_t> available_memory_bytes();

// What the control groups of this process allow, as read from
// <root>/proc/self/cgroup and <root>/proc/self/mountinfo, the hierarchies'
// files under <root> too. `root` is "" on a real system; the tests give a
// folder holding a made-up one.
struct ControlGroupMemory {
  std::uint64_t limit = 0;                // the lowest limit; 0 for none
  std::optional<std::uint64_t> headroom;  // the least room left under a limit
};
ControlGroupMemory control_group_memory(const char* root);

}  // namespace ornivo::platform
