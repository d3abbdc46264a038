#pragma once
// Reads the image arguments of `align_images` and `find_differences` from the
// payload text and the byte arrays that came beside it.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "shell/window_shell.hpp"

namespace ornivo::host {

struct AlignArgs {
  align::EncodedImage base;
  align::EncodedImage compare;
};

// Decodes `baseImgBytes`, then `compareImgBytes`; the first key that fails
// gives the failure text ("invalid args `<key>` for command `align_images`:
// <reason>"), and a later key is then not looked at. An image is either a
// JSON array of byte values in the text or one of `byte_args`, whose bytes are
// then moved out. The payload is read in place; it gains spare capacity first
// only when it has too little.
std::expected<AlignArgs, std::string> decode_align_args(std::string& payload,
                                                        std::span<shell::ByteArg> byte_args = {});

// The payload bytes the calling thread's reader keeps ready between calls;
// after a large payload they are given back.
std::size_t argument_reader_capacity();

// A number member that a command reads beside the two images.
struct NumberArg {
  std::string_view key;
  double& value;  // left as it is when an optional key is absent
  bool required = true;
  bool whole = false;  // an integer, no fraction or exponent
};

// The reader both commands share: `baseImgBytes`, then `compareImgBytes`, then
// each number in the order given, then the rest of the document; failure texts
// name `command`. decode_align_args is this with no numbers.
std::expected<AlignArgs, std::string> decode_image_args(std::string& payload,
                                                        std::span<shell::ByteArg> byte_args,
                                                        std::string_view command,
                                                        std::span<const NumberArg> numbers);

}  // namespace ornivo::host
