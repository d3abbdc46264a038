// The report of an A4 page at 300 dpi with 100 regions: how long it takes to
// write (crops, PNG, the HTML) and how large it is (the "bytes" counter, in
// MB). The regions are word-sized edits spread over the page, and a few
// large ones that are scaled down. Placed at home and shifted by the
// workspace's controls.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "align/difference_stages.hpp"
#include "review/report_writer.hpp"
#include "support/synthetic_images.hpp"

namespace {

namespace align = ornivo::align;
namespace review = ornivo::review;

constexpr int kRegions = 100;

struct Page {
  cv::Mat base;
  cv::Mat compare;
  review::ReviewRecord record;
};

const Page& page() {
  static const Page made = [] {
    Page out;
    const cv::Size a4(2480, 3508);
    out.base = ornivo::testing::draw_document_page(a4, 7);
    out.compare = out.base.clone();
    cv::RNG random(27);
    out.record.base = {"proof.png", a4.width, a4.height, std::string(64, 'a'), {}, {}};
    out.record.compare = {"corrected.png", a4.width, a4.height, std::string(64, 'b'), {}, {}};
    for (int i = 0; i < kRegions; ++i) {
      // Every tenth a paragraph's worth, the rest a word.
      const bool large = i % 10 == 9;
      const cv::Size size = large ? cv::Size(900, 400) : cv::Size(random.uniform(60, 260), 45);
      const cv::Point at(random.uniform(150, a4.width - size.width - 150),
                         random.uniform(150, a4.height - size.height - 150));
      const cv::Rect box(at, size);
      cv::rectangle(out.compare, box, cv::Scalar::all(255), cv::FILLED);
      cv::putText(out.compare, "EDIT", {at.x, at.y + size.height - 8}, cv::FONT_HERSHEY_SIMPLEX,
                  1.4, cv::Scalar::all(0), 3);
      review::ReviewedRegion region;
      region.region = {box.x,
                       box.y,
                       box.width,
                       box.height,
                       static_cast<std::uint64_t>(box.area() / 3),
                       align::DifferenceKind::kChanged};
      region.state = static_cast<review::ReviewState>(i % 3);
      region.comment = i % 4 == 0 ? "字号与原稿不一致，请核对" : "";
      out.record.regions.push_back(region);
    }
    return out;
  }();
  return made;
}

void BM_Report(benchmark::State& state) {
  const Page& input = page();
  const align::Placement placement =
      state.range(0) == 0 ? align::Placement{} : align::Placement{3.5, -2.25, 1.002};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // As export_report does: the compare placed in the base's frame, then the report.
    const cv::Mat placed = align::place_compare(input.compare, placement, input.base.size());
    const auto html = review::report_for_pair(input.record, input.base, placed, 300,
                                              {"bench", "2026-12-17T23:00:00Z"});
    if (!html) {
      state.SkipWithError(html.error().message.c_str());
      return;
    }
    bytes = html->size();
    benchmark::DoNotOptimize(html->data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["regions"] = kRegions;
}
BENCHMARK(BM_Report)
    ->ArgName("shifted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
