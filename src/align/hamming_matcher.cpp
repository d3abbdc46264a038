/*
 * Matches two descriptor sets by mutual nearest neighbour. cross_check_match runs nearest_rows
 * once in each direction and keeps the pairs that chose each other. nearest_rows repacks the rows
 * into the layout the chosen kernel expects, splits the seeker blocks into stripes for OpenCV's
 * threads and trims the padding afterwards. The processor's paths are detected once and shared by
 * all calls.
 */
#include "align/hamming_matcher.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "align/hamming_kernels.hpp"

namespace ornivo::align {
namespace {

// The order matters: the first entry is the default path of cross_check_match.
std::vector<PopcountPath> detect_paths() {
  std::vector<PopcountPath> paths;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // These checks include the operating system's support for the registers.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) {
    paths.push_back(PopcountPath::kAvx512);
  }
  if (__builtin_cpu_supports("avx2")) paths.push_back(PopcountPath::kAvx2);
  if (__builtin_cpu_supports("popcnt")) paths.push_back(PopcountPath::kPopcnt);
#endif
  // Added unconditionally, so the list is never empty and front() is valid on any processor.
  paths.push_back(PopcountPath::kPortable);
  return paths;
}

// The function-local static is initialised once, even when several threads make the first call
// together.
const std::vector<PopcountPath>& paths_of_this_processor() {
  static const std::vector<PopcountPath> paths = detect_paths();
  return paths;
}

// One descriptor as `words` 64-bit words, the missing bytes of the last word zero.
void copy_row(const cv::Mat& descriptors, int row, std::uint64_t* out, std::size_t words) {
  // Zeroing comes first because the copy may not fill the last word: 61 columns take 8 words and
  // leave 3 bytes. Zero on both sides, these XOR to nothing and add no distance.
  std::memset(out, 0, words * sizeof(std::uint64_t));
  std::memcpy(out, descriptors.ptr(row), static_cast<std::size_t>(descriptors.cols));
}

// Parallel arrays with one entry per seeker row: the distance to its nearest candidate and that
// candidate's row.
struct Nearest {
  std::vector<std::uint64_t> distance;
  std::vector<std::uint64_t> index;
};

// For every row of `seekers`, the nearest row of `candidates`, the lowest
// index among equal distances; the seekers split across OpenCV's threads.
Nearest nearest_rows(const cv::Mat& seekers, const cv::Mat& candidates, PopcountPath path) {
  const std::size_t words = (static_cast<std::size_t>(seekers.cols) + 7) / 8;
  const std::size_t lanes = detail::lanes_of(path);
  const std::size_t seeker_count = static_cast<std::size_t>(seekers.rows);
  const std::size_t candidate_count = static_cast<std::size_t>(candidates.rows);
  // Rounded up to whole blocks: 10 seekers in 8 lanes need 2 blocks, 6 slots of which are padding.
  const std::size_t blocks = (seeker_count + lanes - 1) / lanes;

  std::vector<std::uint64_t> packed_seekers(blocks * words * lanes, 0);
  std::vector<std::uint64_t> row(words);
  for (std::size_t i = 0; i < seeker_count; ++i) {
    copy_row(seekers, static_cast<int>(i), row.data(), words);
    const std::size_t block = i / lanes;
    const std::size_t lane = i % lanes;
    for (std::size_t w = 0; w < words; ++w) {
      // Interleaves so that one register load fetches the same word of neighbouring seekers. With
      // 4 lanes and 8 words, word 3 of seeker 6 (block 1, lane 2) goes to (8 + 3) * 4 + 2 = 46.
      packed_seekers[(block * words + w) * lanes + lane] = row[w];
    }
  }
  std::vector<std::uint64_t> packed_candidates(candidate_count * words);
  for (std::size_t j = 0; j < candidate_count; ++j) {
    copy_row(candidates, static_cast<int>(j), packed_candidates.data() + j * words, words);
  }

  // The starting distance exceeds any real one, so the first candidate always replaces it and each
  // index ends up naming a real row.
  Nearest nearest{std::vector<std::uint64_t>(blocks * lanes, detail::kNoDistance),
                  std::vector<std::uint64_t>(blocks * lanes, 0)};
  // The job holds bare pointers into these vectors, so none may be resized until the parallel loop
  // has returned.
  const detail::NearestJob job{
      packed_seekers.data(), packed_candidates.data(), words,
      candidate_count,       nearest.distance.data(),  nearest.index.data()};
  const detail::NearestKernel kernel = detail::kernel_of(path);
  // At least one stripe and no more than there are blocks. The clamp needs blocks to be at least
  // 1, which holds because cross_check_match returns early on empty input.
  const int stripes = static_cast<int>(
      std::clamp<std::size_t>(static_cast<std::size_t>(cv::getNumThreads()), 1, blocks));
  cv::parallel_for_(
      cv::Range(0, stripes),
      [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
          // Consecutive stripes share their boundary, so the blocks are covered without gap or
          // overlap and threads write separate slots: 10 blocks in 4 stripes split at 0, 2, 5, 7,
          // 10.
          const std::size_t begin = blocks * static_cast<std::size_t>(s) / stripes;
          const std::size_t end = blocks * static_cast<std::size_t>(s + 1) / stripes;
          kernel(job, begin, end);
        }
      },
      stripes);
  // Drops the padding slots, which hold distances of all-zero descriptors and would otherwise show
  // up as extra rows.
  nearest.distance.resize(seeker_count);
  nearest.index.resize(seeker_count);
  return nearest;
}

}  // namespace

std::string_view path_name(PopcountPath path) {
  switch (path) {
    case PopcountPath::kAvx512:
      return "avx512-vpopcntdq";
    case PopcountPath::kAvx2:
      return "avx2";
    case PopcountPath::kPopcnt:
      return "popcnt";
    case PopcountPath::kPortable:
      return "portable";
  }
  return "unknown";
}

std::vector<PopcountPath> supported_popcount_paths() {
  return paths_of_this_processor();
}

std::vector<cv::DMatch> cross_check_match(const cv::Mat& query, const cv::Mat& train) {
  return cross_check_match(query, train, paths_of_this_processor().front());
}

std::vector<cv::DMatch> cross_check_match(const cv::Mat& query, const cv::Mat& train,
                                          PopcountPath path) {
  const auto& supported = paths_of_this_processor();
  // Guards against running instructions the processor lacks.
  CV_Assert(std::find(supported.begin(), supported.end(), path) != supported.end());
  // Tested before the types, so an empty matrix of any type gives no matches instead of an
  // exception.
  if (query.empty() || train.empty()) return {};
  // copy_row copies one byte per column and both sides share one word count, so single-channel
  // bytes and equal widths are required.
  CV_Assert(query.type() == CV_8U && train.type() == CV_8U && query.cols == train.cols);

  const Nearest train_nearest = nearest_rows(train, query, path);
  const Nearest query_nearest = nearest_rows(query, train, path);
  // Mutual nearest neighbours, listed by query index.
  std::vector<cv::DMatch> matches;
  for (std::size_t j = 0; j < query_nearest.index.size(); ++j) {
    const std::uint64_t i = query_nearest.index[j];
    // If query 3 is nearest to train 7, the pair counts only when train 7's nearest query is 3 as
    // well; otherwise query 3 stays unmatched.
    if (train_nearest.index[i] == j) {
      matches.emplace_back(static_cast<int>(j), static_cast<int>(i), 0,
                           static_cast<float>(query_nearest.distance[j]));
    }
  }
  return matches;
}

}  // namespace ornivo::align
