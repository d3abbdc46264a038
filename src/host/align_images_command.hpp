#pragma once
// The `align_images` command as one task: decode, align, answer.

#include "shell/window_shell.hpp"

namespace ornivo::host {

// Runs on a worker thread from decoding to answer without yielding, and
// settles the call's responder exactly once: resolved with the aligned PNG as
// a byte array, rejected with the engine's {"message"} record, or rejected
// with the decoding text as a plain string (the engine then does not run).
// The call stays with the caller, so whatever escapes is still answered there.
void run_align_images(shell::Call& call);

}  // namespace ornivo::host
