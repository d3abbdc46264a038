/*
 * Tests how a command's JSON payload becomes typed arguments, and above all which text a failure
 * gives. A table of bad payloads is expanded into one case per command, read_failure runs the
 * reader for that command, and the text must name the command and the first bad key in reading
 * order. The tests after the table cover successful reads, byte arrays carried beside the text,
 * and the limits of what the reader checks itself. The reader keeps buffers from one call to the
 * next, so some tests read two payloads in a row and look for traces of the first.
 */
#include "host/argument_reader.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/commands/align_images.hpp"
#include "host/commands/cancel_alignment.hpp"
#include "host/commands/find_differences.hpp"
#include "host/commands/refine_differences.hpp"
#include "shell/bridge_body.hpp"

namespace ornivo::host {
namespace {

using commands::AlignImages;
using commands::CancelAlignment;
using commands::FindDifferences;
using commands::RefineDifferences;

// The failure text of `command`'s arguments, or nothing when they were read.
std::string read_failure(std::string_view command, std::string payload) {
  // The command is a template argument of the reader, so a name known only at run time has to be
  // matched branch by branch. The payload is a copy, which leaves the table's text untouched
  // whatever the reader does with it.
  if (command == AlignImages::kName) {
    auto read = read_arguments_of<AlignImages>(payload);
    return read ? std::string() : std::move(read.error());
  }
  if (command == RefineDifferences::kName) {
    auto read = read_arguments_of<RefineDifferences>(payload);
    return read ? std::string() : std::move(read.error());
  }
  if (command == CancelAlignment::kName) {
    auto read = read_arguments_of<CancelAlignment>(payload);
    return read ? std::string() : std::move(read.error());
  }
  // Reached by whatever name matched nothing above. A further command needs a branch of its own,
  // or its payloads would be read as find_differences.
  auto read = read_arguments_of<FindDifferences>(payload);
  return read ? std::string() : std::move(read.error());
}

// Which commands a payload is read for: both name themselves alike when the
// images or the text around them fail, since the images are read first.
// refine_differences names the pair instead of sending the images;
// cancel_alignment names the run only.
enum class For { align, differences, both, refine, cancel };

// One bad payload with the text it must produce. With exact set to false, reason may be empty, and
// then whatever non-empty reason follows the prefix is accepted; it must not be null there,
// because the test appends it to a string.
struct FailureCase {
  const char* name;
  For commands;
  std::string payload;
  const char* key;     // the member the text names
  const char* reason;  // nullptr: the member is missing
  bool exact = true;   // else the reason is only the start of the text
  // Lets googletest print the payload when a case fails; without it the struct would be shown as
  // raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.payload;
  }
};

// A table row bound to one command it is read for, so that a row meant for two commands becomes
// two separate tests.
struct CommandCase {
  FailureCase failure;
  std::string_view command;
  friend std::ostream& operator<<(std::ostream& out, const CommandCase& c) {
    return out << c.command << ": " << c.failure;
  }
};

class ReadingFailure : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ReadingFailure, NamesTheCommandAndTheFirstBadKey) {
  const FailureCase& c = GetParam().failure;
  const std::string command(GetParam().command);
  // For EmptyObject read as align_images the whole text is: invalid args `baseImgBytes` for
  // command `align_images`: command align_images missing required key baseImgBytes.
  const std::string prefix =
      "invalid args `" + std::string(c.key) + "` for command `" + command + "`: ";
  const std::string missing = "command " + command + " missing required key " + c.key;
  const std::string error = read_failure(command, c.payload);
  // read_failure returns an empty string for a payload that was read, so an empty text here means
  // the bad payload was accepted.
  ASSERT_FALSE(error.empty()) << "read without failure";
  if (c.exact) {
    EXPECT_EQ(error, prefix + (c.reason ? c.reason : missing));
  } else {
    EXPECT_TRUE(error.starts_with(prefix + c.reason)) << error;
    // With an empty reason the check above passes on the bare prefix, so the length has to prove
    // that something was said after it.
    EXPECT_GT(error.size(), prefix.size() + std::string_view(c.reason).size())
        << "a reason follows";
    // A member that is present but wrong must not be reported as missing.
    EXPECT_EQ(error.find("missing required key"), std::string::npos) << error;
  }
}

