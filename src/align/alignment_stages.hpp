#pragma once
// The engine's pipeline, stage by stage. align_images runs them in this order
// with the failure tests between them; the benchmarks time the same functions.
// Every stage may raise what OpenCV raises; align_images turns it into text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "align/align_images.hpp"
#include "align/point_pairs.hpp"
#include "platform/memory_reservation.hpp"

namespace ornivo::align {

// The feature detector's settings, fixed for every call.
struct AkazeSettings {
  cv::AKAZE::DescriptorType descriptor_type = cv::AKAZE::DESCRIPTOR_MLDB;
  int descriptor_size = 0;  // full length
  int descriptor_channels = 3;
  float threshold = 0.001f;
  int octaves = 4;
  int octave_layers = 4;
  cv::KAZE::DiffusivityType diffusivity = cv::KAZE::DIFF_PM_G2;
};
inline constexpr AkazeSettings kAkazeSettings{};

// A new detector with kAkazeSettings; one per detection, so two can run at once.
cv::Ptr<cv::AKAZE> make_detector();

inline constexpr std::size_t kMinKeypoints = 10;  // per image
inline constexpr std::size_t kMinMatches = 4;     // a homography needs four pairs
inline constexpr double kRansacReprojectionThreshold = 5.0;

struct ImagePair {
  cv::Mat base;
  cv::Mat compare;
};

// Both decodes run (side by side) before either result is tested, so a
// decoder error on the compare bytes wins over an undecodable base; of two
// errors the base's is raised. An image the decoder could not read comes back
// empty.
ImagePair decode_images(std::span<const std::uint8_t> base, std::span<const std::uint8_t> compare);

// One input with cv::imdecode's flags, within the decoding budget; what the
// decoder leaves in its scratch folder is removed.
cv::Mat decode_image(std::span<const std::uint8_t> bytes, int flags);

ImagePair to_grey(const ImagePair& colour);

struct Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};

struct FeaturePair {
  Features base;
  Features compare;
};

Features detect(const cv::Mat& grey);

// Whether the two detections run at the same time or one after the other.
enum class DetectionOrder { kSideBySide, kOneAfterTheOther };

// Both detections at once hold both scale spaces at once. They run side by
// side only when the machine has a second core and the memory available now
// holds the two detections twice over; otherwise (or when the available memory
// is unknown) one after the other.
DetectionOrder choose_detection_order(std::size_t base_pixels, std::size_t compare_pixels,
                                      std::optional<std::uint64_t> available_bytes, unsigned cores);

// The rule above for this machine at this moment.
DetectionOrder choose_detection_order(const ImagePair& grey);

// What one detection of an image of this many pixels holds at its peak, as
// measured with the engine's detector on pages and photos of 1 to 12
// megapixels (rounded up).
std::uint64_t detection_bytes(std::size_t pixels);

// The compare image's detection and the base image's, each with its own
// detector. When one raises, the compare image's error wins, as if they had
// run one after the other, compare first. One after the other, a stop
// requested during the first leaves the base's features empty.
FeaturePair detect_features(const ImagePair& grey, DetectionOrder order, std::stop_token stop = {});

// Cross-checked brute-force Hamming matching of the compare descriptors
// (queries) against the base descriptors (train), identical to cv::BFMatcher.
std::vector<cv::DMatch> match_features(const FeaturePair& features);

// Empty when RANSAC finds no model.
cv::Mat estimate_homography(const PointPairs& pairs);

// The colour compare image through the homography into the base frame, white
// where it does not reach.
cv::Mat warp_onto_base(const cv::Mat& compare, const cv::Mat& homography, cv::Size base_size);

// False when the encoder reports failure without raising an error.
bool encode_png(const cv::Mat& image, std::vector<std::uint8_t>& png);

// What an alignment of this pair still needs, reserved (see
// platform/memory_reservation.hpp); nothing when it would not fit or when a
// stop is requested while it waits.
std::optional<platform::MemoryReservation> reserve_alignment_memory(const ImagePair& images,
                                                                    std::stop_token stop = {});

// The stages from the decoded pair to the homography that maps the compare
// image onto the base, failing with the pipeline's texts, or with
// kAlignmentCancelled at the first stage boundary after a stop is requested.
std::expected<cv::Mat, CommandError> estimate_alignment(const ImagePair& images,
                                                        std::stop_token stop = {});

}  // namespace ornivo::align
