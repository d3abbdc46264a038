/*
 * Writes a PNG chunk by chunk from raw fields, without an image library, so bit depth, colour
 * type, palette and transparency go into the file just as given. Pixel rows are taken as already
 * packed; they only gain a filter byte and are compressed with zlib.
 */
#include "support/png_writer.hpp"

#include <zlib.h>

namespace ornivo::testing {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Samples per pixel: RGB, grey with alpha, RGBA; grey and palette images have one.
int channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

void append_chunk(std::vector<std::uint8_t>& out, const std::string& type,
                  const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, so it starts after that field.
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

std::vector<std::uint8_t> write_png(const RawPng& png) {
  std::vector<std::uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<std::uint8_t> header;
  put_u32(header, png.width);
  put_u32(header, png.height);
  header.insert(header.end(), {png.bit_depth, png.colour_type, 0, 0, 0});
  append_chunk(out, "IHDR", header);
  // PNG requires the palette before the transparency, and both before the image data.
  if (!png.palette.empty()) append_chunk(out, "PLTE", png.palette);
  if (!png.transparency.empty()) append_chunk(out, "tRNS", png.transparency);

  // Rows are rounded up to whole bytes: 10 pixels of one 1-bit channel take (10 + 7) / 8 = 2.
  const std::size_t row_bytes =
      (static_cast<std::size_t>(png.width) * channels_of(png.colour_type) * png.bit_depth + 7) / 8;
  std::vector<std::uint8_t> filtered;
  // Stops at the last complete row in pixels, while the header still declares the full height.
  for (std::uint32_t r = 0; r < png.height && (r + 1) * row_bytes <= png.pixels.size(); ++r) {
    // Filter type 0: the row is stored unchanged.
    filtered.push_back(0);
    filtered.insert(filtered.end(), png.pixels.begin() + r * row_bytes,
                    png.pixels.begin() + (r + 1) * row_bytes);
  }
  // An upper limit for the buffer; compress replaces it with the length actually used.
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> compressed(size);
  compress(compressed.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()));
  compressed.resize(size);
  append_chunk(out, "IDAT", compressed);
  append_chunk(out, "IEND", {});
  return out;
}

}  // namespace ornivo::testing
