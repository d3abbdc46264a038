// Inputs that declare more pixels than the machine can hold fail at once, from
// their headers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "align/align_images.hpp"
#include "align/decode_limits.hpp"
#include "platform/memory_reservation.hpp"
#include "support/declared_size.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::align {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(DecodePixelBudget, FollowsTheMachinesMemory) {
  const std::uint64_t a4_page = 2480ull * 3508;
  const std::uint64_t photo_12mp = 4000ull * 3000;
  const std::uint64_t a4_page_600dpi = 4960ull * 7016;
  const std::uint64_t page_100mp = 10000ull * 10000;
  const std::uint64_t huge = 30000ull * 30000;

  EXPECT_GE(decode_pixel_budget(8 * kGiB), photo_12mp);
  EXPECT_GE(decode_pixel_budget(8 * kGiB), a4_page);
  EXPECT_GE(decode_pixel_budget(8 * kGiB), a4_page_600dpi);
  EXPECT_LT(decode_pixel_budget(8 * kGiB), page_100mp);
  EXPECT_GE(decode_pixel_budget(24 * kGiB), page_100mp);
  EXPECT_LT(decode_pixel_budget(24 * kGiB), huge);
  EXPECT_LT(decode_pixel_budget(64 * kGiB), huge);
  EXPECT_EQ(decode_pixel_budget(4096 * kGiB), kGiB) << "OpenCV's own ceiling";
  EXPECT_EQ(decode_pixel_budget(0), 1u);

  // Two inputs at the budget, at the measured peak a pixel each, take at most half.
  for (const std::uint64_t memory : {8 * kGiB, 24 * kGiB, 64 * kGiB}) {
    EXPECT_LE(2 * decode_pixel_budget(memory) * kAlignmentBytesPerInputPixel, memory / 2)
        << memory / kGiB << " GiB";
  }
}

TEST(AvailableMemory, APairIsGrantedWaitsOrIsRefused) {
  using ornivo::platform::judge_reservation;
  using enum ornivo::platform::ReservationVerdict;
  const std::uint64_t mp35 = 4960ull * 7016;  // A4 at 600 dpi
  const std::uint64_t mp25 = 5000ull * 5000;
  const std::uint64_t mp12 = 4000ull * 3000;
  const std::uint64_t mp7 = 3000ull * 2300;
  const struct {
    std::uint64_t per_pixel, base, compare, available, outstanding, held;
    ornivo::platform::ReservationVerdict verdict;
  } cases[] = {
      {kAlignmentBytesPerInputPixel, mp25, mp25, kGiB, 0, 0, kRefused},
      {kAlignmentBytesPerInputPixel, mp25, mp25, 2 * kGiB, 0, 0, kGranted},
      {kAlignmentBytesPerInputPixel, mp35, mp35, 3 * kGiB, 0, 0, kGranted},
      {kAlignmentBytesPerInputPixel, mp12, mp12, kGiB / 2, 0, 0, kRefused},
      {kAlignmentBytesPerInputPixel, mp12, 1000, kGiB / 2, 0, 0, kGranted},
      {kAlignmentBytesPerInputPixel, mp12, mp12, 0, 0, 0, kRefused},
      {kDifferenceBytesPerInputPixel, mp25, mp25, 3 * kGiB, 0, 0, kGranted},
      {kDifferenceBytesPerInputPixel, mp25, mp25, kGiB / 2, 0, 0, kRefused},
      // Four runs started together in 768 MiB: the first is granted, the next
      // waits for it, and one that would not fit even alone is refused.
      {kAlignmentBytesPerInputPixel, mp7, mp7, 3 * kGiB / 4, 0, 0, kGranted},
      {kAlignmentBytesPerInputPixel, mp7, mp7, 3 * kGiB / 4, kGiB / 2, kGiB / 2, kWait},
      {kAlignmentBytesPerInputPixel, mp7, mp7, 3 * kGiB / 8, kGiB / 8, 3 * kGiB / 8, kWait},
      {kAlignmentBytesPerInputPixel, mp7, mp7, kGiB / 4, kGiB / 8, kGiB / 8, kRefused},
      {kAlignmentBytesPerInputPixel, mp7, mp7, 3 * kGiB / 4, kGiB, kGiB, kWait},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_reservation(bytes_still_needed(c.per_pixel, c.base, c.compare), c.available,
                                c.outstanding, c.held),
              c.verdict)
        << c.per_pixel << " bytes a pixel, " << c.base << " + " << c.compare << " pixels in "
        << c.available / (1 << 20) << " MiB, " << c.outstanding / (1 << 20) << " MiB reserved";
  }
}

// The test runs with a budget of its own in the environment (see the test list),
// so it does not depend on the memory of the machine that runs it.
void expect_budget_in_environment() {
  const char* limit = std::getenv(std::string(kPixelLimitVariable).c_str());
  ASSERT_NE(limit, nullptr) << "run through ctest, which sets the pixel budget";
  ASSERT_LT(std::stoull(limit), 30000ull * 30000);
}

TEST(DecodePixelBudget, OversizedInputsOfEveryFormatFailWithTheirOwnText) {
  expect_budget_in_environment();
  const auto page = testing::encode(testing::draw_document_page({300, 400}));
  for (const auto& file : testing::files_declaring(30000, 30000)) {
    SCOPED_TRACE(file.format);
    const AlignResult as_base = align_images(file.bytes, page);
    ASSERT_FALSE(as_base);
    EXPECT_EQ(as_base.error().message, kImageTooLarge);
    const AlignResult as_compare = align_images(page, file.bytes);
    ASSERT_FALSE(as_compare);
    EXPECT_EQ(as_compare.error().message, kImageTooLarge);
  }
}

}  // namespace
}  // namespace ornivo::align
