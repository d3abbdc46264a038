#pragma once
// `close_document`: lets go of a document open_document opened (its slot was
// cleared or refilled); answered with null, whether or not it was still held.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct CloseDocument {
  static constexpr std::string_view kName = "close_document";

  struct Arguments {
    std::string document_id;
  };
  static std::array<NamedField, 1> fields(Arguments& args) {
    return {{{"documentId", &args.document_id}}};
  }

  struct Closed {};
  static std::expected<Closed, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Closed&&);
};

extern const CommandEntry close_document;

}  // namespace ornivo::host::commands
