// find_differences on an A4 page at 300 dpi and a 12 MP photo, whole, per
// stage, and a search again with another tolerance once the pair is held. The compare image is the
// base with a few changed patches, placed either as it is (no warp) or shifted and scaled by the
// workspace's controls. Run one size with e.g. --benchmark_filter='/page-a4'.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include <opencv2/imgproc.hpp>

#include "align/alignment_stages.hpp"
#include "align/difference_stages.hpp"
#include "align/find_differences.hpp"
#include "support/synthetic_images.hpp"

namespace {

namespace align = ornivo::align;
namespace testing = ornivo::testing;

struct Input {
  const char* name;
  bool page;
  cv::Size size;
};
// The position in this table is the benchmark's first argument, so the loop over inputs in
// arguments must match its length.
const Input kInputs[] = {{"page-a4", true, {2480, 3508}}, {"photo-12mp", false, {4000, 3000}}};

struct Pair {
  std::vector<std::uint8_t> base;
  std::vector<std::uint8_t> compare;
};

// The library may call a benchmark function several times while it settles on an iteration count;
// the cache spares drawing the pair again. Asking for another index invalidates the returned
// reference.
const Pair& pair_for(std::size_t index) {
  static std::map<std::size_t, Pair> cache;
  auto it = cache.find(index);
  if (it == cache.end()) {
    cache.clear();
    const Input& input = kInputs[index];
    const cv::Mat base =
        input.page ? testing::draw_document_page(input.size) : testing::draw_photo(input.size);
    // A plain cv::Mat copy would share its pixels, and the patches would be painted into the base
    // as well.
    cv::Mat compare = base.clone();
    for (int i = 0; i < 5; ++i) {
      // The patches step diagonally: the first starts at (300, 500), the fifth at (1900, 2300) and
      // ends at (2020, 2360), inside both input sizes.
      cv::rectangle(compare, {300 + 400 * i, 500 + 450 * i}, {420 + 400 * i, 560 + 450 * i},
                    cv::Scalar(0, 0, 200), cv::FILLED);
    }
    it = cache.emplace(index, Pair{testing::encode(base), testing::encode(compare)}).first;
  }
  return it->second;
}

// Chosen by the second argument: 0 leaves compare where it is, 1 shifts and scales it.
const align::Placement kPlacements[] = {{0, 0, 1}, {2.5, -1.5, 1.01}};

void whole(benchmark::State& state) {
  const Pair& pair = pair_for(static_cast<std::size_t>(state.range(0)));
  const align::Placement placement = kPlacements[state.range(1)];
  std::size_t regions = 0;
  for (auto _ : state) {
    const auto found = align::find_differences(pair.base, pair.compare, placement);
    if (!found) state.SkipWithError(found.error().message.c_str());
    regions = found ? found->regions.size() : 0;
  }
  state.counters["regions"] = static_cast<double>(regions);
}

// Every stage's input is computed before the loop, whichever stage is asked for, so the loop times
// one stage without those before it.
void stage(benchmark::State& state, int which) {
  const Pair& pair = pair_for(static_cast<std::size_t>(state.range(0)));
  const align::Placement placement = kPlacements[state.range(1)];
  const align::DecodedPair decoded{align::decode_images(pair.base, pair.compare), 300, {}};
  const cv::Mat& base = decoded.images.base;
  const cv::Mat placed = align::place_compare(decoded.images.compare, placement, base.size());
  const cv::Mat coverage = align::placed_coverage(decoded, placement, 2);
  cv::Mat sharp_base = base;
  cv::Mat sharp_placed = placed;
  align::match_appearance(sharp_base, sharp_placed, coverage, align::common_blur(300));
  align::PreparedSearch::Maps maps =
      align::compare_pair(sharp_base, sharp_placed, coverage, align::tolerance_radius(300));
  maps.min_mark_pixels = align::smallest_mark_pixels(300);
  const auto prepared = align::prepare_search(decoded, placement);
  // An error set before the loop keeps its body from running, so case 5 does not reach a search
  // that failed to prepare.
  if (!prepared) state.SkipWithError(prepared.error().message.c_str());
  int tolerance = 32;
  for (auto _ : state) {
    switch (which) {
      case 0:
        benchmark::DoNotOptimize(align::decode_images(pair.base, pair.compare));
        break;
      case 1:
        benchmark::DoNotOptimize(
            align::place_compare(decoded.images.compare, placement, base.size()));
        break;
      case 2: {
        // These copies share pixels with base and placed and cost next to nothing. Each run has to
        // start from the same images, so match_appearance must replace the matrices it is given,
        // not write into their pixels.
        cv::Mat b = base;
        cv::Mat p = placed;
        align::match_appearance(b, p, coverage, align::common_blur(300));
        benchmark::DoNotOptimize(p);
        break;
      }
      case 3:
        benchmark::DoNotOptimize(
            align::compare_pair(sharp_base, sharp_placed, coverage, align::tolerance_radius(300)));
        break;
      case 4:
        benchmark::DoNotOptimize(align::group_regions(maps, {}));
        break;
      // Alternates between 40 and 32, starting with 40, so two searches in a row never ask for the
      // same tolerance.
      case 5:
        // What a move of the tolerance slider costs once the pair is held.
        tolerance = tolerance == 32 ? 40 : 32;
        benchmark::DoNotOptimize(prepared->search({tolerance, 24, {}}));
        break;
    }
  }
}

// Registers four runs: 0/0, 0/1, 1/0 and 1/1. Input is the outer loop, so both placements of an
// input follow each other and share the cached pair.
void arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"input", "placed"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int input = 0; input < 2; ++input) {
    for (int placed = 0; placed < 2; ++placed) b->Args({input, placed});
  }
}

}  // namespace

BENCHMARK(whole)->Apply(arguments);
// The last macro argument arrives as which and must agree with the switch in stage; the number in
// the name is just text.
BENCHMARK_CAPTURE(stage, 0_decode, 0)->Apply(arguments);
BENCHMARK_CAPTURE(stage, 1_place, 1)->Apply(arguments);
BENCHMARK_CAPTURE(stage, 2_appearance, 2)->Apply(arguments);
BENCHMARK_CAPTURE(stage, 3_compare, 3)->Apply(arguments);
BENCHMARK_CAPTURE(stage, 4_group, 4)->Apply(arguments);
BENCHMARK_CAPTURE(stage, 5_research, 5)->Apply(arguments);

BENCHMARK_MAIN();
