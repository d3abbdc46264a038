// open_document, render_page and close_document: a document opened from its
// bytes, a page of it as a PNG that states its resolution, and the failures
// in their shapes.

#include "host/commands/open_document.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "align/image_resolution.hpp"
#include "document/document.hpp"
#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/commands/close_document.hpp"
#include "host/commands/render_page.hpp"
#include "host/open_documents.hpp"
#include "support/document_files.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;
using ornivo::testing::Settlement;

// Runs one command on a fresh recorder and returns its settlement. A missing answer fails the
// expectation but yields an empty Settlement, so the caller goes on to its own checks instead of
// reading the front of an empty vector.
Settlement call(const CommandEntry& entry, const std::string& payload,
                std::vector<shell::ByteArg> bytes = {}) {
  CallRecorder recorder;
  shell::Call made = recorder.make_call(std::string(entry.name), payload, std::move(bytes));
  entry.run(made);
  const auto settled = recorder.settlements();
  EXPECT_EQ(settled.size(), 1U);
  return settled.empty() ? Settlement{} : settled.front();
}

// The document's bytes travel beside the payload as a ByteArg, while the array in the JSON text
// stays empty.
Settlement open(std::vector<std::uint8_t> bytes) {
  return call(commands::open_document, R"({"documentBytes":[]})", {{17, std::move(bytes)}});
}

std::string engine(std::string_view text) {
  return command_error_record({std::string(text)});
}

// Reads a byte answer back from its JSON array of numbers. Parsing throws on text that is not such
// an array, so the caller asserts ok and as_bytes first.
std::vector<std::uint8_t> bytes_of(const Settlement& settled) {
  return nlohmann::json::parse(settled.json).get<std::vector<std::uint8_t>>();
}

// Follows one document through its life: the id from open_document is what render_page and
// close_document take, and it stops working once the document is closed.
TEST(DocumentCommands, OpenRenderAndClose) {
  // A5 and A4 pages: each page renders at its own size.
  const auto pdf = ornivo::test::pdf_bytes(
      {{419.528, 595.276, {"first page"}}, {595.276, 841.89, {"second page"}}});
  const Settlement opened = open(pdf);
  ASSERT_TRUE(opened.ok) << opened.json;
  const auto record = nlohmann::json::parse(opened.json);
  EXPECT_EQ(record["kind"], "pdf");
  EXPECT_EQ(record["pageCount"], 2);
  const std::string id = record["documentId"];

  struct Case {
    int page;
    int dpi;
    cv::Size size;
  };
  // Page sizes are in points, 72 to the inch, so pixels = points × dpi / 72, rounded. Page 1 at
  // 150: 419.528 gives 874.02, so 874, and 595.276 gives 1240.16, so 1240. Page 2 at 300: 841.89
  // gives 3507.9, so 3508. Pages count from 1.
  for (const Case& c :
       {Case{1, 150, {874, 1240}}, Case{2, 72, {595, 842}}, Case{2, 300, {2480, 3508}}}) {
    const Settlement rendered = call(
        commands::render_page, R"({"documentId":")" + id + R"(","page":)" + std::to_string(c.page) +
                                   R"(,"dpi":)" + std::to_string(c.dpi) + "}");
    ASSERT_TRUE(rendered.ok && rendered.as_bytes) << rendered.json;
    const auto png = bytes_of(rendered);
    const cv::Mat page = cv::imdecode(png, cv::IMREAD_COLOR);
    EXPECT_EQ(page.size(), c.size) << c.page << " at " << c.dpi;
    // The PNG states the resolution it was rendered at, in whole pixels per metre.
    const auto stated = align::declared_dpi(png);
    ASSERT_TRUE(stated);
    // Whole pixels per metre cannot hold most dpi values exactly: 150 dpi is 5905.5 per metre,
    // stored as 5906, which reads back as about 150.01. Rounding is off by at most half a pixel
    // per metre, or 0.0127 dpi, which fits within 0.02.
    EXPECT_NEAR(*stated, c.dpi, 0.02);
  }

  // This payload has a valid page and resolution, so after the close the id is the one thing left
  // to refuse.
  const std::string page_1 = R"({"documentId":")" + id + R"(","page":1,"dpi":150})";
  const Settlement closed = call(commands::close_document, R"({"documentId":")" + id + R"("})");
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.json, "null");
  EXPECT_EQ(call(commands::render_page, page_1).json, engine(kDocumentClosedText));
}

