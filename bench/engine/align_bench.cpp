// The alignment engine on pages and photos of about 1, 8.7 and 12 megapixels:
//  - engine_vs_direct: the engine against the same library calls made directly
//    (cv::BFMatcher, detections one after the other), in alternating rounds;
//  - stages: the engine's own stages, each timed;
//  - matching: the engine's matcher against cv::BFMatcher on the same
//    descriptors, in alternating rounds, checking that both give the same;
//  - detection: both detections side by side against one after the other;
//  - detector: the engine's detection of the base image against cv::AKAZE's,
//    in alternating rounds, checking that both give the same.
// Run one size with e.g. --benchmark_filter='/page-a4'.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <opencv2/features2d.hpp>

#include "align/align_images.hpp"
#include "align/alignment_stages.hpp"
#include "align/hamming_matcher.hpp"
#include "align/point_pairs.hpp"
#include "bench_inputs.hpp"
#include "platform/memory_policy.hpp"
#include "support/reference_pipeline.hpp"

namespace {

using ornivo::bench::BenchPair;
namespace align = ornivo::align;

// An odd count gives the median a real middle value. With 3, a goes first in rounds 0 and 2 and b
// in round 1.
constexpr int kRounds = 3;

// The reference lasts until a call with another index empties the cache. Callers take one pair per
// benchmark, and register_all groups the benchmarks by pair, so a pair is normally drawn once for
// the whole group.
const BenchPair& pair_for(std::size_t index) {
  static std::map<std::size_t, BenchPair> cache;
  auto it = cache.find(index);
  if (it == cache.end()) {
    cache.clear();  // one pair in memory at a time
    it = cache
             .emplace(index,
                      ornivo::bench::make_bench_pair(ornivo::bench::bench_pair_recipes()[index]))
             .first;
  }
  return it->second;
}

// The features of a pair, detected once per pair.
const align::FeaturePair& features_for(std::size_t index) {
  static std::map<std::size_t, align::FeaturePair> cache;
  auto it = cache.find(index);
  if (it == cache.end()) {
    cache.clear();
    // Uses the same index as the features, so the pair cache and this one end up on the same pair
    // and a caller may hold references from both.
    const BenchPair& pair = pair_for(index);
    const align::ImagePair grey = align::to_grey(align::decode_images(pair.base, pair.compare));
    it = cache.emplace(index, align::detect_features(grey, align::DetectionOrder::kSideBySide))
             .first;
  }
  return it->second;
}

// Wall time of one call, from a clock that cannot jump backwards. Time spent on other threads
// counts as long as run waits for them.
double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the list by value because sorting reorders it; the caller's rounds stay in order. {3, 1,
// 2} gives 2 and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. The list must not be empty, which holds in
// alternate once its loop has run.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a and b in alternating order for kRounds rounds and reports the median
// of each and the median of the per-round ratios a / b.
void alternate(benchmark::State& state, const char* a_name, const std::function<void()>& a,
               const char* b_name, const std::function<void()>& b) {
  std::vector<double> a_times, b_times, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double ta = 0, tb = 0;
      // Swapping who goes first keeps one side from always profiting from caches or memory the
      // other has just warmed up.
      if (round % 2 == 0) {
        ta = seconds(a);
        tb = seconds(b);
      } else {
        tb = seconds(b);
        ta = seconds(a);
      }
      a_times.push_back(ta);
      b_times.push_back(tb);
      // Both times come from the same round, so a slow phase of the machine affects them alike.
      // The median of these ratios can differ from the ratio of the medians: a = 2, 4, 3 and b =
      // 1, 2, 3 give ratios 2, 2, 1 with median 2, while the medians 3 and 2 give 1.5.
      ratios.push_back(ta / tb);
    }
  }
  state.counters[a_name] = median(a_times);
  state.counters[b_name] = median(b_times);
  state.counters[std::string(a_name) + "/" + b_name] = median(ratios);
}

