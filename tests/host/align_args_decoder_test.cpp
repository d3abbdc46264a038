/*
 * Checks how the text of an align_images call becomes two encoded images, or else an error text
 * naming the argument at fault. A table of bad payloads goes through one shared test body, which
 * compares the whole text or just its prefix. The single tests after it cover what must be
 * accepted, arrays carried beside the text in a call frame, the wording of element errors, and
 * large input. The decoder's buffers outlive a call, so the last two tests depend on the order of
 * the calls within them.
 */
#include "host/align_args_decoder.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge_body.hpp"

namespace ornivo::host {
namespace {

// Compared word for word. Both missing-key texts begin with the matching prefix below, so a prefix
// check alone cannot tell a missing key from a bad value.
const std::string kMissingBase =
    "invalid args `baseImgBytes` for command `align_images`: command align_images missing "
    "required key baseImgBytes";
const std::string kMissingCompare =
    "invalid args `compareImgBytes` for command `align_images`: command align_images missing "
    "required key compareImgBytes";
// Used where the reason that follows is left open, so that its wording can change without touching
// the table.
const std::string kBasePrefix = "invalid args `baseImgBytes` for command `align_images`: ";
const std::string kComparePrefix = "invalid args `compareImgBytes` for command `align_images`: ";

struct FailureCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* payload;
  std::string expected;  // the whole text, or the prefix when exact is false
  bool exact;
  // GoogleTest prints the parameter through this, so a failure shows the payload itself and not
  // the raw bytes of the struct.
  friend std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.payload;
  }
};

class DecodingFailure : public ::testing::TestWithParam<FailureCase> {};

// The base image is judged before the compare image, whatever their order in the text. In
// BaseBad_CompareBadToo the compare array comes first and is bad too, yet the error names the
// base.
TEST_P(DecodingFailure, GivesTheTextForTheFirstBadKey) {
  const FailureCase& c = GetParam();
  // Built from a C string, so a payload in the table ends at its first zero byte and cannot
  // contain one.
  std::string payload = c.payload;
  auto decoded = decode_align_args(payload);
  ASSERT_FALSE(decoded.has_value());
  if (c.exact) {
    EXPECT_EQ(decoded.error(), c.expected);
  } else {
    EXPECT_TRUE(decoded.error().starts_with(c.expected)) << decoded.error();
    // The bare prefix is not enough: some reason must follow it.
    EXPECT_GT(decoded.error().size(), c.expected.size()) << "a reason follows the prefix";
    // Picks the missing-key text that belongs to the expected prefix and rules it out, because a
    // key that is present but bad must not be reported as missing.
    EXPECT_NE(decoded.error(), c.expected == kBasePrefix ? kMissingBase : kMissingCompare);
  }
}

