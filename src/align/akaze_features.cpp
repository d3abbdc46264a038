#include "align/akaze_features.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "align/alignment_stages.hpp"

// Every float expression below is written in the order the library evaluates
// it; the build keeps the compiler from fusing a multiply and an add here.

namespace ornivo::align {
namespace {

constexpr float kScaleOffset = 1.6f;       // sigma of the first level
constexpr float kDerivativeFactor = 1.5f;  // derivative scale against the level's sigma
constexpr float kContrastPercentile = 0.7f;
constexpr int kContrastBins = 300;
constexpr int kPatternSize = 10;      // half the side of the descriptor's grid, in level pixels
constexpr int kDescriptorBytes = 61;  // 3 channels x (6 + 36 + 120) comparisons

static_assert(kAkazeSettings.descriptor_type == cv::AKAZE::DESCRIPTOR_MLDB &&
                  kAkazeSettings.descriptor_size == 0 && kAkazeSettings.descriptor_channels == 3 &&
                  kAkazeSettings.diffusivity == cv::KAZE::DIFF_PM_G2,
              "detect_akaze computes the full three-channel MLDB descriptor with PM g2 only");

struct Level {
  cv::Size size;
  float esigma = 0;
  float etime = 0;
  int octave = 0;
  int sigma_size = 0;
  float octave_ratio = 1;
  int border = 0;
  std::vector<float> steps;  // explicit diffusion steps from the previous level
};

// Fast explicit diffusion: the step sizes of one cycle reaching time t.
bool is_prime(int number) {
  if (number <= 1) return false;
  if (number == 2 || number == 3 || number == 5 || number == 7) return true;
  if (number % 2 == 0 || number % 3 == 0 || number % 5 == 0 || number % 7 == 0) return false;
  bool prime = true;
  const int upper = static_cast<int>(std::sqrt(1.0f + number));
  for (int divisor = 11; divisor <= upper; divisor += 2) {
    if (number % divisor == 0) prime = false;
  }
  return prime;
}

std::vector<float> fed_steps(float t, float tau_max) {
  const int n =
      static_cast<int>(std::ceil(std::sqrt(3.0f * t / tau_max + 0.25f) - 0.5f - 1.0e-8f) + 0.5f);
  if (n <= 0) return {};
  const float scale = 3.0f * t / (tau_max * static_cast<float>(n * (n + 1)));
  const float c = 1.0f / (4.0f * static_cast<float>(n) + 2.0f);
  const float d = scale * tau_max / 2.0f;
  std::vector<float> unsorted(n);
  for (int k = 0; k < n; ++k) {
    const float h = std::cos(static_cast<float>(CV_PI) * (2.0f * static_cast<float>(k) + 1.0f) * c);
    unsorted[k] = d / (h * h);
  }
  // The steps in a kappa cycle, so that rounding errors do not build up.
  const int kappa = n / 2;
  int prime = n + 1;
  while (!is_prime(prime)) ++prime;
  std::vector<float> tau(n);
  for (int k = 0, l = 0; l < n; ++k, ++l) {
    int index = 0;
    while ((index = ((k + 1) * kappa) % prime - 1) >= n) ++k;
    tau[l] = unsorted[index];
  }
  return tau;
}

std::vector<Level> make_levels(int width, int height) {
  const float smax = 10.0f * std::sqrt(2.0f);  // reach of the descriptor's grid
  std::vector<Level> levels;
  for (int i = 0, power = 1; i < kAkazeSettings.octaves; ++i, power *= 2) {
    const float rfactor = 1.0f / power;
    const int level_height = static_cast<int>(height * rfactor);
    const int level_width = static_cast<int>(width * rfactor);
    if ((level_width < 80 || level_height < 40) && i != 0) break;
    for (int j = 0; j < kAkazeSettings.octave_layers; ++j) {
      Level level;
      level.size = cv::Size(level_width, level_height);
      level.esigma =
          kScaleOffset *
          std::pow(2.f,
                   static_cast<float>(j) / static_cast<float>(kAkazeSettings.octave_layers) + i);
      level.sigma_size = cvRound(level.esigma * kDerivativeFactor / power);
      level.etime = 0.5f * (level.esigma * level.esigma);
      level.octave = i;
      level.octave_ratio = static_cast<float>(power);
      level.border = cvRound(smax * level.sigma_size) + 1;
      levels.push_back(std::move(level));
    }
  }
  for (std::size_t i = 1; i < levels.size(); ++i) {
    levels[i].steps = fed_steps(levels[i].etime - levels[i - 1].etime, 0.25f);
  }
  return levels;
}

// The detection's whole-level float images come from a few blocks of the
// first level's size, kept for the whole detection and handed from level to
// level: the heap holds those blocks and no pattern of freed holes.
class LevelImagePool : public cv::MatAllocator {
 public:
  explicit LevelImagePool(std::size_t block_bytes) : block_bytes_(block_bytes) {}
  ~LevelImagePool() override {
    for (const Block& block : blocks_) cv::fastFree(block.data);
  }
  LevelImagePool(const LevelImagePool&) = delete;
  LevelImagePool& operator=(const LevelImagePool&) = delete;

