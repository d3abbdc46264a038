#pragma once
// Reads the two image arguments of `align_images` from the payload text.

#include <expected>
#include <string>

#include "align/align_images.hpp"

namespace ornivo::host {

struct AlignArgs {
  align::EncodedImage base;
  align::EncodedImage compare;
};

// Decodes `baseImgBytes`, then `compareImgBytes`; the first key that fails
// gives the failure text ("invalid args `<key>` for command `align_images`:
// <reason>"), and a later key is then not looked at. The payload is read in
// place; it gains spare capacity first only when it has too little.
std::expected<AlignArgs, std::string> decode_align_args(std::string& payload);

// The payload bytes the calling thread's reader keeps ready between calls;
// after a large payload they are given back.
std::size_t argument_reader_capacity();

}  // namespace ornivo::host