// Both lambdas overwrite their output in every round, so the comparison after the timing looks at
// the PNGs of the last round.
void BM_EngineVsDirect(benchmark::State& state) {
  const BenchPair& pair = pair_for(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(pair.name);
  std::vector<std::uint8_t> engine_png, direct_png;
  alternate(
      state, "engine",
      [&] {
        auto result = align::align_images(pair.base, pair.compare);
        // A failed alignment leaves an empty list, which the check below reports even if the
        // direct calls produced nothing either.
        engine_png = result ? std::move(*result) : std::vector<std::uint8_t>{};
      },
      "direct",
      [&] { direct_png = ornivo::testing::align_with_direct_calls(pair.base, pair.compare); });
  if (engine_png.empty() || engine_png != direct_png) {
    state.SkipWithError("the engine's PNG differs from the direct calls' PNG");
  }
}

// Charges the time since the previous lap, or since construction, to a named counter. Create it
// right before the first stage, and call lap directly after a stage, or unrelated work lands in
// that counter.
class StageClock {
 public:
  explicit StageClock(benchmark::State& state) : state_(state), last_(now()) {}
  void lap(const char* stage) {
    const auto t = now();
    state_.counters[stage] += std::chrono::duration<double>(t - last_).count();
    last_ = t;
  }

 private:
  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  benchmark::State& state_;
  std::chrono::steady_clock::time_point last_;
};

void BM_Stages(benchmark::State& state) {
  const BenchPair& pair = pair_for(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(pair.name);
  for (auto _ : state) {
    StageClock clock(state);
    const align::ImagePair images = align::decode_images(pair.base, pair.compare);
    clock.lap("decode");
    const align::ImagePair grey = align::to_grey(images);
    clock.lap("grey");
    // The time taken to choose the order is part of "detect".
    const align::FeaturePair features =
        align::detect_features(grey, align::choose_detection_order(grey));
    clock.lap("detect");
    std::vector<cv::DMatch> matches = align::match_features(features);
    clock.lap("match");
    // Counts the base image's keypoints alone. Both counters are assigned, not summed, so they
    // must stay out of the division after the loop.
    state.counters["keypoints"] = static_cast<double>(features.base.keypoints.size());
    state.counters["matches"] = static_cast<double>(matches.size());
    // The matches are moved away here, which is why their number is read beforehand. This
    // selection and the estimate share the "homography" lap.
    const align::PointPairs pairs = align::select_point_pairs(
        std::move(matches), features.compare.keypoints, features.base.keypoints);
    const cv::Mat homography = align::estimate_homography(pairs);
    clock.lap("homography");
    // Detection worked on the grey images, but the warp takes the decoded compare image, and the
    // result has the size of the base.
    const cv::Mat aligned = align::warp_onto_base(images.compare, homography, images.base.size());
    clock.lap("warp");
    std::vector<std::uint8_t> png;
    align::encode_png(aligned, png);
    clock.lap("encode");
    benchmark::DoNotOptimize(png);
  }
  for (const char* stage : {"decode", "grey", "detect", "match", "homography", "warp", "encode"}) {
    state.counters[stage] /= static_cast<double>(state.iterations());
  }
}

// The library's side of the comparison: a Hamming matcher with cross check, so a match survives
// only when query and train descriptor are each other's nearest. The single train matrix gives
// every match imgIdx 0.
std::vector<cv::DMatch> bf_matcher(const cv::Mat& query, const cv::Mat& train) {
  const cv::Ptr<cv::BFMatcher> matcher = cv::BFMatcher::create(cv::NORM_HAMMING, true);
  matcher->add(std::vector<cv::Mat>{train});
  std::vector<cv::DMatch> matches;
  matcher->match(query, matches, cv::Mat());
  return matches;
}

// Strict equality, order and float distances included. Passing both end iterators makes lists of
// different length unequal instead of reading past the shorter one.
bool same_matches(const std::vector<cv::DMatch>& a, const std::vector<cv::DMatch>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.queryIdx == y.queryIdx && x.trainIdx == y.trainIdx && x.imgIdx == y.imgIdx &&
           x.distance == y.distance;
  });
}