// Valid JSON that is not an object, such as 42 or null, counts as lacking the base key, while text
// that is not JSON gets the base prefix and a reason. Numbers must be written as plain integers:
// 1.0, 1e0 and -0 are refused although their values would fit. Damage after both arrays, such as
// trailing text or an unclosed object, is reported under the base key, but a missing comma between
// the two members is reported under the compare key.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodingFailure,
    ::testing::Values(
        FailureCase{"EmptyObject", "{}", kMissingBase, true},
        FailureCase{"OnlyCompare", R"({"compareImgBytes":[1,2]})", kMissingBase, true},
        FailureCase{"BaseMissingCompareMalformed", R"({"compareImgBytes":[256,"x"]})", kMissingBase,
                    true},
        FailureCase{"BaseMissingCompareNotArray", R"({"compareImgBytes":7})", kMissingBase, true},
        FailureCase{"KeyCaseDiffers", R"({"BaseImgBytes":[],"compareImgBytes":[]})", kMissingBase,
                    true},
        FailureCase{"OnlyBase", R"({"baseImgBytes":[1,2,3]})", kMissingCompare, true},
        FailureCase{"PayloadArray", "[1,2,3]", kMissingBase, true},
        FailureCase{"PayloadString", R"("baseImgBytes")", kMissingBase, true},
        FailureCase{"PayloadNumber", "42", kMissingBase, true},
        FailureCase{"PayloadNull", "null", kMissingBase, true},
        FailureCase{"RawBytes", "\x89PNG\r\n\x1a\n", kBasePrefix, false},
        FailureCase{"EmptyText", "", kBasePrefix, false},
        FailureCase{"BaseNotArray", R"({"baseImgBytes":"AAEC","compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseObject", R"({"baseImgBytes":{"0":1},"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseNull", R"({"baseImgBytes":null,"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"Base256", R"({"baseImgBytes":[0,256],"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseMinusOne", R"({"baseImgBytes":[-1],"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseFraction", R"({"baseImgBytes":[1.5],"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseWholeFraction", R"({"baseImgBytes":[1.0],"compareImgBytes":[]})",
                    kBasePrefix, false},
        FailureCase{"BaseExponent", R"({"baseImgBytes":[1e0],"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseHuge", R"({"baseImgBytes":[18446744073709551616],"compareImgBytes":[]})",
                    kBasePrefix, false},
        FailureCase{"BaseString", R"({"baseImgBytes":["1"],"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseBad_CompareBadToo", R"({"compareImgBytes":[-1],"baseImgBytes":[256]})",
                    kBasePrefix, false},
        FailureCase{"Compare256", R"({"baseImgBytes":[1],"compareImgBytes":[255,256]})",
                    kComparePrefix, false},
        FailureCase{"CompareMinusOne", R"({"baseImgBytes":[1],"compareImgBytes":[-1]})",
                    kComparePrefix, false},
        FailureCase{"CompareFraction", R"({"baseImgBytes":[],"compareImgBytes":[1.5]})",
                    kComparePrefix, false},
        FailureCase{"CompareWholeFraction", R"({"baseImgBytes":[],"compareImgBytes":[1.0]})",
                    kComparePrefix, false},
        FailureCase{"CompareExponent", R"({"baseImgBytes":[],"compareImgBytes":[1E0]})",
                    kComparePrefix, false},
        FailureCase{"CompareNotArray", R"({"baseImgBytes":[],"compareImgBytes":true})",
                    kComparePrefix, false},
        // Array texts that are not JSON at all, read element by element.
        FailureCase{"BaseLeadingZero", R"({"baseImgBytes":[01],"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseTrailingComma", R"({"baseImgBytes":[1,],"compareImgBytes":[]})",
                    kBasePrefix, false},
        FailureCase{"BaseEmptyElement", R"({"baseImgBytes":[1,,2],"compareImgBytes":[]})",
                    kBasePrefix, false},
        FailureCase{"BaseMissingComma", R"({"baseImgBytes":[1 2],"compareImgBytes":[]})",
                    kBasePrefix, false},
        FailureCase{"BaseNestedArray", R"({"baseImgBytes":[[1]],"compareImgBytes":[]})",
                    kBasePrefix, false},
        FailureCase{"BaseLiteral", R"({"baseImgBytes":[1,true],"compareImgBytes":[]})", kBasePrefix,
                    false},
        FailureCase{"BaseBracketMismatch", R"({"baseImgBytes":[1},"compareImgBytes":[]})",
                    kBasePrefix, false},
        FailureCase{"CompareLongNumber", R"({"baseImgBytes":[],"compareImgBytes":[2550]})",
                    kComparePrefix, false},
        FailureCase{"CompareMinusZero", R"({"baseImgBytes":[],"compareImgBytes":[-0]})",
                    kComparePrefix, false},
        // Texts that are not JSON around or beside the two arrays.
        FailureCase{"GarbageAfterCompare", R"({"baseImgBytes":[1],"compareImgBytes":[0]1,255]})",
                    kBasePrefix, false},
        FailureCase{"TrailingText", R"({"baseImgBytes":[1],"compareImgBytes":[0]} x)", kBasePrefix,
                    false},
        FailureCase{"SecondObject", R"({"baseImgBytes":[1],"compareImgBytes":[0]}{})", kBasePrefix,
                    false},
        FailureCase{"UnclosedObject", R"({"baseImgBytes":[1],"compareImgBytes":[0])", kBasePrefix,
                    false},
        FailureCase{"GarbageAfterOtherMember",
                    R"({"baseImgBytes":[1],"compareImgBytes":[0],"x":[2]]})", kBasePrefix, false},
        FailureCase{"MissingCommaBetweenMembers", R"({"baseImgBytes":[1] "compareImgBytes":[0]})",
                    kComparePrefix, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeAlignArgs, ReadsBothArraysInOrderAndIgnoresOtherMembers) {
  // Only keys of the outer object count, so the 9 inside note must not be taken for the base
  // image. The members in extra would be bad as bytes, but are not checked as such. The compare
  // array also stands first here, to show that the order in the text does not matter.
  std::string payload =
      R"({"note":{"baseImgBytes":[9]},"compareImgBytes":[255, 0 ,7],"extra":[1.5,-1],)"
      R"("baseImgBytes":[0,1,10,100,255]})";
  auto decoded = decode_align_args(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, (align::EncodedImage{0, 1, 10, 100, 255}));
  EXPECT_EQ(decoded->compare, (align::EncodedImage{255, 0, 7}));
}

// A call as the shell hands it over: the page's byte arrays beside the text.
shell::DecodedCall framed(std::vector<std::string_view> pieces,
                          std::vector<std::string_view> arrays) {
  // The pieces are the text around the arrays, so there is one piece more than there are arrays:
  // three pieces hold two arrays between them. Going through both encode and decode gives the
  // decoder the form that the receiving side produces.
  auto call = shell::decode_call_frame(shell::encode_call_frame("align_images", pieces, arrays));
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // one. A failed frame yields an empty call instead.
  EXPECT_TRUE(call.has_value());
  return call ? std::move(*call) : shell::DecodedCall{};
}

TEST(DecodeAlignArgs, TakesTheBytesCarriedBesideTheTextByTheirPlace) {
  // Carried arrays, a text array and an empty one typed as text, in any order.
  auto call = framed({R"({"note":)", R"(,"compareImgBytes":)", R"(,"baseImgBytes":[5,6]})"},
                     {"\x01\x02", std::string_view("\x89P\0", 3)});
  // Carried arrays are numbered as they occur in the text: 0 belongs to note and 1 to
  // compareImgBytes. The base image here is ordinary text and has no entry.
  auto decoded = decode_align_args(call.payload, call.byte_args);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, (align::EncodedImage{5, 6}));
  // The last byte is a zero, which is why the view above is given its length of 3; without it the
  // array would end after the P.
  EXPECT_EQ(decoded->compare, (align::EncodedImage{0x89, 'P', 0}));
  // Taking over the buffer spares a copy of what may be a large image, but it also means that a
  // call's byte_args can be decoded only once.
  EXPECT_TRUE(call.byte_args[1].bytes.empty()) << "moved out, not copied";
  // The array under note belongs to neither image, so it has to stay where it was.
  EXPECT_EQ(call.byte_args[0].bytes, (std::vector<std::uint8_t>{1, 2})) << "not an image";

  // "[]" written by the page is an empty image, not a carried one.
  auto typed = framed({R"({"baseImgBytes":[],"compareImgBytes":)", "}"}, {"\x07"});
  decoded = decode_align_args(typed.payload, typed.byte_args);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // The one carried array belongs to the compare image. An empty base must not take it merely
  // because it is read first.
  EXPECT_TRUE(decoded->base.empty());
  EXPECT_EQ(decoded->compare, align::EncodedImage{7});

  // A carried array where something else belongs fails as an array would.
  auto misplaced = framed({R"({"baseImgBytes":{"a":)", R"(},"compareImgBytes":[]})"}, {"\x07"});
  // The carried array sits inside an object given as the base image. The decoder must report the
  // object and not reach into it for the bytes.
  decoded = decode_align_args(misplaced.payload, misplaced.byte_args);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            kBasePrefix + "expected an array of integers from 0 to 255, found an object");
}

TEST(DecodeAlignArgs, BlanksAnywhereJsonAllowsThem) {
  std::string payload =
      "{ \"baseImgBytes\" :\n[ 0 ,\t1,\r\n255 ] , \"compareImgBytes\":[ ] ,"
      "\"x\":[0]}";
  // The payload uses all four blanks that JSON knows: space, tab, line feed and carriage return.
  // They stand around colons, commas and brackets, and alone inside an otherwise empty array.
  auto decoded = decode_align_args(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, (align::EncodedImage{0, 1, 255}));
  EXPECT_TRUE(decoded->compare.empty());
}

// The offending element is quoted in at most 32 bytes, never cut inside a
// character.
TEST(DecodeAlignArgs, QuotedElementEndsOnACharacterBoundary) {
  // The quote and 30 ASCII bytes, then a three-byte character across the 32-byte mark.
  std::string payload = R"({"baseImgBytes":[")" + std::string(30, 'a') + "\xe4\xb8\xad" +
                        R"(x"],"compareImgBytes":[]})";
  // The quote and the 30 letters fill 31 bytes and the next character takes bytes 32 to 34. A
  // plain cut at 32 would keep only its first byte and leave broken UTF-8 in the message.
  auto decoded = decode_align_args(payload);
  ASSERT_FALSE(decoded);
  // The whole character is dropped, so the quoted part ends after 31 bytes. No closing quote
  // follows, since the element was cut short.
  EXPECT_TRUE(decoded.error().ends_with(": \"" + std::string(30, 'a'))) << decoded.error();
}