  // A float image of this size from the pool.
  cv::Mat image(cv::Size size) {
    cv::Mat m;
    m.allocator = this;
    m.create(size, CV_32F);
    return m;
  }

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step,
                         cv::AccessFlag, cv::UMatUsageFlags) const override {
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) {
        if (data0 && step[i] != cv::Mat::AUTO_STEP) {
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= sizes[i];
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data0 ? static_cast<uchar*>(data0) : take(total);
    u->size = total;
    if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return u != nullptr;
  }

  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) give_back(u->origdata);
    delete u;
  }

 private:
  struct Block {
    uchar* data;
    bool in_use;
  };

  uchar* take(std::size_t bytes) const {
    if (bytes > block_bytes_) return static_cast<uchar*>(cv::fastMalloc(bytes));
    const std::lock_guard lock(mutex_);
    for (Block& block : blocks_) {
      if (!block.in_use) {
        block.in_use = true;
        return block.data;
      }
    }
    blocks_.push_back({static_cast<uchar*>(cv::fastMalloc(block_bytes_)), true});
    return blocks_.back().data;
  }

  void give_back(uchar* data) const {
    {
      const std::lock_guard lock(mutex_);
      for (Block& block : blocks_) {
        if (block.data == data) {
          block.in_use = false;
          return;
        }
      }
    }
    cv::fastFree(data);
  }

  std::size_t block_bytes_;
  mutable std::mutex mutex_;
  mutable std::vector<Block> blocks_;
};

// Row bands of about 128 rows, at least two a core where the image allows:
// small enough that a band's scratch images stay small.
int band_count(int rows) {
  const int threads = std::max(1, cv::getNumThreads());
  return std::max(1, std::min(rows / 16, std::max(rows / 128, 2 * threads)));
}

int band_start(int rows, int bands, int b) {
  return static_cast<int>(static_cast<std::int64_t>(rows) * b / bands);
}

// Runs body(first_row, end_row) over row bands of [0, rows) on the cores.
template <class Body>
void for_row_bands(int rows, const Body& body) {
  const int bands = band_count(rows);
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int b = range.start; b < range.end; ++b) {
      body(band_start(rows, bands, b), band_start(rows, bands, b + 1));
    }
  });
}

// A filter of src's rows [r0, r1) into the same rows of dst; the filter reads
// the rows around the band from src itself.
void gaussian_rows(const cv::Mat& src, cv::Mat& dst, int r0, int r1, int ksize, float sigma) {
  cv::Mat out = dst.rowRange(r0, r1);
  cv::GaussianBlur(src.rowRange(r0, r1), out, cv::Size(ksize, ksize), sigma, sigma,
                   cv::BORDER_REPLICATE);
}

cv::Mat gaussian(LevelImagePool& pool, const cv::Mat& src, int ksize, float sigma) {
  cv::Mat dst = pool.image(src.size());
  for_row_bands(src.rows, [&](int r0, int r1) { gaussian_rows(src, dst, r0, r1, ksize, sigma); });
  return dst;
}

// The contrast factor of the diffusion: the 70th percentile of the gradient
// magnitudes of the lightly blurred image, inner pixels only, from a
// histogram of 300 bins without its first.
float contrast_factor(LevelImagePool& pool, const cv::Mat& image) {
  const int rows = image.rows - 2;
  const int cols = image.cols - 2;
  cv::Mat magnitudes = pool.image(cv::Size(cols, rows));
  std::vector<float> band_max(std::max(rows, 1), 0.0f);
  for_row_bands(rows, [&](int r0, int r1) {
    // Image rows r0+1 .. r1 need blurred rows r0 .. r1+1.
    cv::Mat blurred(r1 - r0 + 2, image.cols, CV_32F);
    cv::GaussianBlur(image.rowRange(r0, r1 + 2), blurred, cv::Size(5, 5), 1.0f, 1.0f,
                     cv::BORDER_REPLICATE);
    cv::Mat lx, ly;
    const cv::Mat inner = blurred.rowRange(1, r1 - r0 + 1);
    cv::Scharr(inner, lx, CV_32F, 1, 0, 1, 0, cv::BORDER_DEFAULT);
    cv::Scharr(inner, ly, CV_32F, 0, 1, 1, 0, cv::BORDER_DEFAULT);
    float hmax = 0.0f;
    for (int r = r0; r < r1; ++r) {
      const float* x = lx.ptr<float>(r - r0) + 1;
      const float* y = ly.ptr<float>(r - r0) + 1;
      float* out = magnitudes.ptr<float>(r);
      for (int c = 0; c < cols; ++c) {
        const float dist = std::sqrt(x[c] * x[c] + y[c] * y[c]);
        out[c] = dist;
        hmax = std::max(hmax, dist);
      }
    }
    band_max[r0] = hmax;
  });
  float hmax = 0.0f;
  for (float m : band_max) hmax = std::max(hmax, m);
  if (hmax == 0.0f) return 0.03f;  // a flat image
  magnitudes *= (kContrastBins - 1) / hmax;
  std::vector<int> hist(kContrastBins, 0);
  const float* m = magnitudes.ptr<float>();
  const int total = rows * cols;
  for (int i = 0; i < total; ++i) hist[static_cast<int>(m[i])]++;
  const int nthreshold = static_cast<int>((total - hist[0]) * kContrastPercentile);
  int nelements = 0;
  for (int k = 1; k < kContrastBins; ++k) {
    if (nelements >= nthreshold) return hmax * k / kContrastBins;
    nelements += hist[k];
  }
  return 0.03f;
}

