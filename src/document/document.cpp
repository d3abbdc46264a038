/*
 * Opens PDF and TIFF documents and renders their pages without parsing them in this process: a
 * helper program runs once for the page table and again for each page. Both ways of opening meet
 * in Opening::open, which checks the signature, runs the helper's info request and fills a State
 * that is constant from then on and shared by copies. A render checks index, resolution and pixel
 * budget, reserves memory, then hands the image buffer to the helper run as its output. Failed
 * helper runs become message texts in helper_failure.
 */
#include "document/document.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "align/decode_limits.hpp"
#include "align/find_differences.hpp"
#include "document/render_protocol.hpp"
#include "platform/helper_process.hpp"
#include "platform/machine_memory.hpp"
#include "platform/memory_reservation.hpp"
#include "text/utf8.hpp"

namespace ornivo::document {
namespace {

using platform::HelperRun;

// kRendererMissing spells this name out too, so a rename has to touch both.
constexpr const char* kHelperName = "ornivo-render";

// The helper's address space beyond its page: the libraries it maps (poppler,
// OpenCV and theirs), fonts, the document's objects and the allocator's arenas.
constexpr std::uint64_t kHelperAllowanceBytes = std::uint64_t{1} << 30;
// Per pixel of the page: the renderer's bitmap and the copy it hands over
// (4 + 3 bytes), a transparency group or soft mask as large as the page, and
// for TIFF the decoded page and its flattened copy.
constexpr std::uint64_t kHelperBytesPerPixel = 16;
// What a render still needs from the system while the helper runs: its page
// buffers and the page read back here.
constexpr std::uint64_t kRenderReservedBytesPerPixel = 10;
// An info line is at most this long.
constexpr std::size_t kInfoBytesPerPage = 64;

CommandError failure(std::string_view text) {
  return CommandError{std::string(text)};
}

}  // namespace

// Filled in while opening, then held through a pointer to const, so concurrent renders can read it
// without a lock.
struct Document::State {
  explicit State(platform::HelperInput held) : input(std::move(held)) {}
  platform::HelperInput input;
  DocumentKind kind = DocumentKind::kPdf;
  std::vector<PageGeometry> pages;
  std::filesystem::path helper;
};

namespace {

// The helper's failure as the text the caller shows. `reading` tells opening
// (where a crash means the file cannot be read) from rendering.
CommandError helper_failure(const HelperRun& run, bool reading) {
  // Cases that break out, such as a crash or too much output, reach the last return, where
  // `reading` picks the text.
  switch (run.end) {
    case HelperRun::End::kCancelled:
      return failure(kRenderCancelled);
    case HelperRun::End::kTimedOut:
      return failure(kRenderTimedOut);
    case HelperRun::End::kNotStarted:
      return failure(kRendererMissing);
    case HelperRun::End::kSignalled:
      // Processor time out: SIGXCPU at the soft limit, SIGKILL at the hard one.
      if (run.status == SIGXCPU || run.status == SIGKILL) return failure(kRenderTimedOut);
      break;
    case HelperRun::End::kOutputTooLong:
      break;
    case HelperRun::End::kExited:
      switch (run.status) {
        case protocol::kUnreadable:
          return failure(kUnreadableDocument);
        case protocol::kEncrypted:
          return failure(kEncryptedDocument);
        case protocol::kTooManyPages:
          return failure(kTooManyPages);
        case protocol::kNoSuchPage:
          return failure(kNoSuchPage);
        case protocol::kPageTooLarge:
          return failure(kPageTooLarge);
        // The helper's usage and out-of-memory statuses end here too and get the general text.
        default:
          break;
      }
      break;
  }
  return failure(reading ? kUnreadableDocument : kRenderFailed);
}

// Gives nothing when the variable is unset, does not start with a digit, exceeds 64 bits as a
// number or has an unknown suffix; the caller then goes by the machine's memory. "64MB" gives 64
// << 20 = 67108864.
std::optional<std::uint64_t> pixel_limit_from_environment() {
  const char* text = std::getenv(std::string(align::kPixelLimitVariable).c_str());
  if (text == nullptr) return std::nullopt;
  const std::string_view value = text;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end == value.data()) return std::nullopt;
  // As OpenCV reads it: KB and MB are powers of 1024.
  const std::string_view suffix(end, value.data() + value.size() - end);
  if (suffix == "KB" || suffix == "Kb" || suffix == "kb") return number << 10;
  if (suffix == "MB" || suffix == "Mb" || suffix == "mb") return number << 20;
  if (suffix.empty()) return number;
  return std::nullopt;
}

}  // namespace

