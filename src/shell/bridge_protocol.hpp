#pragma once
// The names through which the page script (page_script.js) and the shell
// meet: the app's own origin, the bridge's paths, its headers and the call
// frame's magic. The script spells the same names; shell_tests check that it
// does.

#include <string_view>

namespace ornivo::shell::protocol {

inline constexpr char kScheme[] = "ornivo";
inline constexpr std::string_view kOrigin = "ornivo://app";

// POST requests below this path are bridge requests, never assets.
inline constexpr std::string_view kBridgePath = "/__ornivo/";
inline constexpr std::string_view kInvoke = "invoke";  // a call frame in the body
inline constexpr std::string_view kDrop = "drop/";     // followed by the drop's token

// Request: the call frame's length, a hint for the first buffer.
inline constexpr char kFrameLengthHeader[] = "X-Ornivo-Frame-Length";
// Answer: "resolve" or "reject", and whether the body is "bytes" or "json".
inline constexpr char kOutcomeHeader[] = "X-Ornivo-Outcome";
inline constexpr char kFormHeader[] = "X-Ornivo-Form";
// A dropped file's display name, percent-encoded.
inline constexpr char kNameHeader[] = "X-Ornivo-Name";

inline constexpr std::string_view kFrameMagic = "ORN1";

}  // namespace ornivo::shell::protocol