// The Perona-Malik g2 conductance of the blurred level, from its Scharr
// derivatives.
cv::Mat conductance(LevelImagePool& pool, const cv::Mat& smooth, float k) {
  cv::Mat flow = pool.image(smooth.size());
  const float k2inv = 1.0f / (k * k);
  for_row_bands(smooth.rows, [&](int r0, int r1) {
    cv::Mat lx, ly;
    const cv::Mat band = smooth.rowRange(r0, r1);
    cv::Scharr(band, lx, CV_32F, 1, 0, 1.0, 0, cv::BORDER_DEFAULT);
    cv::Scharr(band, ly, CV_32F, 0, 1, 1.0, 0, cv::BORDER_DEFAULT);
    for (int r = r0; r < r1; ++r) {
      const float* x = lx.ptr<float>(r - r0);
      const float* y = ly.ptr<float>(r - r0);
      float* out = flow.ptr<float>(r);
      for (int c = 0; c < smooth.cols; ++c) {
        out[c] = 1.0f / (1.0f + ((x[c] * x[c] + y[c] * y[c]) * k2inv));
      }
    }
  });
  return flow;
}

// One explicit step of the diffusion for row r of lt into out, reading the
// rows above and below (null at the image's edge). The corners do not move.
void diffusion_row(const float* __restrict above, const float* __restrict lt_c,
                   const float* __restrict below, const float* __restrict lf_a,
                   const float* __restrict lf_c, const float* __restrict lf_b,
                   float* __restrict out, int width, float step_size) {
  const int cols = width - 2;
  if (!above || !below) {
    const float* lt_o = above ? above : below;
    const float* lf_o = above ? lf_a : lf_b;
    out[0] = lt_c[0] + 0.0f;
    for (int j = 1; j <= cols; ++j) {
      const float step_r = (lf_c[j] + lf_c[j + 1]) * (lt_c[j + 1] - lt_c[j]) +
                           (lf_c[j] + lf_c[j - 1]) * (lt_c[j - 1] - lt_c[j]) +
                           (lf_c[j] + lf_o[j]) * (lt_o[j] - lt_c[j]);
      out[j] = lt_c[j] + step_r * step_size;
    }
    out[cols + 1] = lt_c[cols + 1] + 0.0f;
    return;
  }
  {
    const float step_r = (lf_c[0] + lf_c[1]) * (lt_c[1] - lt_c[0]) +
                         (lf_c[0] + lf_b[0]) * (below[0] - lt_c[0]) +
                         (lf_c[0] + lf_a[0]) * (above[0] - lt_c[0]);
    out[0] = lt_c[0] + step_r * step_size;
  }
  for (int j = 1; j <= cols; ++j) {
    const float step_r = (lf_c[j] + lf_c[j + 1]) * (lt_c[j + 1] - lt_c[j]) +
                         (lf_c[j] + lf_c[j - 1]) * (lt_c[j - 1] - lt_c[j]) +
                         (lf_c[j] + lf_b[j]) * (below[j] - lt_c[j]) +
                         (lf_c[j] + lf_a[j]) * (above[j] - lt_c[j]);
    out[j] = lt_c[j] + step_r * step_size;
  }
  {
    const int c = cols + 1;
    const float step_r = (lf_c[c] + lf_c[c - 1]) * (lt_c[c - 1] - lt_c[c]) +
                         (lf_c[c] + lf_b[c]) * (below[c] - lt_c[c]) +
                         (lf_c[c] + lf_a[c]) * (above[c] - lt_c[c]);
    out[c] = lt_c[c] + step_r * step_size;
  }
}

