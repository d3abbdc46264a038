#pragma once
// Documents: PDF files and multi-page TIFF, opened once and rendered a page at
// a time. A document is never trusted: everything that reads its bytes runs in
// ornivo-render, a helper process of ours with limits on its memory and time,
// started for each request. A page comes back as an image like any other
// (8-bit BGR, flattened onto white); the engine sees pixels, never files.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "align/align_images.hpp"

namespace ornivo::document {

using align::CommandError;

// The failure texts (CommandError::message), besides the engine's.
// Bytes that are neither a PDF nor a TIFF, or one that cannot be read.
inline constexpr std::string_view kUnreadableDocument = "无法读取文档";
// A PDF that needs a password to open.
inline constexpr std::string_view kEncryptedDocument = "文档已加密，无法打开";
// A page larger than this machine's memory allows (the same budget as an
// image's), refused before it is rendered.
inline constexpr std::string_view kPageTooLarge = "文档页面过大，超出本机内存可处理的范围";
// More pages than kMaxPages.
inline constexpr std::string_view kTooManyPages = "文档页数过多";
// The renderer ran past its time (wall clock or processor time) and was stopped.
inline constexpr std::string_view kRenderTimedOut = "文档渲染超时";
// The renderer crashed, ran out of its memory or gave no page.
inline constexpr std::string_view kRenderFailed = "文档页面渲染失败";
// A page number outside the document.
inline constexpr std::string_view kNoSuchPage = "页码超出文档范围";
// The system cannot hand out the memory a page needs now.
inline constexpr std::string_view kNotEnoughMemoryForPage = "当前可用内存不足，无法渲染文档页面";
// The caller's stop token asked the request to stop.
inline constexpr std::string_view kRenderCancelled = "已取消渲染";
// ornivo-render is not where it is installed.
inline constexpr std::string_view kRendererMissing = "找不到文档渲染程序 ornivo-render";

enum class DocumentKind : std::uint8_t { kPdf, kTiff };

// By signature: "%PDF-" in the first 1024 bytes, or a TIFF header. Any other
// bytes (PNG, JPEG, ...) are no document.
std::optional<DocumentKind> document_kind(std::span<const std::uint8_t> bytes);

inline constexpr int kMaxPages = 100000;
// The resolutions the window offers for PDF pages; any from 10 to 10000 dpi
// is accepted (align::dpi_error).
inline constexpr double kDefaultPdfDpi = 300;

// One page as the document describes it, before rendering.
struct PageGeometry {
  // PDF: the crop box as shown (its /Rotate applied), in points (1/72 inch).
  // TIFF: the page's pixels.
  double width = 0;
  double height = 0;
  // TIFF: the resolution the page states; PDF: none (it is rendered at a dpi).
  std::optional<double> stated_dpi;
};

struct RenderedPage {
  cv::Mat image;  // CV_8UC3, BGR, opaque (flattened onto white)
  // The resolution to compare it at: the dpi it was rendered at (PDF), or what
  // the TIFF page states, else the dpi asked for.
  double dpi = kDefaultPdfDpi;
};

// Limits of one helper run. The memory limit is derived from the page's size.
struct RenderLimits {
  std::chrono::milliseconds wall = std::chrono::seconds(120);
  std::chrono::seconds processor = std::chrono::seconds(120);
};

class Document;
using OpenResult = std::expected<Document, CommandError>;
using RenderResult = std::expected<RenderedPage, CommandError>;

// Immutable once opened; copies share one state. Every const member may be
// called from any thread at the same time (each render runs its own helper).
class Document {
 public:
  // Reads the page table through the helper (page count and each page's size;
  // no page is rendered). The bytes are copied into memory the helper maps.
  static OpenResult open(std::span<const std::uint8_t> bytes, std::stop_token stop = {},
                         RenderLimits limits = {});
  // Opens the file once and keeps it open; it is not read into memory here.
  static OpenResult open(const std::filesystem::path& path, std::stop_token stop = {},
                         RenderLimits limits = {});

  DocumentKind kind() const;
  int page_count() const;
  // `index` from 0; page_count() > index >= 0.
  const PageGeometry& page(int index) const;
  // The image a render at `dpi` will have: PDF points * dpi / 72, rounded,
  // at least 1; a TIFF page its own pixels whatever the dpi.
  cv::Size page_pixels(int index, double dpi) const;

  // Renders one page through the helper. Refused before any work with
  // kNoSuchPage, align::kDpiOutOfRange or kPageTooLarge (the decoding budget:
  // OPENCV_IO_MAX_IMAGE_PIXELS as platform::prepare_decoding sets it). A stop
  // requested on `stop` kills the helper; the answer is then kRenderCancelled.
  // Blocks the calling thread until the helper ends. Never throws.
  RenderResult render(int index, double dpi = kDefaultPdfDpi, std::stop_token stop = {},
                      RenderLimits limits = {}) const;

  Document(const Document&) = default;
  Document& operator=(const Document&) = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  ~Document() = default;

 private:
  struct State;
  struct Opening;  // reads the page table through the helper
  explicit Document(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// The most pixels one page may have: the decoders' budget.
std::uint64_t page_pixel_budget();

}  // namespace ornivo::document