// The image members, then the numbers of find_differences.
constexpr const char* kBase = "baseImgBytes";
constexpr const char* kCompare = "compareImgBytes";
// The null pointer selects the missing-key text in the test. Rows that use it leave exact at true,
// since the other branch would build a string from null.
constexpr const char* kMissing = nullptr;

// The rest has to start with its own comma, and the closing brace is added here: passing ,"x":0
// gives {"baseImgBytes":[1,2],"compareImgBytes":[3],"x":0}.
std::string images_then(std::string_view rest) {
  return std::string(R"({"baseImgBytes":[1,2],"compareImgBytes":[3])") + std::string(rest) + "}";
}
// The four required numbers with acceptable values, so that a member appended after them is the
// only thing wrong. It stands above the table because the table's initialisation reads it, and
// globals in one source file are initialised from top to bottom.
const std::string kNumbers = R"(,"x":0,"y":0,"scale":100,"tolerance":32)";

// The key named follows the reading order, not the order in the text: BaseBad_CompareBadToo writes
// the bad compareImgBytes first and still expects baseImgBytes. A missing base also wins over a
// malformed compare. Valid JSON that is no object, such as 42 or null, counts as a missing first
// key, while text that is no JSON gets another reason. Bytes must be written as plain integers, so
// 1.0, 1e0, -0 and 01 are refused. Rows with sound images and no numbers are for align_images
// alone, because find_differences also requires x, y, scale and tolerance.
const FailureCase kFailures[] = {
    {"EmptyObject", For::both, "{}", kBase, kMissing},
    {"OnlyEmptyCompare", For::both, R"({"compareImgBytes":[]})", kBase, kMissing},
    {"OnlyCompare", For::both, R"({"compareImgBytes":[1,2]})", kBase, kMissing},
    {"BaseMissingCompareMalformed", For::both, R"({"compareImgBytes":[256,"x"]})", kBase, kMissing},
    {"BaseMissingCompareNotArray", For::both, R"({"compareImgBytes":7})", kBase, kMissing},
    {"KeyCaseDiffers", For::both, R"({"BaseImgBytes":[],"compareImgBytes":[]})", kBase, kMissing},
    {"OnlyBase", For::both, R"({"baseImgBytes":[1,2,3]})", kCompare, kMissing},
    {"PayloadArray", For::both, "[1,2,3]", kBase, kMissing},
    {"PayloadString", For::both, R"("baseImgBytes")", kBase, kMissing},
    {"PayloadNumber", For::both, "42", kBase, kMissing},
    {"PayloadNull", For::both, "null", kBase, kMissing},
    {"RawBytes", For::both, "\x89PNG\r\n\x1a\n", kBase, "", false},
    {"EmptyText", For::both, "", kBase, "", false},
    {"BaseNotArray", For::both, R"({"baseImgBytes":"AAEC","compareImgBytes":[]})", kBase, "",
     false},
    {"BaseObject", For::both, R"({"baseImgBytes":{"0":1},"compareImgBytes":[]})", kBase, "", false},
    {"BaseNull", For::both, R"({"baseImgBytes":null,"compareImgBytes":[]})", kBase, "", false},
    {"Base256", For::both, R"({"baseImgBytes":[0,256],"compareImgBytes":[]})", kBase, "", false},
    {"Base300", For::both, R"({"baseImgBytes":[300],"compareImgBytes":[]})", kBase,
     "element 0 is not an integer from 0 to 255: 300"},
    {"BaseMinusOne", For::both, R"({"baseImgBytes":[-1],"compareImgBytes":[]})", kBase, "", false},
    {"BaseFraction", For::both, R"({"baseImgBytes":[1.5],"compareImgBytes":[]})", kBase, "", false},
    {"BaseWholeFraction", For::both, R"({"baseImgBytes":[1.0],"compareImgBytes":[]})", kBase, "",
     false},
    {"BaseExponent", For::both, R"({"baseImgBytes":[1e0],"compareImgBytes":[]})", kBase, "", false},
    {"BaseHuge", For::both, R"({"baseImgBytes":[18446744073709551616],"compareImgBytes":[]})",
     kBase, "", false},
    {"BaseString", For::both, R"({"baseImgBytes":["1"],"compareImgBytes":[]})", kBase, "", false},
    {"BaseBad_CompareBadToo", For::both, R"({"compareImgBytes":[-1],"baseImgBytes":[256]})", kBase,
     "", false},
    {"Compare256", For::both, R"({"baseImgBytes":[1],"compareImgBytes":[255,256]})", kCompare, "",
     false},
    {"CompareMinusOne", For::both, R"({"baseImgBytes":[1],"compareImgBytes":[-1]})", kCompare, "",
     false},
    {"CompareFraction", For::both, R"({"baseImgBytes":[],"compareImgBytes":[1.5]})", kCompare, "",
     false},
    {"CompareWholeFraction", For::both, R"({"baseImgBytes":[],"compareImgBytes":[1.0]})", kCompare,
     "", false},
    {"CompareExponent", For::both, R"({"baseImgBytes":[],"compareImgBytes":[1E0]})", kCompare, "",
     false},
    {"CompareNotArray", For::both, R"({"baseImgBytes":[],"compareImgBytes":true})", kCompare, "",
     false},
    // Array texts that are not JSON at all, read element by element.
    {"BaseLeadingZero", For::both, R"({"baseImgBytes":[01],"compareImgBytes":[]})", kBase, "",
     false},
    {"BaseTrailingComma", For::both, R"({"baseImgBytes":[1,],"compareImgBytes":[]})", kBase, "",
     false},
    {"BaseEmptyElement", For::both, R"({"baseImgBytes":[1,,2],"compareImgBytes":[]})", kBase, "",
     false},
    {"BaseMissingComma", For::both, R"({"baseImgBytes":[1 2],"compareImgBytes":[]})", kBase, "",
     false},
    {"BaseNestedArray", For::both, R"({"baseImgBytes":[[1]],"compareImgBytes":[]})", kBase, "",
     false},
    {"BaseLiteral", For::both, R"({"baseImgBytes":[1,true],"compareImgBytes":[]})", kBase, "",
     false},
    {"BaseBracketMismatch", For::both, R"({"baseImgBytes":[1},"compareImgBytes":[]})", kBase, "",
     false},
    {"CompareLongNumber", For::both, R"({"baseImgBytes":[],"compareImgBytes":[2550]})", kCompare,
     "", false},
    {"CompareMinusZero", For::both, R"({"baseImgBytes":[],"compareImgBytes":[-0]})", kCompare, "",
     false},
    {"MissingCommaBetweenMembers", For::both, R"({"baseImgBytes":[1] "compareImgBytes":[0]})",
     kCompare, "", false},
    // Texts that are not JSON around or beside the two arrays: every syntax
    // error names the first member.
    {"GarbageAfterCompare", For::align, R"({"baseImgBytes":[1],"compareImgBytes":[0]1,255]})",
     kBase, "", false},
    {"TrailingText", For::align, R"({"baseImgBytes":[1],"compareImgBytes":[0]} x)", kBase, "",
     false},
    {"SecondObject", For::align, R"({"baseImgBytes":[1],"compareImgBytes":[0]}{})", kBase, "",
     false},
    {"UnclosedObject", For::align, R"({"baseImgBytes":[1],"compareImgBytes":[0])", kBase, "",
     false},
    {"GarbageAfterOtherMember", For::align,
     R"({"baseImgBytes":[1],"compareImgBytes":[0],"x":[2]]})", kBase, "", false},
    // The run's optional id, a string.
    {"RunIdNumber", For::align, R"({"baseImgBytes":[1],"compareImgBytes":[0],"runId":7})", "runId",
     "expected a string, found a number"},
    {"TrailingTextAfterNumbers", For::differences, images_then(kNumbers) + " x", kBase,
     "the arguments are not valid JSON", false},
    // The numbers of find_differences, in the order they are read.
    {"MissingX", For::differences, images_then(R"(,"y":0,"scale":100,"tolerance":32)"), "x",
     kMissing},
    {"XString", For::differences, images_then(R"(,"x":"1","y":0,"scale":100,"tolerance":32)"), "x",
     "expected a number, found a string"},
    {"YNull", For::differences, images_then(R"(,"x":0,"y":null,"scale":100,"tolerance":32)"), "y",
     "expected a number, found null"},
    {"MissingScale", For::differences, images_then(R"(,"x":0,"y":0,"tolerance":32)"), "scale",
     kMissing},
    {"ScaleArray", For::differences, images_then(R"(,"x":0,"y":0,"scale":[100],"tolerance":32)"),
     "scale", "expected a number, found an array"},
    {"MissingTolerance", For::differences, images_then(R"(,"x":0,"y":0,"scale":100)"), "tolerance",
     kMissing},
    {"ToleranceFraction", For::differences,
     images_then(R"(,"x":0,"y":0,"scale":100,"tolerance":32.5)"), "tolerance",
     "expected a whole number"},
    {"ToleranceExponent", For::differences,
     images_then(R"(,"x":0,"y":0,"scale":100,"tolerance":3e1)"), "tolerance",
     "expected a whole number"},
    {"GroupDistanceBoolean", For::differences, images_then(kNumbers + R"(,"groupDistance":true)"),
     "groupDistance", "expected a number, found a boolean"},
    {"GroupDistanceFraction", For::differences, images_then(kNumbers + R"(,"groupDistance":1.5)"),
     "groupDistance", "expected a whole number"},
    // The rectangles left out: an array of objects of four whole numbers.
    {"IgnoreObject", For::differences, images_then(kNumbers + R"(,"ignore":{"x":0})"), "ignore",
     "expected an array of rectangles {x, y, width, height}, found an object"},
    {"IgnoreNull", For::differences, images_then(kNumbers + R"(,"ignore":null)"), "ignore",
     "expected an array of rectangles {x, y, width, height}, found null"},
    {"IgnoreNumbers", For::differences, images_then(kNumbers + R"(,"ignore":[0,0,5,5])"), "ignore",
     "element 0 is not a rectangle {x, y, width, height}"},
    {"IgnoreSecondAnArray", For::differences,
     images_then(kNumbers + R"(,"ignore":[{"x":0,"y":0,"width":1,"height":1},[0,0,1,1]])"),
     "ignore", "element 1 is not a rectangle {x, y, width, height}"},
    {"IgnoreWithoutHeight", For::differences,
     images_then(kNumbers + R"(,"ignore":[{"x":0,"y":0,"width":1}])"), "ignore",
     "element 0: `height` is missing"},
    {"IgnoreWidthString", For::differences,
     images_then(kNumbers + R"(,"ignore":[{"x":0,"y":0,"width":"1","height":1}])"), "ignore",
     "element 0: `width` is not a whole number"},
    {"IgnoreFraction", For::differences,
     images_then(kNumbers + R"(,"ignore":[{"x":0.5,"y":0,"width":1,"height":1}])"), "ignore",
     "element 0: `x` is not a whole number"},
    // refine_differences: the pair's key, then the numbers as above.
    {"RefineEmptyObject", For::refine, "{}", "pairKey", kMissing},
    {"RefineImagesOnly", For::refine, images_then(kNumbers), "pairKey", kMissing},
    {"RefineKeyNumber", For::refine, R"({"pairKey":7})", "pairKey",
     "expected a string, found a number"},
    {"RefineKeyArray", For::refine, R"({"pairKey":["ab"]})", "pairKey",
     "expected a string, found an array"},
    {"RefineWithoutTolerance", For::refine, R"({"pairKey":"ab","x":0,"y":0,"scale":100})",
     "tolerance", kMissing},
    {"RefineIgnoreString", For::refine, R"({"pairKey":"ab")" + kNumbers + R"(,"ignore":"all"})",
     "ignore", "expected an array of rectangles {x, y, width, height}, found a string"},
    {"RefineTrailingText", For::refine, R"({"pairKey":"ab")" + kNumbers + "} x", "pairKey",
     "the arguments are not valid JSON", false},
    // cancel_alignment: the run's id alone, required.
    {"CancelEmptyObject", For::cancel, "{}", "runId", kMissing},
    {"CancelIdNull", For::cancel, R"({"runId":null})", "runId", "expected a string, found null"},
};

