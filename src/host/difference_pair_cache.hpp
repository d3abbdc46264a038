#pragma once
// The decoded pair of the last difference search, kept so that a new
// tolerance, grouping or set of ignore rectangles is answered without the
// images being sent and decoded again. One pair at a time, known by the
// content of its two inputs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "align/find_differences.hpp"

namespace ornivo::host {

// The answer to a search for a pair no longer held.
inline constexpr std::string_view kStalePairText = "差异数据已失效，请重新查找";

// A pair's key: 128 bits of a hash over both inputs' bytes and sizes, and the
// resolution given in place of the base file's when there is one, as 32
// lower-case hex digits. Not for adversaries: for telling apart the pairs one
// window sends.
std::string pair_key(std::span<const std::uint8_t> base, std::span<const std::uint8_t> compare,
                     std::optional<double> dpi = std::nullopt);

// SHA-256 of the two inputs' bytes as the host received them: what names the
// pair's review (src/review).
struct PairDigests {
  std::string base_sha256;
  std::string compare_sha256;
};

// The held pair with its digests.
struct HeldPair {
  std::shared_ptr<const align::DecodedPair> pair;
  PairDigests digests;
};

// Thread-safe: the commands run on a pool. Searches run outside the lock, on
// the pair and prepared search they took under it.
class DifferencePairCache {
 public:
  // The held pair when it is the one under `key`.
  std::shared_ptr<const align::DecodedPair> find(std::string_view key) const;

  // The held pair and its inputs' digests when it is the one under `key`.
  std::optional<HeldPair> held(std::string_view key) const;

  // Holds `pair` under `key` in place of whatever was held.
  void hold(std::string key, std::shared_ptr<const align::DecodedPair> pair,
            PairDigests digests = {});

  // Lets the held pair go unless it is the one under `key`: called before
  // another pair is decoded, so that two are not held at once.
  void release_unless(std::string_view key);

  void forget();

  // Searches `pair` (held or just decoded under `key`): prepared again only
  // when the placement differs from the one last prepared for it, which is
  // then kept while the pair is still held.
  align::DifferenceResult search(std::string_view key,
                                 const std::shared_ptr<const align::DecodedPair>& pair,
                                 align::Placement placement,
                                 const align::DifferenceSettings& settings);

  // How many times a placement was prepared: what the cache saves, for tests.
  std::uint64_t preparations() const;

 private:
  mutable std::mutex mutex_;
  std::string key_;
  std::shared_ptr<const align::DecodedPair> pair_;
  PairDigests digests_;
  std::optional<align::Placement> placement_;
  std::optional<align::PreparedSearch> prepared_;
  std::uint64_t preparations_ = 0;
};

// The host's one cache, shared by find_differences, refine_differences and
// forget_differences.
DifferencePairCache& held_difference_pair();

}  // namespace ornivo::host