// Nested in Document so that it can reach the private State and constructor.
struct Document::Opening {
  static OpenResult open(std::expected<platform::HelperInput, std::string> input,
                         std::stop_token stop, RenderLimits limits);
};

OpenResult Document::Opening::open(std::expected<platform::HelperInput, std::string> input,
                                   std::stop_token stop, RenderLimits limits) {
  if (!input) return std::unexpected(failure(kUnreadableDocument));
  // For a document opened by path this is the first look at its bytes, and it spares starting a
  // process for other formats.
  if (!document_kind(input->head(1024))) return std::unexpected(failure(kUnreadableDocument));
  const std::filesystem::path helper = platform::find_helper(kHelperName);
  if (helper.empty()) return std::unexpected(failure(kRendererMissing));
  auto state = std::make_shared<Document::State>(std::move(*input));
  state->helper = helper;
  // Room for the heading and kMaxPages lines: 64 + 64 * 100000 = 6400064 bytes. The helper gets
  // the same page limit as its argument, so raising one side alone does not work.
  std::vector<std::uint8_t> output(64 + kInfoBytesPerPage * std::size_t(kMaxPages));
  // The helper maps the whole input, so the file's size counts against its address space.
  const platform::HelperLimits helper_limits{kHelperAllowanceBytes + state->input.size(),
                                             limits.processor, limits.wall};
  const HelperRun run = platform::run_helper(state->helper, {"info", std::to_string(kMaxPages)},
                                             state->input, helper_limits, output, stop);
  // The status is an exit code only after kExited; after kSignalled the same field holds a signal
  // number, so both parts must be tested.
  if (run.end != HelperRun::End::kExited || run.status != protocol::kDone) {
    return std::unexpected(helper_failure(run, true));
  }
  const std::string_view text(reinterpret_cast<const char*>(output.data()), run.output_size);
  // The kind kept in the state comes from the helper's answer; the signature test above only
  // decided whether to ask.
  if (!protocol::parse_page_table(text, state->kind, state->pages)) {
    return std::unexpected(failure(kUnreadableDocument));
  }
  return Document(std::move(state));
}

std::optional<DocumentKind> document_kind(std::span<const std::uint8_t> bytes) {
  // PDF is tested first, as in the helper, so bytes that pass both tests get the same kind on both
  // sides.
  if (protocol::looks_like_pdf(bytes)) return DocumentKind::kPdf;
  const auto starts = [&](std::initializer_list<std::uint8_t> prefix) {
    // The size test must come first: std::equal would otherwise read past the end of a short
    // input.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
  };
  // Classic TIFF and BigTIFF, either byte order.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
      starts({'M', 'M', 0, 43})) {
    return DocumentKind::kTiff;
  }
  return std::nullopt;
}

std::uint64_t page_pixel_budget() {
  // Read again at each call, so a changed limit applies to the next render. A memory figure of 0
  // means unknown and is replaced by the largest 64-bit value.
  if (const auto limit = pixel_limit_from_environment()) return *limit;
  const std::uint64_t memory = platform::usable_memory_bytes();
  return memory > 0 ? align::decode_pixel_budget(memory) : align::decode_pixel_budget(~0ULL);
}

OpenResult Document::open(std::span<const std::uint8_t> bytes, std::stop_token stop,
                          RenderLimits limits) {
  // Tested before from_bytes, so that bytes of another format are not copied first.
  if (!document_kind(bytes)) return std::unexpected(failure(kUnreadableDocument));
  return Opening::open(platform::HelperInput::from_bytes(bytes), stop, limits);
}

OpenResult Document::open(const std::filesystem::path& path, std::stop_token stop,
                          RenderLimits limits) {
  return Opening::open(platform::HelperInput::from_file(path), stop, limits);
}

DocumentKind Document::kind() const {
  return state_->kind;
}

