/*
 * Reads the resolution an encoded image states about itself, without decoding any pixels.
 * declared_dpi recognises the format by its leading bytes and passes the data to one parser per
 * format. Each parser walks the headers through Reader, converts the stated unit to dots per inch
 * and lets believable drop values outside the accepted range. A missing, truncated or malformed
 * statement yields nullopt.
 */
#include "align/image_resolution.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ornivo::align {
namespace {

// Factor from pixels per metre to dpi: 11811 per metre gives 299.9994.
constexpr double kMetresPerInch = 0.0254;
constexpr double kCentimetresPerInch = 2.54;

using Bytes = std::span<const std::uint8_t>;

// Every read is checked against the end: offsets come from the file.
struct Reader {
  // A view only; the encoded data must outlive the reader.
  Bytes bytes;
  bool little_endian = false;

  bool has(std::uint64_t offset, std::uint64_t size) const {
    // Written without offset + size, which could wrap for large values; the subtraction is reached
    // only once offset is known not to exceed the size.
    return offset <= bytes.size() && size <= bytes.size() - offset;
  }
  std::optional<std::uint32_t> u16(std::uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    const std::uint32_t a = bytes[offset];
    const std::uint32_t b = bytes[offset + 1];
    // The bytes 01 2C read as 300 in big-endian order and as 0x2C01 in little-endian order.
    return little_endian ? a | b << 8 : a << 8 | b;
  }
  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
    // In little-endian data the high half is stored second, hence the swapped offsets; u16 then
    // orders the bytes within each half.
    const auto high = u16(offset + (little_endian ? 2 : 0));
    const auto low = u16(offset + (little_endian ? 0 : 2));
    if (!high || !low) return std::nullopt;
    return *high << 16 | *low;
  }
  bool starts_with(std::uint64_t offset, std::string_view text) const {
    return has(offset, text.size()) &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
  }
};

std::optional<double> believable(double dpi) {
  // The negated form also rejects NaN, for which both comparisons are false.
  if (!(dpi >= kMinDeclaredDpi && dpi <= kMaxDeclaredDpi)) return std::nullopt;
  return dpi;
}

// PNG: chunks up to the first IDAT; pHYs in pixels per metre (unit 1).
std::optional<double> png_dpi(Bytes bytes) {
  const Reader r{bytes};
  // The first chunk follows the 8-byte signature.
  std::uint64_t at = 8;
  while (r.has(at, 8)) {
    // Dereferencing is fine because the loop condition has checked these 8 bytes.
    const std::uint64_t length = *r.u32(at);
    if (r.starts_with(at + 4, "pHYs")) {
      // Both the declared length and the actual data must cover the 9 bytes: two 4-byte densities
      // and the unit.
      if (length < 9 || !r.has(at + 8, 9)) return std::nullopt;
      if (bytes[at + 16] != 1) return std::nullopt;  // 0: an aspect ratio only
      // Only the horizontal density is used.
      return believable(*r.u32(at + 8) * kMetresPerInch);
    }
    if (r.starts_with(at + 4, "IDAT") || r.starts_with(at + 4, "IEND")) break;
    // The sum is 64-bit, so a huge length cannot wrap, and the step is at least 12, so the loop
    // ends. A 13-byte chunk at 8 puts the next one at 33.
    at += 12 + length;  // length, type, data, CRC
  }
  return std::nullopt;
}

// TIFF, also inside Exif: IFD0's XResolution in its ResolutionUnit (1: none,
// 2 or absent: inch, 3: centimetre). `tiff` starts at the byte-order mark.
std::optional<double> tiff_dpi(Bytes tiff) {
  // Offsets in the data count from the start of this span, which is why the Exif caller passes a
  // subspan.
  Reader r{tiff};
  if (r.starts_with(0, "II")) {
    r.little_endian = true;
  } else if (!r.starts_with(0, "MM")) {
    return std::nullopt;
  }
  // The byte order must be set before this first number is read. A failed read also compares
  // unequal and ends here.
  if (r.u16(2) != 42u) return std::nullopt;
  const auto ifd = r.u32(4);
  if (!ifd) return std::nullopt;
  const auto entries = r.u16(*ifd);
  if (!entries) return std::nullopt;
  constexpr std::uint32_t kXResolution = 282;
  constexpr std::uint32_t kResolutionUnit = 296;
  constexpr std::uint32_t kRational = 5;
  constexpr std::uint32_t kShort = 3;
  std::optional<double> resolution;
  // Inches apply unless a unit entry says otherwise.
  std::uint32_t unit = 2;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    // A 2-byte entry count precedes the 12-byte entries, so entry 2 starts 26 bytes into the
    // directory.
    const std::uint64_t entry = *ifd + 2 + std::uint64_t{12} * i;
    const auto tag = r.u16(entry);
    const auto type = r.u16(entry + 2);
    // Having all 12 bytes makes the unchecked reads at entry + 8 below valid.
    if (!tag || !type || !r.has(entry, 12)) return std::nullopt;
    if (*tag == kXResolution && *type == kRational) {
      // A rational takes 8 bytes and does not fit the 4-byte value field, so the field holds an
      // offset to numerator and denominator; 3000 over 10 gives 300.
      const std::uint64_t value = *r.u32(entry + 8);
      const auto numerator = r.u32(value);
      const auto denominator = r.u32(value + 4);
      if (!numerator || !denominator || *denominator == 0) return std::nullopt;
      resolution = static_cast<double>(*numerator) / *denominator;
    } else if (*tag == kResolutionUnit && *type == kShort) {
      // A short sits in the first two bytes of the value field in either byte order.
      unit = *r.u16(entry + 8);
    }
  }
  if (!resolution) return std::nullopt;
  // The unit is applied after the loop, so the result does not depend on which entry came first.
  if (unit == 2) return believable(*resolution);
  if (unit == 3) return believable(*resolution * kCentimetresPerInch);
  return std::nullopt;
}

