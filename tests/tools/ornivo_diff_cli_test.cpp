// ornivo-diff, run as a separate process: its exit codes and what it prints.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "align/find_differences.hpp"
#include "support/cli_run.hpp"
#include "support/report_reading.hpp"
#include "support/synthetic_images.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using ornivo::test::CliRun;

// Runs the ornivo-diff executable on small drawn images and checks its exit status, the region
// lines or JSON it prints and the HTML report it writes. The fixture draws a page and three
// variants of it once for each test, and the tests save the ones they need as files before
// starting the tool. The statuses follow cmp: 0 for no difference, 1 for differences, 2 for
// trouble. Most expected numbers come from a single drawn square, so changing that square means
// changing them too.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the test's scratch folder and the source images. The images stay in memory; a test encodes
// those it uses.
class OrnivoDiffCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ornivo-diff-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cv::Mat page(400, 500, CV_8UC3, cv::Scalar::all(255));
    cv::putText(page, "proof", {60, 120}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 3);
    cv::putText(page, "copy", {260, 300}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 3);
    // Assigning a cv::Mat shares its pixels, so page_ and the local page are one image. The
    // variants are clones because drawing on a shared one would alter the base as well.
    page_ = page;
    changed_ = page.clone();
    // Both corners belong to the rectangle: 340 - 300 + 1 = 41 wide, 90 - 60 + 1 = 31 high, 41 x
    // 31 = 1271 pixels. This is where the expected line "300 60 41 31 1271" comes from.
    cv::rectangle(changed_, {300, 60}, {340, 90}, cv::Scalar::all(0), cv::FILLED);
    faint_ = page.clone();
    // Grey 200 on white differs by 55 levels: reported by default, passed over with a tolerance of
    // 100.
    cv::rectangle(faint_, {300, 60}, {340, 90}, cv::Scalar::all(200), cv::FILLED);
    recoloured_ = changed_.clone();
    // OpenCV orders the channels blue, green, red, so this is red, painted exactly over the black
    // square.
    cv::rectangle(recoloured_, {300, 60}, {340, 90}, cv::Scalar(0, 0, 255), cv::FILLED);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  CliRun run(const std::vector<std::string>& args) {
    return ornivo::test::run_cli(ORNIVO_DIFF_EXE, args, dir_, 60);
  }

  fs::path dir_;
  cv::Mat page_;
  cv::Mat changed_;     // a black square added
  cv::Mat faint_;       // the square in light grey
  cv::Mat recoloured_;  // the black square red
};

