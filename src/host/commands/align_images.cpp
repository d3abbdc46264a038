/*
 * Starts a run under the page's run id and aligns the two images with that run's stop token.
 */
#include "host/commands/align_images.hpp"

#include <utility>

#include "host/command_runner.hpp"
#include "host/running_alignments.hpp"

namespace ornivo::host::commands {

align::AlignResult AlignImages::run(const Arguments& args) {
  // Named, so that the run lasts until align_images has returned.
  const RunningAlignments::Run run = running_alignments().start(args.run_id);
  return align::align_images(args.base, args.compare, run.token());
}

void AlignImages::answer(shell::Responder& responder, align::EncodedImage&& png) {
  responder.resolve_bytes(std::move(png));
}

constinit const CommandEntry align_images = command_entry<AlignImages>();

}  // namespace ornivo::host::commands
