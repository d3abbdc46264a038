#pragma once
// `compare_documents`: the difference search over every page pair of two open
// documents (compare page p + offset beside base page p), each pair rendered
// at `dpi` when its turn comes and let go after it, on as many threads as
// the machine has cores (two at most); with `align` 1, each compare page is
// aligned onto its base page first (where that fails, the pair is compared
// as placed and the failure told). Answered with {"pages":[...]}, one
// outcome per pair (document_comparisons.hpp); its progress meanwhile by
// document_comparison_progress, and stopped by cancel_document_comparison,
// under `runId`.

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "align/find_differences.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"
#include "host/document_comparisons.hpp"

namespace ornivo::host::commands {

struct CompareDocuments {
  static constexpr std::string_view kName = "compare_documents";

  struct Arguments {
    std::string base_id;
    std::string compare_id;
    double dpi = 0;
    int offset = 0;
    int tolerance = 0;
    int group_distance = align::DifferenceSettings{}.group_distance;
    int align = 0;
    std::string run_id;
  };
  static std::array<NamedField, 8> fields(Arguments& args) {
    return {{{"baseDocumentId", &args.base_id},
             {"compareDocumentId", &args.compare_id},
             {"dpi", &args.dpi},
             {"offset", &args.offset, false},
             {"tolerance", &args.tolerance},
             {"groupDistance", &args.group_distance, false},
             {"align", &args.align, false},
             {"runId", &args.run_id, false}}};
  }

  using Outcomes = std::vector<PageOutcome>;
  static std::expected<Outcomes, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Outcomes&& outcomes);
};

extern const CommandEntry compare_documents;

}  // namespace ornivo::host::commands
