// Process entry of ornivo and ornivo-automation: no arguments, no settings of
// its own; the run function never returns.

#include "host/run.hpp"
#include "platform/decoding_start.hpp"
#include "platform/memory_policy.hpp"

#ifndef ORNIVO_ALLOW_AUTOMATION
#define ORNIVO_ALLOW_AUTOMATION 0
#endif

int main(int, char** argv) {
  ornivo::platform::prepare_decoding(argv);
  ornivo::platform::keep_freed_memory_for_reuse();
  ornivo::host::run(ORNIVO_ALLOW_AUTOMATION != 0);
}