TEST(DecodeAlignArgs, FailureNamesTheBadElement) {
  std::string payload = R"({"baseImgBytes":[7,8,1.5,9],"compareImgBytes":[]})";
  auto decoded = decode_align_args(payload);
  ASSERT_FALSE(decoded.has_value());
  // Elements count from 0, so 1.5 after 7 and 8 is element 2. It is quoted as written in the
  // payload.
  EXPECT_EQ(decoded.error(), kBasePrefix + "element 2 is not an integer from 0 to 255: 1.5");
}

// Present but empty differs from missing: the EmptyObject case fails, while these two arrays
// decode without complaint.
TEST(DecodeAlignArgs, TwoEmptyArraysAreTwoEmptyImages) {
  std::string payload = R"({"baseImgBytes":[],"compareImgBytes":[]})";
  auto decoded = decode_align_args(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->base.empty());
  EXPECT_TRUE(decoded->compare.empty());
}

TEST(DecodeAlignArgs, EveryByteValueRoundTrips) {
  std::string payload = R"({"baseImgBytes":[)";
  align::EncodedImage expected;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end. The values cover numbers of one, two and three digits.
  for (int v = 0; v < 256; ++v) {
    // The comma goes before every value but the first, since a trailing one would make the array
    // invalid, as in BaseTrailingComma.
    if (v != 0) payload += ',';
    payload += std::to_string(v);
    expected.push_back(static_cast<std::uint8_t>(v));
  }
  payload += R"(],"compareImgBytes":[3]})";
  auto decoded = decode_align_args(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, expected);
}

