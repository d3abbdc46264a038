// The decoders' scratch folder: made only when a decoder needs one, no file in
// it outlives a call, it goes with the process, and one a killed process left
// is removed at the next start.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "align/align_images.hpp"
#include "align/decode_limits.hpp"
#include "platform/decode_scratch.hpp"
#include "support/declared_size.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::platform {
namespace {

namespace fs = std::filesystem;

// The test runs with a budget of its own in the environment (see the test list),
// so it does not depend on the memory of the machine that runs it.
void expect_budget_in_environment() {
  const char* limit = std::getenv(std::string(align::kPixelLimitVariable).c_str());
  ASSERT_NE(limit, nullptr) << "run through ctest, which sets the pixel budget";
  ASSERT_LT(std::stoull(limit), 30000ull * 30000);
}

std::string scratch_path() {
  const char* scratch = std::getenv(std::string(kTempPathVariable).c_str());
  return scratch ? scratch : "";
}

// TMPDIR pointed at a folder of the test's own while it lives.
class OwnTempFolder {
 public:
  OwnTempFolder() {
    path_ = (fs::temp_directory_path() / "ornivo-scratch-XXXXXX").string();
    if (::mkdtemp(path_.data()) == nullptr) path_.clear();
    const char* old = std::getenv("TMPDIR");
    if (old) kept_ = old;
    had_ = old != nullptr;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~OwnTempFolder() {
    if (had_) {
      ::setenv("TMPDIR", kept_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string kept_;
  bool had_ = false;
};

TEST(DecodeScratch, NoDecoderFileOutlivesACall) {
  expect_budget_in_environment();
  const OwnTempFolder temp;
  // The radiance decoder reads from a scratch file and leaves it when it fails.
  const auto hdr = testing::hdr_declaring(30000, 30000);
  make_decode_scratch();
  const std::string scratch = scratch_path();
  ASSERT_TRUE(
      scratch.starts_with(temp.path() + "/ornivo-decode-" + std::to_string(::getpid()) + "-"))
      << scratch;
  EXPECT_FALSE(fs::exists(scratch)) << "made before any decoder needed it";

  for (int call = 0; call < 2; ++call) {
    const align::AlignResult result = align::align_images(hdr, hdr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, align::kImageTooLarge);
    ASSERT_TRUE(fs::is_directory(scratch)) << "call " << call;
    EXPECT_TRUE(fs::is_empty(scratch)) << "call " << call;
  }
  remove_decoding_scratch();
  EXPECT_FALSE(fs::exists(scratch));
}

// OpenCV reads these kinds from memory: they decode with no folder at all
// (a decoder that needed a file would fail to make one). The others get one.
TEST(DecodeScratch, MadeOnlyForDecodersThatReadFiles) {
  const OwnTempFolder temp;
  const cv::Mat page = testing::draw_document_page({120, 90});
  const struct {
    const char* extension;
    bool from_memory;
  } kinds[] = {{".png", true},  {".jpg", true},  {".tiff", true}, {".webp", true}, {".bmp", true},
               {".hdr", false}, {".ppm", false}, {".ras", false}, {".pfm", false}, {".exr", false}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.extension);
    cv::Mat image = page;
    if (std::string_view(kind.extension) == ".hdr" || std::string_view(kind.extension) == ".pfm" ||
        std::string_view(kind.extension) == ".exr") {
      page.convertTo(image, CV_32FC3, 1.0 / 255);
    }
    // Some encoders write through a scratch file too.
    std::vector<std::uint8_t> bytes;
    make_decode_scratch();
    {
      const DecodeScratchScope scope;
      ASSERT_TRUE(cv::imencode(kind.extension, image, bytes));
    }
    remove_decoding_scratch();
    make_decode_scratch();
    const std::string scratch = scratch_path();
    EXPECT_EQ(decodes_from_memory(bytes), kind.from_memory);
    {
      const DecodeScratchScope scope(bytes);
      const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
      EXPECT_EQ(decoded.size(), page.size());
      EXPECT_EQ(fs::exists(scratch), !kind.from_memory);
    }
    remove_decoding_scratch();
    EXPECT_FALSE(fs::exists(scratch));
  }
}

// The body of a child process: a decode that needs the folder is running, a
// decoder's file in it, when the process is asked to stop.
[[noreturn]] void stop_during_a_decode(int signal_number) {
  make_decode_scratch();
  const DecodeScratchScope scope;
  const std::string scratch = scratch_path();
  if (!fs::is_directory(scratch)) std::_Exit(3);
  std::ofstream(fs::path(scratch) / "__opencv_temp.abc123") << "bytes";
  ::raise(signal_number);
  std::_Exit(4);
}

// A window closed by a logout or a tool stopped with Ctrl+C leaves no folder.
TEST(DecodeScratch, GoesWithAProcessAskedToStop) {
  expect_budget_in_environment();
  const OwnTempFolder temp;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(stop_during_a_decode(signal_number), ::testing::KilledBySignal(signal_number), "")
        << "signal " << signal_number;
    EXPECT_TRUE(fs::is_empty(temp.path())) << "signal " << signal_number;
  }
}

// A killed process cannot remove its folder; the next start removes the
// folders of this user's processes that are gone, and no other.
TEST(DecodeScratch, TheNextStartRemovesFoldersOfProcessesThatAreGone) {
  const OwnTempFolder temp;
  const pid_t gone = ::fork();
  if (gone == 0) std::_Exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const fs::path root(temp.path());
  const auto folder = [&](const std::string& name) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "__opencv_temp.x") << "left";
    return root / name;
  };
  const fs::path stale = folder("ornivo-decode-" + std::to_string(gone) + "-abcdef");
  const fs::path living = folder("ornivo-decode-" + std::to_string(::getppid()) + "-abcdef");
  const fs::path unnamed = folder("ornivo-decode-abcdef");
  const fs::path not_ours = folder("ornivo-decode-" + std::to_string(gone) + "-other");
  const bool root_user = ::geteuid() == 0;
  if (root_user) {
    ASSERT_EQ(::chown(not_ours.c_str(), 65534, 65534), 0);
  }

  make_decode_scratch();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(living / "__opencv_temp.x"));
  EXPECT_TRUE(fs::exists(unnamed / "__opencv_temp.x"));
  if (root_user) {
    EXPECT_TRUE(fs::exists(not_ours / "__opencv_temp.x")) << "another user's folder";
  }
  remove_decoding_scratch();
}

}  // namespace
}  // namespace ornivo::platform