TEST_F(OrnivoDiffCli, ExitsAsCmpDoes) {
  const std::string base = write("base.png", ornivo::testing::encode(page_));
  const std::string same = write("same.png", ornivo::testing::encode(page_));
  const std::string changed = write("changed.png", ornivo::testing::encode(changed_));
  const std::string faint = write("faint.png", ornivo::testing::encode(faint_));
  // Four bytes that are no image, against a file with no bytes at all: the tool is expected to
  // tell these apart in its message.
  const std::string junk = write("junk.png", {1, 2, 3, 4});
  const std::string empty = write("empty.png", {});
  const std::string fifo = (dir_ / "fifo.png").string();
  // No writer ever opens this FIFO, so a tool that simply opened it for reading would hang instead
  // of answering "not a regular file".
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    // With status 2 this is empty in all rows: a failed run prints no regions.
    std::string out;  // exact
    std::string err;  // a part of it
  };
  // The ignored area 290,50,60,50 covers x 290 to 349 and y 50 to 99 and so holds the whole
  // square. On the page of 500 by 400, 400,300,100,100 ends exactly at both edges and is accepted,
  // while 450,0,51,10 would end at 501 and is refused. Options are taken before or after the
  // files, in long and short form.
  const std::vector<Case> cases = {
      {"same", {base, same}, 0, "", ""},
      {"changed", {base, changed}, 1, "300 60 41 31 1271 added\n", ""},
      {"a faint change", {base, faint}, 1, "300 60 41 31 1271 added\n", ""},
      {"changed below the tolerance", {"--tolerance=100", base, faint}, 0, "", ""},
      {"options after the files",
       {base, changed, "-t", "0", "--group", "0"},
       1,
       "300 60 41 31 1271 added\n",
       ""},
      {"the change ignored", {"--ignore", "290,50,60,50", base, changed}, 0, "", ""},
      {"another place ignored",
       {"-i", "0,0,100,100", "--ignore=400,300,100,100", base, changed},
       1,
       "300 60 41 31 1271 added\n",
       ""},
      {"the resolution stated",
       {"--dpi", "600", base, changed},
       1,
       "300 60 41 31 1271 added\n",
       ""},
      {"missing file", {base, (dir_ / "none.png").string()}, 2, "", "cannot read"},
      {"a folder", {base, dir_.string()}, 2, "", "is a folder"},
      {"undecodable", {base, junk}, 2, "", std::string(ornivo::align::kUndecodableImage)},
      {"an empty file", {base, empty}, 2, "", "the file is empty"},
      {"a FIFO as base", {fifo, same}, 2, "", "not a regular file"},
      {"a FIFO as compare", {base, fifo}, 2, "", "not a regular file"},
      {"tolerance out of range",
       {"--tolerance", "256", base, same},
       2,
       "",
       std::string(ornivo::align::kToleranceOutOfRange)},
      {"grouping out of range",
       {"-g", "-1", base, same},
       2,
       "",
       std::string(ornivo::align::kGroupDistanceOutOfRange)},
      {"tolerance not a number", {"--tolerance=3x", base, same}, 2, "", "whole number"},
      {"ignore past the edge",
       {"--ignore", "450,0,51,10", base, same},
       2,
       "",
       std::string(ornivo::align::kIgnoreOutOfRange)},
      {"ignore without a width",
       {"--ignore", "10,10,0,10", base, same},
       2,
       "",
       std::string(ornivo::align::kIgnoreOutOfRange)},
      {"ignore of three numbers", {"--ignore", "1,2,3", base, same}, 2, "", "X,Y,WIDTH,HEIGHT"},
      {"ignore of five numbers", {"--ignore=1,2,3,4,5", base, same}, 2, "", "X,Y,WIDTH,HEIGHT"},
      {"ignore with blanks", {"--ignore", "1, 2,3,4", base, same}, 2, "", "X,Y,WIDTH,HEIGHT"},
      {"ignore with a fraction", {"-i", "1,2,3.5,4", base, same}, 2, "", "X,Y,WIDTH,HEIGHT"},
      {"ignore empty", {"--ignore=", base, same}, 2, "", "X,Y,WIDTH,HEIGHT"},
      {"ignore without value", {base, same, "--ignore"}, 2, "", "requires an argument"},
      {"a resolution too low", {"--dpi=5", base, same}, 2, "", "from 10 to 10000"},
      {"tolerance without value", {base, same, "--tolerance"}, 2, "", "requires an argument"},
      {"unknown option", {"--fast", base, same}, 2, "", "unrecognized option '--fast'"},
      {"one file", {base}, 2, "", "missing operand"},
      {"three files", {base, same, same}, 2, "", "extra operand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty expectation means that nothing may be printed. It needs a branch of its own,
    // because a search for an empty string succeeds in any text.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

// A square added, the same taken away, and black turned red: each region's
// kind, in its line and in the JSON record with the count per kind.
TEST_F(OrnivoDiffCli, PrintsTheKindOfEachRegion) {
  const std::string page = write("page.png", ornivo::testing::encode(page_));
  const std::string changed = write("changed.png", ornivo::testing::encode(changed_));
  const std::string recoloured = write("recoloured.png", ornivo::testing::encode(recoloured_));
  // The first two rows are one pair in both orders: what is added in one direction is removed in
  // the other.
  const struct {
    std::string base;
    std::string compare;
    const char* kind;
  } cases[] = {
      {page, changed, "added"},
      {changed, page, "removed"},
      {changed, recoloured, "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const CliRun lines = run({c.base, c.compare});
    EXPECT_EQ(lines.exit_code, 1) << lines.err;
    int x = 0, y = 0, width = 0, height = 0;
    char kind[16] = {};
    // The pixel count is read but not stored, and sscanf leaves it out of its result, so six
    // fields give 5. The limit of 15 characters leaves room in kind for the closing zero.
    ASSERT_EQ(std::sscanf(lines.out.c_str(), "%d %d %d %d %*u %15s", &x, &y, &width, &height, kind),
              5)
        << lines.out;
    EXPECT_STREQ(kind, c.kind);
    // The first line break is also the last character, so there is exactly one line. The ASSERT
    // above has ruled out empty output, for which both sides would be equal as well.
    EXPECT_EQ(lines.out.find('\n'), lines.out.size() - 1) << "one region: " << lines.out;
    EXPECT_NEAR(x, 300, 2);
    EXPECT_NEAR(y, 60, 2);

    const CliRun json = run({"--json", c.base, c.compare});
    EXPECT_EQ(json.exit_code, 1) << json.err;
    const auto record = nlohmann::json::parse(json.out);
    // The same in all three rows, since each pair differs in the one square of 41 by 31.
    EXPECT_EQ(record["changedPixels"], 1271);
    ASSERT_EQ(record["regions"].size(), 1u);
    EXPECT_EQ(record["regions"][0]["kind"], c.kind);
    // The record is held against the values parsed from the plain line, so the two forms of output
    // must agree with each other.
    EXPECT_EQ(record["regions"][0]["x"], x);
    EXPECT_EQ(record["regions"][0]["width"], width);
    for (const char* counted : {"removed", "added", "changed"}) {
      // string_view compares the text; two const char pointers would be compared by address. The
      // region's own kind counts 1 and the other two 0.
      EXPECT_EQ(record["counts"][counted], std::string_view(counted) == c.kind ? 1 : 0) << counted;
    }
    EXPECT_FALSE(record.contains("pairKey")) << "no pair is kept";
  }
}

TEST_F(OrnivoDiffCli, TransparencyIsFlattenedOntoWhite) {
  // The page as ink on a transparent sheet; black hides under the clear parts.
  cv::Mat ink;
  cv::cvtColor(page_, ink, cv::COLOR_BGR2GRAY);
  // The three planes share one black buffer, which does no harm as merge only reads them.
  std::vector<cv::Mat> planes(3, cv::Mat(page_.size(), CV_8U, cv::Scalar(0)));
  // Alpha is 255 minus the grey value, so clear paper has 0 and solid ink 255. Over white this
  // gives back the drawn grey, whereas a reader that dropped the alpha would see a black sheet.
  planes.push_back(255 - ink);
  cv::Mat sheet;
  cv::merge(planes, sheet);
  const std::string base = write("base.png", ornivo::testing::encode(page_));
  const std::string clear = write("clear.png", ornivo::testing::encode(sheet));
  const CliRun r = run({base, clear});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(OrnivoDiffCli, AlignFirstFindsOnlyTheChange) {
  const cv::Mat page = ornivo::testing::draw_document_page({600, 780});
  cv::Mat changed = page.clone();
  // Filled with both corners included, so 51 by 31 pixels, the size expected after alignment.
  cv::rectangle(changed, {250, 300}, {300, 330}, cv::Scalar(0, 0, 255), cv::FILLED);
  // The page moved on the glass: the alignment finds the shift again.
  const cv::Mat scan_from_page = (cv::Mat_<double>(3, 3) << 1, 0, 12, 0, 1, 8, 0, 0, 1);
  const std::string base = write("page.png", ornivo::testing::encode(page));
  const std::string scan =
      write("scan.png", ornivo::testing::encode(
                            ornivo::testing::warp_onto_white(changed, scan_from_page, {640, 800})));
  // Without --align the pair differs in size, 600 by 780 against 640 by 800, and its content is
  // shifted. That still counts as a difference, status 1, and not as trouble.
  const CliRun unaligned = run({base, scan});
  EXPECT_EQ(unaligned.exit_code, 1) << unaligned.err;
  const CliRun aligned = run({"--align", base, scan});
  EXPECT_EQ(aligned.exit_code, 1) << aligned.err;
  int x = 0, y = 0, width = 0, height = 0;
  // Only the first four fields are read; the pixel count and the kind that follow are left alone.
  ASSERT_EQ(std::sscanf(aligned.out.c_str(), "%d %d %d %d", &x, &y, &width, &height), 4)
      << aligned.out;
  EXPECT_EQ(aligned.out.find('\n'), aligned.out.size() - 1) << "one region: " << aligned.out;
  // Regions are given in the coordinates of BASE. In the scan this corner lies at (262, 308),
  // moved by 12 and 8, so finding it near (250, 300) shows that the shift was undone. The margins
  // allow for resampling at the edges.
  EXPECT_NEAR(x, 250, 3);
  EXPECT_NEAR(y, 300, 3);
  EXPECT_NEAR(width, 51, 4);
  EXPECT_NEAR(height, 31, 4);

  const std::string junk = write("junk.png", {1, 2, 3});
  const CliRun failed = run({"--align", base, junk});
  // An image that cannot be decoded gives 2 here, since 1 already means that differences were
  // found.
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_NE(failed.err.find(ornivo::align::kUndecodableImage), std::string::npos) << failed.err;
}

// A compare image cut from the base: aligned, it leaves a strip of the base
// uncovered, which is no difference.
TEST_F(OrnivoDiffCli, AlignLeavesTheUncoveredBorderOut) {
  const cv::Mat photo = ornivo::testing::draw_photo({640, 480});
  const std::string base = write("photo.png", ornivo::testing::encode(photo));
  // The cut begins at (40, 30) and runs to the right and lower edges, as 40 + 600 = 640 and 30 +
  // 450 = 480. What it leaves uncovered is the left 40 columns and the top 30 rows.
  const std::string cut =
      write("cut.png", ornivo::testing::encode(photo(cv::Rect(40, 30, 600, 450)).clone()));
  const CliRun r = run({"--align", base, cut});
  // The uncovered strip holds real picture content in the base, so comparing it with an empty
  // border would report a region and exit with 1.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(OrnivoDiffCli, ReportHoldsWhatItPrints) {
  const std::string base = write("base.png", ornivo::testing::encode(page_));
  const std::string changed = write("changed.png", ornivo::testing::encode(recoloured_));
  const std::string report_path = (dir_ / "report.html").string();
  // One run gives both forms, so the report is checked against the JSON of the same comparison.
  const CliRun result = run({"--json", "--report", report_path, base, changed});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const auto printed = nlohmann::json::parse(result.out);
  const auto report = ornivo::testing::read_report(read_text(report_path));
  EXPECT_FALSE(report.reaches_outside);
  // A discarded value is what the JSON library returns for text it could not parse when told not
  // to throw; the lookups below need a real object.
  ASSERT_FALSE(report.data.is_discarded());
  // The file's name alone, without the folder that was part of the argument.
  EXPECT_EQ(report.data["base"]["name"], "base.png");
  EXPECT_EQ(report.data["compare"]["width"], 500);
  EXPECT_EQ(report.data["counts"]["kind"], printed["counts"]);
  // All regions of a new report are in the state "open", so this count equals their total.
  EXPECT_EQ(report.data["counts"]["state"]["open"], printed["regions"].size());
  // Equal sizes are needed before the loop uses one index for both lists; the check after it makes
  // sure that the loop has something to compare.
  ASSERT_EQ(report.sections.size(), printed["regions"].size());
  ASSERT_FALSE(report.sections.empty());
  for (std::size_t i = 0; i < report.sections.size(); ++i) {
    EXPECT_EQ(report.sections[i].kind, printed["regions"][i]["kind"]);
    EXPECT_EQ(report.sections[i].state, "open");
    ASSERT_EQ(report.sections[i].pictures.size(), 3u);
    for (const auto& picture : report.sections[i].pictures) EXPECT_FALSE(picture.image.empty());
  }
  // The same pair twice: a report without regions, and exit 0.
  const CliRun same = run({"--report=" + report_path, base, base});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  // The same path is used again. The first report had sections, so finding none shows that the
  // file was written anew, even though there was no difference to report.
  EXPECT_TRUE(ornivo::testing::read_report(read_text(report_path)).sections.empty());
}

TEST_F(OrnivoDiffCli, AReportThatCannotBeWrittenIsTrouble) {
  const std::string base = write("base.png", ornivo::testing::encode(page_));
  const std::string changed = write("changed.png", ornivo::testing::encode(changed_));
  const std::string into_nothing = (dir_ / "no such folder" / "report.html").string();
  const CliRun result = run({"--report", into_nothing, base, changed});
  // The images do differ, which alone would give 1; the failure to write the report takes
  // precedence.
  EXPECT_EQ(result.exit_code, 2);
  // The message names the path as it was given, blanks included, and goes on with a reason that is
  // left open here.
  EXPECT_TRUE(result.err.starts_with("ornivo-diff: cannot write the report " + into_nothing + ": "))
      << result.err;
  const CliRun folder = run({"--report", dir_.string(), base, changed});
  EXPECT_EQ(folder.exit_code, 2);
  // An empty path is refused too, and not read as a wish for no report.
  EXPECT_EQ(run({"--report=", base, changed}).exit_code, 2);
}

TEST_F(OrnivoDiffCli, HelpAndVersionInTheUsualForm) {
  const CliRun help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: ornivo-diff [OPTION]... BASE COMPARE\n")) << help.out;
  for (const char* option : {"--tolerance", "--group", "--ignore", "--dpi", "--align", "--json",
                             "--report", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");
  const CliRun version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Only the start is compared, so the test does not depend on the version number.
  EXPECT_TRUE(version.out.starts_with("ornivo-diff (Ornivo) ")) << version.out;
}

}  // namespace
