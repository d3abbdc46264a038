/*
 * Builds the report as one string of HTML. The usual path crops each region from the image pair,
 * stopping at the first failure, and hands the crops to the page builder, which counts kinds and
 * states, then appends the header tables, the counts, one section per region and last the JSON
 * data. Crops and regions are matched by position alone, so their order must agree. Text from the
 * record is escaped before it is put into the markup, because the template helper inserts its
 * arguments as they are.
 */
#include "review/report_writer.hpp"

#include <array>
#include <concepts>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace ornivo::review {
namespace {

// "{}" in `pattern` replaced by the arguments in turn (text or whole numbers).
std::string piece(std::string_view text) {
  return std::string(text);
}
// Takes the int, std::size_t and 64-bit values used below. Fractional values do not match and must
// be turned into text by number() first.
template <std::integral Number>
std::string piece(Number number) {
  return std::to_string(number);
}
// The arguments are turned into text first, then the pattern is walked once. Inserted text is not
// scanned again, so a file name containing "{}" stays as it is and does not use up the next
// argument. A "{}" with no argument left is copied literally, and surplus arguments are dropped.
// Nothing is escaped here: callers pass free text through escape() before.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  const std::vector<std::string> pieces = {piece(args)...};
  std::string out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern.substr(at, 2) == "{}" && next < pieces.size()) {
      out += pieces[next++];
      ++at;
    } else {
      out += pattern[at];
    }
  }
  return out;
}

// Indexed by the value of align::DifferenceKind, as the counters in report_html are; a change to
// the order of that enum must be made here and in data_json too.
constexpr std::string_view kKindLabels[] = {"缺失", "新增", "改动"};
// Indexed by the value of ReviewState: open, checked, fix.
constexpr std::string_view kStateLabels[] = {"未核对", "已核对", "需修改"};

