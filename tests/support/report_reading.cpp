/*
 * Scans the report's HTML as text, without building a document tree. The embedded JSON and the
 * version are looked up first, then one forward pass over the tags collects sections and pictures,
 * with a flag saying whether the pass is inside a region section. A last search over the whole
 * text looks for outside addresses.
 */
#include "support/report_reading.hpp"

#include <string_view>

#include <opencv2/imgcodecs.hpp>

namespace ornivo::testing {
namespace {

std::string attribute(std::string_view tag, std::string_view name) {
  // The leading space makes the whole name match: asking for kind does not hit data-kind. A
  // missing attribute and an empty one both come back as an empty string.
  std::string key = " ";
  key.append(name).append("=\"");
  const auto at = tag.find(key);
  if (at == tag.npos) return {};
  const auto start = at + key.size();
  return std::string(tag.substr(start, tag.find('"', start) - start));
}

std::vector<std::uint8_t> base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      return {};
    // Six bits enter per character and a byte leaves once eight are waiting. For "TW", 19 and 22
    // make 1238 with 12 bits waiting; shifting right by 4 gives 77, the letter M, and 4 bits stay.
    // Bytes already written move up and are dropped by the cast.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace

ReadReport read_report(const std::string& html) {
  ReadReport report;
  constexpr std::string_view kDataStart =
      "<script type=\"application/json\" id=\"ornivo-report-data\">";
  if (const auto at = html.find(kDataStart); at != html.npos) {
    const auto start = at + kDataStart.size();
    // With exceptions turned off, malformed JSON yields a discarded value, so callers test for the
    // same state as when the script is missing.
    report.data = nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start),
                                        nullptr, false);
  } else {
    report.data = nlohmann::json(nlohmann::json::value_t::discarded);
  }
  if (const auto at = html.find("<meta name=\"ornivo-report-version\""); at != html.npos) {
    report.report_version =
        attribute(std::string_view(html).substr(at, html.find('>', at) - at), "content");
  }
  bool in_section = false;
  for (std::size_t at = 0; (at = html.find('<', at)) != html.npos; ++at) {
    const std::string_view tag = std::string_view(html).substr(at, html.find('>', at) - at);
    if (tag.starts_with("<section ") && attribute(tag, "class") == "region") {
      report.sections.push_back({attribute(tag, "data-kind"), attribute(tag, "data-state"), {}});
      in_section = true;
    } else if (tag.starts_with("</section")) {
      in_section = false;
    } else if (tag.starts_with("<link")) {
      report.reaches_outside = true;
    } else if (tag.starts_with("<img ")) {
      const std::string src = attribute(tag, "src");
      constexpr std::string_view kPng = "data:image/png;base64,";
      ReportPicture picture{
          attribute(tag, "class"),
          {std::atoi(attribute(tag, "width").c_str()), std::atoi(attribute(tag, "height").c_str())},
          {}};
      if (src.starts_with(kPng)) {
        const auto bytes = base64(std::string_view(src).substr(kPng.size()));
        // Text that is not base64 arrives here as no bytes, leaving the image empty while the
        // picture is still recorded.
        if (!bytes.empty()) picture.image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
      } else {
        report.reaches_outside = true;
      }
      if (!in_section) {
        ++report.pictures_elsewhere;
      } else {
        report.sections.back().pictures.push_back(std::move(picture));
      }
    }
  }
  // Searches the full text, embedded data included, so a mere mention of such an address sets the
  // flag too.
  for (const std::string_view outside : {"http://", "https://", "file:", "url("}) {
    if (html.find(outside) != html.npos) report.reaches_outside = true;
  }
  return report;
}

}  // namespace ornivo::testing
