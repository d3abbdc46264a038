// The command-line front end, run as a separate process.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/align_images.hpp"
#include "align/decode_limits.hpp"
#include "platform/machine_memory.hpp"
#include "support/declared_size.hpp"
#include "support/registration_error.hpp"
#include "support/synthetic_images.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct CliRun {
  int exit_code = -1;
  std::string err;
  std::string out;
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

  // `environment` is put before the command, e.g. "TMPDIR=/x".
  CliRun run(const std::vector<std::string>& args, const std::string& environment = "") {
    std::string command = environment + " " ORNIVO_ALIGN_EXE;
    for (const auto& a : args) command += " '" + a + "'";
    const fs::path err = dir_ / "stderr.txt";
    const fs::path out = dir_ / "stdout.txt";
    command += " 2>'" + err.string() + "' >'" + out.string() + "'";
    const int status = std::system(command.c_str());
    const auto text = [](const fs::path& path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(err), text(out)};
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5)
      << "page, scan, result and the captured standard error and output; no temporary file";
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
      {"folder as base", {dir_, page, dir_ / "o.png"}},
      {"folder as compare", {page, dir_, dir_ / "o.png"}},
      {"device as base", {"/dev/zero", page, dir_ / "o.png"}},
      {"output is a folder", {page, page, dir_}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.args.size() == 3 ? 1 : 2) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.png"));
}

// GNU conventions: both on standard output, exit 0; the help names every exit status.
TEST_F(OrnivoAlignCli, HelpAndVersionAnswerOnStandardOutput) {
  const CliRun help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: ornivo-align BASE COMPARE OUT\n")) << help.out;
  for (const char* line : {"--help", "--version", "Exit status:", "\n 0 ", "\n 1 ", "\n 2 "}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }

  const CliRun version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "ornivo-align (Ornivo) " ORNIVO_VERSION "\n");

  // Only alone do they answer; otherwise the arguments are a usage error or
  // files, as before.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help", "--version"}, {"--version", "a.png", "b.png"}}) {
    const CliRun r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(OrnivoAlignCli, DecoderWarningsStayOffStandardError) {
  const Bytes page = ornivo::testing::encode(ornivo::testing::draw_document_page({300, 300}));
  const fs::path truncated = write("t.png", Bytes(page.begin(), page.begin() + page.size() / 2));
  const CliRun r = run({truncated, truncated, dir_ / "o.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(ornivo::align::kUndecodableImage) + "\n");
}

// Without a budget in its environment the tool takes one from the machine's
// memory; an input one row over it fails from its header, before decoding.
TEST_F(OrnivoAlignCli, InputsOverTheMachinesBudgetFailAtOnce) {
  const std::uint64_t budget =
      ornivo::align::decode_pixel_budget(ornivo::platform::usable_memory_bytes());
  const std::uint32_t width = 32768;
  const auto height = static_cast<std::uint32_t>(budget / width + 1);
  const fs::path over = write("over.png", ornivo::testing::png_declaring(width, height));
  const fs::path page =
      write("p.png", ornivo::testing::encode(ornivo::testing::draw_document_page({300, 300})));
  const CliRun r = run({page, over, dir_ / "o.png"}, "env -u OPENCV_IO_MAX_IMAGE_PIXELS");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(ornivo::align::kImageTooLarge) + "\n");
}

TEST_F(OrnivoAlignCli, LeavesNoScratchFileBehind) {
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  const fs::path hdr = write("huge.hdr", ornivo::testing::hdr_declaring(30000, 30000));
  const CliRun r = run({hdr, hdr, dir_ / "o.png"}, "TMPDIR='" + temp.string() + "'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(ornivo::align::kImageTooLarge) + "\n");
  EXPECT_TRUE(fs::is_empty(temp));
}

// Two runs writing the same OUT: each result arrives whole, neither run fails,
// and a link planted where a temporary file might go redirects nothing.
TEST_F(OrnivoAlignCli, ConcurrentRunsNeverTearTheOutput) {
  const cv::Mat page = ornivo::testing::draw_document_page({240, 320});
  const fs::path base = write("page.png", ornivo::testing::encode(page));
  const fs::path victim = write("victim.txt", Bytes{'k', 'e', 'e', 'p'});
  const fs::path out = dir_ / "out.png";
  fs::create_symlink(victim, dir_ / "out.png.ornivo-tmp");

  for (int round = 0; round < 6; ++round) {
    const std::string one = std::string(ORNIVO_ALIGN_EXE) + " '" + base.string() + "' '" +
                            base.string() + "' '" + out.string() + "'";
    const std::string both = "(" + one + " & " + one + " & wait) 2>&1";
    FILE* pipe = ::popen(both.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) printed += buffer;
    ::pclose(pipe);
    EXPECT_EQ(printed, "") << "round " << round;
    const cv::Mat written = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.size(), page.size()) << "round " << round;
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".out.png.ornivo-"))
        << "temporary file left: " << entry.path();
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