std::vector<CommandCase> command_cases() {
  std::vector<CommandCase> cases;
  for (const FailureCase& c : kFailures) {
    // This test and the next are independent, so a row marked both passes each of them and yields
    // two cases, one for align_images and one for find_differences.
    if (c.commands == For::align || c.commands == For::both) {
      cases.push_back({c, AlignImages::kName});
    }
    if (c.commands == For::differences || c.commands == For::both) {
      cases.push_back({c, FindDifferences::kName});
    }
    if (c.commands == For::refine) cases.push_back({c, RefineDifferences::kName});
    if (c.commands == For::cancel) cases.push_back({c, CancelAlignment::kName});
  }
  return cases;
}

// googletest requires test names to be unique and made of letters, digits and underscores. The
// command is appended because a row marked both occurs twice, as in EmptyObject_align_images; two
// rows must therefore not share a name.
INSTANTIATE_TEST_SUITE_P(Payloads, ReadingFailure, ::testing::ValuesIn(command_cases()),
                         [](const auto& info) {
                           return std::string(info.param.failure.name) + "_" +
                                  std::string(info.param.command);
                         });

// The baseImgBytes inside note is nested and must not be taken for the image, which comes last in
// the text. The values in extra would be refused in an image but do no harm in a member that isn't
// read.
TEST(ReadArguments, ReadsBothArraysInOrderAndIgnoresOtherMembers) {
  std::string payload =
      R"({"note":{"baseImgBytes":[9]},"compareImgBytes":[255, 0 ,7],"extra":[1.5,-1],)"
      R"("baseImgBytes":[0,1,10,100,255]})";
  auto decoded = read_arguments_of<AlignImages>(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, (align::EncodedImage{0, 1, 10, 100, 255}));
  EXPECT_EQ(decoded->compare, (align::EncodedImage{255, 0, 7}));
}

