// ornivo-diff and ornivo-align on documents, run as separate processes: pages
// in the output, pages without a partner, exit codes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "document/document.hpp"
#include "support/cli_run.hpp"
#include "support/document_files.hpp"
#include "support/report_reading.hpp"

namespace {

namespace fs = std::filesystem;
using ornivo::test::PdfPage;

using ornivo::test::CliRun;

// Reads in binary mode so that two files can be compared byte for byte. A file that cannot be
// opened gives an empty string and no error, so the tests look at the tool's exit code before the
// text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Page indexes start at 0 here, while edited() and the command lines count pages from 1.
std::vector<PdfPage> proof(int pages) {
  std::vector<PdfPage> out;
  for (int page = 0; page < pages; ++page) {
    out.push_back({.width = 420, .height = 595, .lines = ornivo::test::prose_lines(page, 30)});
  }
  return out;
}

// The same pages with one word of page `page` (from 1) changed.
std::vector<PdfPage> edited(std::vector<PdfPage> pages, int page) {
  // The vector was taken by value, so the caller's pages stay as they were and one proof can serve
  // as the base of several edits. Page 2 is pages[1]; the page must exist and have at least six
  // lines.
  std::string& line = pages[std::size_t(page - 1)].lines[5];
  // Overwrites the four characters after the first space: "one word two" becomes "one EDIT two",
  // of the same length. In a line without a space, find gives npos, npos + 1 wraps to 0, and the
  // start of the line is overwritten instead.
  line.replace(line.find(' ') + 1, 4, "EDIT");
  return pages;
}

// The size is given as rows, then columns: the page is 400 wide and 300 high. The edit is a black
// block well below the label, so it adds a mark without touching the number that tells the pages
// apart.
cv::Mat drawn_page(int page, bool edit) {
  cv::Mat image(300, 400, CV_8UC3, cv::Scalar::all(255));
  cv::putText(image, "page " + std::to_string(page), {40, 80}, cv::FONT_HERSHEY_SIMPLEX, 1.2,
              cv::Scalar::all(0), 2);
  if (edit) cv::rectangle(image, {250, 180}, {300, 220}, cv::Scalar::all(0), cv::FILLED);
  return image;
}

// Gives each test a folder of its own for the documents it writes, the tools it runs and the files
// they leave behind.
class DocumentCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in several
    // processes out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("ornivo-document-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are used again, so a run that ended before TearDown may have left a folder of
    // this name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the full path as a string, ready to be put into an argument list.
  std::string pdf(const std::string& name, const std::vector<PdfPage>& pages) {
    ornivo::test::write_file(dir_ / name, ornivo::test::pdf_bytes(pages));
    return (dir_ / name).string();
  }

  CliRun run(const char* exe, const std::vector<std::string>& args) {
    return ornivo::test::run_cli(exe, args, dir_);
  }

  fs::path dir_;
};

// The first word of every line.
std::vector<std::string> first_words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  // For a line without a space, find gives npos and substr keeps the whole line; an empty line
  // adds an empty word.
  for (std::string line; std::getline(lines, line);) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