int Document::page_count() const {
  return int(state_->pages.size());
}

const PageGeometry& Document::page(int index) const {
  // at() throws std::out_of_range for a bad index; a negative one becomes a huge unsigned value
  // and throws as well.
  return state_->pages.at(std::size_t(index));
}

cv::Size Document::page_pixels(int index, double dpi) const {
  const PageGeometry& geometry = page(index);
  // A TIFF page has its own pixels; a PDF page's are its points at the dpi.
  const double scale = state_->kind == DocumentKind::kTiff ? 1.0 : dpi / 72.0;
  // Clamped before the conversion: a huge page stays huge, never wraps.
  const auto pixels = [scale](double length) {
    // A PDF page 595 points wide at 300 dpi gives 2479.17, so 2479 pixels; a length that rounds to
    // 0 becomes 1.
    const double exact = std::round(length * scale);
    return int(std::clamp(exact, 1.0, double(std::numeric_limits<int>::max())));
  };
  return {pixels(geometry.width), pixels(geometry.height)};
}

RenderResult Document::render(int index, double dpi, std::stop_token stop,
                              RenderLimits limits) const {
  // This check stands outside the try block and comes first, so the page lookups below cannot
  // throw for a bad index.
  if (index < 0 || index >= page_count()) return std::unexpected(failure(kNoSuchPage));
  if (const auto error = align::dpi_error(dpi)) return std::unexpected(failure(*error));
  try {
    const cv::Size size = page_pixels(index, dpi);
    // Widened before multiplying: two sides of 2147483647 overflow an int, but their product fits
    // in 64 bits.
    const std::uint64_t pixels = std::uint64_t(size.width) * std::uint64_t(size.height);
    if (pixels > page_pixel_budget()) return std::unexpected(failure(kPageTooLarge));
    // Held in a named local until the try block ends, so it spans the helper run. A page of 2479 x
    // 3508 is 8696332 pixels and reserves 86963320 bytes.
    const auto reservation = platform::reserve_memory(pixels * kRenderReservedBytesPerPixel,
                                                      platform::kReservationPatience, stop);
    // No reservation can mean a stop or a lack of memory; the token tells which text to give.
    if (!reservation) {
      return std::unexpected(
          failure(stop.stop_requested() ? kRenderCancelled : kNotEnoughMemoryForPage));
    }
    RenderedPage rendered;
    // A newly created Mat has no gaps between rows, which matches the helper's output and lets one
    // span cover the whole image.
    rendered.image.create(size, CV_8UC3);
    const platform::HelperLimits helper_limits{
        kHelperAllowanceBytes + state_->input.size() + pixels * kHelperBytesPerPixel,
        limits.processor, limits.wall};
    // Width and height are sent along so that the helper does not round them itself; it refuses to
    // deliver a page of another size.
    const HelperRun run = platform::run_helper(
        state_->helper,
        {"render", std::to_string(index), std::to_string(dpi), std::to_string(size.width),
         std::to_string(size.height)},
        state_->input, helper_limits,
        std::span(rendered.image.data, rendered.image.total() * rendered.image.elemSize()), stop);
    if (run.end != HelperRun::End::kExited || run.status != protocol::kDone) {
      return std::unexpected(helper_failure(run, false));
    }
    // The new image starts uninitialised, so a short answer would leave arbitrary pixels at its
    // end. A 2479 x 3508 page must bring exactly 26088996 bytes.
    if (run.output_size != rendered.image.total() * rendered.image.elemSize()) {
      return std::unexpected(failure(kRenderFailed));
    }
    const PageGeometry& geometry = page(index);
    // A stated resolution outside the accepted range is passed over: a TIFF page stating 5 dpi and
    // rendered at 300 reports 300.
    rendered.dpi = state_->kind == DocumentKind::kTiff && geometry.stated_dpi &&
                           !align::dpi_error(*geometry.stated_dpi)
                       ? *geometry.stated_dpi
                       : dpi;
    return rendered;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to come first to keep the
    // memory text.
    return std::unexpected(failure(kNotEnoughMemoryForPage));
  } catch (const std::exception& error) {
    return std::unexpected(CommandError{text::to_valid_utf8(error.what())});
  }
}

}  // namespace ornivo::document
