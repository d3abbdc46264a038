/*
 * Finds the entry whose name matches a call's command and runs it, either on the calling thread or
 * as a task on the pool. Both ways go through run_answering_escapes, so an exception that leaves a
 * command is still answered. A name without an entry is rejected on the spot.
 */
#include "host/command_registry.hpp"

#include <array>
#include <utility>

#include <asio/post.hpp>

#include "host/answer_json.hpp"
#include "host/command_runner.hpp"
#include "host/commands/align_images.hpp"
#include "host/commands/cancel_alignment.hpp"
#include "host/commands/cancel_document_comparison.hpp"
#include "host/commands/close_document.hpp"
#include "host/commands/compare_documents.hpp"
#include "host/commands/document_comparison_progress.hpp"
#include "host/commands/export_report.hpp"
#include "host/commands/find_differences.hpp"
#include "host/commands/forget_differences.hpp"
#include "host/commands/open_document.hpp"
#include "host/commands/open_review.hpp"
#include "host/commands/refine_differences.hpp"
#include "host/commands/render_page.hpp"
#include "host/commands/save_review.hpp"

namespace ornivo::host {

// The array is static because the returned span, which Dispatcher keeps, does not own it. The
// entries copied in are constinit, so they are ready even when the first call comes during static
// initialization.
std::span<const CommandEntry> command_registry() {
  // One entry per file in commands/.
  static const std::array<CommandEntry, 14> registry{{
      commands::align_images,
      commands::find_differences,
      commands::refine_differences,
      commands::forget_differences,
      commands::cancel_alignment,
      commands::open_document,
      commands::render_page,
      commands::close_document,
      commands::compare_documents,
      commands::document_comparison_progress,
      commands::cancel_document_comparison,
      commands::open_review,
      commands::save_review,
      commands::export_report,
  }};
  return registry;
}

bool Dispatcher::dispatch(shell::Call&& call) const {
  for (const CommandEntry& entry : registry_) {
    if (entry.name != call.command) continue;
    if (entry.at_once) {
      run_answering_escapes(entry.run, call);
      return true;
    }
    // The task owns the call, as it may run after dispatch has returned. The lambda is mutable
    // because a command changes its call: run_command empties the payload.
    asio::post(*pool_, [run = entry.run, call = std::move(call)]() mutable {
      run_answering_escapes(run, call);
    });
    return true;
  }
  call.responder.reject(json_string("Command " + call.command + " not found"));
  return false;
}

}  // namespace ornivo::host
