/*
 * Finds, for each seeker descriptor in a range of blocks, the candidate with the smallest Hamming
 * distance. kernel_of hands out one entry function per popcount path, and lanes_of tells the
 * caller how many seekers to interleave per block for it. Each entry function walks the candidates
 * in chunks and runs the whole block range past one chunk before taking the next. The running best
 * lives in the job's arrays between chunks, so it must be initialised before the first call, and
 * threads may share a job only with disjoint block ranges.
 */
#include "align/hamming_kernels.hpp"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#define ORNIVO_X86 1
#include <immintrin.h>
#else
#define ORNIVO_X86 0
#endif

// The vector kernels carry their instruction set as a function attribute
// rather than a file-wide compiler flag: a whole file built for AVX-512 could
// leave AVX-512 copies of shared inline functions in the binary, which the
// linker might pick for code that runs on any processor.

namespace ornivo::align::detail {
namespace {

// Candidates are taken in pieces that stay in the first-level cache (256 of 64
// bytes is 16 KiB) while a thread's seeker blocks stream past them.
constexpr std::size_t kCandidateChunk = 256;

// --- one pair at a time ---------------------------------------------------

template <bool kHardwarePopcount, std::size_t kWords>
[[gnu::always_inline]] inline void scalar_blocks(const NearestJob& job, std::size_t begin,
                                                 std::size_t end, std::size_t q_begin,
                                                 std::size_t q_end) {
  // A nonzero kWords makes the word count a compile-time constant, so the inner loop can be
  // unrolled; 0 falls back to the count in the job.
  const std::size_t words = kWords != 0 ? kWords : job.words;
  for (std::size_t b = begin; b < end; ++b) {
    const std::uint64_t* seeker = job.seekers + b * words;
    // The search resumes from the result of earlier chunks; starting afresh here would forget
    // every candidate before q_begin.
    std::uint64_t best = job.best_distance[b];
    std::uint64_t from = job.best_candidate[b];
    for (std::size_t j = q_begin; j < q_end; ++j) {
      const std::uint64_t* candidate = job.candidates + j * words;
      std::uint64_t distance = 0;
      for (std::size_t w = 0; w < words; ++w) {
        // Being always_inline, this body is compiled with the caller's instruction set, so the
        // builtin becomes the POPCNT instruction inside popcnt_nearest.
        if constexpr (kHardwarePopcount) {
          distance += static_cast<std::uint64_t>(__builtin_popcountll(seeker[w] ^ candidate[w]));
        } else {
          distance += static_cast<std::uint64_t>(std::popcount(seeker[w] ^ candidate[w]));
        }
      }
      // The comparison is strict and j rises, so the lowest index wins a tie: distances 12, 9, 9
      // for candidates 0, 1, 2 leave candidate 1.
      if (distance < best) {
        best = distance;
        from = j;
      }
    }
    job.best_distance[b] = best;
    job.best_candidate[b] = from;
  }
}

// Common body of the two scalar kernels. Their lane count is 1, so a block is a single seeker and
// its words are contiguous.
template <bool kHardwarePopcount>
[[gnu::always_inline]] inline void scalar_nearest(const NearestJob& job, std::size_t block_begin,
                                                  std::size_t block_end) {
  // Candidates form the outer loop so that one chunk is reused by every seeker while it is still
  // cached; 600 candidates are taken as 0-255, 256-511 and 512-599.
  for (std::size_t q = 0; q < job.candidate_count; q += kCandidateChunk) {
    const std::size_t q_end = std::min(job.candidate_count, q + kCandidateChunk);
    // Eight words are a 64-byte descriptor, which gets the fixed-size instantiation; any other
    // length takes the generic one with the same result.
    if (job.words == 8) {
      scalar_blocks<kHardwarePopcount, 8>(job, block_begin, block_end, q, q_end);
    } else {
      scalar_blocks<kHardwarePopcount, 0>(job, block_begin, block_end, q, q_end);
    }
  }
}

void portable_nearest(const NearestJob& job, std::size_t begin, std::size_t end) {
  scalar_nearest<false>(job, begin, end);
}

#if ORNIVO_X86

[[gnu::target("popcnt")]] void popcnt_nearest(const NearestJob& job, std::size_t begin,
                                              std::size_t end) {
  scalar_nearest<true>(job, begin, end);
}

// --- AVX2: four seekers per register -----------------------------

// T blocks at once; the byte counts of up to 31 words fit in a byte lane
// (31 * 8 < 256) before they are summed into 64-bit lanes.
template <int T, std::size_t kWords>
[[gnu::target("avx2")]] void avx2_tile(const NearestJob& job, std::size_t block,
                                       std::size_t q_begin, std::size_t q_end) {
  // Must equal what lanes_of returns for kAvx2, because the seekers were interleaved with that
  // number.
  constexpr std::size_t kLanes = 4;
  const std::size_t words = kWords != 0 ? kWords : job.words;
  const std::uint64_t* seeker = job.seekers + block * words * kLanes;
  // Entry i is the number of set bits in i. The 16 entries appear twice because the byte shuffle
  // looks up within each 128-bit half separately.
  const __m256i nibble_counts = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0,
                                                 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low_nibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  __m256i best[T];
  __m256i from[T];
  for (int t = 0; t < T; ++t) {
    best[t] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(job.best_distance + (block + t) * kLanes));
    from[t] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(job.best_candidate + (block + t) * kLanes));
  }
  for (std::size_t j = q_begin; j < q_end; ++j) {
    const std::uint64_t* candidate = job.candidates + j * words;
    __m256i sum[T];
    __m256i bytes[T];
    for (int t = 0; t < T; ++t) sum[t] = bytes[t] = zero;
    for (std::size_t w = 0; w < words; ++w) {
      const __m256i q = _mm256_set1_epi64x(static_cast<long long>(candidate[w]));
      for (int t = 0; t < T; ++t) {
        const __m256i x = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(seeker + (t * words + w) * kLanes)),
            q);
        // Each byte is counted as two table lookups: 0xB7 gives 3 for the low nibble 7 and 3 for
        // the high nibble B, 6 in all.
        const __m256i lo = _mm256_shuffle_epi8(nibble_counts, _mm256_and_si256(x, low_nibble));
        // The shift works on 16-bit units and drags bits of the neighbouring byte along, so the
        // mask has to come after it.
        const __m256i hi = _mm256_shuffle_epi8(
            nibble_counts, _mm256_and_si256(_mm256_srli_epi16(x, 4), low_nibble));
        bytes[t] = _mm256_add_epi8(bytes[t], _mm256_add_epi8(lo, hi));
      }
      // After 31 words a byte lane may hold 248, and one more word could overflow it, so the
      // counts are moved to the 64-bit sums. Descriptors of up to 30 words never get here and rely
      // on the final summation below.
      if (w % 31 == 30) {
        for (int t = 0; t < T; ++t) {
          sum[t] = _mm256_add_epi64(sum[t], _mm256_sad_epu8(bytes[t], zero));
          bytes[t] = zero;
        }
      }
    }
    const __m256i index = _mm256_set1_epi64x(static_cast<long long>(j));
    for (int t = 0; t < T; ++t) {
      // Adds the words counted since the last flush; when the word count is a multiple of 31 this
      // adds zero.
      sum[t] = _mm256_add_epi64(sum[t], _mm256_sad_epu8(bytes[t], zero));
      // Distances and kNoDistance are below 2^63, so the signed compare is exact.
      const __m256i closer = _mm256_cmpgt_epi64(best[t], sum[t]);
      // The compare yields all ones or all zeros per 64-bit lane, so the bytewise blend replaces
      // whole lanes. Equal distances give zeros and keep the earlier candidate.
      best[t] = _mm256_blendv_epi8(best[t], sum[t], closer);
      from[t] = _mm256_blendv_epi8(from[t], index, closer);
    }
  }
  for (int t = 0; t < T; ++t) {
    // All lanes are written, padding included, so the result arrays need room for full blocks and
    // not just for the real seekers.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(job.best_distance + (block + t) * kLanes),
                        best[t]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(job.best_candidate + (block + t) * kLanes),
                        from[t]);
  }
}

