#include "host/commands/find_differences.hpp"

#include "host/answer_json.hpp"
#include "host/command_runner.hpp"

namespace ornivo::host::commands {

align::DifferenceResult FindDifferences::run(const Arguments& args) {
  return align::find_differences(args.base, args.compare, args.placement(), args.settings());
}

void FindDifferences::answer(shell::Responder& responder, align::Differences&& found) {
  responder.resolve(difference_record(found));
}

constinit const CommandEntry find_differences = command_entry<FindDifferences>();

}  // namespace ornivo::host::commands