// A call as the shell hands it over: the page's byte arrays beside the text.
shell::DecodedCall framed(std::vector<std::string_view> pieces,
                          std::vector<std::string_view> arrays) {
  // Each array sits in the gap between two neighbouring pieces, so callers pass one piece more
  // than arrays. Encoding and then decoding gives the reader the same structure that the shell's
  // own frame functions produce.
  auto call = shell::decode_call_frame(shell::encode_call_frame("align_images", pieces, arrays));
  EXPECT_TRUE(call.has_value());
  // An ASSERT can't be used in a function that returns a value. The failure is recorded above, and
  // an empty call is returned so that nothing is dereferenced.
  return call ? std::move(*call) : shell::DecodedCall{};
}

TEST(ReadArguments, TakesTheBytesCarriedBesideTheTextByTheirPlace) {
  // Carried arrays, a text array and an empty one typed as text, in any order.
  auto call = framed({R"({"note":)", R"(,"compareImgBytes":)", R"(,"baseImgBytes":[5,6]})"},
                     {"\x01\x02", std::string_view("\x89P\0", 3)});
  // Array 0 stands at note and array 1 at compareImgBytes, while baseImgBytes is typed in the
  // text. Taking the arrays by count instead of by place would put the bytes 1 and 2 into an
  // image. The second array is given with its length because it ends in a zero byte, where a plain
  // literal would stop.
  auto decoded = read_arguments_of<AlignImages>(call.payload, call.byte_args);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, (align::EncodedImage{5, 6}));
  EXPECT_EQ(decoded->compare, (align::EncodedImage{0x89, 'P', 0}));
  // The image takes over the carried buffer, so the same call can't be read a second time with the
  // same result.
  EXPECT_TRUE(call.byte_args[1].bytes.empty()) << "moved out, not copied";
  EXPECT_EQ(call.byte_args[0].bytes, (std::vector<std::uint8_t>{1, 2})) << "not an image";

  // "[]" written by the page is an empty image, not a carried one.
  auto typed = framed({R"({"baseImgBytes":[],"compareImgBytes":)", "}"}, {"\x07"});
  // The typed empty array must not use up the one carried array, which stands at compareImgBytes.
  decoded = read_arguments_of<AlignImages>(typed.payload, typed.byte_args);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->base.empty());
  EXPECT_EQ(decoded->compare, align::EncodedImage{7});

  // A carried array where something else belongs fails as an array would.
  auto misplaced = framed({R"({"baseImgBytes":{"a":)", R"(},"compareImgBytes":[]})"}, {"\x07"});
  // Here the carried array lies one level too deep, as the member a of an object. The reader has
  // to judge what stands directly at baseImgBytes, so the reason speaks of the object and not of
  // the array within.
  decoded = read_arguments_of<AlignImages>(misplaced.payload, misplaced.byte_args);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            "invalid args `baseImgBytes` for command `align_images`: expected an array of integers "
            "from 0 to 255, found an object");
}

