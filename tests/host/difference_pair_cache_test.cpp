/*
 * Checks that pair_key turns two byte buffers into a repeatable key of 32 hex digits, and that
 * DifferencePairCache holds one decoded pair under a key until it is replaced, released or
 * forgotten. The cache test uses short made-up keys, so it does not depend on pair_key.
 */
#include "host/difference_pair_cache.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ornivo::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t size) {
  Bytes bytes(size);
  // Since 7 and 256 share no factor, 256 different values pass before the pattern repeats. It
  // starts 3, 10, 17; index 36 gives 255 and index 37 wraps to 6.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// Pairs that differ in a byte, its place, the order of the images or where
// one ends and the other begins each have a key of their own.
TEST(PairKey, TellsApartPairsThatDifferAnywhere) {
  const Bytes page = counting(1000);
  const Bytes scan = counting(997);
  Bytes page_and_zero = page;
  page_and_zero.push_back(0);
  // The halves join to the same 1000 bytes as page beside an empty image. A key made from the
  // joined bytes alone would be equal for {split_a, split_b}, {page, {}} and {{}, page}.
  const Bytes split_a(page.begin(), page.begin() + 500);
  const Bytes split_b(page.begin() + 500, page.end());
  const std::vector<std::pair<Bytes, Bytes>> pairs = {
      {page, scan},
      {scan, page},
      {with(page, 0, 0), scan},
      {with(page, 999, 0), scan},
      {page, with(scan, 996, 0)},
      {page, with(scan, 500, 1)},
      {page_and_zero, scan},
      {split_a, split_b},
      {split_b, split_a},
      {page, {}},
      {{}, page},
      {{}, {}},
      {Bytes(8, 0), Bytes(16, 0)},
      {Bytes(16, 0), Bytes(8, 0)},
  };
  std::set<std::string> keys;
  for (const auto& [base, compare] : pairs) {
    const std::string key = pair_key(base, compare);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(key, pair_key(Bytes(base), Bytes(compare))) << "the same bytes, the same key";
    keys.insert(key);
  }
  // The set drops duplicates, so a smaller count means that two pairs shared a key.
  EXPECT_EQ(keys.size(), pairs.size());
}

TEST(DifferencePairCache, HoldsOnePairUntilAnotherOrForget) {
  DifferencePairCache cache;
  const auto first = std::make_shared<align::DecodedPair>();
  const auto second = std::make_shared<align::DecodedPair>();
  EXPECT_EQ(cache.find("a"), nullptr);
  cache.hold("a", first);
  EXPECT_EQ(cache.find("a"), first);
  EXPECT_EQ(cache.find("b"), nullptr);
  cache.release_unless("a");
  EXPECT_EQ(cache.find("a"), first) << "kept for its own key";
  cache.release_unless("b");
  EXPECT_EQ(cache.find("a"), nullptr) << "let go before another pair is decoded";
  cache.hold("a", first);
  cache.hold("b", second);
  EXPECT_EQ(cache.find("a"), nullptr);
  EXPECT_EQ(cache.find("b"), second);
  cache.forget();
  EXPECT_EQ(cache.find("b"), nullptr);
  EXPECT_EQ(first.use_count(), 1) << "nothing else keeps it";
}

}  // namespace
}  // namespace ornivo::host