// lt evolved by one explicit step in place. Each band keeps the rows it still
// needs before it overwrites them; the rows next to a band are saved first.
void diffuse(cv::Mat& lt, const cv::Mat& flow, float step_size) {
  const int rows = lt.rows;
  const int width = lt.cols;
  const int bands = band_count(rows);
  auto start_of = [&](int b) { return band_start(rows, bands, b); };
  // The row just above each band and the row just below it, as they were.
  cv::Mat edges(2 * bands, width, CV_32F);
  for (int b = 0; b < bands; ++b) {
    const int r0 = start_of(b), r1 = start_of(b + 1);
    if (r0 > 0) lt.row(r0 - 1).copyTo(edges.row(2 * b));
    if (r1 < rows) lt.row(r1).copyTo(edges.row(2 * b + 1));
  }
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    std::vector<float> saved(2 * static_cast<std::size_t>(width));
    float* previous = saved.data();     // the old row above the current one
    float* current = previous + width;  // the old current row
    for (int b = range.start; b < range.end; ++b) {
      const int r0 = start_of(b), r1 = start_of(b + 1);
      bool have_above = r0 > 0;
      if (have_above) std::memcpy(previous, edges.ptr<float>(2 * b), width * sizeof(float));
      for (int r = r0; r < r1; ++r) {
        std::memcpy(current, lt.ptr<float>(r), width * sizeof(float));
        const float* below = nullptr;
        if (r + 1 < r1) {
          below = lt.ptr<float>(r + 1);
        } else if (r + 1 < rows) {
          below = edges.ptr<float>(2 * b + 1);
        }
        diffusion_row(have_above ? previous : nullptr, current, below,
                      have_above ? flow.ptr<float>(r - 1) : nullptr, flow.ptr<float>(r),
                      below ? flow.ptr<float>(r + 1) : nullptr, lt.ptr<float>(r), width, step_size);
        std::swap(previous, current);
        have_above = true;
      }
    }
  });
}

// The derivative kernels of the Hessian at a level's scale (never 1 here):
// a centred difference across and a 3-10-3 smoothing stretched to the scale.
void derivative_kernels(int scale, cv::Mat& difference, cv::Mat& smoothing) {
  const int ksize = 3 + 2 * (scale - 1);
  difference = cv::Mat::zeros(ksize, 1, CV_32F);
  smoothing = cv::Mat::zeros(ksize, 1, CV_32F);
  const float w = 10.0f / 3.0f;
  const float norm = 1.0f / (2.0f * scale * (w + 2.0f));
  smoothing.at<float>(0) = norm;
  smoothing.at<float>(ksize / 2) = w * norm;
  smoothing.at<float>(ksize - 1) = norm;
  difference.at<float>(0) = -1;
  difference.at<float>(ksize / 2) = 0;
  difference.at<float>(ksize - 1) = 1;
}

struct Derivatives {
  cv::Mat lx, ly, det;
};

// The level's derivatives at its scale and the determinant of its Hessian;
// the blurred level is let go of before the determinant's scratch is taken.
Derivatives hessian(LevelImagePool& pool, cv::Mat smooth, int sigma_size) {
  cv::Mat dx, dy;
  derivative_kernels(sigma_size, dx, dy);
  Derivatives d;
  d.lx = pool.image(smooth.size());
  d.ly = pool.image(smooth.size());
  for_row_bands(smooth.rows, [&](int r0, int r1) {
    const cv::Mat band = smooth.rowRange(r0, r1);
    cv::Mat lx = d.lx.rowRange(r0, r1), ly = d.ly.rowRange(r0, r1);
    cv::sepFilter2D(band, lx, CV_32F, dx, dy);
    cv::sepFilter2D(band, ly, CV_32F, dy, dx);
  });
  const cv::Size size = smooth.size();
  smooth.release();
  d.det = pool.image(size);
  const float quad = static_cast<float>(sigma_size * sigma_size * sigma_size * sigma_size);
  for_row_bands(size.height, [&](int r0, int r1) {
    cv::Mat lxx, lxy, lyy;
    cv::sepFilter2D(d.lx.rowRange(r0, r1), lxx, CV_32F, dx, dy);
    cv::sepFilter2D(d.lx.rowRange(r0, r1), lxy, CV_32F, dy, dx);
    cv::sepFilter2D(d.ly.rowRange(r0, r1), lyy, CV_32F, dy, dx);
    for (int r = r0; r < r1; ++r) {
      const float* xx = lxx.ptr<float>(r - r0);
      const float* xy = lxy.ptr<float>(r - r0);
      const float* yy = lyy.ptr<float>(r - r0);
      float* out = d.det.ptr<float>(r);
      for (int c = 0; c < size.width; ++c) out[c] = (xx[c] * yy[c] - xy[c] * xy[c]) * quad;
    }
  });
  return d;
}