// The payload uses the four blanks JSON knows: space, tab, carriage return and line feed. They
// stand around colons, commas and brackets, and the compare array holds nothing but a space, which
// must still count as empty.
TEST(ReadArguments, BlanksAnywhereJsonAllowsThem) {
  std::string payload =
      "{ \"baseImgBytes\" :\n[ 0 ,\t1,\r\n255 ] , \"compareImgBytes\":[ ] ,"
      "\"x\":[0]}";
  auto decoded = read_arguments_of<AlignImages>(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, (align::EncodedImage{0, 1, 255}));
  EXPECT_TRUE(decoded->compare.empty());
}

// The offending element is quoted in at most 32 bytes, never cut inside a
// character.
TEST(ReadArguments, QuotedElementEndsOnACharacterBoundary) {
  // The quote and 30 ASCII bytes, then a three-byte character across the 32-byte mark.
  std::string payload = R"({"baseImgBytes":[")" + std::string(30, 'a') + "\xe4\xb8\xad" +
                        R"(x"],"compareImgBytes":[]})";
  // The opening quote and 30 letters make 31 bytes, and the next character would fill bytes 32 to
  // 34. A plain cut at 32 would keep only its first byte and leave broken UTF-8 in the error text.
  auto decoded = read_arguments_of<AlignImages>(payload);
  ASSERT_FALSE(decoded);
  // The expected ending is those 31 bytes, with no part of the character and no closing quote.
  EXPECT_TRUE(decoded.error().ends_with(": \"" + std::string(30, 'a'))) << decoded.error();
}

