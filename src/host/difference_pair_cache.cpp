#include "host/difference_pair_cache.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "text/utf8.hpp"

namespace ornivo::host {
namespace {

// Two independent multiply-rotate lanes over 8-byte words, then murmur3's
// finaliser: a few gigabytes a second, so an A4 scan's bytes cost a few
// milliseconds next to its decoding.
struct Digest {
  std::uint64_t a;
  std::uint64_t b;
};

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;

std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

Digest digest(std::span<const std::uint8_t> bytes) {
  std::uint64_t a = kPrime1 ^ bytes.size();
  std::uint64_t b = kPrime2 + bytes.size();
  const auto mix = [&](std::uint64_t word) {
    a = std::rotl(a ^ (word * kPrime2), 31) * kPrime1;
    b = std::rotl(b + (word * kPrime4), 29) * kPrime3;
  };
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  if (at < bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, bytes.size() - at);
    mix(word ^ 0xFF);  // a tail of zeros differs from no tail
  }
  return {finish(a ^ std::rotl(b, 17)), finish(b + a)};
}

}  // namespace

std::string pair_key(std::span<const std::uint8_t> base, std::span<const std::uint8_t> compare,
                     std::optional<double> dpi) {
  const Digest first = digest(base);
  const Digest second = digest(compare);
  // The two digests and sizes in order: swapping the images gives another key.
  // A given resolution follows them, so the same images searched at another
  // resolution are another pair.
  std::array<std::uint64_t, 7> words = {first.a,        first.b, base.size(), second.a, second.b,
                                        compare.size(), 0};
  std::size_t used = 6;
  if (dpi) words[used++] = std::bit_cast<std::uint64_t>(*dpi);
  std::array<std::uint8_t, sizeof(words)> bytes;
  std::memcpy(bytes.data(), words.data(), bytes.size());
  const Digest key = digest(std::span(bytes).first(used * sizeof(words[0])));
  std::string text(32, '0');
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[static_cast<std::size_t>(i)] = kHex[(key.a >> (60 - 4 * i)) & 0xF];
    text[static_cast<std::size_t>(16 + i)] = kHex[(key.b >> (60 - 4 * i)) & 0xF];
  }
  return text;
}

std::shared_ptr<const align::DecodedPair> DifferencePairCache::find(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  return pair_ && key_ == key ? pair_ : nullptr;
}

std::optional<HeldPair> DifferencePairCache::held(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  if (!pair_ || key_ != key) return std::nullopt;
  return HeldPair{pair_, digests_};
}

void DifferencePairCache::hold(std::string key, std::shared_ptr<const align::DecodedPair> pair,
                               PairDigests digests) {
  std::shared_ptr<const align::DecodedPair> old_pair;
  std::optional<align::PreparedSearch> old_prepared;
  {
    const std::lock_guard lock(mutex_);
    key_ = std::move(key);
    digests_ = std::move(digests);
    old_pair = std::exchange(pair_, std::move(pair));
    placement_.reset();
    old_prepared = std::exchange(prepared_, std::nullopt);
  }
  // Their memory is given back outside the lock.
}

void DifferencePairCache::release_unless(std::string_view key) {
  {
    const std::lock_guard lock(mutex_);
    if (pair_ && key_ == key) return;
  }
  forget();
}

void DifferencePairCache::forget() {
  hold({}, nullptr);
}

align::DifferenceResult DifferencePairCache::search(
    std::string_view key, const std::shared_ptr<const align::DecodedPair>& pair,
    align::Placement placement, const align::DifferenceSettings& settings) {
  // Refused before a new placement is prepared for nothing.
  const cv::Mat& base = pair->images.base;
  if (auto error = align::ignore_error(settings.ignore, base.cols, base.rows)) {
    return std::unexpected(align::CommandError{text::to_valid_utf8(*error)});
  }
  std::optional<align::PreparedSearch> prepared;
  {
    const std::lock_guard lock(mutex_);
    if (pair_ == pair && placement_ == placement) prepared = prepared_;
  }
  if (!prepared) {
    auto fresh = align::prepare_search(*pair, placement);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    prepared = std::move(*fresh);
    const std::lock_guard lock(mutex_);
    ++preparations_;
    // Kept only for the pair still held: one replaced meanwhile is let go.
    if (pair_ == pair && key_ == key) {
      placement_ = placement;
      prepared_ = prepared;
    }
  }
  return prepared->search(settings);
}

std::uint64_t DifferencePairCache::preparations() const {
  const std::lock_guard lock(mutex_);
  return preparations_;
}

DifferencePairCache& held_difference_pair() {
  static DifferencePairCache cache;
  return cache;
}

}  // namespace ornivo::host
