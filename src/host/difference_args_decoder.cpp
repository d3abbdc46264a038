/*
 * Reads a search's numbers and images through the shared image decoder: the table ties each name
 * to a local holding its default, and the locals are read only once decoding has succeeded.
 */
#include "host/difference_args_decoder.hpp"

#include <array>
#include <utility>

namespace ornivo::host {

std::expected<DifferenceArgs, std::string> decode_difference_args(
    std::string& payload, std::span<shell::ByteArg> byte_args) {
  double x = 0;
  double y = 0;
  double scale_percent = 100;
  double tolerance = 0;
  // The engine's own default stands when the page leaves groupDistance out.
  double group_distance = align::DifferenceSettings{}.group_distance;
  const std::array<NumberArg, 5> numbers{{
      {"x", x},
      {"y", y},
      {"scale", scale_percent},
      {"tolerance", tolerance, true, true},
      {"groupDistance", group_distance, false, true},
  }};
  auto images = decode_image_args(payload, byte_args, "find_differences", numbers);
  if (!images) return std::unexpected(std::move(images.error()));
  DifferenceArgs args;
  args.images = std::move(*images);
  // The percentage becomes a factor: 150 gives 1.5.
  args.placement = {x, y, scale_percent / 100};
  // Whole numbers, clamped by the reader to far less than an int holds.
  args.settings = {static_cast<int>(tolerance), static_cast<int>(group_distance)};
  return args;
}

}  // namespace ornivo::host
