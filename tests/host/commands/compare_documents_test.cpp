// compare_documents with its progress and its cancel: every page pair of two
// documents, pages without a partner told, and the list of pairs as it grows.

#include "host/commands/compare_documents.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/commands/cancel_document_comparison.hpp"
#include "host/commands/document_comparison_progress.hpp"
#include "host/document_comparisons.hpp"
#include "host/open_documents.hpp"
#include "support/document_files.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;
using ornivo::testing::Settlement;

// Runs the entry on the test's thread and returns its first answer. A command that never settles
// gives a default Settlement, with ok false and empty json, so checks on the answer's text still
// notice it.
Settlement call(const CommandEntry& entry, const std::string& payload) {
  CallRecorder recorder;
  shell::Call made = recorder.make_call(std::string(entry.name), payload);
  entry.run(made);
  const auto settled = recorder.settlements();
  return settled.empty() ? Settlement{} : settled.front();
}

// Moves the document into the process-wide open_documents() and returns the id the commands take.
// It stays there after the test's variables are gone, which is why the tests close each id at
// their end.
std::string open(const std::vector<ornivo::test::PdfPage>& pages) {
  auto document = document::Document::open(ornivo::test::pdf_bytes(pages));
  EXPECT_TRUE(document) << document.error().message;
  return open_documents().add(std::move(*document));
}

ornivo::test::PdfPage page(int number) {
  // A small page with a few lines: quick to render and search at 100 dpi.
  return {300, 200, ornivo::test::prose_lines(number, 4)};
}

// With an offset, base page b is paired with compare page b + offset. For 2 and 3 pages with
// offset 1, base 1 meets compare 2 and base 2 meets compare 3, leaving compare 1 alone.
TEST(PagePairs, PairEveryPageOfEitherOnce) {
  struct Case {
    int base;
    int compare;
    int offset;
    std::vector<std::pair<int, int>> pairs;  // base, compare; 0 for none
  };
  const Case cases[] = {
      {3, 3, 0, {{1, 1}, {2, 2}, {3, 3}}},
      {3, 2, 0, {{1, 1}, {2, 2}, {3, 0}}},
      // A page inserted at the front of the compare document.
      {2, 3, 1, {{0, 1}, {1, 2}, {2, 3}}},
      // The base's first page removed from the compare document.
      {3, 2, -1, {{1, 0}, {2, 1}, {3, 2}}},
      // Far apart: the compare page stands where base page -4 would.
      {1, 1, 5, {{0, 1}, {1, 0}}},
  };
  // The comparison covers order too: a compare page without a partner is listed where its base
  // page would have stood, so {0, 1} comes before {1, 0} in the last case.
  for (const Case& c : cases) {
    const auto pairs = page_pairs(c.base, c.compare, c.offset);
    std::vector<std::pair<int, int>> got;
    for (const PageOutcome& p : pairs) got.emplace_back(p.base, p.compare);
    EXPECT_EQ(got, c.pairs) << c.base << " / " << c.compare << " offset " << c.offset;
  }
}

TEST(CompareDocumentsCommand, CountsEachPairAndToldPagesWithoutPartner) {
  auto changed = page(2);
  // Only the second compare page differs, by one line, so the first pair has to count zero and the
  // second more than zero.
  changed.lines[1] = "a line that only the compare document has";
  const std::string base = open({page(1), page(2), page(3)});
  const std::string compare = open({page(1), changed});
  const Settlement settled = call(commands::compare_documents,
                                  R"({"baseDocumentId":")" + base + R"(","compareDocumentId":")" +
                                      compare + R"(","dpi":100,"tolerance":10,"runId":"r1"})");
  ASSERT_TRUE(settled.ok) << settled.json;
  const auto pages = nlohmann::json::parse(settled.json)["pages"];
  ASSERT_EQ(pages.size(), 3U);
  // Adds up the three kinds, because the test needs to know whether anything differs and not how
  // the engine classes a replaced line.
  const auto regions = [](const nlohmann::json& p) {
    return p["counts"]["removed"].get<int>() + p["counts"]["added"].get<int>() +
           p["counts"]["changed"].get<int>();
  };
  EXPECT_EQ(pages[0]["base"], 1);
  EXPECT_EQ(pages[0]["compare"], 1);
  EXPECT_EQ(regions(pages[0]), 0);
  EXPECT_GT(regions(pages[1]), 0);
  EXPECT_EQ(pages[2]["base"], 3);
  // A missing partner is a null page number and not a failure: the run as a whole succeeds and
  // still lists the page.
  EXPECT_TRUE(pages[2]["compare"].is_null());
  EXPECT_FALSE(pages[2].contains("failure"));
  // Ended: no progress to tell.
  EXPECT_EQ(call(commands::document_comparison_progress, R"({"runId":"r1"})").json, "null");
  open_documents().close(base);
  open_documents().close(compare);
}