// A response maximum of one level, with its place in the level.
struct Candidate {
  int x = 0;
  int y = 0;
  float value = 0;
  bool alive = true;
  bool may_survive = true;  // see detect_akaze
  bool stable = false;      // survives the sub-pixel fit
  cv::KeyPoint keypoint;
  std::array<std::uint8_t, kDescriptorBytes> descriptor{};
};

// The first live candidate in row order in the window [y-r, y+r) x [x-r, x+r)
// within distance r, as a search of the level's keypoint mask finds it.
template <bool Candidate::*Live = &Candidate::alive>
Candidate* find_neighbour(std::vector<Candidate>& list, int x, int y, int r) {
  for (int row = y - r; row < y + r; ++row) {
    auto it = std::lower_bound(list.begin(), list.end(), std::pair{row, x - r},
                               [](const Candidate& c, const std::pair<int, int>& p) {
                                 return c.y != p.first ? c.y < p.first : c.x < p.second;
                               });
    for (; it != list.end() && it->y == row && it->x < x + r; ++it) {
      if (!((*it).*Live)) continue;
      const int dx = it->x - x, dy = it->y - y;
      if (dx * dx + dy * dy <= r * r) return &*it;
    }
  }
  return nullptr;
}

std::vector<Candidate> find_candidates(const cv::Mat& det, const Level& level) {
  std::vector<Candidate> list;
  const int border = level.border;
  if (border + 1 >= det.rows) return list;
  const float threshold = kAkazeSettings.threshold;
  // The local maxima, band by band; the neighbour rule below runs in row order.
  std::vector<std::vector<Candidate>> bands(det.rows);
  const int first = border, end = det.rows - border;
  if (end <= first) return list;
  for_row_bands(end - first, [&](int r0, int r1) {
    for (int y = first + r0; y < first + r1; ++y) {
      const float* prev = det.ptr<float>(y - 1);
      const float* curr = det.ptr<float>(y);
      const float* next = det.ptr<float>(y + 1);
      std::vector<Candidate>& out = bands[y];
      for (int x = border; x < det.cols - border; ++x) {
        const float value = curr[x];
        if (value <= threshold) continue;
        if (value <= curr[x - 1] || value <= curr[x + 1]) continue;
        if (value <= prev[x - 1] || value <= prev[x] || value <= prev[x + 1]) continue;
        if (value <= next[x - 1] || value <= next[x] || value <= next[x + 1]) continue;
        Candidate c;
        c.x = x;
        c.y = y;
        c.value = value;
        out.push_back(c);
      }
    }
  });
  const int radius = level.sigma_size;
  for (int y = first; y < end; ++y) {
    for (Candidate& c : bands[y]) {
      if (Candidate* other = find_neighbour(list, c.x, c.y, radius)) {
        if (c.value > other->value) {
          other->alive = false;
        } else {
          continue;
        }
      }
      list.push_back(c);
    }
  }
  std::erase_if(list, [](const Candidate& c) { return !c.alive; });
  return list;
}

void refine(Candidate& c, const cv::Mat& det, const Level& level, int level_index) {
  const float* ldet = det.ptr<float>(c.y) + c.x;
  const int cols = det.cols;
  cv::KeyPoint kp;
  kp.pt.x = c.x * level.octave_ratio;
  kp.pt.y = c.y * level.octave_ratio;
  kp.size = level.esigma * kDerivativeFactor;
  kp.angle = -1;
  kp.response = ldet[0];
  kp.octave = level.octave;
  kp.class_id = level_index;
  cv::Vec2f d;
  d(0) = 0.5f * (ldet[1] - ldet[-1]);
  d(1) = 0.5f * (ldet[cols] - ldet[-cols]);
  cv::Matx22f h;
  h(0, 0) = ldet[1] + ldet[-1] - 2.0f * ldet[0];
  h(1, 1) = ldet[cols] + ldet[-cols] - 2.0f * ldet[0];
  h(0, 1) = h(1, 0) = 0.25f * (ldet[cols + 1] + ldet[-cols - 1] - ldet[-cols + 1] - ldet[cols - 1]);
  cv::Vec2f dst;
  cv::solve(h, -d, dst, cv::DECOMP_LU);
  const float dx = dst(0), dy = dst(1);
  if (std::fabs(dx) > 1.0f || std::fabs(dy) > 1.0f) return;
  const float ratio = level.octave_ratio;
  kp.pt.x += dx * ratio + .5f * (ratio - 1.f);
  kp.pt.y += dy * ratio + .5f * (ratio - 1.f);
  kp.angle = 0.0;
  kp.size *= 2.0f;
  c.keypoint = kp;
  c.stable = true;
}

