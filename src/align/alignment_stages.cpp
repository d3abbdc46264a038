#include "align/alignment_stages.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/akaze_features.hpp"
#include "align/hamming_matcher.hpp"
#include "platform/decode_scratch.hpp"
#include "platform/machine_memory.hpp"

namespace ornivo::align {
namespace {

// The caller's bytes as a one-row matrix, without copying; the decoder only
// reads them.
cv::Mat wrap_bytes(std::span<const std::uint8_t> bytes) {
  // A cv::Mat row holds at most INT_MAX elements; truncating the length would
  // silently decode a prefix of the file.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("encoded image larger than 2 GiB");
  }
  return cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1,
                 const_cast<std::uint8_t*>(bytes.data()));
}

}  // namespace

cv::Ptr<cv::AKAZE> make_detector() {
  const AkazeSettings& s = kAkazeSettings;
  return cv::AKAZE::create(s.descriptor_type, s.descriptor_size, s.descriptor_channels, s.threshold,
                           s.octaves, s.octave_layers, s.diffusivity);
}

cv::Mat decode_image(std::span<const std::uint8_t> bytes, int flags) {
  // OpenCV reads DICOM through a library that aborts the whole process on some
  // malformed files (found by fuzzing). No proof is a medical image, so bytes
  // with DICOM's signature are not handed to the decoders at all.
  constexpr std::string_view kDicomSignature = "DICM";
  if (bytes.size() >= 128 + kDicomSignature.size() &&
      std::equal(kDicomSignature.begin(), kDicomSignature.end(), bytes.begin() + 128)) {
    return cv::Mat();
  }
  const platform::DecodeScratchScope scratch(bytes);
  cv::Mat decoded = cv::imdecode(wrap_bytes(bytes), flags);
  // A decoder may not make what it was asked for (OpenCV's PFM reader answers
  // IMREAD_COLOR with one channel for a grey file, found by fuzzing). Grey is
  // made colour as the other decoders make it; anything else the engine cannot
  // use, and the bytes count as undecodable.
  const int wanted = flags == cv::IMREAD_COLOR       ? CV_8UC3
                     : flags == cv::IMREAD_GRAYSCALE ? CV_8UC1
                                                     : -1;
  if (wanted < 0 || decoded.empty() || decoded.type() == wanted) return decoded;
  if (wanted == CV_8UC3 && decoded.type() == CV_8UC1) {
    cv::Mat colour;
    cv::cvtColor(decoded, colour, cv::COLOR_GRAY2BGR);
    return colour;
  }
  return cv::Mat();
}

ImagePair decode_images(std::span<const std::uint8_t> base, std::span<const std::uint8_t> compare) {
  ImagePair images;
  // The two decodes side by side: each is one thread's work in the decoders.
  std::exception_ptr compare_error;
  std::thread compare_thread;
  try {
    compare_thread = std::thread([&] {
      try {
        images.compare = decode_image(compare, cv::IMREAD_COLOR);
      } catch (...) {
        compare_error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other is the same result.
    images.base = decode_image(base, cv::IMREAD_COLOR);
    images.compare = decode_image(compare, cv::IMREAD_COLOR);
    return images;
  }
  std::exception_ptr base_error;
  try {
    images.base = decode_image(base, cv::IMREAD_COLOR);
  } catch (...) {
    base_error = std::current_exception();
  }
  compare_thread.join();
  // The base's error first, as when they ran in turn.
  if (base_error) std::rethrow_exception(base_error);
  if (compare_error) std::rethrow_exception(compare_error);
  return images;
}

ImagePair to_grey(const ImagePair& colour) {
  ImagePair grey;
  cv::cvtColor(colour.base, grey.base, cv::COLOR_BGR2GRAY, 0);
  cv::cvtColor(colour.compare, grey.compare, cv::COLOR_BGR2GRAY, 0);
  return grey;
}

Features detect(const cv::Mat& grey) {
  Features features;
  detect_akaze(grey, features.keypoints, features.descriptors);
  return features;
}

std::uint64_t detection_bytes(std::size_t pixels) {
  // The level being built, in at most four single-precision images of the
  // first level's size (about 18 measured), plus the detector's working buffers.
  constexpr std::uint64_t kBytesPerPixel = 20;
  constexpr std::uint64_t kFixedBytes = 64ull << 20;
  return kFixedBytes + kBytesPerPixel * static_cast<std::uint64_t>(pixels);
}

DetectionOrder choose_detection_order(std::size_t base_pixels, std::size_t compare_pixels,
                                      std::optional<std::uint64_t> available_bytes,
                                      unsigned cores) {
  if (cores < 2 || !available_bytes) return DetectionOrder::kOneAfterTheOther;
  const std::uint64_t both = detection_bytes(base_pixels) + detection_bytes(compare_pixels);
  return both <= *available_bytes / 2 ? DetectionOrder::kSideBySide
                                      : DetectionOrder::kOneAfterTheOther;
}

DetectionOrder choose_detection_order(const ImagePair& grey) {
  return choose_detection_order(grey.base.total(), grey.compare.total(),
                                platform::available_memory_bytes(),
                                std::thread::hardware_concurrency());
}

FeaturePair detect_features(const ImagePair& grey, DetectionOrder order, std::stop_token stop) {
  FeaturePair features;
  if (order == DetectionOrder::kSideBySide) {
    std::exception_ptr compare_error;
    std::thread compare_thread;
    try {
      compare_thread = std::thread([&] {
        try {
          features.compare = detect(grey.compare);
        } catch (...) {
          compare_error = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: one after the other is the same result.
      return detect_features(grey, DetectionOrder::kOneAfterTheOther, stop);
    }
    std::exception_ptr base_error;
    try {
      features.base = detect(grey.base);
    } catch (...) {
      base_error = std::current_exception();
    }
    compare_thread.join();
    if (compare_error) std::rethrow_exception(compare_error);
    if (base_error) std::rethrow_exception(base_error);
    return features;
  }
  features.compare = detect(grey.compare);
  if (stop.stop_requested()) return features;
  features.base = detect(grey.base);
  return features;
}

std::vector<cv::DMatch> match_features(const FeaturePair& features) {
  return cross_check_match(features.compare.descriptors, features.base.descriptors);
}

cv::Mat estimate_homography(const PointPairs& pairs) {
  cv::Mat inlier_mask;  // RANSAC alone decides; the mask is not read.
  return cv::findHomography(pairs.source, pairs.destination, inlier_mask, cv::RANSAC,
                            kRansacReprojectionThreshold);
}

cv::Mat warp_onto_base(const cv::Mat& compare, const cv::Mat& homography, cv::Size base_size) {
  cv::Mat aligned;
  cv::warpPerspective(compare, aligned, homography, base_size, cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255, 255));
  return aligned;
}

bool encode_png(const cv::Mat& image, std::vector<std::uint8_t>& png) {
  return cv::imencode(".png", image, png, std::vector<int>());
}

}  // namespace ornivo::align
