/*
 * Empties the host's one pair cache, so a refine or a review lookup under the old key finds
 * nothing until another search holds that pair again.
 */
#include "host/commands/forget_differences.hpp"

#include "host/command_runner.hpp"
#include "host/difference_pair_cache.hpp"

namespace ornivo::host::commands {

std::expected<ForgetDifferences::Forgotten, align::CommandError> ForgetDifferences::run(
    const Arguments&) {
  held_difference_pair().forget();
  return Forgotten{};
}

void ForgetDifferences::answer(shell::Responder& responder, Forgotten&&) {
  responder.resolve("null");
}

constinit const CommandEntry forget_differences = command_entry<ForgetDifferences>();

}  // namespace ornivo::host::commands