// A 2-D Gaussian of sigma 2.5 on a 7x7 grid, (0,0) at the centre.
constexpr float kGauss25[7][7] = {
    {0.02546481f, 0.02350698f, 0.01849125f, 0.01239505f, 0.00708017f, 0.00344629f, 0.00142946f},
    {0.02350698f, 0.02169968f, 0.01706957f, 0.01144208f, 0.00653582f, 0.00318132f, 0.00131956f},
    {0.01849125f, 0.01706957f, 0.01342740f, 0.00900066f, 0.00514126f, 0.00250252f, 0.00103800f},
    {0.01239505f, 0.01144208f, 0.00900066f, 0.00603332f, 0.00344629f, 0.00167749f, 0.00069579f},
    {0.00708017f, 0.00653582f, 0.00514126f, 0.00344629f, 0.00196855f, 0.00095820f, 0.00039744f},
    {0.00344629f, 0.00318132f, 0.00250252f, 0.00167749f, 0.00095820f, 0.00046640f, 0.00019346f},
    {0.00142946f, 0.00131956f, 0.00103800f, 0.00069579f, 0.00039744f, 0.00019346f, 0.00008024f}};

// The dominant direction of the level's gradient around the keypoint: the
// longest sum of the weighted gradients over a window of pi/3 (7 of 42
// slices of the circle), summed in the library's order: samples sorted by
// slice (last first within a slice), windows from slice 0 round.
void orient(cv::KeyPoint& kp, const cv::Mat& lx, const cv::Mat& ly, const Level& level) {
  const int scale = cvRound(0.5f * kp.size / level.octave_ratio);
  const int x0 = cvRound(kp.pt.x / level.octave_ratio);
  const int y0 = cvRound(kp.pt.y / level.octave_ratio);
  constexpr int kSamples = 109;
  float res_x[kSamples], res_y[kSamples], angles[kSamples];
  int n = 0;
  for (int i = -6; i <= 6; ++i) {
    for (int j = -6; j <= 6; ++j) {
      if (i * i + j * j >= 36) continue;
      const float weight = kGauss25[std::abs(i)][std::abs(j)];
      const int y = y0 + i * scale;
      const int x = x0 + j * scale;
      res_x[n] = weight * lx.ptr<float>(y)[x];
      res_y[n] = weight * ly.ptr<float>(y)[x];
      ++n;
    }
  }
  cv::hal::fastAtan32f(res_y, res_x, angles, kSamples, false);

  constexpr int kSlices = 42;
  const float slice_angle = static_cast<float>(2.0 * CV_PI / kSlices);
  // An angle that rounds up to 2 pi belongs to the first slice.
  auto slice_of = [&](float angle) {
    const int slice = static_cast<int>(angle / slice_angle);
    return slice < kSlices ? slice : slice - kSlices;
  };
  std::uint8_t start[kSlices + 1] = {};
  std::uint8_t sorted[kSamples];
  for (int k = 0; k < kSamples; ++k) start[slice_of(angles[k])]++;
  for (int k = 1; k <= kSlices; ++k) start[k] += start[k - 1];
  for (int k = 0; k < kSamples; ++k)
    sorted[--start[slice_of(angles[k])]] = static_cast<std::uint8_t>(k);

  constexpr int kWindow = 7;
  float max_x = 0.0f, max_y = 0.0f;
  for (int k = start[0]; k < start[kWindow]; ++k) {
    max_x += res_x[sorted[k]];
    max_y += res_y[sorted[k]];
  }
  float max_norm = max_x * max_x + max_y * max_y;
  for (int sn = 1; sn <= kSlices - kWindow; ++sn) {
    if (start[sn] == start[sn - 1] && start[sn + kWindow] == start[sn + kWindow - 1]) continue;
    float sum_x = 0.0f, sum_y = 0.0f;
    for (int k = start[sn]; k < start[sn + kWindow]; ++k) {
      sum_x += res_x[sorted[k]];
      sum_y += res_y[sorted[k]];
    }
    const float norm = sum_x * sum_x + sum_y * sum_y;
    if (norm > max_norm) max_norm = norm, max_x = sum_x, max_y = sum_y;
  }
  for (int sn = kSlices - kWindow + 1; sn < kSlices; ++sn) {
    const int remain = sn + kWindow - kSlices;
    if (start[sn] == start[sn - 1] && start[remain] == start[remain - 1]) continue;
    float sum_x = 0.0f, sum_y = 0.0f;
    for (int k = start[sn]; k < start[kSlices]; ++k) {
      sum_x += res_x[sorted[k]];
      sum_y += res_y[sorted[k]];
    }
    for (int k = start[0]; k < start[remain]; ++k) {
      sum_x += res_x[sorted[k]];
      sum_y += res_y[sorted[k]];
    }
    const float norm = sum_x * sum_x + sum_y * sum_y;
    if (norm > max_norm) max_norm = norm, max_x = sum_x, max_y = sum_y;
  }
  kp.angle = cv::fastAtan2(max_y, max_x);
}

// The descriptor's samples: intensity and gradient turned to the keypoint's
// direction at each point (k, l) of the rotated grid, k and l in [-10, 10].
// The three cell grids below share these points.
constexpr int kGridSpan = 2 * kPatternSize + 1;

