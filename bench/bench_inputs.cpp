/*
 * Draws a page or photo, moves a copy of it slightly and encodes both, giving a benchmark two
 * pictures to align. A static table fixes kind, size and name, and the builder turns one entry
 * into a pair.
 */
#include "bench_inputs.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/synthetic_images.hpp"

namespace ornivo::bench {

const std::vector<PairSpec>& bench_pair_specs() {
  static const std::vector<PairSpec> specs = {
      {Kind::kPage, {850, 1200}, "page-1mp"},      {Kind::kPage, {2480, 3508}, "page-a4"},
      {Kind::kPage, {2900, 4100}, "page-12mp"},    {Kind::kPhoto, {1200, 850}, "photo-1mp"},
      {Kind::kPhoto, {3508, 2480}, "photo-8.7mp"}, {Kind::kPhoto, {4000, 3000}, "photo-12mp"},
  };
  return specs;
}

BenchPair make_bench_pair(const PairSpec& spec) {
  const cv::Mat base = spec.kind == Kind::kPage ? testing::draw_document_page(spec.size)
                                                : testing::draw_photo(spec.size);
  // The identity supplies the bottom row 0 0 1, as getRotationMatrix2D fills just the upper two.
  cv::Mat scan_from_base = cv::Mat::eye(3, 3, CV_64F);
  const cv::Point2f centre(spec.size.width / 2.f, spec.size.height / 2.f);
  cv::getRotationMatrix2D(centre, 1.5, 1.03).copyTo(scan_from_base.rowRange(0, 2));
  // For page-a4 this adds 24.8 to the x offset.
  scan_from_base.at<double>(0, 2) += spec.size.width * 0.01;
  scan_from_base.at<double>(1, 2) -= spec.size.height * 0.008;
  const cv::Mat scan = testing::warp_onto_white(base, scan_from_base, spec.size);
  return {spec.name, testing::encode(base), testing::encode(scan)};
}

}  // namespace ornivo::bench
