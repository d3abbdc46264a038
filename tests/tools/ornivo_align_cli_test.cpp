// The command-line front end, run as a separate process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/align_images.hpp"
#include "align/decode_limits.hpp"
#include "platform/machine_memory.hpp"
#include "support/cli_run.hpp"
#include "support/declared_size.hpp"
#include "support/registration_error.hpp"
#include "support/synthetic_images.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using ornivo::test::CliRun;

// Runs the ornivo-align executable as a child process and checks its exit status, its output
// streams and the files it leaves. Every test has its own folder, made before it and deleted after
// it: inputs are written there first, then the tool runs, then the results are read back from
// disk. The statuses are the contract under test: 0 for success, 1 when the images cannot be
// decoded or aligned, 2 for wrong arguments or unusable files. The concurrency test builds its own
// shell command, since it needs two runs at once.
class OrnivoAlignCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes that run side by side, the test name separates tests
    // within one process.
    dir_ = fs::temp_directory_path() /
           ("ornivo-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier process that died could bear the same
    // name; its files would upset the tests that count or list entries.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file; the tool, started later, sees all the bytes.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // `environment` is put before the command, e.g. "TMPDIR=/x".
  CliRun run(const std::vector<std::string>& args, const std::string& environment = "") {
    // The captured streams land in dir_ too, so a test that counts the folder's entries must
    // include them.
    return ornivo::test::run_cli(ORNIVO_ALIGN_EXE, args, dir_, 120, environment);
  }

  fs::path dir_;
};

TEST_F(OrnivoAlignCli, AlignsAScanAndWritesThePng) {
  const cv::Mat page = ornivo::testing::draw_document_page({600, 780});
  // Applied to page points, this turns by about 3.5 degrees, scales by about 0.97 and moves the
  // origin to (30, -10). The far corner (600, 780) goes to x = 582 - 46.8 + 30 = 565.2 and y = 36
  // + 756.6 - 10 = 782.6, still inside the 640 by 800 scan.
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
  // Read unchanged, the file keeps its stored channels and depth, so the type check below is about
  // what the tool wrote; a colour read would turn a grey file into three channels.
  const cv::Mat aligned = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
  // The result takes the size of BASE, 600 by 780, not the 640 by 800 of the scan. This is an
  // ASSERT because the comparison by quadrants below needs two images of one size.
  ASSERT_EQ(aligned.size(), page.size());
  EXPECT_EQ(aligned.type(), CV_8UC3);
  EXPECT_LT(ornivo::testing::worst_quadrant_shift(aligned, page), 1.0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5)
      << "page, scan, result and the captured standard error and output; no temporary file";
}

TEST_F(OrnivoAlignCli, EngineFailurePrintsItsTextAloneAndWritesNothing) {
  // A uniform white image has no corners or texture, so there is nothing for the alignment to
  // match.
  const Bytes blank = ornivo::testing::encode(cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(255)));
  const fs::path a = write("a.png", blank);
  const fs::path out = dir_ / "out.png";
  const CliRun r = run({a, a, out});
  EXPECT_EQ(r.exit_code, 1);
  // Compared whole, with its line end: a program name in front or a second line would fail here.
  EXPECT_EQ(r.err, "特征点不足\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(OrnivoAlignCli, UsageAndFileErrorsExitWithTwo) {
  // The one valid image serves in both roles, so that a row with three arguments has a single
  // thing wrong with it.
  const fs::path page =
      write("p.png", ornivo::testing::encode(ornivo::testing::draw_document_page({300, 300})));
  const fs::path empty = write("empty.png", {});
  const fs::path fifo = dir_ / "fifo.png";
  // Nothing ever writes to this FIFO. A plain open for reading would wait for a writer without
  // end, so the FIFO rows also show that the tool turns it down without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    // The rows mix literals with fs::path values, which convert to std::string implicitly on POSIX
    // systems.
    std::vector<std::string> args;
  } cases[] = {
      {"empty base", {empty, page, dir_ / "o.png"}},
      {"empty compare", {page, empty, dir_ / "o.png"}},
      {"FIFO as base", {fifo, page, dir_ / "o.png"}},
      {"FIFO as compare", {page, fifo, dir_ / "o.png"}},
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
    // The number of lines tells the two kinds of error apart: with three arguments a file is at
    // fault and one line is printed, while a wrong number of arguments gives two lines.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.args.size() == 3 ? 1 : 2) << r.err;
  }
  // Checked once after the loop, as the rows share this name: had one of them created the file, it
  // would still be here.
  EXPECT_FALSE(fs::exists(dir_ / "o.png"));
}