// Everything the file needs, inline; print gets one region per block and no
// fixed parts.
constexpr std::string_view kStyle = R"(
:root{color-scheme:light;font-family:"Noto Sans CJK SC","Source Han Sans SC","PingFang SC","Microsoft YaHei",sans-serif;font-size:14px;color:#1c1c1c;background:#fff}
body{margin:24px auto;max-width:1200px;padding:0 16px}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:16px;margin:0 0 6px}
table.facts{border-collapse:collapse;margin:8px 0 16px}
table.facts th,table.facts td{border:1px solid #ccc;padding:4px 8px;text-align:left;vertical-align:top}
table.facts th{background:#f3f3f3;font-weight:600}
.hash{font-family:monospace;font-size:12px;word-break:break-all}
ul.counts{list-style:none;padding:0;margin:4px 0 16px;display:flex;gap:16px;flex-wrap:wrap}
section.region{border:1px solid #ccc;border-left:6px solid #999;border-radius:4px;padding:10px 12px;margin:0 0 14px}
section.region[data-state=checked]{border-left-color:#2e8b57}
section.region[data-state=fix]{border-left-color:#c62828}
.meta{color:#555;margin:0 0 6px}
.comment{margin:0 0 8px;white-space:pre-wrap}
.crops{display:flex;gap:12px;flex-wrap:wrap;align-items:flex-start}
figure{margin:0}
figure img{display:block;border:1px solid #bbb;image-rendering:auto;background:#fff}
figcaption{font-size:12px;color:#555;margin-top:2px}
.kind-removed{color:#c62828}.kind-added{color:#1565c0}.kind-changed{color:#8e24aa}
.state-checked{color:#2e8b57}.state-fix{color:#c62828;font-weight:600}
@media print{body{margin:0;max-width:none}section.region{break-inside:avoid;page-break-inside:avoid}a{color:inherit}}
)";

// Invalid UTF-8 is repaired first, since the page declares that encoding. Each character is looked
// at once, so the "&" of an entity just written is not escaped again. Both quotes are covered
// because some of the results stand inside attribute values.
std::string escape(std::string_view raw) {
  const std::string valid = text::to_valid_utf8(raw);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = 0;
  // Three bytes make a 24-bit word, written as four 6-bit digits: the bytes of "Man" are 0x4D616E
  // and come out as "TWFu".
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t word = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
    out += kAlphabet[word >> 18];
    out += kAlphabet[(word >> 12) & 63];
    out += kAlphabet[(word >> 6) & 63];
    out += kAlphabet[word & 63];
  }
  // One or two bytes are left over; the missing ones count as zero and the output is padded to
  // four characters. "M" gives "TQ==" and "Ma" gives "TWE=".
  if (const std::size_t left = bytes.size() - at; left > 0) {
    const std::uint32_t word = (bytes[at] << 16) | (left == 2 ? bytes[at + 1] << 8 : 0);
    out += kAlphabet[word >> 18];
    out += kAlphabet[(word >> 12) & 63];
    out += left == 2 ? kAlphabet[(word >> 6) & 63] : '=';
    out += '=';
  }
}

// Either number may be absent: page 3 of 10 gives "第 3 / 10 页", a count alone gives the total, and
// neither gives an empty cell.
std::string page_text(const std::optional<int>& page, const std::optional<int>& pages) {
  if (!page) return pages ? fill("共 {} 页", *pages) : "";
  return pages ? fill("第 {} / {} 页", *page, *pages) : fill("第 {} 页", *page);
}

void append_input_row(std::string& out, std::string_view label, const ReviewInput& input) {
  out +=
      fill("<tr><th>{}</th><td>{}</td><td>{} × {}</td><td>{}</td><td class=\"hash\">{}</td></tr>\n",
           label, escape(input.name), input.width, input.height, page_text(input.page, input.pages),
           input.sha256);
}

std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

// The class and the caption are not escaped, so they must be fixed texts, as in report_html. The
// picture is encoded straight into the page instead of passing through fill(), which would copy it
// again and scan nothing useful.
void append_crop(std::string& out, std::string_view css_class, std::string_view caption,
                 const std::vector<std::uint8_t>& png, cv::Size shown) {
  out += fill(
      "<figure><img class=\"{}\" width=\"{}\" height=\"{}\" alt=\"{}\" "
      "src=\"data:image/png;base64,",
      css_class, shown.width, shown.height, caption);
  append_base64(out, png);
  out += fill("\"><figcaption>{}</figcaption></figure>", caption);
}

// The data block: the record with the report's own members. '<' is written
// as \u003c so that nothing in a name or comment can end the script element.
std::string data_json(const ReviewRecord& record, const ReportHeader& header,
                      const std::array<int, 3>& kinds, const std::array<int, 3>& states) {
  using ordered = nlohmann::ordered_json;
  // Going through write_review keeps the data block in the same shape as a stored review. The
  // ordered type keeps those members in their order and puts the report's own after them.
  ordered data = ordered::parse(write_review(record));
  data["reportVersion"] = kReportVersion;
  data["generator"] = "Ornivo " + std::string(header.program_version);
  data["generatedAt"] = header.generated_at;
  data["counts"] = {{"kind", {{"removed", kinds[0]}, {"added", kinds[1]}, {"changed", kinds[2]}}},
                    {"state", {{"open", states[0]}, {"checked", states[1]}, {"fix", states[2]}}}};
  const std::string dumped = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  // In JSON a "<" can only occur inside a string, where the escape is valid, so a parser gets the
  // original character back.
  for (const char c : dumped) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Regions without a crop at their index still get a section, with an empty picture block; surplus
// crops are not shown.
std::string report_html(const ReviewRecord& record, std::span<const RegionCrops> crops,
                        const ReportHeader& header) {
  std::array<int, 3> kinds{};
  std::array<int, 3> states{};
  std::size_t picture_bytes = 0;
  for (const ReviewedRegion& reviewed : record.regions) {
    // The enum values serve as indexes, so they must stay within 0 to 2 and in the order of the
    // label tables.
    ++kinds[static_cast<std::size_t>(reviewed.region.kind)];
    ++states[static_cast<std::size_t>(reviewed.state)];
  }
  for (const RegionCrops& crop : crops) {
    picture_bytes += crop.base_png.size() + crop.compare_png.size() + crop.difference_png.size();
  }
  std::string out;
  // Base64 turns 3 bytes into 4 characters, hence the 4 / 3; the rest is an estimate for the
  // markup. A low guess costs a reallocation, not correctness.
  out.reserve(picture_bytes * 4 / 3 + record.regions.size() * 1024 + 16384);
  const std::string version = escape(header.program_version);
  out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += fill("<meta name=\"generator\" content=\"Ornivo {}\">\n", version);
  out += fill("<meta name=\"ornivo-report-version\" content=\"{}\">\n", kReportVersion);
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += fill("<title>Ornivo 校对报告 · {}</title>\n", escape(record.base.name));
  out += "<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<header>\n<h1>Ornivo 校对报告</h1>\n";
  out += fill("<p class=\"meta\">生成时间 <time datetime=\"{}\">{}</time> · Ornivo {}</p>\n",
              escape(header.generated_at), escape(header.generated_at), version);

  out +=
      "<table class=\"facts "
      "inputs\">\n<tr><th></th><th>文件</th><th>尺寸</th><th>页</th><th>SHA-256</th></tr>\n";
  append_input_row(out, "基准", record.base);
  append_input_row(out, "对比", record.compare);
  out += "</table>\n";

  const ReviewSettings& settings = record.settings;
  std::string ignored;
  for (const align::IgnoreRect& rect : settings.ignore) {
    // The separator goes before each rectangle but the first, which is recognised by the text
    // still being empty.
    ignored += fill("{}({}, {}) {} × {}", ignored.empty() ? "" : "；", rect.x, rect.y, rect.width,
                    rect.height);
  }
  out += "<table class=\"facts settings\">\n";
  out += fill("<tr><th>容差</th><td>{}</td></tr>\n", settings.tolerance);
  // A record without a distance of its own shows the default from align::DifferenceSettings,
  // marked as such. This is read when the report is written, so a changed default shows up in
  // reports of older records.
  out += fill("<tr><th>分组距离</th><td>{}</td></tr>\n",
              settings.group_distance
                  ? std::to_string(*settings.group_distance)
                  : std::to_string(align::DifferenceSettings{}.group_distance) + "（默认）");
  out += fill("<tr><th>忽略区域</th><td>{} 个{}{}</td></tr>\n", settings.ignore.size(),
              ignored.empty() ? "" : "：", ignored);
  out += fill("<tr><th>对齐</th><td>{}</td></tr>\n", settings.aligned ? "已自动对齐" : "未对齐");
  out += fill("<tr><th>摆放</th><td>x {} · y {} · 缩放 {}%</td></tr>\n", number(settings.x),
              number(settings.y), number(settings.scale_percent));
  out += "</table>\n";

  out += fill("<ul class=\"counts kinds\"><li>差异 {} 处</li>", record.regions.size());
  for (std::size_t i = 0; i < 3; ++i) {
    out += fill("<li class=\"kind-{}\">{} {}</li>",
                align::kind_name(static_cast<align::DifferenceKind>(i)), kKindLabels[i], kinds[i]);
  }
  out += "</ul>\n<ul class=\"counts states\">";
  for (std::size_t i = 0; i < 3; ++i) {
    out += fill("<li class=\"state-{}\">{} {}</li>", state_name(static_cast<ReviewState>(i)),
                kStateLabels[i], states[i]);
  }
  out += "</ul>\n</header>\n<main>\n";
  if (record.regions.empty()) out += "<p class=\"none\">没有发现差异。</p>\n";

  for (std::size_t i = 0; i < record.regions.size(); ++i) {
    const ReviewedRegion& reviewed = record.regions[i];
    const align::DifferenceRegion& region = reviewed.region;
    const auto kind = static_cast<std::size_t>(region.kind);
    const auto state = static_cast<std::size_t>(reviewed.state);
    // The data attributes carry the untranslated names for scripts and for the style sheet, which
    // colours the border by data-state. Numbering starts at 1 here and in the heading.
    out +=
        fill("<section class=\"region\" data-index=\"{}\" data-kind=\"{}\" data-state=\"{}\"{}>\n",
             i + 1, align::kind_name(region.kind), state_name(reviewed.state),
             reviewed.page ? fill(" data-page=\"{}\"", *reviewed.page) : "");
    out += fill(
        "<h2>#{} <span class=\"kind-{}\">{}</span> · <span class=\"state-{}\">{}</span>{}</h2>\n",
        i + 1, align::kind_name(region.kind), kKindLabels[kind], state_name(reviewed.state),
        kStateLabels[state], reviewed.page ? fill(" · 第 {} 页", *reviewed.page) : "");
    out += fill("<p class=\"meta\">位置 ({}, {}) · {} × {} 像素 · 变化像素 {}</p>\n", region.x,
                region.y, region.width, region.height, region.pixels);
    if (!reviewed.comment.empty()) {
      out += fill("<p class=\"comment\">批注：{}</p>\n", escape(reviewed.comment));
    }
    out += "<div class=\"crops\">";
    if (i < crops.size()) {
      const RegionCrops& crop = crops[i];
      append_crop(out, "crop-base", "基准", crop.base_png, crop.shown);
      append_crop(out, "crop-compare", "对比", crop.compare_png, crop.shown);
      append_crop(out, "crop-diff", "差异", crop.difference_png, crop.shown);
    }
    out += "</div>\n</section>\n";
  }
  out += "</main>\n<script type=\"application/json\" id=\"ornivo-report-data\">";
  out += data_json(record, header, kinds, states);
  out += "</script>\n</body>\n</html>\n";
  return out;
}

std::string report_file_name(const ReviewRecord& record) {
  std::string stem = text::to_valid_utf8(record.base.name);
  // Just the last extension goes: "scan.v2.pdf" becomes "scan.v2". A dot in first place is kept,
  // so ".pdf" does not end up as an empty stem.
  if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  std::string safe;
  for (const char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters and those that file systems reserve become "_". Bytes of multi-byte
    // characters are 0x80 or above and match none of these, so Chinese names pass unchanged.
    safe += (byte < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
             c == '<' || c == '>' || c == '|')
                ? '_'
                : c;
  }
  return safe.empty() ? "校对报告.html" : safe + "-校对报告.html";
}

std::expected<std::string, align::CommandError> report_for_pair(const ReviewRecord& record,
                                                                const cv::Mat& base,
                                                                const cv::Mat& placed, double dpi,
                                                                const ReportHeader& header) {
  // All the pictures are held in memory until the page is built. With no regions the images are
  // not looked at, and the report is still written.
  std::vector<RegionCrops> crops;
  crops.reserve(record.regions.size());
  for (const ReviewedRegion& reviewed : record.regions) {
    auto crop = crop_region(base, placed, reviewed.region, dpi);
    if (!crop) return std::unexpected(std::move(crop.error()));
    crops.push_back(std::move(*crop));
  }
  return report_html(record, crops, header);
}

}  // namespace ornivo::review
