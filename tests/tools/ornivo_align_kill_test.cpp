// ornivo-align killed at any moment of a run on a 12 MP pair: OUT is the old
// file or the complete new one, and nothing else is left behind, neither a
// temporary file beside OUT nor a scratch folder of the process.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/synthetic_images.hpp"

// Starts the aligner on a large image pair, sends it a signal at a random moment and then inspects
// OUT, its folder and the temp folder. One undisturbed run is timed first, and its duration scales
// the delays of the later ones. Before each killed run OUT is reset to a small old image, and the
// child is reaped before anything is inspected. The fixture points TMPDIR at a folder of its own,
// which the child inherits through the environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Starts the tool directly, without a shell between, so the returned id is the tool's own and a
// signal sent to it does not stop at a wrapper. posix_spawn wants writable argument strings, hence
// the local copies. Returns -1 if the start fails.
pid_t start_align(const fs::path& base, const fs::path& compare, const fs::path& out) {
  std::string exe = ORNIVO_ALIGN_EXE;
  std::string a = base.string(), b = compare.string(), c = out.string();
  char* argv[] = {exe.data(), a.data(), b.data(), c.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Tries again when a signal interrupts the wait. The result is the raw status, to be read with
// WIFEXITED and WEXITSTATUS.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class OrnivoAlignKill : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ornivo-kill-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "tmp");
    // The runs' scratch folders go here, where the test sees all of them.
    const char* old = std::getenv("TMPDIR");
    // A variable that is unset differs from one that is empty, so the flag is kept beside the
    // value. The value is copied because setenv may invalidate the pointer from getenv.
    had_temp_ = old != nullptr;
    if (old) kept_temp_ = old;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (had_temp_) {
      ::setenv("TMPDIR", kept_temp_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }

  fs::path dir_;
  bool had_temp_ = false;
  std::string kept_temp_;
};

TEST_F(OrnivoAlignKill, AKilledRunLeavesTheOldOutputOrTheNewOneAndNothingElse) {
  // The 12 MP photo pair of the benchmarks.
  const cv::Size size(4000, 3000);
  const cv::Mat photo = ornivo::testing::draw_photo(size);
  // getRotationMatrix2D yields two rows, here for 1.5 degrees and scale 1.03 about the centre.
  // Copied into an identity, they leave 0 0 1 as the third row. The shift added below is 40 pixels
  // in x and -24 in y.
  cv::Mat scan_from_base = cv::Mat::eye(3, 3, CV_64F);
  cv::getRotationMatrix2D({size.width / 2.f, size.height / 2.f}, 1.5, 1.03)
      .copyTo(scan_from_base.rowRange(0, 2));
  scan_from_base.at<double>(0, 2) += size.width * 0.01;
  scan_from_base.at<double>(1, 2) -= size.height * 0.008;
  const fs::path work = dir_ / "work";
  const fs::path base = work / "base.png";
  const fs::path compare = work / "compare.png";
  const fs::path out = work / "out.png";
  write_file(base, ornivo::testing::encode(photo));
  write_file(compare, ornivo::testing::encode(
                          ornivo::testing::warp_onto_white(photo, scan_from_base, size)));
  // At 8 by 8 the old image cannot be mistaken for a result of 4000 by 3000.
  const Bytes old = ornivo::testing::encode(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)));

  // One whole run gives the span the kills are spread over.
  write_file(out, old);
  const auto started = std::chrono::steady_clock::now();
  const int whole = wait_for(start_align(base, compare, out));
  const auto span = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0);
  ASSERT_EQ(cv::imread(out.string(), cv::IMREAD_UNCHANGED).size(), size);

  std::mt19937_64 random(std::random_device{}());
  const std::set<std::string> expected_names = {"base.png", "compare.png", "out.png"};
  constexpr int kRuns = 20;
  for (const int signal_number : {SIGKILL, SIGTERM}) {
    int old_kept = 0;
    int new_written = 0;
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + ", run " + std::to_string(run));
      // The run before may have replaced OUT, so the old bytes are put back each time.
      write_file(out, old);
      // A random moment in each twentieth of 1.2 runs: some runs end first.
      const double at = 1.2 * (run + std::uniform_real_distribution<double>(0, 1)(random)) / kRuns;
      const pid_t pid = start_align(base, compare, out);
      ASSERT_GT(pid, 0);
      // If a whole run takes 2 s, run 10 is signalled after 0.6 to 0.66 of it, between 1.2 and
      // 1.32 s. The last run waits 1.14 to 1.2 times the span.
      std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(span * at));
      ::kill(pid, signal_number);
      // Reaped only after the signal: until then an ended child keeps its process id, so the
      // signal cannot reach an unrelated process. The folders are examined once the child is gone.
      wait_for(pid);

      // Comparing sets finds a missing input as well as an extra file.
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(work)) {
        names.insert(entry.path().filename().string());
      }
      EXPECT_EQ(names, expected_names) << "a temporary file left beside OUT";
      for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
        ADD_FAILURE() << "left in the temp folder: " << entry.path();
      }
      // Anything that differs from the old bytes must decode at full size.
      if (read_file(out) == old) {
        ++old_kept;
      } else {
        EXPECT_EQ(cv::imread(out.string(), cv::IMREAD_UNCHANGED).size(), size)
            << "OUT is neither the old file nor the complete new one";
        ++new_written;
      }
    }
    // The split is printed and not checked, since it depends on timing.
    std::cout << "signal " << signal_number << ": " << old_kept << " runs left the old OUT, "
              << new_written << " the new one\n";
  }
}

}  // namespace
