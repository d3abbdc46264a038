/*
 * Keeps the parent folder of the last path chosen, ignoring empty choices and paths without a
 * usable folder.
 */
#include "chooser_folder.hpp"

#include <filesystem>

namespace ornivo::shell {

void ChooserFolder::remember(std::span<const std::string> chosen) {
  if (chosen.empty()) return;
  const std::filesystem::path last(chosen.back());
  if (!last.is_absolute() || !last.has_filename()) return;
  folder_ = last.parent_path().string();
}

}  // namespace ornivo::shell
