#pragma once
// The resolution an image file states about itself, read from its header
// without decoding the picture.

#include <cstdint>
#include <optional>
#include <span>

namespace ornivo::align {

// What a stated resolution must lie within to be believed: below it is a
// screen's 72 dpi written as something odd, above it a broken header.
inline constexpr double kMinDeclaredDpi = 10;
inline constexpr double kMaxDeclaredDpi = 10000;

// The horizontal resolution in dots per inch that the file states: PNG pHYs
// (per metre), JPEG JFIF density (per inch or per cm) or else its Exif
// XResolution, TIFF IFD0 XResolution, BMP pixels per metre. Nothing when the
// file states none, states only an aspect ratio, or states something outside
// kMinDeclaredDpi..kMaxDeclaredDpi. Reads only within `encoded`, whatever it
// holds.
std::optional<double> declared_dpi(std::span<const std::uint8_t> encoded);

}  // namespace ornivo::align