TEST(ReadArguments, FailureNamesTheBadElement) {
  std::string payload = R"({"baseImgBytes":[7,8,1.5,9],"compareImgBytes":[]})";
  // Elements are counted from zero: 7 is element 0, 8 is element 1 and 1.5 is element 2. The value
  // is quoted as it was written in the payload.
  auto decoded = read_arguments_of<AlignImages>(payload);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            "invalid args `baseImgBytes` for command `align_images`: element 2 is not an integer "
            "from 0 to 255: 1.5");
}

// An array without elements is a present member, so it must not be confused with a missing key.
// The reader passes empty images on without objecting to them.
TEST(ReadArguments, TwoEmptyArraysAreTwoEmptyImages) {
  std::string payload = R"({"baseImgBytes":[],"compareImgBytes":[]})";
  auto decoded = read_arguments_of<AlignImages>(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->base.empty());
  EXPECT_TRUE(decoded->compare.empty());
}

TEST(ReadArguments, EveryByteValueRoundTrips) {
  std::string payload = R"({"baseImgBytes":[)";
  align::EncodedImage expected;
  for (int v = 0; v < 256; ++v) {
    // The comma goes in front of each value but the first, since a trailing comma is refused, as
    // the BaseTrailingComma row shows.
    if (v != 0) payload += ',';
    payload += std::to_string(v);
    expected.push_back(static_cast<std::uint8_t>(v));
  }
  payload += R"(],"compareImgBytes":[3]})";
  auto decoded = read_arguments_of<AlignImages>(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->base, expected);
}

