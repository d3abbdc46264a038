// The engine end to end, and the same library calls made directly with each
// stage timed, on pages and photos of about 1, 8.7 and 12 megapixels.
// Comparing the two shows what the engine adds around the library.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/align_images.hpp"
#include "align/point_pairs.hpp"
#include "bench_inputs.hpp"

namespace {

using ornivo::bench::BenchPair;

// The returned reference points into the static cache and stays valid until a call with another
// index clears it, so a benchmark asks for one pair and keeps to it. Neighbouring benchmarks with
// the same index share the pair without drawing it again.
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

// The pair is fetched before the loop, so drawing and encoding it stays out of the measured time.
void BM_Engine(benchmark::State& state) {
  const BenchPair& pair = pair_for(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(pair.name);
  for (auto _ : state) {
    auto result = ornivo::align::align_images(pair.base, pair.compare);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}

// Splits one pass into stages: a lap charges the time since the previous lap, or since
// construction, to the named counter and restarts from there. Work between two laps therefore
// counts towards the later one.
class StageClock {
 public:
  explicit StageClock(benchmark::State& state) : state_(state), last_(now()) {}
  void lap(const char* stage) {
    const auto t = now();
    // Adds up over iterations, since a new clock is made for each pass; BM_Stages divides by the
    // iteration count at the end.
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
    cv::Mat base = cv::imdecode(pair.base, cv::IMREAD_COLOR);
    cv::Mat compare = cv::imdecode(pair.compare, cv::IMREAD_COLOR);
    clock.lap("decode");
    cv::Mat base_grey, compare_grey;
    cv::cvtColor(base, base_grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(compare, compare_grey, cv::COLOR_BGR2GRAY);
    clock.lap("grey");
    auto akaze =
        cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2);
    std::vector<cv::KeyPoint> kc, kb;
    cv::Mat dc, db;
    akaze->detectAndCompute(compare_grey, cv::noArray(), kc, dc);
    akaze->detectAndCompute(base_grey, cv::noArray(), kb, db);
    clock.lap("detect");
    // MLDB descriptors are bit strings, hence the Hamming norm. The cross check (true) keeps a
    // match only if both sides choose each other: if query 5 is nearest to train 9, but train 9 is
    // nearest to query 2, the pair 5-9 is dropped.
    auto matcher = cv::BFMatcher::create(cv::NORM_HAMMING, true);
    matcher->add(std::vector<cv::Mat>{db});
    std::vector<cv::DMatch> matches;
    matcher->match(dc, matches, cv::Mat());
    clock.lap("match");
    state.counters["keypoints"] = static_cast<double>(kb.size());
    state.counters["matches"] = static_cast<double>(matches.size());
    // Selecting the points has no lap of its own and is counted under "homography". Compare points
    // are the source and base points the destination, so h maps compare onto base, the direction
    // warpPerspective expects below.
    const auto pairs = ornivo::align::select_point_pairs(std::move(matches), kc, kb);
    cv::Mat mask;
    cv::Mat h = cv::findHomography(pairs.source, pairs.destination, mask, cv::RANSAC, 5.0);
    clock.lap("homography");
    cv::Mat aligned;
    // The output takes the size of the base, and pixels that no part of compare reaches become
    // white.
    cv::warpPerspective(compare, aligned, h, base.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar::all(255));
    clock.lap("warp");
    std::vector<uchar> png;
    cv::imencode(".png", aligned, png);
    clock.lap("encode");
    benchmark::DoNotOptimize(png);
  }
  for (const char* stage : {"decode", "grey", "detect", "match", "homography", "warp", "encode"}) {
    state.counters[stage] /= static_cast<double>(state.iterations());
  }
}

void register_all() {
  const std::size_t count = ornivo::bench::bench_pair_recipes().size();
  // The index travels as the benchmark's argument and comes back as state.range(0).
  for (std::size_t i = 0; i < count; ++i) {
    // Engine and stages back to back on the same pair, so both see the same machine state.
    benchmark::RegisterBenchmark("engine", BM_Engine)
        ->Arg(static_cast<long>(i))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("stages", BM_Stages)
        ->Arg(static_cast<long>(i))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
