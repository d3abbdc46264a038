// The memory limit and the room left are read from the process's own control
// group and every group above it, in v1 and v2 hierarchies, wherever they are
// mounted. Each case is a made-up system in a folder of its own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/machine_memory.hpp"

namespace ornivo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// A v1 group without a limit reports this huge number instead of a word such as max. It must be
// read as no limit, which the result shows as 0.
constexpr const char* kNoLimitV1 = "9223372036854771712";

// The control files hold plain byte counts: mib(512) is the text 536870912.
std::string mib(std::uint64_t n) {
  return std::to_string(n * kMiB);
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // path under the root -> content
  std::uint64_t limit;
  // No value means that the room is unknown, which differs from 0, where usage has reached the
  // limit. The hybrid case has limits but no usage files, so it expects no value.
  std::optional<std::uint64_t> headroom;
};

TEST(ControlGroupMemory, TheLowestLimitAndTheLeastRoomUpTheHierarchy) {
  // In each line the fourth field is the folder of the hierarchy that is mounted and the fifth is
  // where it is mounted. A group's path is taken relative to the fourth: with /docker/c1 mounted,
  // the files of group /docker/c1 lie directly in the mount point.
  const std::string v1_mounts =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const std::string v2_mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string v1 = "/sys/fs/cgroup/memory";
  // The room at a level is its limit less its usage, with inactive file cache first taken off the
  // usage. In the first case that is 3072 - (1000 - 200) = 2272 MiB. In the second, /a leaves 8192
  // - 4000 = 4192 and /a/b leaves 4096 - 3800 = 296, so 296 is expected. In the third, the middle
  // level gives 2048 - (1500 - 500) = 1048.
  const Case cases[] = {
      {"v1: the group's own limit, usage less inactive cache",
       {{"/proc/self/cgroup", "4:memory:/jobs/one\n1:cpu:/\n0::/\n"},
        {"/proc/self/mountinfo", v1_mounts},
        {v1 + "/jobs/one/memory.limit_in_bytes", mib(3072) + "\n"},
        {v1 + "/jobs/one/memory.usage_in_bytes", mib(1000) + "\n"},
        {v1 + "/jobs/one/memory.stat",
         "cache 5\ntotal_cache 9\ntotal_inactive_file " + mib(200) + "\n"},
        {v1 + "/jobs/memory.limit_in_bytes", std::string(kNoLimitV1) + "\n"},
        {v1 + "/memory.limit_in_bytes", std::string(kNoLimitV1) + "\n"}},
       3072 * kMiB,
       (3072 - 800) * kMiB},
      {"v1: a parent's lower limit; the least room may be another level's",
       {{"/proc/self/cgroup", "9:cpu,memory,pids:/a/b\n"},
        {"/proc/self/mountinfo",
         "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,cpu,memory,pids\n"},
        {v1 + "/a/b/memory.limit_in_bytes", mib(4096)},
        {v1 + "/a/b/memory.usage_in_bytes", mib(3800)},
        {v1 + "/a/memory.limit_in_bytes", mib(8192)},
        {v1 + "/a/memory.usage_in_bytes", mib(4000)}},
       4096 * kMiB,
       296 * kMiB},
      {"v2: a sub-group under an ancestor's limit; max means none",
       {{"/proc/self/cgroup", "0::/user.slice/app/run\n"},
        {"/proc/self/mountinfo", v2_mounts},
        {"/sys/fs/cgroup/user.slice/app/run/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/app/run/memory.current", mib(900)},
        {"/sys/fs/cgroup/user.slice/app/memory.max", mib(2048) + "\n"},
        {"/sys/fs/cgroup/user.slice/app/memory.current", mib(1500) + "\n"},
        {"/sys/fs/cgroup/user.slice/app/memory.stat", "anon 1\ninactive_file " + mib(500)},
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
       2048 * kMiB,
       1048 * kMiB},
      {"v1 and v2 both limit (hybrid): the smaller wins",
       {{"/proc/self/cgroup", "4:memory:/x\n0::/y\n"},
        {"/proc/self/mountinfo", v1_mounts},
        {v1 + "/x/memory.limit_in_bytes", mib(3000)},
        {"/sys/fs/cgroup/unified/y/memory.max", mib(2000)}},
       2000 * kMiB,
       std::nullopt},
      {"a hierarchy mounted from inside the group (a container)",
       {{"/proc/self/cgroup", "0::/docker/c1\n"},
        {"/proc/self/mountinfo",
         "30 23 0:26 /docker/c1 /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/memory.max", mib(512)},
        {"/sys/fs/cgroup/memory.current", mib(100)}},
       512 * kMiB,
       412 * kMiB},
      {"over the limit: no room at all",
       {{"/proc/self/cgroup", "0::/g\n"},
        {"/proc/self/mountinfo", v2_mounts},
        {"/sys/fs/cgroup/g/memory.max", mib(100)},
        {"/sys/fs/cgroup/g/memory.current", mib(120)}},
       100 * kMiB,
       0},
      {"no limit anywhere",
       {{"/proc/self/cgroup", "4:memory:/\n0::/\n"},
        {"/proc/self/mountinfo", v1_mounts},
        {v1 + "/memory.limit_in_bytes", kNoLimitV1},
        {v1 + "/memory.usage_in_bytes", mib(5000)}},
       0,
       std::nullopt},
      {"no hierarchy mounted", {{"/proc/self/cgroup", "0::/g\n"}}, 0, std::nullopt},
      {"no control groups at all", {}, 0, std::nullopt},
  };
  // The process id keeps test processes that run at the same time out of each other's folders.
  const fs::path top = fs::temp_directory_path() / ("ornivo-cgroups-" + std::to_string(::getpid()));
  int n = 0;
  for (const Case& c : cases) {
    // A new numbered folder for each case keeps files of earlier cases from being found.
    const fs::path root = top / std::to_string(n++);
    for (const auto& [path, content] : c.files) {
      // The leading slash has to go: joining root with an absolute path would discard root and
      // point at the real /proc or /sys.
      fs::create_directories((root / path.substr(1)).parent_path());
      // The stream is a temporary, closed at the end of this statement, so the content is written
      // out before it is read below.
      std::ofstream(root / path.substr(1)) << content;
    }
    const ControlGroupMemory memory = control_group_memory(root.c_str());
    // These checks do not end the test on failure, so the remaining cases still run and the
    // folders are still removed.
    EXPECT_EQ(memory.limit, c.limit) << c.name;
    EXPECT_EQ(memory.headroom, c.headroom) << c.name;
  }
  fs::remove_all(top);
}

}  // namespace
}  // namespace ornivo::platform
