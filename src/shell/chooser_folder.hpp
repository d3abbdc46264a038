#pragma once
// The folder in which the next file chooser opens: that of the last chosen
// file. The page cannot set a chooser's folder; the shell can.

#include <span>
#include <string>

namespace ornivo::shell {

class ChooserFolder {
 public:
  // The files just chosen, as absolute local paths. Nothing chosen (a
  // cancelled chooser) or paths that name no local folder change nothing.
  void remember(std::span<const std::string> chosen);
  // Empty until a file was chosen: the chooser's own default applies.
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace ornivo::shell