// The exit codes follow cmp: 0 for no difference among the pages asked for, 1 for a difference or
// an unpaired page, 2 for trouble.
TEST_F(DocumentCli, DiffPrintsEachRegionWithItsPageAndExitsAsCmpDoes) {
  const auto three = proof(3);
  const std::string base = pdf("base.pdf", three);
  const std::string same = pdf("same.pdf", three);
  const std::string page_two = pdf("page-two.pdf", edited(three, 2));
  std::vector<PdfPage> inserted = three;
  // The title page moves the others back by one, so with offset 1 base page 1 meets compare page
  // 2, and compare page 1 is left without a partner.
  inserted.insert(inserted.begin(), PdfPage{.width = 420, .height = 595, .lines = {"title"}});
  const std::string shifted = pdf("shifted.pdf", inserted);
  const std::string short_one = pdf("short.pdf", {three[0], three[1]});
  const std::string tiff_base = (dir_ / "base.tif").string();
  const std::string tiff_two = (dir_ / "two.tif").string();
  ornivo::test::write_file(
      tiff_base,
      ornivo::test::tiff_bytes({drawn_page(1, false), drawn_page(2, false), drawn_page(3, false)}));
  ornivo::test::write_file(
      tiff_two,
      ornivo::test::tiff_bytes({drawn_page(1, false), drawn_page(2, true), drawn_page(3, false)}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> first_words;  // of the lines printed
  };
  // A page list limits both the comparison and the unpaired pages: "1,3" passes over the edit on
  // page 2, and "1-" with offset 1 leaves out the title page, which no base page number reaches.
  // Without an offset, base page 3 meets the old page 2 and differs. With the inputs reversed the
  // offset changes sign.
  const Case cases[] = {
      {"the same pages", {base, same}, 0, {}},
      {"page 2 edited", {base, page_two}, 1, {"2"}},
      {"page 2 edited, pages 1 and 3 asked for", {"--pages", "1,3", base, page_two}, 0, {}},
      {"page 2 edited, at 150 dpi", {"--dpi", "150", base, page_two}, 1, {"2"}},
      {"TIFF pages, page 2 edited", {tiff_base, tiff_two}, 1, {"2"}},
      {"a page inserted, offset 1", {"--offset", "1", base, shifted}, 1, {"unpaired"}},
      {"a page inserted, offset 1, the base's pages asked for",
       {"--offset", "1", "--pages", "1-", base, shifted},
       0,
       {}},
      {"a page inserted, no offset", {"--pages", "3", base, shifted}, 1, {"3"}},
      {"a page inserted, offset 1, reversed", {"--offset=-1", shifted, base}, 1, {"unpaired"}},
      {"the last page missing", {base, short_one}, 1, {"unpaired"}},
      {"the last page missing, the rest asked for", {"--pages", "1-2", base, short_one}, 0, {}},
      {"a page the base lacks", {"--pages", "4", base, same}, 2, {}},
      {"a malformed page list", {"--pages", "2-1", base, same}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun result = run(ORNIVO_DIFF_EXE, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    std::vector<std::string> words = first_words(result.out);
    // How many regions one edit yields is not fixed here, so neighbouring repeats are folded: "2",
    // "2" becomes "2". The order of the pages still counts.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    EXPECT_EQ(words, c.first_words) << result.out;
  }
  // The first words say only "unpaired"; these three runs pin the whole line, with the side that
  // has the extra page and the number it has there.
  const CliRun missing = run(ORNIVO_DIFF_EXE, {base, short_one});
  EXPECT_EQ(missing.out, "unpaired base 3\n");
  const CliRun extra = run(ORNIVO_DIFF_EXE, {short_one, base});
  EXPECT_EQ(extra.out, "unpaired compare 3\n");
  const CliRun title = run(ORNIVO_DIFF_EXE, {"--offset", "1", base, shifted});
  EXPECT_EQ(title.out, "unpaired compare 1\n");
}

TEST_F(DocumentCli, DiffJsonHasARecordPerPageAndTheUnpairedPages) {
  const auto three = proof(3);
  const std::string base = pdf("base.pdf", three);
  std::vector<PdfPage> changed = edited(three, 2);
  // Dropping the last page after editing page 2 puts both kinds of difference in one run: two
  // paired pages, one of them changed, and base page 3 alone.
  changed.pop_back();
  const std::string compare = pdf("compare.pdf", changed);
  const CliRun result = run(ORNIVO_DIFF_EXE, {"--json", base, compare});
  ASSERT_EQ(result.exit_code, 1) << result.err;
  const auto record = nlohmann::json::parse(result.out);
  ASSERT_EQ(record["pages"].size(), 2u);
  EXPECT_EQ(record["pages"][0]["page"], 1);
  EXPECT_EQ(record["pages"][0]["comparePage"], 1);
  EXPECT_TRUE(record["pages"][0]["regions"].empty());
  EXPECT_EQ(record["pages"][1]["page"], 2);
  EXPECT_FALSE(record["pages"][1]["regions"].empty());
  EXPECT_EQ(record["unpaired"]["base"], nlohmann::json::array({3}));
  EXPECT_EQ(record["unpaired"]["compare"], nlohmann::json::array());
  // Page 1 is unchanged and the unpaired page adds nothing, so the totals of the document must
  // equal the figures of page 2.
  const auto& counts = record["pages"][1]["counts"];
  EXPECT_EQ(record["counts"], counts);
  EXPECT_EQ(record["changedPixels"], record["pages"][1]["changedPixels"]);
}

TEST_F(DocumentCli, DiffReportHasTheRegionsOfEveryPageWithTheirPage) {
  const std::string base = (dir_ / "base.tif").string();
  const std::string edited_pages = (dir_ / "edited.tif").string();
  ornivo::test::write_file(
      base,
      ornivo::test::tiff_bytes({drawn_page(1, false), drawn_page(2, false), drawn_page(3, false)}));
  // Pages 1 and 3 are edited and page 2 is not, so a report that numbered its regions by position
  // instead of by page would fail.
  ornivo::test::write_file(
      edited_pages,
      ornivo::test::tiff_bytes({drawn_page(1, true), drawn_page(2, false), drawn_page(3, true)}));
  const std::string report_path = (dir_ / "report.html").string();
  const CliRun result = run(ORNIVO_DIFF_EXE, {"--report", report_path, base, edited_pages});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const auto report = ornivo::testing::read_report(read_text(report_path));
  ASSERT_FALSE(report.data.is_discarded());
  EXPECT_EQ(report.data["base"]["pages"], 3);
  EXPECT_EQ(report.data["compare"]["pages"], 3);
  // One line per region, each starting with its page.
  const std::vector<std::string> pages = first_words(result.out);
  // The loop below uses one index for the printed lines, the report's regions and its sections, so
  // a difference in length has to stop the test here.
  ASSERT_EQ(report.sections.size(), pages.size());
  ASSERT_FALSE(pages.empty());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(report.data["regions"][i]["page"], std::stoi(pages[i]));
    ASSERT_EQ(report.sections[i].pictures.size(), 3u);
    for (const auto& picture : report.sections[i].pictures) EXPECT_FALSE(picture.image.empty());
  }
  EXPECT_EQ(pages.front(), "1");
  EXPECT_EQ(pages.back(), "3");
}

TEST_F(DocumentCli, DocumentsThatCannotBeReadAreTroubleWithTheirText) {
  const std::string base = pdf("base.pdf", proof(1));
  auto bytes = ornivo::test::pdf_bytes(proof(2));
  // A third of the bytes keeps the start of the PDF but loses its end.
  bytes.resize(bytes.size() / 3);
  ornivo::test::write_file(dir_ / "truncated.pdf", bytes);
  const CliRun truncated = run(ORNIVO_DIFF_EXE, {base, (dir_ / "truncated.pdf").string()});
  EXPECT_EQ(truncated.exit_code, 2);
  EXPECT_NE(truncated.err.find(ornivo::document::kUnreadableDocument), std::string::npos)
      << truncated.err;
  ornivo::test::write_file(dir_ / "huge.pdf", ornivo::test::blank_pdf_bytes(1, 14400, 14400));
  const CliRun huge = run(ORNIVO_DIFF_EXE, {(dir_ / "huge.pdf").string(), base});
  EXPECT_EQ(huge.exit_code, 2);
  // The whole message is compared, including the page number, which counts from 1.
  EXPECT_EQ(huge.err,
            "ornivo-diff: page 1: " + std::string(ornivo::document::kPageTooLarge) + "\n");
}

TEST_F(DocumentCli, AlignTakesAPageOfEachInputAsItWouldTheSamePageSavedAsPng) {
  const auto pages = proof(2);
  const std::string document = pdf("proof.pdf", pages);
  const auto opened = ornivo::document::Document::open(fs::path(document));
  ASSERT_TRUE(opened) << opened.error().message;
  // render() counts pages from 0, so 1 is the page that "--page 2" names below. The 150 dpi must
  // match too, or the two pictures would differ in size.
  const auto second = opened->render(1, 150);
  ASSERT_TRUE(second) << second.error().message;
  const std::string png = (dir_ / "second.png").string();
  ASSERT_TRUE(cv::imwrite(png, second->image));

  const std::string from_pages = (dir_ / "from-pages.png").string();
  const std::string from_png = (dir_ / "from-png.png").string();
  const CliRun paged =
      run(ORNIVO_ALIGN_EXE, {"--dpi", "150", "--page", "2", document, png, from_pages});
  ASSERT_EQ(paged.exit_code, 0) << paged.err;
  // The same picture given as PNG on both sides is the reference; equal bytes show that the PDF
  // page reached the aligner with the same pixels.
  ASSERT_EQ(run(ORNIVO_ALIGN_EXE, {png, png, from_png}).exit_code, 0);
  EXPECT_EQ(read_text(from_pages), read_text(from_png));

  // The document has two pages, so page 3 is the first one beyond its end. Here --page stands
  // before the second input.
  const CliRun beyond = run(ORNIVO_ALIGN_EXE, {document, "--page", "3", document, from_pages});
  EXPECT_EQ(beyond.exit_code, 2);
  EXPECT_NE(beyond.err.find(ornivo::document::kNoSuchPage), std::string::npos) << beyond.err;
}

}  // namespace
