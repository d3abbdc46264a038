/*
 * Replays sequences of closed file choosers on a ChooserFolder and compares the folder it ends
 * with.
 */
#include "chooser_folder.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ornivo::shell {
namespace {

// Each step is one closed chooser (the files it gave the page); the folder is
// where the next one opens.
TEST(ChooserFolder, TheNextChooserOpensWhereTheLastFileWasChosen) {
  // An empty inner list is a cancelled chooser. Only an absolute path that ends in a file name
  // moves the folder: after /a/one.png, neither two.png nor /b/ changes /a.
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> steps;
    std::string folder;
  } cases[] = {
      {"nothing chosen yet", {}, ""},
      {"one file", {{"/home/u/proofs/round3/page.png"}}, "/home/u/proofs/round3"},
      {"the last chooser counts", {{"/a/one.png"}, {"/b/c/two.jpg"}}, "/b/c"},
      {"a cancelled chooser keeps the folder", {{"/a/one.png"}, {}}, "/a"},
      {"of several files, the last", {{"/a/one.png", "/b/two.png"}}, "/b"},
      {"a file at the top", {{"/scan.png"}}, "/"},
      {"names with spaces and non-ASCII", {{"/home/u/校对 稿/第3轮.png"}}, "/home/u/校对 稿"},
      {"a relative name is no folder", {{"/a/one.png"}, {"two.png"}}, "/a"},
      {"a folder path is no file", {{"/a/one.png"}, {"/b/"}}, "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so no folder carries over from the case before.
    ChooserFolder folder;
    for (const auto& chosen : c.steps) folder.remember(chosen);
    EXPECT_EQ(folder.folder(), c.folder);
  }
}

}  // namespace
}  // namespace ornivo::shell
