#pragma once
// `align_images`: the compare image aligned onto the base image, answered as
// the PNG's bytes. A run given a `runId` can be stopped by cancel_alignment.

#include <array>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct AlignImages {
  static constexpr std::string_view kName = "align_images";

  struct Arguments {
    align::EncodedImage base;
    align::EncodedImage compare;
    std::string run_id;
  };
  static std::array<NamedField, 3> fields(Arguments& args) {
    return {{{"baseImgBytes", &args.base},
             {"compareImgBytes", &args.compare},
             {"runId", &args.run_id, false, true}}};
  }

  static align::AlignResult run(const Arguments& args);
  // The page receives the bytes as a Uint8Array.
  static void answer(shell::Responder& responder, align::EncodedImage&& png);
};

// The registry's entry: this command on the shared runner (command_runner.hpp).
extern const CommandEntry align_images;

}  // namespace ornivo::host::commands