// GNU conventions: both on standard output, exit 0; the help names every exit status.
TEST_F(OrnivoAlignCli, HelpAndVersionAnswerOnStandardOutput) {
  const CliRun help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: ornivo-align BASE COMPARE OUT\n")) << help.out;
  // The status numbers are searched for with the line break and blank around them, so a digit
  // elsewhere in the help does not count.
  for (const char* line : {"--help", "--version", "Exit status:", "\n 0 ", "\n 1 ", "\n 2 "}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }

  const CliRun version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.err, "");
  // ORNIVO_VERSION has to be a string literal, as the compiler joins it with its neighbours.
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
  // Half of the bytes keep the PNG signature and header but lose the end of the pixel data, so
  // decoding starts and then breaks off. That is where an image library may print messages of its
  // own, which the exact comparison below would catch.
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
  // The smallest height whose pixel count exceeds the budget. With a budget of 100,000,000, the
  // division gives 3051 and the height is 3052: 32768 x 3051 = 99,975,168 would still fit, 32768 x
  // 3052 = 100,007,936 does not. The product is never formed here, and the division is done in 64
  // bits before the cast.
  const auto height = static_cast<std::uint32_t>(budget / width + 1);
  const fs::path over = write("over.png", ornivo::testing::png_declaring(width, height));
  const fs::path page =
      write("p.png", ornivo::testing::encode(ornivo::testing::draw_document_page({300, 300})));
  // The test may itself run with this variable set, and the tool would inherit it and use another
  // limit than the one computed above. BASE is a valid page, which leaves COMPARE as the one input
  // that can be refused.
  const CliRun r = run({page, over, dir_ / "o.png"}, "env -u OPENCV_IO_MAX_IMAGE_PIXELS");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(ornivo::align::kImageTooLarge) + "\n");
}

TEST_F(OrnivoAlignCli, LeavesNoScratchFileBehind) {
  // A temp folder used by this run alone, so whatever is found in it afterwards came from the
  // tool.
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  const fs::path hdr = write("huge.hdr", ornivo::testing::hdr_declaring(30000, 30000));
  // The quotes keep the folder one word when the shell reads the assignment.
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
  // The planted link leads to victim.txt; opening this name for writing would follow it and
  // overwrite the text that is checked at the end.
  fs::create_symlink(victim, dir_ / "out.png.ornivo-tmp");

  // From the second round on OUT already exists, so the rounds cover replacing a file as well as
  // creating one.
  for (int round = 0; round < 6; ++round) {
    const std::string one = std::string(ORNIVO_ALIGN_EXE) + " '" + base.string() + "' '" +
                            base.string() + "' '" + out.string() + "'";
    // Both runs start in the background, and wait holds the subshell until they have ended, so the
    // file is not read too early. The redirection covers the whole group, because popen passes on
    // standard output alone.
    const std::string both = "(" + one + " & " + one + " & wait) 2>&1";
    FILE* pipe = ::popen(both.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) printed += buffer;
    ::pclose(pipe);
    // Exit statuses are lost here, as wait without operands returns 0. A failing run shows itself
    // by the text it prints, hence the demand for no output.
    EXPECT_EQ(printed, "") << "round " << round;
    const cv::Mat written = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.size(), page.size()) << "round " << round;
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  // The planted link is named out.png.ornivo-tmp and does not begin with the prefix, so it is not
  // taken for a leftover.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".ornivo-"))
        << "temporary file left: " << entry.path();
  }
}

