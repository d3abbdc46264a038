#pragma once
// `open_document`: a PDF or a multi-page TIFF, given as its bytes (the page
// read the file the user chose or dropped), opened through the document layer
// and held under a new id; answered with {documentId, kind, pageCount}. No
// page is rendered.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct OpenDocument {
  static constexpr std::string_view kName = "open_document";

  struct Arguments {
    align::EncodedImage bytes;
  };
  static std::array<NamedField, 1> fields(Arguments& args) {
    return {{{"documentBytes", &args.bytes}}};
  }

  struct Opened {
    std::string id;
    std::string kind;  // "pdf" or "tiff"
    int page_count = 0;
  };
  static std::expected<Opened, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Opened&& opened);
};

extern const CommandEntry open_document;

}  // namespace ornivo::host::commands
