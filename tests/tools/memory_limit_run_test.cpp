// ornivo-align in a memory control group of 3 GiB: a pair too large for it is
// refused with a text, parallel runs are refused or succeed, none is killed.
// Needs root and a writable memory hierarchy (v1 where the process has a v1
// memory group, else v2); skips itself elsewhere, saying why.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "align/align_images.hpp"
#include "support/synthetic_images.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// This process's memory group as a folder, and the file that sets its limit;
// empty with `why` set when there is none to use.
// Whether a comma-separated list names the memory controller.
bool lists_memory(const std::string& list) {
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item == "memory") return true;
  }
  return false;
}

struct Hierarchy {
  fs::path group;
  std::string limit_file;
};

Hierarchy own_memory_group(std::string& why) {
  std::istringstream cgroups(read_text("/proc/self/cgroup"));
  std::string line;
  std::string v1_path;
  std::string v2_path;
  while (std::getline(cgroups, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (lists_memory(line.substr(first + 1, second - first - 1))) {
      v1_path = line.substr(second + 1);
    }
    if (line.starts_with("0::")) v2_path = line.substr(3);
  }
  const bool v1 = !v1_path.empty();
  std::istringstream mounts(read_text("/proc/self/mountinfo"));
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type, source, options;
    fields >> type >> source >> options;
    const bool wanted = v1 ? type == "cgroup" && lists_memory(options) : type == "cgroup2";
    if (!wanted || root != "/") continue;
    return {fs::path(point) / (v1 ? v1_path : v2_path).substr(1),
            v1 ? "memory.limit_in_bytes" : "memory.max"};
  }
  why = "no memory control group hierarchy mounted";
  return {};
}

struct AlignRun {
  int exit = -1;
  std::string err;
};

class MemoryLimitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a memory control group";
    std::string why;
    const Hierarchy hierarchy = own_memory_group(why);
    if (hierarchy.group.empty()) GTEST_SKIP() << why;
    group_ = hierarchy.group / ("ornivo-test-" + std::to_string(::getpid()));
    std::error_code error;
    if (!fs::create_directory(group_, error)) {
      GTEST_SKIP() << "cannot make a group in " << hierarchy.group << ": " << error.message();
    }
    if (!write_text(group_ / hierarchy.limit_file, std::to_string(3ull << 30))) {
      fs::remove(group_, error);
      GTEST_SKIP() << "cannot limit the memory of " << group_;
    }
    dir_ = fs::temp_directory_path() / ("ornivo-memory-limit-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }

  void TearDown() override {
    std::error_code error;
    if (!dir_.empty()) fs::remove_all(dir_, error);
    // Only the runs were ever in it, and they have ended.
    if (!group_.empty()) fs::remove(group_, error);
  }

  // A base page of width × height and the same page shifted, as JPEG files.
  std::pair<std::string, std::string> write_pair(int width, int height) {
    const cv::Mat page = ornivo::testing::draw_document_page({width, height});
    cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, 12, 0, 1, 9, 0, 0, 1);
    const cv::Mat scan = ornivo::testing::warp_onto_white(page, shift, page.size());
    const std::string stem = (dir_ / std::to_string(width)).string();
    for (const auto& [image, name] :
         {std::pair{&page, stem + "-base.jpg"}, std::pair{&scan, stem + "-compare.jpg"}}) {
      const auto bytes = ornivo::testing::encode(*image, ".jpg");
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    return {stem + "-base.jpg", stem + "-compare.jpg"};
  }

  // `count` runs at once, each moved into the group before it starts.
  std::vector<AlignRun> run_in_group(int count, const std::pair<std::string, std::string>& pair,
                                     const std::string& environment) {
    std::string script;
    for (int i = 0; i < count; ++i) {
      const std::string n = (dir_ / ("run" + std::to_string(i))).string();
      script += "(sh -c 'echo $$ > \"" + (group_ / "cgroup.procs").string() + "\" && exec env " +
                environment + " " ORNIVO_ALIGN_EXE " \"" + pair.first + "\" \"" + pair.second +
                "\" \"" + n + ".png\"' 2> \"" + n + ".err\"; echo $? > \"" + n + ".exit\") & ";
    }
    script += "wait";
    EXPECT_EQ(std::system(script.c_str()), 0);
    std::vector<AlignRun> runs(count);
    for (int i = 0; i < count; ++i) {
      const fs::path n = dir_ / ("run" + std::to_string(i));
      runs[i] = {std::stoi("0" + read_text(n.string() + ".exit")), read_text(n.string() + ".err")};
    }
    return runs;
  }

  fs::path group_;
  fs::path dir_;
};

const std::string kDefaultBudget = "-u OPENCV_IO_MAX_IMAGE_PIXELS";
const std::string kOpenCvCeiling = "OPENCV_IO_MAX_IMAGE_PIXELS=1073741824";

std::string text(std::string_view line) {
  return std::string(line) + "\n";
}

TEST_F(MemoryLimitRun, TooLargeForTheGroupIsRefusedNotKilled) {
  const auto pair = write_pair(8000, 8000);  // 64 MP
  // The group's limit sets the decoders' budget: refused from the headers.
  const auto by_budget = run_in_group(1, pair, kDefaultBudget);
  EXPECT_EQ(by_budget[0].exit, 1);
  EXPECT_EQ(by_budget[0].err, text(ornivo::align::kImageTooLarge));
  // With the budget lifted, the memory available in the group refuses it.
  const auto by_room = run_in_group(1, pair, kOpenCvCeiling);
  EXPECT_EQ(by_room[0].exit, 1);
  EXPECT_EQ(by_room[0].err, text(ornivo::align::kNotEnoughMemory));
}

TEST_F(MemoryLimitRun, ParallelRunsAreRefusedOrSucceed) {
  // 24 MP: within the group's decoding budget, and one run alone fits the
  // group while two at once do not.
  const auto pair = write_pair(4800, 5000);
  for (const int count : {2, 4}) {
    int succeeded = 0;
    for (const AlignRun& run : run_in_group(count, pair, kDefaultBudget)) {
      succeeded += run.exit == 0;
      EXPECT_TRUE(run.exit == 0 ||
                  (run.exit == 1 && (run.err == text(ornivo::align::kImageTooLarge) ||
                                     run.err == text(ornivo::align::kNotEnoughMemory))))
          << count << " at once: exit " << run.exit << ", " << run.err;
    }
    EXPECT_GE(succeeded, 1) << count << " at once: one alone fits, so one must run";
  }
}

}  // namespace