// What OUT names decides how it is written: a file (or nothing) is replaced
// whole, keeping its mode and owner; a link's target is replaced, the link
// kept; a device or a FIFO is written through; a folder is refused. As root
// (a container, a CI job) and as an ordinary user.
TEST_F(OrnivoAlignCli, OutputsAreWrittenAsWhatTheyAre) {
  const cv::Mat page = ornivo::testing::draw_document_page({240, 320});
  const fs::path base = write("page.png", ornivo::testing::encode(page));
  // True for an image of the page's size. The text "old", which the rows put into existing files,
  // does not pass, so a file left untouched is noticed. Empty input is answered before it reaches
  // the decoder.
  const auto is_result = [&](const Bytes& bytes) {
    return !bytes.empty() && ornivo::testing::decode_unchanged(bytes).size() == page.size();
  };
  // On a FIFO this blocks until a writer opens it and then reads until the writers have closed it,
  // which is why that row calls it from a thread.
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  // Must stay equal to the ids in the setpriv prefix below: the rows hand files to this user, and
  // the tool then runs under those ids.
  const uid_t nobody = 65534;
  enum class Expect { kReplaced, kWrittenThrough, kRefused };
  struct Case {
    const char* name;
    // Makes what OUT names in `folder`, for a run as `user`; returns OUT.
    std::function<fs::path(const fs::path& folder, uid_t user)> make;
    Expect expect;
  };
  // Each row makes its OUT just before its run. The long name is 246 + 4 = 250 characters; with
  // the usual limit of 255 bytes a name, a temporary name made by adding more than five characters
  // to it could not be created.
  const Case cases[] = {
      {"a file of mode 0600",
       [&](const fs::path& folder, uid_t user) {
         const fs::path out = folder / "private.png";
         std::ofstream(out) << "old";
         ::chmod(out.c_str(), 0600);
         // Root made the file, so it is handed to the user the tool will run as. Without root the
         // file already belongs to the test's own user.
         if (::geteuid() == 0 && ::chown(out.c_str(), user, user) != 0) ADD_FAILURE() << "chown";
         return out;
       },
       Expect::kReplaced},
      {"a file of another owner (root only)",
       [&](const fs::path& folder, uid_t user) {
         const fs::path out = folder / "theirs.png";
         std::ofstream(out) << "old";
         ::chmod(out.c_str(), 0664);
         // The reverse of the row above: root runs the tool on a file that belongs to someone
         // else. A new file made by root would belong to root, so the owner check below holds only
         // if the tool hands the ownership on.
         if (user == 0 && ::chown(out.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "chown";
         return out;
       },
       Expect::kReplaced},
      {"a chain of two links",
       [&](const fs::path& folder, uid_t user) {
         fs::create_directories(folder / "real");
         std::ofstream(folder / "real" / "target.png") << "old";
         // The folder changes owner along with the file, since putting a new file in place of the
         // old one needs write permission on the folder, not on the file.
         for (const fs::path& made : {folder / "real", folder / "real" / "target.png"}) {
           if (::geteuid() == 0 && ::chown(made.c_str(), user, user) != 0) ADD_FAILURE() << "chown";
         }
         // A relative target is resolved from the folder that holds the link, not from the working
         // directory; the second link holds a path that includes the folder. The chain so covers
         // both forms.
         fs::create_symlink("real/target.png", folder / "one");
         fs::create_symlink(folder / "one", folder / "two");
         return folder / "two";
       },
       Expect::kReplaced},
      {"a dangling link",
       [&](const fs::path& folder, uid_t) {
         // The target does not exist, so stat fails while lstat finds the link: below, existed is
         // false and linked is true. The run has to create made.png and leave the link in place.
         fs::create_symlink("made.png", folder / "dangling");
         return folder / "dangling";
       },
       Expect::kReplaced},
      {"a name of 250 characters",
       [&](const fs::path& folder, uid_t) { return folder / (std::string(246, 'n') + ".png"); },
       Expect::kReplaced},
      {"the null device",
       [&](const fs::path& folder, uid_t) {
         // A node of our own where we may make one, so that a fault cannot
         // take the machine's.
         const fs::path out = folder / "null";
         // Device 1, 3 is the null device on Linux. The node is made without permission bits,
         // hence the chmod after it; without the privilege to make nodes, mknod fails and the
         // system's own device is used.
         if (::mknod(out.c_str(), S_IFCHR, ::makedev(1, 3)) != 0) return fs::path("/dev/null");
         ::chmod(out.c_str(), 0666);
         return out;
       },
       Expect::kWrittenThrough},
      {"a FIFO",
       [&](const fs::path& folder, uid_t user) {
         const fs::path out = folder / "fifo";
         ::mkfifo(out.c_str(), 0666);
         // The umask may have reduced 0666 to 0644, which leaves writing to the owner, so the FIFO
         // must belong to the user who will write to it.
         if (::geteuid() == 0 && ::chown(out.c_str(), user, user) != 0) ADD_FAILURE() << "chown";
         return out;
       },
       Expect::kWrittenThrough},
      {"a folder",
       [&](const fs::path& folder, uid_t) {
         // Named like an image, so the refusal has to come from what it is and not from its
         // extension.
         fs::create_directories(folder / "folder.png");
         return folder / "folder.png";
       },
       Expect::kRefused},
  };
  const bool root = ::geteuid() == 0;
  std::vector<uid_t> users{::geteuid()};
  if (root) {
    users.push_back(nobody);
  } else {
    std::cout << "[ SKIPPED  ] the rows as another user: the test is not root, so it cannot "
                 "run the tool as one (the rows ran as the test's own user)\n";
  }
  for (const uid_t user : users) {
    for (const auto& c : cases) {
      // The suffix of the row's name is the switch: renaming that row would let it run for other
      // users too.
      if (user != 0 && std::string_view(c.name).ends_with("(root only)")) continue;
      SCOPED_TRACE(std::string(c.name) + ", as user " + std::to_string(user));
      // One folder for each user and row, so no row meets the files of another and the search for
      // leftovers concerns one run.
      const fs::path folder = dir_ / ("as-" + std::to_string(user)) / c.name;
      fs::create_directories(folder);
      if (root && ::chown(folder.c_str(), user, user) != 0) ADD_FAILURE() << "chown";
      const fs::path out = c.make(folder, user);
      struct stat before {};
      // stat follows links and lstat does not, so the two flags are independent: a chain of links
      // sets both, a dangling link sets only linked.
      const bool existed = ::stat(out.c_str(), &before) == 0;
      struct stat link_before {};
      const bool linked = ::lstat(out.c_str(), &link_before) == 0 && S_ISLNK(link_before.st_mode);

      // A FIFO's reader, released if the tool never opens it.
      Bytes through;
      std::thread reader;
      // Opening a FIFO for writing waits for a reader and opening it for reading waits for a
      // writer, so the reader must already be under way, in a thread, when the tool starts.
      if (existed && S_ISFIFO(before.st_mode)) {
        reader = std::thread([&] { through = read(out); });
      }
      const CliRun r = run({base, base, out},
                           user == 0 ? "" : "setpriv --reuid=65534 --regid=65534 --clear-groups");
      if (reader.joinable()) {
        // If the tool never opened the FIFO, the reader still waits in its open; this brief writer
        // lets it through to an immediate end of file. If the reader has already finished, a
        // non-blocking open for writing fails at once, and there is nothing to release.
        const int release = ::open(out.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0) ::close(release);
        // The join must come before the checks: they read what the thread stored, and an ASSERT
        // that returned with the thread unjoined would end the whole process.
        reader.join();
      }

      struct stat after {};
      const bool exists = ::stat(out.c_str(), &after) == 0;
      switch (c.expect) {
        case Expect::kReplaced: {
          EXPECT_EQ(r.exit_code, 0) << r.err;
          ASSERT_TRUE(exists);
          EXPECT_TRUE(S_ISREG(after.st_mode));
          EXPECT_TRUE(is_result(read(out)));
          if (existed) {
            // st_mode holds the file type as well as the permissions, so both are compared.
            EXPECT_EQ(after.st_mode, before.st_mode) << "mode kept";
            EXPECT_EQ(after.st_uid, before.st_uid) << "owner kept";
            EXPECT_EQ(after.st_gid, before.st_gid) << "group kept";
          }
          // Asked of OUT itself, not of its target. Where nothing or a plain file stood before,
          // linked is false and the result must not be a link either.
          struct stat link {};
          ASSERT_EQ(::lstat(out.c_str(), &link), 0);
          EXPECT_EQ(S_ISLNK(link.st_mode), linked) << "a link stays a link";
          break;
        }
        case Expect::kWrittenThrough:
          EXPECT_EQ(r.exit_code, 0) << r.err;
          ASSERT_TRUE(exists);
          // Only the type bits are compared; together with the device numbers they show that no
          // regular file has taken the place of the device or FIFO.
          EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "still what it was";
          EXPECT_EQ(after.st_rdev, before.st_rdev);
          // The null device discards what it is given, so the bytes can be checked for the FIFO
          // alone.
          if (S_ISFIFO(before.st_mode)) {
            EXPECT_TRUE(is_result(through));
          }
          break;
        case Expect::kRefused:
          EXPECT_EQ(r.exit_code, 2);
          EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
          EXPECT_TRUE(fs::is_empty(out));
          break;
      }
      std::vector<std::string> left;
      // Wider than the prefix checked after concurrent runs: any name that begins with a dot
      // counts.
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".")) left.push_back(entry.path());
      }
      // The message is built only when the check fails, so front() is not called on an empty list.
      EXPECT_TRUE(left.empty()) << "temporary file left: " << left.front();
    }
  }

  // Standard output as OUT, redirected to a file by the shell: written into
  // it, the file the shell made.
  const CliRun to_stdout = run({base, base, "/dev/stdout"});
  EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  // Built from the whole range, as a PNG contains zero bytes that would cut a C string short.
  EXPECT_TRUE(is_result(Bytes(to_stdout.out.begin(), to_stdout.out.end())));
}

TEST_F(OrnivoAlignCli, TransparentPagesAreFlattenedOntoWhite) {
  // Black text on a transparent background, with black under the transparency:
  // read without its alpha it would be one black rectangle.
  const cv::Mat page = ornivo::testing::draw_document_page({500, 640}, 4);
  cv::Mat grey;
  cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
  // The darkness of the page becomes its alpha: white paper (255) gives 0, black text (0) gives
  // 255. Black laid over white with this alpha gives 255 - (255 - grey) = grey, the page as drawn;
  // a grey of 100 has alpha 155 and comes back as 100.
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
  // The check is a mean absolute difference: over 500 x 640 = 320,000 pixels the sum may reach
  // just under 640,000, two grey levels a pixel. That leaves room for resampling, while black in
  // place of the paper would exceed it by far.
  cv::Mat aligned_grey;
  cv::cvtColor(aligned, aligned_grey, cv::COLOR_BGR2GRAY);
  // Flattened onto white, the page reads as it was drawn.
  EXPECT_LT(cv::norm(aligned_grey, grey, cv::NORM_L1) / double(grey.total()), 2.0);
}

}  // namespace