// JPEG: the markers before the scan. JFIF's density when it states a
// believable one in inches or centimetres, else Exif's.
std::optional<double> jpeg_dpi(Bytes bytes) {
  const Reader r{bytes};
  std::optional<double> exif;
  // Skips the two-byte start-of-image marker.
  std::uint64_t at = 2;
  while (r.has(at, 2)) {
    // Losing marker sync ends the walk but keeps an Exif value found earlier.
    if (bytes[at] != 0xFF) break;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
    // The length counts its own two bytes: 16 means 14 bytes of data and a next marker 18 bytes
    // on. Values below 2 are impossible and would underflow the size.
    const auto length = r.u16(at + 2);
    if (!length || *length < 2 || !r.has(at + 2, *length)) break;
    const std::uint64_t data = at + 4;
    const std::uint64_t size = *length - 2;
    // The explicit length 5 keeps the terminating NUL in the comparison. At least 12 bytes of data
    // cover the unit at 7 and the density at 8.
    if (marker == 0xE0 && size >= 12 && r.starts_with(data, std::string_view("JFIF\0", 5))) {
      const std::uint8_t units = bytes[data + 7];
      const double density = *r.u16(data + 8);
      std::optional<double> stated;
      if (units == 1) stated = believable(density);
      if (units == 2) stated = believable(density * kCentimetresPerInch);
      // Without a usable value, such as unit 0 for a mere aspect ratio, the walk goes on in search
      // of Exif.
      if (stated) return stated;
    } else if (marker == 0xE1 && !exif && size > 6 &&
               r.starts_with(data, std::string_view("Exif\0\0", 6))) {
      // Skips the 6-byte Exif signature so that the span starts at the byte-order mark. Later Exif
      // segments are tried only while none has given a value.
      exif = tiff_dpi(bytes.subspan(data + 6, size - 6));
    }
    at += 2 + *length;
  }
  return exif;
}

// BMP: pixels per metre in a BITMAPINFOHEADER or later (the 12-byte core
// header has none); the value is signed.
std::optional<double> bmp_dpi(Bytes bytes) {
  const Reader r{bytes, true};
  // The info header follows the 14-byte file header and begins with its own size.
  const auto header = r.u32(14);
  if (!header || *header < 40) return std::nullopt;
  const auto per_metre = r.u32(38);
  // Read as unsigned, a negative value lies above 0x7FFFFFFF and is refused.
  if (!per_metre || *per_metre > 0x7FFFFFFFu) return std::nullopt;
  // 3780 pixels per metre come out as about 96 dpi.
  return believable(*per_metre * kMetresPerInch);
}

}  // namespace

std::optional<double> declared_dpi(std::span<const std::uint8_t> encoded) {
  const Reader r{encoded};
  constexpr std::array<std::uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (r.has(0, kPng.size()) && std::equal(kPng.begin(), kPng.end(), encoded.begin())) {
    return png_dpi(encoded);
  }
  if (r.has(0, 3) && encoded[0] == 0xFF && encoded[1] == 0xD8 && encoded[2] == 0xFF) {
    return jpeg_dpi(encoded);
  }
  // The big-endian test looks at two bytes only; tiff_dpi then insists on the number 42.
  if (r.starts_with(0, "II*") || r.starts_with(0, "MM")) return tiff_dpi(encoded);
  if (r.starts_with(0, "BM")) return bmp_dpi(encoded);
  return std::nullopt;
}

}  // namespace ornivo::align
