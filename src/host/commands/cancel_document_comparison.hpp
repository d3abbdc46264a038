#pragma once
// `cancel_document_comparison`: stops the compare_documents run the page
// started under `runId` (it then fails with "已取消比较"); answered with null
// at once, whether or not such a run is still going.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct CancelDocumentComparison {
  static constexpr std::string_view kName = "cancel_document_comparison";
  // Answered on the window's thread: the pool may be busy with the very run it stops.
  static constexpr bool kAtOnce = true;

  struct Arguments {
    std::string run_id;
  };
  static std::array<NamedField, 1> fields(Arguments& args) { return {{{"runId", &args.run_id}}}; }

  struct Cancelled {};
  static std::expected<Cancelled, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Cancelled&&);
};

extern const CommandEntry cancel_document_comparison;

}  // namespace ornivo::host::commands