// Blocks go through in pairs, with an odd last one handled alone: the range 0 to 5 runs as 0-1,
// 2-3 and then 4.
template <std::size_t kWords>
[[gnu::target("avx2")]] void avx2_blocks(const NearestJob& job, std::size_t begin,
                                         std::size_t end) {
  for (std::size_t q = 0; q < job.candidate_count; q += kCandidateChunk) {
    const std::size_t q_end = std::min(job.candidate_count, q + kCandidateChunk);
    std::size_t b = begin;
    for (; b + 2 <= end; b += 2) avx2_tile<2, kWords>(job, b, q, q_end);
    if (b < end) avx2_tile<1, kWords>(job, b, q, q_end);
  }
}

[[gnu::target("avx2")]] void avx2_nearest(const NearestJob& job, std::size_t begin,
                                          std::size_t end) {
  if (job.words == 8) {
    avx2_blocks<8>(job, begin, end);
  } else {
    avx2_blocks<0>(job, begin, end);
  }
}

// --- AVX-512 VPOPCNTDQ: eight seekers per register ---------------

// Two blocks (16 seekers) of 64-byte descriptors stay in 16 of the 32
// registers while the candidates of a piece go past.
template <int T, std::size_t kWords>
[[gnu::target("avx512f,avx512vpopcntdq")]] void avx512_tile(const NearestJob& job,
                                                            std::size_t block, std::size_t q_begin,
                                                            std::size_t q_end) {
  // Must equal what lanes_of returns for kAvx512; a mismatch would read words of different seekers
  // as one descriptor.
  constexpr std::size_t kLanes = 8;
  const std::size_t words = kWords != 0 ? kWords : job.words;
  const std::uint64_t* seeker = job.seekers + block * words * kLanes;
  __m512i best[T];
  __m512i from[T];
  for (int t = 0; t < T; ++t) {
    best[t] = _mm512_loadu_si512(job.best_distance + (block + t) * kLanes);
    from[t] = _mm512_loadu_si512(job.best_candidate + (block + t) * kLanes);
  }
  for (std::size_t j = q_begin; j < q_end; ++j) {
    const std::uint64_t* candidate = job.candidates + j * words;
    __m512i sum[T];
    for (int t = 0; t < T; ++t) sum[t] = _mm512_setzero_si512();
    for (std::size_t w = 0; w < words; ++w) {
      const __m512i q = _mm512_set1_epi64(static_cast<long long>(candidate[w]));
      for (int t = 0; t < T; ++t) {
        const __m512i x =
            _mm512_xor_si512(_mm512_loadu_si512(seeker + (t * words + w) * kLanes), q);
        // The instruction counts bits per 64-bit lane directly, so unlike the AVX2 tile no byte
        // counters need flushing.
        sum[t] = _mm512_add_epi64(sum[t], _mm512_popcnt_epi64(x));
      }
    }
    const __m512i index = _mm512_set1_epi64(static_cast<long long>(j));
    for (int t = 0; t < T; ++t) {
      // One mask bit per seeker, set only when the new distance is strictly smaller, which keeps
      // the lowest index on ties as the other kernels do.
      const __mmask8 closer = _mm512_cmplt_epu64_mask(sum[t], best[t]);
      best[t] = _mm512_mask_mov_epi64(best[t], closer, sum[t]);
      from[t] = _mm512_mask_mov_epi64(from[t], closer, index);
    }
  }
  for (int t = 0; t < T; ++t) {
    _mm512_storeu_si512(job.best_distance + (block + t) * kLanes, best[t]);
    _mm512_storeu_si512(job.best_candidate + (block + t) * kLanes, from[t]);
  }
}