TEST(DecodeAlignArgs, PayloadWithoutSpareCapacityIsStillRead) {
  // Exactly as large as its text: the decoder must not read past it unpadded.
  std::string payload = R"({"baseImgBytes":[1],"compareImgBytes":[2]})";
  // This is a request that the library may decline, so the capacity is likely, but not certain, to
  // match the text.
  payload.shrink_to_fit();
  auto decoded = decode_align_args(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->compare, align::EncodedImage{2});
}

TEST(DecodeAlignArgs, ReusedParserForgetsThePreviousPayload) {
  // Builds 20001 elements, about 80 KB of text, so that a good deal of old content could linger
  // when the tiny payload follows.
  std::string big = R"({"baseImgBytes":[)";
  for (int i = 0; i < 20000; ++i) big += "200,";
  big += R"(1],"compareImgBytes":[2]})";
  // Must succeed, or there would be no earlier result for the next call to forget.
  ASSERT_TRUE(decode_align_args(big).has_value());
  std::string small = R"({"compareImgBytes":[4]})";
  // This payload has no base key. If the array from the first call were still visible, the decode
  // would succeed or give another error.
  auto decoded = decode_align_args(small);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), kMissingBase);
}

TEST(DecodeAlignArgs, KeepsSmallBuffersAndGivesLargeOnesBack) {
  std::string small = R"({"baseImgBytes":[1,2,3],"compareImgBytes":[4]})";
  ASSERT_TRUE(decode_align_args(small));
  // Read after a successful decode, so it shows what is still held between calls and not what is
  // in use during one.
  const std::size_t kept = argument_reader_capacity();
  EXPECT_GT(kept, 0u) << "a small payload's buffers stay ready";

  std::string large = R"({"baseImgBytes":[)";
  // Each round adds four characters, so the text grows to about 32 MB. The closing 0 avoids a
  // trailing comma and makes the count 8,000,001.
  for (int i = 0; i < 8'000'000; ++i) large += "255,";
  large += R"(0],"compareImgBytes":[7]})";
  const auto decoded = decode_align_args(large);
  ASSERT_TRUE(decoded) << decoded.error();
  // Checked first so that the low capacity below cannot come from a decode that stopped early.
  EXPECT_EQ(decoded->base.size(), 8'000'001u);
  // The bound is relative to the text, here about 16 MB. Keeping buffers as large as the payload
  // would fail it, while a modest reserve for later small calls is allowed.
  EXPECT_LT(argument_reader_capacity(), large.size() / 2);
}

}  // namespace
}  // namespace ornivo::host
