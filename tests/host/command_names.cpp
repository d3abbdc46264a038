// Prints the names in the host's command registry, one a line, for the check
// against the page's command table (command_table.test.mjs).

#include <cstdio>

#include "host/command_registry.hpp"

int main() {
  for (const auto& entry : ornivo::host::command_registry()) {
    std::printf("%.*s\n", static_cast<int>(entry.name.size()), entry.name.data());
  }
}
