/*
 * Checks how a request path becomes an asset: the path is percent-decoded, the name is looked up
 * in a table of compressed entries, and the answer carries a content type and a buffer of its own,
 * or an error text. Some tests use the embedded table and compare its answers with the files under
 * ORNIVO_UI_DIST, so that folder must still hold the build the table was made from. The others use
 * a small table made here, which lets them control the look-up order and take the entry page away.
 */
#include "host/resolve_asset.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "host/application_context.hpp"

#ifndef ORNIVO_UI_DIST
#error "ORNIVO_UI_DIST names the folder the asset table was made from"
#endif

namespace ornivo::host {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = ORNIVO_UI_DIST;

// A file that cannot be opened gives an empty vector, not an error, because the stream iterators
// are then at their end at once.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The style sheet of the interface build: its request path and bytes.
fs::path find_in_dist(std::string_view extension) {
  // Directory order is unspecified, so with several files of one extension any of them may come
  // back. The extension includes its dot. An empty path means no match, and callers must test for
  // it before use.
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (item.is_regular_file() && item.path().extension() == extension) return item.path();
  }
  return {};
}

// The file must lie under kDist. generic_string gives forward slashes on every platform, so
// kDist/assets/app.css becomes /assets/app.css.
std::string request_path(const fs::path& file) {
  std::string path = "/";
  return path.append(file.lexically_relative(kDist).generic_string());
}

AssetTable embedded() {
  return embedded_asset_table();
}

std::vector<std::uint8_t> entry_page() {
  return read_file(kDist / "index.html");
}

struct EntryCase {
  const char* name;
  const char* path;
  // GoogleTest prints the parameter through this operator. Without it the struct would be shown as
  // raw bytes, which hold pointer values that can change from run to run.
  friend std::ostream& operator<<(std::ostream& out, const EntryCase& c) {
    return out << '"' << c.path << '"';
  }
};

class ServesEntryPage : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ServesEntryPage, AsHtml) {
  auto served = resolveAsset(embedded(), GetParam().path);
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(served->content_type, "text/html");
  EXPECT_EQ(served->bytes, entry_page());
}

// Some of these paths name the entry page, directly or once decoded, as %69 is the letter i;
// others match no entry and fall back to it. Names are case-sensitive, so /Index.html arrives by
// the fallback. Broken percent signs and invalid UTF-8 make a name unknown, not a request an
// error. The test cannot tell a fallback from a direct hit, since both give the same bytes and
// type.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServesEntryPage,
    ::testing::Values(
        EntryCase{"Root", "/"}, EntryCase{"Empty", ""}, EntryCase{"EntryPage", "/index.html"},
        EntryCase{"TrailingSlash", "/index.html/"}, EntryCase{"BareName", "/index"},
        EntryCase{"EncodedEntryPage", "/%69ndex.html"},
        EntryCase{"CapitalLetterFallsBack", "/Index.html"}, EntryCase{"UnknownRoute", "/settings"},
        EntryCase{"UnknownNested", "/settings/panel/"}, EntryCase{"DoubleSlash", "//"},
        EntryCase{"InvalidUtf8", "/%FF%FE"}, EntryCase{"TruncatedSequence", "/%E4%B8"},
        EntryCase{"EncodedSlashes", "%2Findex.html"}, EntryCase{"LoneSurrogate", "/%ED%A0%80.css"},
        EntryCase{"BrokenPercent", "/%zz%4"}, EntryCase{"DotDot", "/../index.html"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveAsset, StyleSheetWithAnEncodedFirstLetterIsTheSameFile) {
  const fs::path css = find_in_dist(".css");
  ASSERT_FALSE(css.empty()) << "the interface build has a style sheet";
  const std::string plain = request_path(css);
  // The encoded path below replaces this letter with %61, which is a. Cutting two characters drops
  // the slash and the letter, so /assets/x becomes /%61ssets/x.
  ASSERT_EQ(plain[1], 'a');  // "/assets/..."
  const std::string encoded = std::string("/%61").append(plain.substr(2));

  auto direct = resolveAsset(embedded(), plain);
  auto decoded = resolveAsset(embedded(), encoded);
  ASSERT_TRUE(direct.has_value()) << direct.error();
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(direct->content_type, "text/css");
  EXPECT_EQ(decoded->content_type, "text/css");
  EXPECT_EQ(decoded->bytes, direct->bytes);
  EXPECT_EQ(direct->bytes, read_file(css));
  // An unknown name is also answered with success and the entry page, so this rules out that both
  // look-ups merely fell back.
  EXPECT_NE(direct->bytes, entry_page());
}

TEST(ResolveAsset, ScriptIsServedWithTheScriptMediaType) {
  const fs::path js = find_in_dist(".js");
  ASSERT_FALSE(js.empty()) << "the interface build has a script";
  auto served = resolveAsset(embedded(), request_path(js));
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(served->content_type, "text/javascript");
  EXPECT_EQ(served->bytes, read_file(js));
}

TEST(ResolveAsset, EveryServedFileEqualsTheInterfaceBuildFile) {
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (!item.is_regular_file()) continue;
    ++files;
    const std::string path = request_path(item.path());
    auto served = resolveAsset(embedded(), path);
    ASSERT_TRUE(served.has_value()) << path << ": " << served.error();
    EXPECT_EQ(served->bytes, read_file(item.path())) << path;
    // Files with an extension outside this map are compared by their bytes alone.
    const std::map<std::string, std::string> types{{".html", "text/html"},
                                                   {".css", "text/css"},
                                                   {".js", "text/javascript"},
                                                   {".svg", "image/svg+xml"}};
    const auto type = types.find(item.path().extension().string());
    if (type != types.end()) {
      EXPECT_EQ(served->content_type, type->second) << path;
    }
  }
  // The loop shows that each build file is served with its own bytes; equal counts then show that
  // the table has no entries beyond them.
  EXPECT_EQ(files, embedded().size()) << "the table holds exactly the build's files";
  EXPECT_TRUE(fs::exists(kDist / "favicon.svg"));
}