// Decoding and detection happen in features_for before the loop, so matching alone is timed.
// Compare's descriptors are the query and base's the train set; swapping them would exchange
// queryIdx and trainIdx and fail the check.
void BM_Matching(benchmark::State& state) {
  const std::size_t index = static_cast<std::size_t>(state.range(0));
  const align::FeaturePair& features = features_for(index);
  // The first supported popcount path goes into the label, so the list must have at least one
  // entry.
  state.SetLabel(pair_for(index).name + " " +
                 std::string(align::path_name(align::supported_popcount_paths().front())));
  std::vector<cv::DMatch> ours, theirs;
  alternate(
      state, "engine", [&] { ours = align::match_features(features); }, "bf_matcher",
      [&] { theirs = bf_matcher(features.compare.descriptors, features.base.descriptors); });
  state.counters["base_descriptors"] = features.base.descriptors.rows;
  state.counters["compare_descriptors"] = features.compare.descriptors.rows;
  if (!same_matches(ours, theirs)) state.SkipWithError("the matches differ from cv::BFMatcher's");
}

void BM_Detection(benchmark::State& state) {
  const BenchPair& pair = pair_for(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(pair.name);
  // Prepared once outside the timing; both orders then work on the same grey images.
  const align::ImagePair grey = align::to_grey(align::decode_images(pair.base, pair.compare));
  alternate(
      state, "side_by_side",
      [&] { align::detect_features(grey, align::DetectionOrder::kSideBySide); }, "one_after_other",
      [&] { align::detect_features(grey, align::DetectionOrder::kOneAfterTheOther); });
}

bool same_features(const align::Features& a, const align::Features& b) {
  const bool same_keypoints = std::equal(
      a.keypoints.begin(), a.keypoints.end(), b.keypoints.begin(), b.keypoints.end(),
      [](const cv::KeyPoint& x, const cv::KeyPoint& y) {
        return x.pt == y.pt && x.size == y.size && x.angle == y.angle && x.response == y.response &&
               x.octave == y.octave && x.class_id == y.class_id;
      });
  // The sizes are compared first because cv::norm needs matrices of equal size. Two empty matrices
  // count as equal without calling it. A Hamming norm of 0 means that not one descriptor bit
  // differs.
  return same_keypoints && a.descriptors.size() == b.descriptors.size() &&
         (a.descriptors.empty() || cv::norm(a.descriptors, b.descriptors, cv::NORM_HAMMING) == 0);
}

void BM_Detector(benchmark::State& state) {
  const BenchPair& pair = pair_for(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(pair.name);
  // Keeps the base image from a temporary pair; cv::Mat counts references, so its pixels outlive
  // the pair.
  const cv::Mat grey = align::to_grey(align::decode_images(pair.base, pair.compare)).base;
  align::Features ours, theirs;
  alternate(
      state, "engine", [&] { ours = align::detect(grey); }, "library",
      [&] {
        // Drops the previous round's buffers, so the library allocates its output afresh in each
        // round. Creating the detector is timed too.
        theirs = {};
        align::make_detector()->detectAndCompute(grey, cv::Mat(), theirs.keypoints,
                                                 theirs.descriptors, false);
      });
  state.counters["keypoints"] = static_cast<double>(ours.keypoints.size());
  if (!same_features(ours, theirs)) state.SkipWithError("the features differ from cv::AKAZE's");
}

void register_all() {
  const std::size_t count = ornivo::bench::bench_pair_recipes().size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = ornivo::bench::bench_pair_recipes()[i].name;
    // All benchmarks of a pair back to back, so they see the same machine state.
    for (auto [what, function] :
         {std::pair{"engine_vs_direct", &BM_EngineVsDirect}, std::pair{"stages", &BM_Stages},
          std::pair{"matching", &BM_Matching}, std::pair{"detection", &BM_Detection},
          std::pair{"detector", &BM_Detector}}) {
      // Gives names such as "stages/page-a4", so a filter on the size selects all five benchmarks
      // of that pair. The library copies the name, so the temporary string may go.
      benchmark::RegisterBenchmark((std::string(what) + "/" + name).c_str(), function)
          ->Arg(static_cast<long>(i))
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any image is allocated, so whatever it sets applies to all the benchmarks.
  ornivo::platform::keep_freed_memory_for_reuse();
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
