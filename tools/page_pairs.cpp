/*
 * Turns a page list into sorted, distinct base page numbers and matches them with compare pages by
 * a fixed offset. parse_page_list gives up on the first bad item, so no partial list comes back.
 * plan_pages reads nullopt as every base page, so a caller must catch a failed parse before
 * passing its result on.
 */
#include "page_pairs.hpp"

#include <algorithm>
#include <charconv>

namespace ornivo::tools {
namespace {

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<int>> parse_page_list(std::string_view text, int last) {
  std::vector<int> pages;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto dash = item.find('-');
    const auto first = number(item.substr(0, dash));
    std::optional<int> end = first;
    // With last 12, "9-" runs from 9 to 12, while "-5" fails because nothing precedes the dash.
    if (dash != item.npos) end = dash + 1 == item.size() ? last : number(item.substr(dash + 1));
    if (!first || !end || *first < 1 || *end < *first || *end > last) return std::nullopt;
    for (int page = *first; page <= *end; ++page) pages.push_back(page);
    if (comma == text.npos) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

PagePlan plan_pages(int base_count, int compare_count, int offset,
                    const std::optional<std::vector<int>>& pages) {
  PagePlan plan;
  std::vector<int> all;
  if (!pages) {
    for (int page = 1; page <= base_count; ++page) all.push_back(page);
  }
  for (const int base : pages ? *pages : all) {
    // Widened before adding, so a large offset cannot overflow int.
    const long long compare = static_cast<long long>(base) + offset;
    if (compare >= 1 && compare <= compare_count) {
      plan.pairs.push_back({base, int(compare)});
    } else {
      plan.base_alone.push_back(base);
    }
  }
  if (!pages) {
    // With 5 base pages, 8 compare pages and offset 2, compare pages 1, 2 and 8 map back to -1, 0
    // and 6, so they stand alone.
    for (int compare = 1; compare <= compare_count; ++compare) {
      const long long base = static_cast<long long>(compare) - offset;
      if (base < 1 || base > base_count) plan.compare_alone.push_back(compare);
    }
  }
  return plan;
}

}  // namespace ornivo::tools
