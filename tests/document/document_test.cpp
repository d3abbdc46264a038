// Documents through the helper: page tables, pages as pixels, and the
// hostile files, each ending in its text with nothing left in the temporary
// folder.

#include "document/document.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/find_differences.hpp"
#include "platform/decode_scratch.hpp"
#include "support/document_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace doc = ornivo::document;
using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
// Read only by the hog case further down. As a constant tested in ordinary code, it keeps the
// skipped branch compiled in both kinds of build.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Each test gets a temporary folder of its own, which must be empty after it.
class DocumentTest : public ::testing::Test {
 protected:
  // Points TMPDIR at the fresh folder, so that scratch folders made during the test land where
  // TearDown looks for leftovers.
  void SetUp() override {
    // Has to be a writable array, not a pointer to a literal: mkdtemp replaces the six X
    // characters in place, and the same buffer then holds the real path for temp_ and TMPDIR.
    char pattern[] = "/tmp/ornivo-document-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    temp_ = pattern;
    ::setenv("TMPDIR", pattern, 1);
  }
  // Clears the fault variable here as well, because some tests end with it set and a failed ASSERT
  // returns early. Otherwise the fault would carry over into the next test of the process.
  void TearDown() override {
    ::unsetenv("ORNIVO_RENDER_FAULT");
    // The names are gathered before anything is deleted, so a failure says what was left and not
    // just that something was.
    std::string left;
    for (const auto& entry : fs::directory_iterator(temp_))
      left += " " + entry.path().filename().string();
    EXPECT_TRUE(left.empty()) << "left in " << temp_ << ":" << left;
    // Runs after the check even when the check fails, because EXPECT does not return. One leaking
    // test therefore leaves no folder behind in /tmp.
    fs::remove_all(temp_);
  }
  // A test that writes its own files in here must remove them before it ends, or TearDown counts
  // them as leftovers.
  fs::path temp_;
};

// Counts pixels whose grey value is below 128. Colour is weighed first: pure red, BGR (0, 0, 255),
// becomes about 76 and counts as dark, while white at 255 does not.
int dark_pixels(const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return cv::countNonZero(grey < 128);
}

// Makes its PDF with the qpdf command line tool, which must be installed. Both files are removed
// before returning, so the folder is empty again for TearDown.
Bytes encrypted_pdf(const fs::path& folder) {
  const fs::path plain = folder / "plain.pdf";
  const fs::path locked = folder / "locked.pdf";
  ornivo::test::write_file(plain, ornivo::test::pdf_bytes({{.lines = {"secret"}}}));
  // The two words after --encrypt are the user and the owner password, and 256 is the key length.
  // A user password that is not empty is what keeps the pages closed to a reader without one.
  const std::string command =
      "qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + locked.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::FILE* file = std::fopen(locked.c_str(), "rb");
  Bytes bytes;
  // The variable c is an int so that EOF stays distinct from the byte 0xFF. If qpdf made no file,
  // the null check skips the loop and the result is empty, after the EXPECT above has already
  // failed.
  for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) bytes.push_back(std::uint8_t(c));
  if (file != nullptr) std::fclose(file);
  fs::remove(plain);
  fs::remove(locked);
  return bytes;
}

TEST_F(DocumentTest, PdfPagesHaveTheirCropBoxesAndRenderAtTheDpiAskedFor) {
  using ornivo::test::PdfPage;
  const Bytes pdf = ornivo::test::pdf_bytes({
      {.lines = ornivo::test::prose_lines(0, 20)},                              // A4
      {.width = 595.276, .height = 419.528, .lines = {"landscape A5"}},         // A5 across
      {.width = 612, .height = 792, .lines = ornivo::test::prose_lines(2, 3)},  // Letter
  });
  ASSERT_EQ(doc::document_kind(pdf), doc::DocumentKind::kPdf);
  const doc::OpenResult document = doc::Document::open(pdf);
  ASSERT_TRUE(document) << document.error().message;
  ASSERT_EQ(document->page_count(), 3);
  EXPECT_EQ(document->kind(), doc::DocumentKind::kPdf);
  EXPECT_NEAR(document->page(1).width, 595.276, 0.01);
  EXPECT_NEAR(document->page(1).height, 419.528, 0.01);
  // The pages of this PDF are measured in points, so they state no resolution of their own.
  EXPECT_FALSE(document->page(0).stated_dpi);

  struct Case {
    int page;
    double dpi;
    cv::Size pixels;
  };
  // Sizes are points * dpi / 72, rounded to the nearest pixel. Page 1 at 150 dpi is 419.528 * 150
  // / 72 = 874.02, so 874 rows; an A4 height of 841.89 points gives 1753.9, so 1754, which cutting
  // off the fraction would miss.
  for (const Case& c : {Case{0, 300, {2480, 3508}}, Case{0, 150, {1240, 1754}},
                        Case{1, 150, {1240, 874}}, Case{2, 600, {5100, 6600}}}) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " at " + std::to_string(c.dpi));
    // The size foretold without rendering must equal the size of the image that the render then
    // returns.
    EXPECT_EQ(document->page_pixels(c.page, c.dpi), c.pixels);
    const doc::RenderResult page = document->render(c.page, c.dpi);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->image.size(), c.pixels);
    EXPECT_EQ(page->image.type(), CV_8UC3);
    EXPECT_EQ(page->dpi, c.dpi);
    // White paper, black type near the top left, nothing at the bottom.
    EXPECT_EQ(page->image.at<cv::Vec3b>(c.pixels.height - 1, c.pixels.width - 1),
              cv::Vec3b(255, 255, 255));
    // Whole pixels per point, rounded down: 4 at 300 dpi, 2 at 150 and 8 at 600. The strip
    // searched for type is thus 320, 160 or 640 rows high, roughly the top 80 points of the page.
    const int scale = int(c.dpi / 72);
    EXPECT_GT(dark_pixels(page->image(cv::Rect(0, 0, c.pixels.width, 80 * scale))), 10);
    EXPECT_EQ(dark_pixels(page->image(
                  cv::Rect(0, c.pixels.height / 2, c.pixels.width, c.pixels.height / 2))),
              0);
  }
}

