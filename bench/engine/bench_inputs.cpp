/*
 * Produces the PNG pairs for the benchmarks from a fixed table of recipes. The builder draws the
 * base, composes one matrix from rotation, scale and shift, warps the base with it and encodes
 * both pictures.
 */
#include "bench_inputs.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/synthetic_images.hpp"

namespace ornivo::bench {

const std::vector<PairRecipe>& bench_pair_recipes() {
  static const std::vector<PairRecipe> recipes = {
      {Kind::kPage, {850, 1200}, "page-1mp"},      {Kind::kPage, {2480, 3508}, "page-a4"},
      {Kind::kPage, {2900, 4100}, "page-12mp"},    {Kind::kPhoto, {1200, 850}, "photo-1mp"},
      {Kind::kPhoto, {3508, 2480}, "photo-8.7mp"}, {Kind::kPhoto, {4000, 3000}, "photo-12mp"},
  };
  return recipes;
}

BenchPair make_bench_pair(const PairRecipe& recipe) {
  const cv::Mat base = recipe.kind == Kind::kPage ? testing::draw_document_page(recipe.size)
                                                  : testing::draw_photo(recipe.size);
  // Starting from the identity keeps the last row 0 0 1; the rotation matrix has two rows.
  cv::Mat scan_from_base = cv::Mat::eye(3, 3, CV_64F);
  const cv::Point2f centre(recipe.size.width / 2.f, recipe.size.height / 2.f);
  cv::getRotationMatrix2D(centre, 1.5, 1.03).copyTo(scan_from_base.rowRange(0, 2));
  // Shifts grow with the picture: photo-12mp gets 4000 * 0.01 = 40 in x and 3000 * 0.008 = 24 in
  // y, subtracted.
  scan_from_base.at<double>(0, 2) += recipe.size.width * 0.01;
  scan_from_base.at<double>(1, 2) -= recipe.size.height * 0.008;
  const cv::Mat scan = testing::warp_onto_white(base, scan_from_base, recipe.size);
  return {recipe.name, testing::encode(base), testing::encode(scan)};
}

}  // namespace ornivo::bench