struct GridSamples {
  float t[kGridSpan][kGridSpan];
  float x[kGridSpan][kGridSpan];
  float y[kGridSpan][kGridSpan];
};

void sample_grid(GridSamples& g, float xf, float yf, float co, float si, float scale,
                 const cv::Mat& lt, const cv::Mat& lx, const cv::Mat& ly) {
  for (int k = -kPatternSize; k <= kPatternSize; ++k) {
    for (int l = -kPatternSize; l <= kPatternSize; ++l) {
      const float sample_y = yf + (l * co * scale + k * si * scale);
      const float sample_x = xf + (-l * si * scale + k * co * scale);
      const int y1 = std::min(std::max(0, cvRound(sample_y)), lt.rows - 1);
      const int x1 = std::min(std::max(0, cvRound(sample_x)), lt.cols - 1);
      const float rx = lx.ptr<float>(y1)[x1];
      const float ry = ly.ptr<float>(y1)[x1];
      g.t[k + kPatternSize][l + kPatternSize] = lt.ptr<float>(y1)[x1];
      g.x[k + kPatternSize][l + kPatternSize] = -rx * si + ry * co;
      g.y[k + kPatternSize][l + kPatternSize] = rx * co + ry * si;
    }
  }
}

// Mean intensity and turned gradient over each cell of a grid of 2x2, 3x3 or
// 4x4 cells, summed in the library's order.
void fill_values(float* values, int sample_step, const GridSamples& g) {
  int valpos = 0;
  for (int i = -kPatternSize; i < kPatternSize; i += sample_step) {
    for (int j = -kPatternSize; j < kPatternSize; j += sample_step) {
      float di = 0.0f, dx = 0.0f, dy = 0.0f;
      int nsamples = 0;
      for (int k = i + kPatternSize; k < i + sample_step + kPatternSize; ++k) {
        for (int l = j + kPatternSize; l < j + sample_step + kPatternSize; ++l) {
          di += g.t[k][l];
          dx += g.x[k][l];
          dy += g.y[k][l];
          nsamples++;
        }
      }
      // The library multiplies by the reciprocal rather than dividing.
      const float inverse = 1.0f / nsamples;
      di *= inverse;
      dx *= inverse;
      dy *= inverse;
      values[valpos] = di;
      values[valpos + 1] = dx;
      values[valpos + 2] = dy;
      valpos += 3;
    }
  }
}

void compare_values(float* values, std::uint8_t* desc, int count, int& dpos) {
  constexpr int chan = 3;
  std::int32_t ivalues[16 * chan];
  for (int i = 0; i < count * chan; ++i) {
    std::int32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    // Integers that order as the floats do (the library's CV_TOGGLE_FLT).
    ivalues[i] = bits ^ (bits < 0 ? 0x7fffffff : 0);
  }
  for (int pos = 0; pos < chan; ++pos) {
    for (int i = 0; i < count; ++i) {
      const std::int32_t ival = ivalues[chan * i + pos];
      for (int j = i + 1; j < count; ++j) {
        if (ival > ivalues[chan * j + pos]) desc[dpos >> 3] |= (1 << (dpos & 7));
        dpos++;
      }
    }
  }
}

void describe(Candidate& c, const cv::Mat& lt, const cv::Mat& lx, const cv::Mat& ly) {
  const cv::KeyPoint& kp = c.keypoint;
  const double size_mult[3] = {1, 2.0 / 3.0, 1.0 / 2.0};
  const float ratio = static_cast<float>(1 << kp.octave);
  const float scale = static_cast<float>(cvRound(0.5f * kp.size / ratio));
  const float xf = kp.pt.x / ratio;
  const float yf = kp.pt.y / ratio;
  const float angle = kp.angle * static_cast<float>(CV_PI / 180.f);
  const float co = std::cos(angle);
  const float si = std::sin(angle);
  GridSamples grid;
  sample_grid(grid, xf, yf, co, si, scale, lt, lx, ly);
  float values[16 * 3];
  int dpos = 0;
  c.descriptor.fill(0);
  for (int lvl = 0; lvl < 3; ++lvl) {
    const int val_count = (lvl + 2) * (lvl + 2);
    const int sample_step = static_cast<int>(std::ceil(kPatternSize * size_mult[lvl]));
    fill_values(values, sample_step, grid);
    compare_values(values, c.descriptor.data(), val_count, dpos);
  }
}