// Checks the two forms a failure takes: an error record with the engine's or the host's text, and
// a plain JSON string when the arguments themselves are incomplete.
TEST(DocumentCommands, FailuresKeepTheirShapes) {
  const Settlement opened = open(ornivo::test::blank_pdf_bytes(3, 200, 100));
  ASSERT_TRUE(opened.ok) << opened.json;
  const std::string id = nlohmann::json::parse(opened.json)["documentId"];
  struct Case {
    const char* name;
    std::string payload;
    std::string answer;
  };
  // Page 0 and page 4 are the nearest numbers outside the document's pages 1 to 3. The case
  // without a page names both the key and the command in its text, so a renamed argument changes
  // the expected answer.
  const Case cases[] = {
      {"page 0", R"({"documentId":")" + id + R"(","page":0,"dpi":150})",
       engine(document::kNoSuchPage)},
      {"page past the end", R"({"documentId":")" + id + R"(","page":4,"dpi":150})",
       engine(document::kNoSuchPage)},
      {"a resolution out of range", R"({"documentId":")" + id + R"(","page":1,"dpi":5})",
       engine(align::kDpiOutOfRange)},
      // An id is only ever looked up, never read as anything else.
      {"an id never given", R"({"documentId":"../../etc/passwd","page":1,"dpi":150})",
       engine(kDocumentClosedText)},
      {"no page", R"({"documentId":")" + id + R"(","dpi":150})",
       json_string("invalid args `page` for command `render_page`: command render_page missing "
                   "required key page")},
  };
  for (const Case& c : cases) {
    const Settlement settled = call(commands::render_page, c.payload);
    EXPECT_FALSE(settled.ok) << c.name;
    EXPECT_EQ(settled.json, c.answer) << c.name;
  }
  // Bytes that are no document: a PNG, and a PDF cut short.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  EXPECT_EQ(open(png).json, engine(document::kUnreadableDocument));
  auto truncated = ornivo::test::pdf_bytes({{595.276, 841.89, {"text"}}});
  // Keeps the first third, so the bytes still begin as a PDF does but lack the cross-reference
  // data and trailer that a PDF has at its end.
  truncated.resize(truncated.size() / 3);
  const Settlement broken = open(truncated);
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.json, engine(document::kUnreadableDocument));
  // The document opened at the start is still in the host's table, since none of the failures
  // closed it; this lets it go before other tests run.
  call(commands::close_document, R"({"documentId":")" + id + R"("})");
}

// Works on a table of its own, apart from the commands, and adds one document again and again:
// every add takes a place and gives an id, even for the same document.
TEST(OpenDocuments, KeepsAtMostItsShareAndLetsTheOldestGo) {
  OpenDocuments table;
  const auto document = document::Document::open(ornivo::test::blank_pdf_bytes(1, 100, 100));
  ASSERT_TRUE(document) << document.error().message;
  std::vector<std::string> ids;
  // The <= adds kMaxOpen + 1 times, so the last add must push out exactly one entry, the first.
  for (std::size_t i = 0; i <= OpenDocuments::kMaxOpen; ++i) ids.push_back(table.add(*document));
  EXPECT_EQ(table.size(), OpenDocuments::kMaxOpen);
  EXPECT_FALSE(table.find(ids.front()));
  EXPECT_TRUE(table.find(ids.back()));
  // Closing works on an entry that the limit has left in place, and its id is not found
  // afterwards.
  table.close(ids.back());
  EXPECT_FALSE(table.find(ids.back()));
}

}  // namespace
}  // namespace ornivo::host