TEST(CompareDocumentsCommand, APairThatCannotBeAlignedIsComparedAsPlaced) {
  // Blank pages have no features to align by.
  const auto blank = [] {
    auto document = document::Document::open(ornivo::test::blank_pdf_bytes(2, 200, 100));
    EXPECT_TRUE(document) << document.error().message;
    return open_documents().add(std::move(*document));
  };
  const std::string base = blank();
  const std::string compare = blank();
  // Asks for alignment, which these pages cannot give. The reason goes in alignFailure while the
  // counts are still filled in, so a failed alignment does not cost the pair its comparison.
  const Settlement settled = call(commands::compare_documents,
                                  R"({"baseDocumentId":")" + base + R"(","compareDocumentId":")" +
                                      compare + R"(","dpi":100,"tolerance":10,"align":1})");
  ASSERT_TRUE(settled.ok) << settled.json;
  const auto answer = nlohmann::json::parse(settled.json);
  for (const auto& page : answer["pages"]) {
    EXPECT_EQ(page["alignFailure"], align::kTooFewKeypoints);
    EXPECT_FALSE(page.contains("failure"));
    // Both documents are equally blank, so comparing them as placed finds nothing, and all three
    // kinds are present as zeros rather than left out.
    EXPECT_EQ(page["counts"], nlohmann::json::parse(R"({"removed":0,"added":0,"changed":0})"));
  }
  open_documents().close(base);
  open_documents().close(compare);
}

TEST(CompareDocumentsCommand, FailuresKeepTheirShapes) {
  const std::string base = open({page(1)});
  // Opens the object with the valid base id and closes it after the given rest, so each case
  // spells out only the part that makes it fail.
  const auto payload = [&](std::string_view rest) {
    return R"({"baseDocumentId":")" + base + R"(",)" + std::string(rest) + "}";
  };
  struct Case {
    const char* name;
    std::string payload;
    std::string answer;
  };
  // The two range cases name the open base document on both sides. With both ids valid, the number
  // out of range is the only thing left to refuse.
  const Case cases[] = {
      {"a closed document", payload(R"("compareDocumentId":"doc-0","dpi":100,"tolerance":10)"),
       command_error_record({std::string(kDocumentClosedText)})},
      {"a resolution out of range",
       payload(R"("compareDocumentId":")" + base + R"(","dpi":1,"tolerance":10)"),
       command_error_record({std::string(align::kDpiOutOfRange)})},
      {"a tolerance out of range",
       payload(R"("compareDocumentId":")" + base + R"(","dpi":100,"tolerance":300)"),
       command_error_record({std::string(align::kToleranceOutOfRange)})},
  };
  for (const Case& c : cases) {
    const Settlement settled = call(commands::compare_documents, c.payload);
    EXPECT_FALSE(settled.ok) << c.name;
    EXPECT_EQ(settled.json, c.answer) << c.name;
  }
  open_documents().close(base);
}

TEST(CompareDocumentsCommand, ACancelStopsTheRunEvenBeforeItStarts) {
  std::vector<ornivo::test::PdfPage> pages;
  for (int i = 1; i <= 6; ++i) pages.push_back(page(i));
  const std::string base = open(pages);
  const std::string compare = open(pages);
  // Cancelling an id that no run has used yet still answers null, and the id must be remembered:
  // the run that starts under it afterwards ends as cancelled.
  EXPECT_EQ(call(commands::cancel_document_comparison, R"({"runId":"early"})").json, "null");
  const Settlement settled = call(commands::compare_documents,
                                  R"({"baseDocumentId":")" + base + R"(","compareDocumentId":")" +
                                      compare + R"(","dpi":100,"tolerance":10,"runId":"early"})");
  EXPECT_FALSE(settled.ok);
  EXPECT_EQ(settled.json, command_error_record({std::string(kComparisonCancelledText)}));
  open_documents().close(base);
  open_documents().close(compare);
}

TEST(DocumentComparisons, ProgressTellsTheFinishedPrefixFromWhereAsked) {
  DocumentComparisons list;
  const auto run = list.start("p", 4);
  // Base and compare get the same page number, so an outcome can be recognised later by its base
  // alone.
  const auto outcome = [](int page) {
    PageOutcome o;
    o.base = o.compare = page;
    return o;
  };
  // The index counts pairs from 0 while the outcome holds page numbers from 1, so pair 1 carries
  // page 2. Finishing it first imitates workers that end out of order.
  run->finish(1, outcome(2));
  auto progress = list.progress("p", 0);
  ASSERT_TRUE(progress);
  // done counts every finished pair, whereas outcomes holds only the unbroken run from the asked
  // index. Here that is 1 done but none listed.
  EXPECT_EQ(progress->done, 1U);
  EXPECT_EQ(progress->total, 4U);
  EXPECT_TRUE(progress->outcomes.empty());  // pair 0 is not finished yet
  // Closing the gap at pair 0 releases pair 1 as well, so both are now listed in page order.
  run->finish(0, outcome(1));
  progress = list.progress("p", 0);
  ASSERT_EQ(progress->outcomes.size(), 2U);
  EXPECT_EQ(progress->outcomes[1].base, 2);
  // Asking from 1 skips the pair already told, leaving one of the two. A caller can thus pass the
  // number of outcomes it has and get just the new ones.
  EXPECT_EQ(list.progress("p", 1)->outcomes.size(), 1U);
  // An id that was never started gives no progress at all, as distinct from a progress with
  // nothing finished.
  EXPECT_FALSE(list.progress("other", 0));
  // The run is still held under its id, so the cancel reaches the stop token that the run's own
  // holder watches.
  list.cancel("p");
  EXPECT_TRUE(run->token().stop_requested());
}

}  // namespace
}  // namespace ornivo::host