// The candidate chunk is again the outer loop, and the best values are stored and reloaded between
// tiles.
template <std::size_t kWords>
[[gnu::target("avx512f,avx512vpopcntdq")]] void avx512_blocks(const NearestJob& job,
                                                              std::size_t begin, std::size_t end) {
  for (std::size_t q = 0; q < job.candidate_count; q += kCandidateChunk) {
    const std::size_t q_end = std::min(job.candidate_count, q + kCandidateChunk);
    std::size_t b = begin;
    for (; b + 2 <= end; b += 2) avx512_tile<2, kWords>(job, b, q, q_end);
    if (b < end) avx512_tile<1, kWords>(job, b, q, q_end);
  }
}

[[gnu::target("avx512f,avx512vpopcntdq")]] void avx512_nearest(const NearestJob& job,
                                                               std::size_t begin, std::size_t end) {
  if (job.words == 8) {
    avx512_blocks<8>(job, begin, end);
  } else {
    avx512_blocks<0>(job, begin, end);
  }
}

#endif  // ORNIVO_X86

}  // namespace

// Seekers per block for a path. Packing and kernel must use the same path, since each kernel has
// its lane count built in.
std::size_t lanes_of(PopcountPath path) {
  switch (path) {
    case PopcountPath::kAvx512:
      return 8;
    case PopcountPath::kAvx2:
      return 4;
    case PopcountPath::kPopcnt:
    case PopcountPath::kPortable:
      return 1;
  }
  return 1;
}

// Does not check that the processor can run the path; calling an unsupported kernel would raise an
// illegal instruction, so the caller has to check first.
NearestKernel kernel_of(PopcountPath path) {
  switch (path) {
#if ORNIVO_X86
    case PopcountPath::kAvx512:
      return &avx512_nearest;
    case PopcountPath::kAvx2:
      return &avx2_nearest;
    case PopcountPath::kPopcnt:
      return &popcnt_nearest;
#endif
    // Serves kPortable, and every path on builds for other processors, where the vector kernels
    // are not compiled.
    default:
      return &portable_nearest;
  }
}

}  // namespace ornivo::align::detail
