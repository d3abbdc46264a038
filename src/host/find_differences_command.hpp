#pragma once
// The `find_differences` command as one task: decode, compare, answer.

#include "shell/window_shell.hpp"

namespace ornivo::host {

// As run_align_images: resolved with the difference record, rejected with the
// engine's {"message"} record (bad images, settings out of range), or rejected
// with the decoding text as a plain string.
void run_find_differences(shell::Call& call);

}  // namespace ornivo::host
