// Process entry of ornivo and ornivo-automation: no arguments, no settings of
// its own; the run function never returns.

#include "align/decode_limits.hpp"
#include "align/memory_policy.hpp"
#include "host/run.hpp"

#ifndef ORNIVO_ALLOW_AUTOMATION
#define ORNIVO_ALLOW_AUTOMATION 0
#endif

int main(int, char** argv) {
  ornivo::align::prepare_decoding(argv);
  ornivo::align::keep_freed_memory_for_reuse();
  ornivo::host::run(ORNIVO_ALLOW_AUTOMATION != 0);
}
