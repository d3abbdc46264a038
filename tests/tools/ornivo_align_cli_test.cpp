// The command-line front end, run as a separate process.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/registration_error.hpp"
#include "support/synthetic_images.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct CliRun {
  int exit_code = -1;
  std::string err;
};

class OrnivoAlignCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ornivo-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  CliRun run(const std::vector<std::string>& args) {
    std::string command = ORNIVO_ALIGN_EXE;
    for (const auto& a : args) command += " '" + a + "'";
    const fs::path err = dir_ / "stderr.txt";
    command += " 2>'" + err.string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string(std::istreambuf_iterator<char>(in), {})};
  }

  fs::path dir_;
};

TEST_F(OrnivoAlignCli, AlignsAScanAndWritesThePng) {
  const cv::Mat page = ornivo::testing::draw_document_page({600, 780});
  const cv::Mat scan_from_page =
      (cv::Mat_<double>(3, 3) << 0.97, -0.06, 30, 0.06, 0.97, -10, 0, 0, 1);
  const fs::path base = write("page.png", ornivo::testing::encode(page));
  const fs::path scan = write(
      "scan.jpg", ornivo::testing::encode(
                      ornivo::testing::warp_onto_white(page, scan_from_page, {640, 800}), ".jpg"));
  const fs::path out = dir_ / "aligned.png";

  const CliRun r = run({base, scan, out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const cv::Mat aligned = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(aligned.size(), page.size());
  EXPECT_EQ(aligned.type(), CV_8UC3);
  EXPECT_LT(ornivo::testing::worst_quadrant_shift(aligned, page), 1.0);
  EXPECT_FALSE(fs::exists(dir_ / "aligned.png.ornivo-tmp"));
}

TEST_F(OrnivoAlignCli, EngineFailurePrintsItsTextAloneAndWritesNothing) {
  const Bytes blank = ornivo::testing::encode(cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(255)));
  const fs::path a = write("a.png", blank);
  const fs::path out = dir_ / "out.png";
  const CliRun r = run({a, a, out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "特征点不足\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(OrnivoAlignCli, UsageAndFileErrorsExitWithTwo) {
  const fs::path page =
      write("p.png", ornivo::testing::encode(ornivo::testing::draw_document_page({300, 300})));
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"two arguments", {page, page}},
      {"missing base", {dir_ / "nope.png", page, dir_ / "o.png"}},
      {"missing compare", {page, dir_ / "nope.png", dir_ / "o.png"}},
      {"unwritable output", {page, page, dir_ / "no-such-dir" / "o.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(OrnivoAlignCli, TransparentPagesAreFlattenedOntoWhite) {
  // Black text on a transparent background, with black under the transparency:
  // read without its alpha it would be one black rectangle.
  const cv::Mat page = ornivo::testing::draw_document_page({500, 640}, 4);
  cv::Mat grey;
  cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
  cv::Mat ink = 255 - grey;
  std::vector<cv::Mat> planes = {cv::Mat::zeros(page.size(), CV_8U),
                                 cv::Mat::zeros(page.size(), CV_8U),
                                 cv::Mat::zeros(page.size(), CV_8U), ink};
  cv::Mat bgra;
  cv::merge(planes, bgra);
  const fs::path transparent = write("t.png", ornivo::testing::encode(bgra));
  const fs::path out = dir_ / "o.png";

  const CliRun r = run({transparent, transparent, out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const cv::Mat aligned = cv::imread(out.string(), cv::IMREAD_COLOR);
  cv::Mat aligned_grey;
  cv::cvtColor(aligned, aligned_grey, cv::COLOR_BGR2GRAY);
  // Flattened onto white, the page reads as it was drawn.
  EXPECT_LT(cv::norm(aligned_grey, grey, cv::NORM_L1) / double(grey.total()), 2.0);
}

}  // namespace
