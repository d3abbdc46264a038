#pragma once

namespace ornivo::host {

// Builds the application and runs the window until it closes, then ends the
// process with 0 without waiting for alignments still running. A start-up
// failure writes one line to standard error and ends the process with 101.
[[noreturn]] void run(bool allow_automation);

}  // namespace ornivo::host