TEST(ReadArguments, PayloadWithoutSpareCapacityIsStillRead) {
  // Exactly as large as its text: the reader must not read past it unpadded.
  std::string payload = R"({"baseImgBytes":[1],"compareImgBytes":[2]})";
  // A string may own spare room behind its text that would hide a read past the end. The call asks
  // the library to drop that room; the standard leaves it free to decline.
  payload.shrink_to_fit();
  auto decoded = read_arguments_of<AlignImages>(payload);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->compare, align::EncodedImage{2});
}

TEST(ReadArguments, ReusedParserForgetsThePreviousPayload) {
  // Builds 20001 elements, about 80,000 bytes of text. The last value is added apart so that the
  // list doesn't end in a comma.
  std::string big = R"({"baseImgBytes":[)";
  for (int i = 0; i < 20000; ++i) big += "200,";
  big += R"(1],"compareImgBytes":[2]})";
  ASSERT_TRUE(read_arguments_of<AlignImages>(big).has_value());
  // This payload has no baseImgBytes. If anything of the large one were still in the parser, the
  // missing image could be filled from it and the read would wrongly succeed.
  std::string small = R"({"compareImgBytes":[4]})";
  auto decoded = read_arguments_of<AlignImages>(small);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            "invalid args `baseImgBytes` for command `align_images`: command align_images missing "
            "required key baseImgBytes");
}

TEST(ReadArguments, KeepsSmallBuffersAndGivesLargeOnesBack) {
  std::string small = R"({"baseImgBytes":[1,2,3],"compareImgBytes":[4]})";
  ASSERT_TRUE(read_arguments_of<AlignImages>(small));
  // Measured after a successful small read, as the counterpart to the large one below: together
  // they pin that buffers are kept or released depending on the payload's size.
  const std::size_t kept = argument_reader_capacity();
  EXPECT_GT(kept, 0u) << "a small payload's buffers stay ready";

  // 8,000,000 times four bytes gives a text of about 32 million bytes, and the closing 0 makes the
  // count 8,000,001.
  std::string large = R"({"baseImgBytes":[)";
  for (int i = 0; i < 8'000'000; ++i) large += "255,";
  large += R"(0],"compareImgBytes":[7]})";
  const auto decoded = read_arguments_of<AlignImages>(large);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->base.size(), 8'000'001u);
  // A buffer kept at the size of this text would exceed the bound of about 16 million. Half leaves
  // room for a smaller buffer to stay without fixing its exact size.
  EXPECT_LT(argument_reader_capacity(), large.size() / 2);
}

// The payload also holds opacity, which the reader has to pass over without failing.
TEST(ReadArguments, ReadsEveryMemberOfFindDifferences) {
  std::string payload =
      images_then(R"(,"x":-3.5,"y":12,"scale":150,"tolerance":40,"groupDistance":9,"opacity":50)");
  const auto args = read_arguments_of<FindDifferences>(payload);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->base, (align::EncodedImage{1, 2}));
  EXPECT_EQ(args->compare, (align::EncodedImage{3}));
  EXPECT_DOUBLE_EQ(args->placement().x, -3.5);
  EXPECT_DOUBLE_EQ(args->placement().y, 12);
  // The page sends the scale in percent and placement() gives a factor: 150 / 100 = 1.5. The
  // offsets x and y come through unchanged.
  EXPECT_DOUBLE_EQ(args->placement().scale, 1.5);
  EXPECT_EQ(args->settings().tolerance, 40);
  EXPECT_EQ(args->settings().group_distance, 9);
}

