#pragma once
// `render_page`: page `page` (from 1) of an open document at `dpi`, answered
// as a PNG's bytes, its resolution stated in a pHYs chunk: the page holds it
// as it holds any image, and a difference search of it counts marks at the
// page's resolution.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct RenderPage {
  static constexpr std::string_view kName = "render_page";

  struct Arguments {
    std::string document_id;
    int page = 0;
    double dpi = 0;
  };
  static std::array<NamedField, 3> fields(Arguments& args) {
    return {{{"documentId", &args.document_id}, {"page", &args.page}, {"dpi", &args.dpi}}};
  }

  static align::AlignResult run(const Arguments& args);
  static void answer(shell::Responder& responder, align::EncodedImage&& png);
};

// The PNG with a pHYs chunk stating `dpi` put after its header (a PNG that
// is not one as OpenCV writes it is left as it is).
void state_png_resolution(std::vector<std::uint8_t>& png, double dpi);

extern const CommandEntry render_page;

}  // namespace ornivo::host::commands