TEST_F(DocumentTest, APageIsShownWithItsRotation) {
  // A square in the bottom-left corner of a tall page turned a quarter clockwise:
  // shown wide, the square at the top left.
  const Bytes pdf = ornivo::test::hand_pdf_bytes(
      {{.width = 100, .height = 200, .rotate = 90, .content = "0 g 0 0 20 20 re f"}});
  const doc::OpenResult document = doc::Document::open(pdf);
  ASSERT_TRUE(document) << document.error().message;
  // The page size is reported as shown, after the rotation, so the 100 by 200 page reads as 200 by
  // 100.
  EXPECT_NEAR(document->page(0).width, 200, 0.01);
  EXPECT_NEAR(document->page(0).height, 100, 0.01);
  // At 72 dpi one point is one pixel, so the 20 point square covers rows and columns 0 to 19.
  const doc::RenderResult page = document->render(0, 72);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->image.size(), cv::Size(200, 100));
  // The row comes first in at(): (5, 5) is inside the square at the top left, (95, 5) is the
  // bottom left and (5, 195) the top right. A turn the other way would put the square at the
  // bottom right and fail here.
  EXPECT_EQ(page->image.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(page->image.at<cv::Vec3b>(95, 5), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(page->image.at<cv::Vec3b>(5, 195), cv::Vec3b(255, 255, 255));
}

TEST_F(DocumentTest, TiffPagesOfDifferentSizesAndKindsComeBackFlattenedOntoWhite) {
  // Mat takes rows before columns, so this page is 60 wide and 40 high. The three pages differ in
  // size as well as in channel count.
  cv::Mat grey(40, 60, CV_8UC1, cv::Scalar(200));
  grey(cv::Rect(0, 0, 10, 10)) = 0;
  cv::Mat colour(90, 30, CV_8UC3, cv::Scalar(10, 120, 230));
  cv::Mat clear(20, 20, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  // The hidden colour is black on purpose: dropping the alpha channel would show black here, and
  // only blending onto white gives the expected white.
  clear(cv::Rect(0, 0, 20, 10)) = cv::Scalar(0, 0, 0, 0);  // transparent top half
  const Bytes tiff = ornivo::test::tiff_bytes({grey, colour, clear});
  ASSERT_EQ(doc::document_kind(tiff), doc::DocumentKind::kTiff);
  const doc::OpenResult document = doc::Document::open(tiff);
  ASSERT_TRUE(document) << document.error().message;
  ASSERT_EQ(document->page_count(), 3);

  cv::Mat grey_bgr;
  cv::cvtColor(grey, grey_bgr, cv::COLOR_GRAY2BGR);
  cv::Mat clear_on_white(20, 20, CV_8UC3, cv::Scalar(0, 0, 255));
  clear_on_white(cv::Rect(0, 0, 20, 10)) = cv::Scalar(255, 255, 255);
  const cv::Mat expected[] = {grey_bgr, colour, clear_on_white};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    // A TIFF page keeps its own pixel size whatever dpi is asked for: 600 here and 150 in the
    // render below give the same size.
    EXPECT_EQ(document->page_pixels(i, 600), expected[i].size());
    const doc::RenderResult page = document->render(i, 150);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->image.size(), expected[i].size());
    // NORM_INF is the largest single difference, so 0 means that every channel of every pixel
    // matches. The sizes are asserted first because norm needs matching images.
    EXPECT_EQ(cv::norm(page->image, expected[i], cv::NORM_INF), 0);
  }
}

