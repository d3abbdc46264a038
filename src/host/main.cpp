// Process entry of ornivo and ornivo-automation: no arguments, no settings of
// its own; the run function never returns.

#include "host/run.hpp"

#ifndef ORNIVO_ALLOW_AUTOMATION
#define ORNIVO_ALLOW_AUTOMATION 0
#endif

int main() {
  ornivo::host::run(ORNIVO_ALLOW_AUTOMATION != 0);
}
