/*
 * Puts call frames through a round trip: a frame is encoded here or read from a golden file,
 * decoded, and its arrays written back into the argument text. Decoding yields the command, a
 * payload with "[]" in place of each cut-out array, and the offset and bytes of each one;
 * arguments_json joins payload and bytes again. Damaged frames must be refused as a whole. The
 * remaining tests cover the protocol names, the strict reader of JSON byte arrays and the writer
 * of JSON string literals.
 */
#include "bridge_body.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_protocol.hpp"
#include "page_script.hpp"
#include "window_shell.hpp"

namespace ornivo::shell {
namespace {

// A frame as the page script builds it: text pieces around the cut-out arrays.
std::string frame(const std::string& name, const std::vector<std::string>& pieces,
                  const std::vector<std::string>& arrays) {
  // The views borrow from the caller's vectors, which outlive the encoding. Text and arrays
  // alternate, starting and ending with text, so callers here pass one piece more than arrays.
  const std::vector<std::string_view> piece_views(pieces.begin(), pieces.end());
  const std::vector<std::string_view> array_views(arrays.begin(), arrays.end());
  return encode_call_frame(name, piece_views, array_views);
}

// Turns each char into its unsigned value, so 0x89 becomes 137 even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Every byte argument's stand-in "[]" is where its offset says.
void expect_stand_ins(const DecodedCall& call) {
  // An offset past the end of the payload makes substr throw, which also fails the test.
  for (const ByteArg& arg : call.byte_args) {
    EXPECT_EQ(call.payload.substr(arg.offset, 2), "[]") << "offset " << arg.offset;
  }
}

TEST(DecodeCallFrame, CarriesTheArraysBesideTheArgumentText) {
  // The length is given because the text holds a NUL, at which a plain C string would end.
  const std::string base("\x89PNG\0\xff", 6);
  const std::string compare = "\x0a";
  auto call = decode_call_frame(
      frame("align_images", {R"({"baseImgBytes":)", R"(,"compareImgBytes":)", R"(,"n":"x"})"},
            {base, compare}));
  // ASSERT, not EXPECT: going on would dereference a result that holds no call.
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->command, "align_images");
  EXPECT_EQ(call->payload, R"({"baseImgBytes":[],"compareImgBytes":[],"n":"x"})");
  // The padding has to be spare capacity beyond the text, not part of its size, so the comparison
  // above still sees the bare JSON.
  EXPECT_GE(call->payload.capacity() - call->payload.size(), kPayloadPadding);
  ASSERT_EQ(call->byte_args.size(), 2u);
  EXPECT_EQ(call->byte_args[0].offset, 16u);
  EXPECT_EQ(call->byte_args[0].bytes, bytes_of(base));
  EXPECT_EQ(call->byte_args[1].offset, 37u);
  EXPECT_EQ(call->byte_args[1].bytes, bytes_of(compare));
  expect_stand_ins(*call);
  EXPECT_EQ(arguments_json(call->payload, call->byte_args),
            R"({"baseImgBytes":[137,80,78,71,0,255],"compareImgBytes":[10],"n":"x"})");
}

// Reads in binary so that frame bytes arrive unchanged. A file that cannot be opened is reported
// as a failure and read as empty text, and the calling test goes on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frames that the page script built (its Vitest test builds them again):
// each decodes to the argument JSON kept beside it, its arrays written back.
TEST(DecodeCallFrame, GoldenFramesOfThePageScript) {
  // File name without extension, then the command expected from its .frame file.
  const std::pair<const char*, const char*> cases[] = {
      {"align_images", "align_images"},
      {"mixed_lists", "命令"},
      {"no_arguments", "ping"},
      {"placeholder_lookalike", "c"},
  };
  for (const auto& [name, command] : cases) {
    const std::string base = std::string(ORNIVO_FRAMES_DIR) + "/" + name;
    auto call = decode_call_frame(read_file(base + ".frame"));
    ASSERT_TRUE(call.has_value()) << name << ": " << call.error();
    EXPECT_EQ(call->command, command) << name;
    expect_stand_ins(*call);
    EXPECT_EQ(arguments_json(call->payload, call->byte_args), read_file(base + ".json")) << name;
  }
}

// The protocol's names are written once, in bridge_protocol.json, and reach
// both languages through the build: no source of the shell spells one itself,
// and the injected script is the page script's parts as they are written.
TEST(BridgeProtocol, NamesComeFromTheirOneSource) {
  const std::string_view names[] = {protocol::kScheme,        protocol::kHost,
                                    protocol::kOrigin,        protocol::kBridgePath,
                                    protocol::kInvoke,        protocol::kDrop,
                                    protocol::kDropHook,      protocol::kFrameLengthHeader,
                                    protocol::kOutcomeHeader, protocol::kResolved,
                                    protocol::kRejected,      protocol::kFormHeader,
                                    protocol::kBytesForm,     protocol::kJsonForm,
                                    protocol::kNameHeader,    protocol::kFrameMagic};
  const std::string dir = ORNIVO_SHELL_SOURCE_DIR;
  // The two script parts must stay first and in this order: the check of kPageScript below takes
  // them as sources[0] and sources[1]. They are named by hand because directory_iterator does not
  // enter subfolders.
  std::vector<std::string> sources = {dir + "/page_script/bridge.js",
                                      dir + "/page_script/webkitgtk.js"};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".cpp" || extension == ".hpp") sources.push_back(entry.path().string());
  }
  for (const std::string& source : sources) {
    const std::string text = read_file(source);
    // A string in C++; in the script, any of its three quotes.
    const std::string_view quotes = source.ends_with(".js") ? "\"'`" : "\"";
    for (const std::string_view name : names) {
      for (const char quote : quotes) {
        // Only a literal that is exactly the name counts; a longer string that merely contains it
        // is not reported.
        const std::string literal = quote + std::string(name) + quote;
        EXPECT_EQ(text.find(literal), std::string::npos) << source << " spells " << literal;
      }
    }
  }
  // The scan above compares against whatever value the constant has, so the value itself is pinned
  // here.
  EXPECT_STREQ(protocol::kFrameMagic, "ORN1");

  const std::string_view script = kPageScript;
  // Carried from one search to the next, so the second part must not begin before the first. Once
  // a part is missing, the position is npos and the next search starts there.
  std::size_t at = 0;
  for (const std::string& part : {sources[0], sources[1]}) {
    at = script.find(read_file(part), at);
    EXPECT_NE(at, std::string_view::npos) << part;
  }
}