TEST_F(DocumentTest, HostileDocumentsEndInTheirText) {
  using ornivo::test::blank_pdf_bytes;
  const Bytes drawn = ornivo::test::pdf_bytes({{.lines = ornivo::test::prose_lines(0, 40)}});
  // The first third keeps the start of a real PDF but loses its end, where the cross-reference
  // data is normally found.
  Bytes truncated(drawn.begin(), drawn.begin() + std::ptrdiff_t(drawn.size() / 3));
  const Bytes tiff = ornivo::test::tiff_bytes({cv::Mat(50, 50, CV_8UC3, cv::Scalar(0, 0, 0))});
  // Twelve bytes cannot hold the 8-byte header and even one 12-byte directory entry, so no page
  // can be described.
  Bytes truncated_tiff(tiff.begin(), tiff.begin() + 12);
  cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  Bytes png;
  // A sound image, but neither a PDF nor a TIFF, so it must be refused like a damaged document.
  cv::imencode(".png", pixel, png);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view at_open;  // empty: opens, the render of its first page fails
    std::string_view at_render;
    const char* fault = nullptr;
    // Left out, this means the default limits. The hang case shortens the first limit to 1 s; the
    // spin case sets the first to 30 s and leaves the second, at 1 s, as the shorter one.
    doc::RenderLimits limits = {};
  };
  using std::chrono::seconds;
  // Each case fills exactly one of the two texts, which decides whether the failure is expected
  // from open or from render.
  const Case cases[] = {
      {"encrypted", encrypted_pdf(temp_), doc::kEncryptedDocument, {}},
      {"truncated", truncated, doc::kUnreadableDocument, {}},
      {"truncated TIFF", truncated_tiff, doc::kUnreadableDocument, {}},
      {"no document", png, doc::kUnreadableDocument, {}},
      {"200 x 200 inches", blank_pdf_bytes(1, 14400, 14400), {}, doc::kPageTooLarge},
      {"renderer hangs", drawn, doc::kRenderTimedOut, {}, "hang", {std::chrono::seconds(1)}},
      {"renderer spins",
       drawn,
       doc::kRenderTimedOut,
       {},
       "spin",
       {std::chrono::seconds(30), seconds(1)}},
      {"renderer crashes", drawn, doc::kUnreadableDocument, {}, "crash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is set only around open and cleared straight after, so it cannot reach a later
    // case.
    if (c.fault) ::setenv("ORNIVO_RENDER_FAULT", c.fault, 1);
    const doc::OpenResult document = doc::Document::open(c.bytes, {}, c.limits);
    ::unsetenv("ORNIVO_RENDER_FAULT");
    if (!c.at_open.empty()) {
      ASSERT_FALSE(document);
      EXPECT_EQ(document.error().message, c.at_open);
      continue;
    }
    ASSERT_TRUE(document) << document.error().message;
    // Reached only by the 14400 point page. At 300 dpi it would be 60000 pixels a side, 3.6
    // billion in all, so it must be refused although the document itself opens.
    const doc::RenderResult page = document->render(0, 300, {}, c.limits);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, c.at_render);
  }
}

TEST_F(DocumentTest, ARendererThatMisbehavesOnAPageIsStoppedAndTheNextRenderWorks) {
  // Opened before a fault is set, so the faults below strike the renders alone.
  const doc::OpenResult document =
      doc::Document::open(ornivo::test::pdf_bytes({{.lines = {"a page"}}}));
  ASSERT_TRUE(document) << document.error().message;
  struct Case {
    const char* fault;
    std::string_view text;
    doc::RenderLimits limits;
  };
  using std::chrono::seconds;
  // A crash during a render gives kRenderFailed, whereas a crash while opening gives
  // kUnreadableDocument in the test above.
  for (const Case& c :
       {Case{"hang", doc::kRenderTimedOut, {seconds(1)}},
        Case{"spin", doc::kRenderTimedOut, {seconds(30), seconds(1)}},
        Case{"crash", doc::kRenderFailed, {}}, Case{"hog", doc::kRenderFailed, {}}}) {
    SCOPED_TRACE(c.fault);
    // Under AddressSanitizer the helper runs without its address-space limit
    // (the shadow memory needs the room), so nothing would stop a hog but the
    // machine's memory.
    if (kAddressSanitizer && std::string_view(c.fault) == "hog") continue;
    ::setenv("ORNIVO_RENDER_FAULT", c.fault, 1);
    const doc::RenderResult page = document->render(0, 72, {}, c.limits);
    ::unsetenv("ORNIVO_RENDER_FAULT");
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, c.text);
    // The same document must render again once the fault is cleared; a failed render may not spoil
    // it.
    EXPECT_TRUE(document->render(0, 72));
  }
  // A file the renderer leaves in its scratch folder goes with the folder.
  ::setenv("ORNIVO_RENDER_FAULT", "scribble", 1);
  // Success is only half of the check. The other half is TearDown, which fails if the scribbled
  // file or its folder is still there.
  EXPECT_TRUE(document->render(0, 72));
}