TEST(ResolveAsset, EachRequestGetsItsOwnBuffer) {
  auto first = resolveAsset(embedded(), "/");
  auto second = resolveAsset(embedded(), "/");
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_FALSE(first->bytes.empty());
  // Both answers are still alive here, so equal addresses would mean a shared buffer and not
  // reused memory.
  EXPECT_NE(first->bytes.data(), second->bytes.data());
  first->bytes[0] ^= 0xff;  // changing one answer leaves the next intact
  auto third = resolveAsset(embedded(), "/");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->bytes, second->bytes);
}

// A table of our own making, for the look-up order and for the one failure.
std::vector<std::uint8_t> brotli(std::string_view text) {
  // The size goes in as the capacity of the buffer and comes back as the number of bytes written,
  // so the final resize cuts off the unused tail.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const AssetResponse& response) {
  return {response.bytes.begin(), response.bytes.end()};
}

class OwnTable : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> about_ = brotli("about page");
  std::vector<std::uint8_t> about_html_ = brotli("about.html page");
  std::vector<std::uint8_t> docs_ = brotli("docs index");
  std::vector<std::uint8_t> entry_ = brotli("entry");
  std::vector<std::uint8_t> pic_ = brotli("<svg/>");
  // Members are initialised in the order they are declared, so the compressed buffers must stay
  // above this table. /index.html stays last because a test removes it with pop_back.
  std::vector<AssetEntry> entries_{{"/about", about_},
                                   {"/about.html", about_html_},
                                   {"/docs/index.html", docs_},
                                   {"/pic.svg", pic_},
                                   {"/index.html", entry_}};
};

TEST_F(OwnTable, LooksUpNameThenHtmlThenFolderIndexThenEntryPage) {
  struct Case {
    const char* path;
    const char* text;
    const char* type;
  };
  // /about matches exactly and so wins over /about.html; having no extension, it gets the general
  // binary type. /docs has no entry under its own name or with .html, so /docs/index.html answers,
  // and the type follows the entry found. /pic does not reach /pic.svg, as .svg is not among the
  // endings tried, and ends at the entry page.
  for (const Case& c :
       {Case{"/about", "about page", "application/octet-stream"},
        Case{"/about/", "about page", "application/octet-stream"},
        Case{"/about.html", "about.html page", "text/html"},
        Case{"/docs", "docs index", "text/html"}, Case{"/docs/", "docs index", "text/html"},
        Case{"/%64ocs", "docs index", "text/html"}, Case{"/pic.svg", "<svg/>", "image/svg+xml"},
        Case{"/pic", "entry", "text/html"}, Case{"/Docs", "entry", "text/html"}}) {
    auto served = resolveAsset(entries_, c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(text_of(*served), c.text) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
}

TEST_F(OwnTable, WithoutTheEntryPageAnUnknownNameFails) {
  entries_.pop_back();
  auto served = resolveAsset(entries_, "/settings");
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "asset not found: settings");
  auto root = resolveAsset(entries_, "/");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error(), "asset not found: index.html");
  // The name in the text is the decoded one, invalid bytes replaced.
  auto invalid = resolveAsset(entries_, "/a%C3%28%FF");
  ASSERT_FALSE(invalid.has_value());
  // C3 opens a two-byte sequence, but 28 is an ordinary bracket, so C3 alone is replaced and the
  // bracket survives. FF cannot occur in UTF-8 and is replaced too.
  EXPECT_EQ(invalid.error(), "asset not found: a\xEF\xBF\xBD(\xEF\xBF\xBD");
  EXPECT_TRUE(resolveAsset(entries_, "/about").has_value());
}

TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  // A percent sign without two hex digits after it stays as written, and a plus sign is not turned
  // into a space. E4 B8 is a three-byte character cut short and gives one replacement character,
  // not two. The last expected text states its length because a zero byte would otherwise end it.
  const Case cases[] = {{"", ""},
                        {"/plain", "/plain"},
                        {"%2F%2f", "//"},
                        {"%E4%B8%AD", "中"},
                        {"%e4%b8%ad", "中"},
                        {"a%20b+c", "a b+c"},
                        {"%", "%"},
                        {"%4", "%4"},
                        {"%G1", "%G1"},
                        {"%FF", "\xEF\xBF\xBD"},
                        {"%C3%28", "\xEF\xBF\xBD("},
                        {"%E4%B8", "\xEF\xBF\xBD"},
                        {"%00x", std::string("\0x", 2)}};
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ornivo::host
