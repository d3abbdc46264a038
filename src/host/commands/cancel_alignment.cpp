/*
 * Passes the run id to the running alignments' cancel and answers null for every id, as nothing
 * here depends on whether a run was found.
 */
#include "host/commands/cancel_alignment.hpp"

#include "host/command_runner.hpp"
#include "host/running_alignments.hpp"

namespace ornivo::host::commands {

std::expected<CancelAlignment::Cancelled, align::CommandError> CancelAlignment::run(
    const Arguments& args) {
  running_alignments().cancel(args.run_id);
  return Cancelled{};
}

void CancelAlignment::answer(shell::Responder& responder, Cancelled&&) {
  responder.resolve("null");
}

constinit const CommandEntry cancel_alignment = command_entry<CancelAlignment>();

}  // namespace ornivo::host::commands
