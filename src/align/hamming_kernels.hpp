#pragma once
// The inner loops of the Hamming matcher, one per popcount path. Internal to
// the engine; hamming_matcher.cpp packs the descriptors and merges results.

#include <cstddef>
#include <cstdint>

#include "align/hamming_matcher.hpp"

namespace ornivo::align::detail {

// For every descriptor of one set (the seekers), the nearest descriptor of the
// other set (the candidates), the lowest candidate index among equal distances.
// Seekers are packed in blocks of `lanes`: word w of seeker b * lanes + l sits
// at seekers[(b * words + w) * lanes + l]; padding lanes are zero. Candidates
// are row after row, `words` words each, zero-padded. The best distance and
// candidate of each seeker slot (block * lanes + lane) are read and updated.
struct NearestJob {
  const std::uint64_t* seekers;
  const std::uint64_t* candidates;
  std::size_t words;
  std::size_t candidate_count;
  std::uint64_t* best_distance;  // start at kNoDistance
  std::uint64_t* best_candidate;
};

inline constexpr std::uint64_t kNoDistance = INT64_MAX;

// The job for seeker blocks [block_begin, block_end).
using NearestKernel = void (*)(const NearestJob& job, std::size_t block_begin,
                               std::size_t block_end);

std::size_t lanes_of(PopcountPath path);
NearestKernel kernel_of(PopcountPath path);

}  // namespace ornivo::align::detail
