// Process entry of ornivo and ornivo-automation: no arguments, no settings of
// its own; the run function never returns.

#include "host/run.hpp"
#include "platform/decoding_start.hpp"

#ifndef ORNIVO_ALLOW_AUTOMATION
#define ORNIVO_ALLOW_AUTOMATION 0
#endif

int main(int, char** argv) {
  ornivo::platform::prepare_decoding(argv);
  // Not keep_freed_memory_for_reuse(): a heap kept whole for reuse is one the
  // idle window cannot give back (the worker threads' heaps only shrink when a
  // free leaves enough at their top), and the window's calls come in bursts.
  ornivo::host::run(ORNIVO_ALLOW_AUTOMATION != 0);
}
