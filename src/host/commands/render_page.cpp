/*
 * Renders one page of an open document, encodes it as PNG and states its resolution in the bytes
 * before answering. The encoder is given no resolution, so a pHYs chunk is built by hand, with its
 * own checksum, and spliced in behind the header.
 */
#include "host/commands/render_page.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "document/document.hpp"
#include "host/command_runner.hpp"
#include "host/open_documents.hpp"
#include "text/utf8.hpp"

namespace ornivo::host::commands {
namespace {

// The CRC-32 that PNG prescribes, a byte at a time: the table is built once, on first use, and the
// register starts as all ones and is inverted at the end.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFU;
  for (const std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// Most significant byte first, as PNG stores integers: 9 becomes 00 00 00 09.
void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

align::CommandError failure(std::string_view text) {
  return align::CommandError{text::to_valid_utf8(text)};
}

}  // namespace

void state_png_resolution(std::vector<std::uint8_t>& png, double dpi) {
  // Signature (8) and the IHDR chunk (4 + 4 + 13 + 4) come first.
  constexpr std::size_t kAfterHeader = 33;
  if (png.size() < kAfterHeader || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return;
  // pHYs counts whole pixels per metre: 300 dpi / 0.0254 is 11811.02, stated as 11811.
  const auto per_metre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
  std::array<std::uint8_t, 21> chunk{};
  put_u32(chunk.data(), 9);
  std::memcpy(chunk.data() + 4, "pHYs", 4);
  put_u32(chunk.data() + 8, per_metre);
  put_u32(chunk.data() + 12, per_metre);
  chunk[16] = 1;  // unit: the metre
  // The checksum covers the type and the 9 data bytes, not the length before them.
  put_u32(chunk.data() + 17, crc32(std::span(chunk).subspan(4, 13)));
  png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
}

align::AlignResult RenderPage::run(const Arguments& args) {
  const auto document = open_documents().find(args.document_id);
  if (!document) return std::unexpected(failure(kDocumentClosedText));
  if (args.page < 1 || args.page > document->page_count()) {
    return std::unexpected(failure(document::kNoSuchPage));
  }
  // Pages count from 1 in the command and from 0 in the document, so page 1 is index 0.
  auto rendered = document->render(args.page - 1, args.dpi);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  align::EncodedImage png;
  // The fastest deflate: a page is mostly paper, and the page decodes it at once.
  if (!cv::imencode(".png", rendered->image, png, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
    return std::unexpected(failure(align::kEncodeFailed));
  }
  rendered->image.release();
  // States the resolution the render reports, not the one requested.
  state_png_resolution(png, rendered->dpi);
  return png;
}

void RenderPage::answer(shell::Responder& responder, align::EncodedImage&& png) {
  responder.resolve_bytes(std::move(png));
}

constinit const CommandEntry render_page = command_entry<RenderPage>();

}  // namespace ornivo::host::commands