TEST(DecodeCallFrame, EmptyArraysAndFramesWithoutArrays) {
  auto empty = decode_call_frame(frame("c", {"[", "]"}, {""}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->payload, "[[]]");
  ASSERT_EQ(empty->byte_args.size(), 1u);
  EXPECT_EQ(empty->byte_args[0].offset, 1u);
  EXPECT_TRUE(empty->byte_args[0].bytes.empty());

  auto plain = decode_call_frame(frame("命令", {R"({"a":[1.5]})"}, {}));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->command, "命令");
  EXPECT_EQ(plain->payload, R"({"a":[1.5]})");
  EXPECT_TRUE(plain->byte_args.empty());
}

TEST(DecodeCallFrame, EveryByteValueComesThroughAndIsWrittenBackInDecimal) {
  std::string all;
  std::string expected = "[";
  for (int v = 0; v < 256; ++v) {
    // Values from 128 up become negative where char is signed; bytes_of turns them back for the
    // comparison.
    all.push_back(static_cast<char>(v));
    expected += std::to_string(v) + (v < 255 ? "," : "]");
  }
  auto call = decode_call_frame(frame("c", {"", ""}, {all}));
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->payload, "[]");
  ASSERT_EQ(call->byte_args.size(), 1u);
  EXPECT_EQ(call->byte_args[0].bytes, bytes_of(all));
  EXPECT_EQ(arguments_json(call->payload, call->byte_args), expected);
}

TEST(DecodeCallFrame, RefusesFramesWhoseSizesDoNotAddUp) {
  const std::string good = frame("c", {"{", "}"}, {"ab"});
  std::string huge_count = good;
  // Four 0xff bytes read as an unsigned 32-bit number give 4294967295 in either byte order, far
  // more than this small frame can hold.
  huge_count[8] = huge_count[9] = huge_count[10] = huge_count[11] = '\xff';
  std::string huge_name = good;
  huge_name[4] = huge_name[5] = huge_name[6] = huge_name[7] = '\xff';
  std::string huge_array = good;
  for (int i = 20; i < 24; ++i) huge_array[i] = '\xff';

  // One byte too few and one too many are both refused, so a frame must end exactly where its
  // sizes say.
  for (const std::string& bad :
       {std::string(), std::string("ORN1"), std::string("ORN2") + good.substr(4),
        good.substr(0, good.size() - 1), good + "x", huge_count, huge_name, huge_array}) {
    auto call = decode_call_frame(bad);
    EXPECT_FALSE(call.has_value()) << "frame of " << bad.size() << " bytes";
  }
}

TEST(BytesFromJsonArray, TakesOnlyCanonicalByteArrays) {
  // nullopt means the text was not taken, which differs from taking it and getting no bytes.
  struct Case {
    const char* json;
    std::optional<std::string> bytes;
  };
  // Besides values over 255, the reader turns down forms that a JSON parser would accept: spaces,
  // 1.0 and the empty array.
  const Case cases[] = {
      {"[137,80,78,71]", std::string("\x89PNG")},
      {"[0]", std::string(1, '\0')},
      {"[255,0,9]", std::string("\xff\0\x09", 3)},
      {"[]", std::nullopt},
      {"[256]", std::nullopt},
      {"[1000]", std::nullopt},
      {"[01]", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[-1]", std::nullopt},
      {"[1.0]", std::nullopt},
      {"[1,2", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"("[1]")", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_from_json_array(c.json), c.bytes) << c.json;
  }
}

TEST(JsonStringLiteral, EscapesAndRepairsText) {
  EXPECT_EQ(json_string_literal("Command x\" not found"), R"("Command x\" not found")");
  EXPECT_EQ(json_string_literal("a\\b\n\x01"), R"("a\\b\u000a\u0001")");
  EXPECT_EQ(json_string_literal("特征点不足"), "\"特征点不足\"");
  // A lone continuation byte, a truncated sequence (one replacement, the rule
  // of text::to_valid_utf8), an overlong form, a surrogate.
  EXPECT_EQ(json_string_literal("a\x80z"), "\"a\xEF\xBF\xBDz\"");
  // The first two bytes of a three-byte character belong together and become a single U+FFFD.
  EXPECT_EQ(json_string_literal("\xE4\xB8"), "\"\xEF\xBF\xBD\"");
  // 0xC0 can never start a character and 0xAF cannot stand alone, so each is replaced by itself.
  EXPECT_EQ(json_string_literal("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // These bytes would encode U+D800. After 0xED only 0x80 to 0x9F may follow, so no two of them
  // join and three replacements result.
  EXPECT_EQ(json_string_literal("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace ornivo::shell
