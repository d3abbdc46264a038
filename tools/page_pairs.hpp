#pragma once
// Which page of the compare document goes with which page of the base: the
// pages asked for ("1-5,9"), shifted by an offset, and the pages left without
// a partner.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ornivo::tools {

// "1-5,9,12-": page numbers from 1, ranges inclusive, an open range to the
// end. Empty on a malformed list. `last` is the base's page count.
std::optional<std::vector<int>> parse_page_list(std::string_view text, int last);

struct PagePair {
  int base = 0;  // page numbers from 1
  int compare = 0;
};

struct PagePlan {
  std::vector<PagePair> pairs;
  std::vector<int> base_alone;     // base pages whose partner is not in the compare document
  std::vector<int> compare_alone;  // compare pages no base page asked for takes
};

// Base page p goes with compare page p + offset. `pages` are the base pages
// asked for (ascending); without a list, every base page, and then the compare
// pages no base page reaches are reported too.
PagePlan plan_pages(int base_count, int compare_count, int offset,
                    const std::optional<std::vector<int>>& pages);

}  // namespace ornivo::tools