// The numbers stand before the images and in reverse, so the order in the text doesn't matter for
// a sound payload, though failures are still named in reading order.
TEST(ReadArguments, GroupDistanceIsOptionalAndNumbersMayComeFirst) {
  std::string payload =
      R"({"tolerance":0,"scale":100,"y":0,"x":0,"baseImgBytes":[],"compareImgBytes":[]})";
  const auto args = read_arguments_of<FindDifferences>(payload);
  ASSERT_TRUE(args) << args.error();
  // Compared with the default of a fresh DifferenceSettings and not with a number, so the test
  // still holds when that default changes.
  EXPECT_EQ(args->settings().group_distance, align::DifferenceSettings{}.group_distance);
  EXPECT_EQ(args->settings().tolerance, 0);
}

// The reader checks that a value is a number of the right kind, not that it lies in range. A scale
// of -100 therefore arrives as a negative factor instead of an error.
TEST(ReadArguments, OutOfRangeValuesAreLeftForTheEngine) {
  std::string payload =
      images_then(R"(,"x":0,"y":0,"scale":-100,"tolerance":99999999999,"groupDistance":-5)");
  const auto args = read_arguments_of<FindDifferences>(payload);
  ASSERT_TRUE(args) << args.error();
  EXPECT_LT(args->placement().scale, 0);
  // 99999999999 is more than a 32-bit int holds (2147483647). It must still come out above the
  // limit, because a value wrapped by the conversion could land in the allowed range and go
  // unnoticed.
  EXPECT_GT(args->settings().tolerance, align::kMaxTolerance);
  EXPECT_LT(args->settings().group_distance, 0);
}

// The first rectangle lists its members out of order and has a note with an x of 9 inside. Only
// the x directly in the rectangle may count, which gives {-1, 2, 3, 4} in the order x, y, width,
// height. The width 99999999999 of the second is brought down to 1 << 30 = 1073741824.
TEST(ReadArguments, ReadsIgnoreRectanglesAndPassesOverOtherMembers) {
  std::string payload = R"({"pairKey":"0f\u0041","ignore":[{"height":4,"note":[1,{"x":9}],)"
                        R"("x":-1,"width":3,"y":2},{"x":0,"y":0,"width":99999999999,"height":0}],)"
                        R"("x":0,"y":0,"scale":100,"tolerance":32})";
  const auto args = read_arguments_of<RefineDifferences>(payload);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->pair_key, "0fA");
  // Out of range is left for the engine; far out is clamped inside an int.
  EXPECT_EQ(args->settings().ignore,
            (std::vector<align::IgnoreRect>{{-1, 2, 3, 4}, {0, 0, 1 << 30, 0}}));

  // An empty list is accepted and leaves nothing out, whereas the table above expects a null in
  // its place to be refused.
  std::string none = images_then(kNumbers + R"(,"ignore":[])");
  const auto found = read_arguments_of<FindDifferences>(none);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->settings().ignore.empty());
}

TEST(ReadArguments, AlignImagesStillNamesItself) {
  // One reader, given the command it reads for, on every thread.
  std::string bad_difference = R"({"compareImgBytes":[]})";
  // This read is meant to fail first. Both payloads are the same text, so a command name left over
  // from this call would show up in the error of the next one.
  ASSERT_FALSE(read_arguments_of<FindDifferences>(bad_difference));
  std::string bad_align = R"({"compareImgBytes":[]})";
  const auto align_args = read_arguments_of<AlignImages>(bad_align);
  ASSERT_FALSE(align_args);
  EXPECT_TRUE(
      align_args.error().starts_with("invalid args `baseImgBytes` for command `align_images`"))
      << align_args.error();
}

}  // namespace
}  // namespace ornivo::host