// The search across levels, as the library runs it over its keypoint masks:
// first upwards, each level's live candidates clearing the first live one
// near them in the level below that they outweigh; then downwards from the
// top, each level's clearing those of the level above. `ratio` is 2 from one
// octave to the next, else 1.
void clear_below(const std::vector<Candidate>& upper, std::vector<Candidate>& lower,
                 const Level& upper_level, int ratio) {
  const int radius = upper_level.sigma_size * ratio;
  for (const Candidate& c : upper) {
    if (!c.alive) continue;
    Candidate* other = find_neighbour(lower, c.x * ratio, c.y * ratio, radius);
    if (other && c.value > other->value) other->alive = false;
  }
}

template <bool Candidate::*Live>
void clear_above(const std::vector<Candidate>& lower, std::vector<Candidate>& upper,
                 const Level& upper_level, int ratio) {
  const int radius = upper_level.sigma_size;
  for (const Candidate& c : lower) {
    if (!c.alive) continue;
    Candidate* other = find_neighbour<Live>(upper, c.x / ratio, c.y / ratio, radius);
    if (other && c.value > other->value) (*other).*Live = false;
  }
}

int octave_step(const Level& lower, const Level& upper) {
  return static_cast<int>(upper.octave_ratio) / static_cast<int>(lower.octave_ratio);
}

}  // namespace

void detect_akaze(const cv::Mat& grey, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
  if (grey.type() != CV_8UC1 || grey.rows < 16 || grey.cols < 16) {
    make_detector()->detectAndCompute(grey, cv::Mat(), keypoints, descriptors, false);
    return;
  }
  const std::vector<Level> levels = make_levels(grey.cols, grey.rows);
  std::vector<std::vector<Candidate>> lists(levels.size());

  LevelImagePool pool(grey.total() * sizeof(float));
  cv::Mat lt;  // the evolving level
  float k = 0;
  {
    cv::Mat image = pool.image(grey.size());
    for_row_bands(grey.rows, [&](int r0, int r1) {
      cv::Mat out = image.rowRange(r0, r1);
      grey.rowRange(r0, r1).convertTo(out, CV_32F, 1.0 / 255.0, 0);
    });
    const int ksize = static_cast<int>(std::ceil(2.0f * (1.0f + (kScaleOffset - 0.8f) / 0.3f))) | 1;
    // The contrast first: its scratch and the first level are not held at once.
    if (levels.size() > 1) k = contrast_factor(pool, image);
    lt = gaussian(pool, image, ksize, kScaleOffset);
  }

  for (std::size_t i = 0; i < levels.size(); ++i) {
    const Level& level = levels[i];
    cv::Mat smooth;
    if (i == 0) {
      smooth = lt;
    } else {
      if (level.octave > levels[i - 1].octave) {
        cv::Mat half = pool.image(level.size);
        cv::resize(lt, half, level.size, 0, 0, cv::INTER_AREA);
        lt = half;
        k *= 0.75f;
      }
      smooth = gaussian(pool, lt, 5, 1.0f);
      cv::Mat flow = conductance(pool, smooth, k);
      for (float tau : level.steps) diffuse(lt, flow, tau * 0.5f);
    }
    Derivatives d = hessian(pool, std::move(smooth), level.sigma_size);
    std::vector<Candidate>& list = lists[i];
    list = find_candidates(d.det, level);
    for (Candidate& c : list) refine(c, d.det, level, static_cast<int>(i));
    d.det.release();
    if (i > 0) {
      const int ratio = octave_step(levels[i - 1], level);
      clear_below(list, lists[i - 1], level, ratio);
      // The level below is now as the downward pass will find it. That pass,
      // run here on all of this level's candidates, clears no fewer than it
      // will once the level above has cleared some: what it clears here is
      // never kept and gets no descriptor.
      clear_above<&Candidate::may_survive>(lists[i - 1], list, level, ratio);
    }
    cv::parallel_for_(cv::Range(0, static_cast<int>(list.size())), [&](const cv::Range& range) {
      for (int n = range.start; n < range.end; ++n) {
        Candidate& c = list[n];
        if (!c.stable || !c.may_survive) continue;
        orient(c.keypoint, d.lx, d.ly, level);
        describe(c, lt, d.lx, d.ly);
      }
    });
  }

  for (int i = static_cast<int>(lists.size()) - 2; i >= 0; --i) {
    clear_above<&Candidate::alive>(lists[i], lists[i + 1], levels[i + 1],
                                   octave_step(levels[i], levels[i + 1]));
  }
  keypoints.clear();
  std::size_t count = 0;
  for (const auto& list : lists) {
    for (const Candidate& c : list) count += c.alive && c.stable;
  }
  descriptors.create(static_cast<int>(count), kDescriptorBytes, CV_8UC1);
  int row = 0;
  for (const auto& list : lists) {
    for (const Candidate& c : list) {
      if (!c.alive || !c.stable) continue;
      CV_Assert(c.may_survive);
      keypoints.push_back(c.keypoint);
      std::memcpy(descriptors.ptr(row++), c.descriptor.data(), kDescriptorBytes);
    }
  }
}

}  // namespace ornivo::align
