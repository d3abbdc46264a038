#pragma once
// `export_report`: the report of the held pair's review (the same JSON text
// as save_review takes) as one HTML file, its crops cut from the held images
// with the compare image placed as the record's settings place it; answers
// {"html", "fileName"} (a suggested name). A pair no longer held fails with
// the stale-pair text.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct ExportReport {
  static constexpr std::string_view kName = "export_report";

  struct Arguments {
    std::string pair_key;
    std::string review;
  };
  static std::array<NamedField, 2> fields(Arguments& args) {
    return {{{"pairKey", &args.pair_key}, {"review", &args.review}}};
  }

  struct Report {
    std::string html;
    std::string file_name;
  };
  static std::expected<Report, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Report&& report);
};

extern const CommandEntry export_report;

}  // namespace ornivo::host::commands