TEST_F(DocumentTest, AStopRequestEndsARenderAtOnce) {
  const doc::OpenResult document =
      doc::Document::open(ornivo::test::pdf_bytes({{.lines = {"a page"}}}));
  ASSERT_TRUE(document) << document.error().message;
  ::setenv("ORNIVO_RENDER_FAULT", "hang", 1);
  std::stop_source stop;
  // Declared after the stop source it refers to, so it is joined before that source is destroyed,
  // also when an ASSERT returns early.
  std::jthread stopper([&] {
    // The pause lets the render get under way, so that the request meets a running helper and not
    // a call that has yet to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // Without the stop, the default limits would hold it for minutes.
  const doc::RenderResult page = document->render(0, 72, stop.get_token());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, doc::kRenderCancelled);
}

// A window killed while a page renders cannot remove the helper's scratch
// folder; the next start of a program of ours sweeps it away.
TEST_F(DocumentTest, AScratchFolderLeftByAKilledCallerGoesAtTheNextStart) {
  const doc::OpenResult document =
      doc::Document::open(ornivo::test::pdf_bytes({{.lines = {"a page"}}}));
  ASSERT_TRUE(document) << document.error().message;
  // The child inherits the open document, so the parent knows that whatever appears in the folder
  // comes from the render and not from opening.
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ::setenv("ORNIVO_RENDER_FAULT", "hang", 1);
    (void)document->render(0, 72);
    // Should the render return after all, the child leaves without running destructors or
    // TearDown, which belong to the parent.
    std::_Exit(0);
  }
  // The folder filling up is the sign that the render has started. Polling for it avoids a fixed
  // wait, and the deadline keeps a render that never starts from blocking the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::is_empty(temp_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(caller, SIGKILL);
  ::waitpid(caller, nullptr, 0);
  ASSERT_FALSE(fs::is_empty(temp_)) << "the render never started";
  // The helper dies with its caller; give it a moment to be gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // These two calls play the start and the end of a later program. TearDown then checks that
  // neither the abandoned folder nor a new one remains.
  ornivo::platform::make_decode_scratch();
  ornivo::platform::remove_decoding_scratch();
}

TEST_F(DocumentTest, TenThousandPagesAreCountedNotRendered) {
  const Bytes pdf = ornivo::test::blank_pdf_bytes(10000, 595, 842);
  const doc::OpenResult document = doc::Document::open(pdf);
  ASSERT_TRUE(document) << document.error().message;
  EXPECT_EQ(document->page_count(), 10000);
  EXPECT_NEAR(document->page(9999).height, 842, 0.01);
  // Ten dpi keeps the image small, about 83 by 117 pixels, since only reaching the last page
  // matters.
  const doc::RenderResult last = document->render(9999, 10);
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ(dark_pixels(last->image), 0);
  EXPECT_EQ(document->render(10000, 10).error().message, doc::kNoSuchPage);
  EXPECT_EQ(document->render(0, 5).error().message, ornivo::align::kDpiOutOfRange);
}

TEST_F(DocumentTest, AFileIsReadWhereItLiesAndRendersAsItsBytesDo) {
  const Bytes pdf = ornivo::test::pdf_bytes({{.lines = ornivo::test::prose_lines(4, 8)}});
  const fs::path path = temp_ / "on-disk.pdf";
  ornivo::test::write_file(path, pdf);
  const doc::OpenResult from_file = doc::Document::open(path);
  const doc::OpenResult from_bytes = doc::Document::open(pdf);
  ASSERT_TRUE(from_file) << from_file.error().message;
  ASSERT_TRUE(from_bytes) << from_bytes.error().message;
  // Two renders at once, one through each.
  doc::RenderResult pages[2];
  {
    // The inner block joins this thread at its closing brace, so pages[0] is complete before it is
    // read below. The two threads write to different elements and need no lock.
    std::jthread other([&] { pages[0] = from_file->render(0, 150); });
    pages[1] = from_bytes->render(0, 150);
  }
  // Removed only after both renders, since the document opened by path may still read the file,
  // and before TearDown looks for leftovers.
  fs::remove(path);
  ASSERT_TRUE(pages[0] && pages[1]);
  EXPECT_EQ(cv::norm(pages[0]->image, pages[1]->image, cv::NORM_INF), 0);
  EXPECT_EQ(doc::Document::open(temp_ / "missing.pdf").error().message, doc::kUnreadableDocument);
}

}  // namespace
