#pragma once
// The engine's own AKAZE: the keypoints (in the same order) and descriptors
// that cv::AKAZE gives with kAkazeSettings, bit for bit, built one scale level
// at a time. A level's images are freed once its keypoints have their
// orientation and descriptor; only the sparse candidates of every level are
// kept for the search across levels. Each level's filters run in row bands on
// the machine's cores; a filter on a band reads the rows around it from the
// whole image, so the bands give the same bits as one pass.

#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::align {

// An 8-bit single-channel image in, CV_8UC1 descriptors out (61 bytes a row).
// Other images, and images too small for a scale space, go to cv::AKAZE
// itself, which raises what it raises there.
void detect_akaze(const cv::Mat& grey, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors);

}  // namespace ornivo::align
