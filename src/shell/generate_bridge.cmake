# Writes, at build time (cmake -P), the two sides of the bridge's protocol from
# its one source, bridge_protocol.json (a list of names, each with its value and
# what it is for):
#   HEADER      bridge_protocol.hpp, the names as C++ constants (protocol::k...);
#   SCRIPT_CPP  page_script.cpp, the injected page script as one C++ string:
#               the names as `protocol`, then the script's PARTS in order, in
#               one function (src/shell/page_script.test.mjs joins them alike).
# -DPROTOCOL=... -DPARTS=a.js;b.js -DHEADER=... -DSCRIPT_CPP=...
file(READ "${PROTOCOL}" json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
set(constants "")
set(names "")
foreach(i RANGE ${last})
  string(JSON key GET "${json}" ${i} name)
  string(JSON value GET "${json}" ${i} value)
  string(JSON about GET "${json}" ${i} about)
  # Plain names only, so that they need no escaping in either language.
  if(NOT value MATCHES "^[A-Za-z0-9_/:.-]+$")
    message(FATAL_ERROR "${PROTOCOL}: ${key} is not a plain name: ${value}")
  endif()
  if(key STREQUAL "scheme")
    set(scheme "${value}")
  elseif(key STREQUAL "host")
    set(host "${value}")
  endif()
  string(SUBSTRING "${key}" 0 1 first)
  string(SUBSTRING "${key}" 1 -1 rest)
  string(TOUPPER "${first}" first)
  string(APPEND constants "// ${about}\ninline constexpr char k${first}${rest}[] = \"${value}\";\n")
  string(APPEND names "  ${key}: '${value}',\n")
endforeach()
string(APPEND constants "// The app's own origin.\ninline constexpr char kOrigin[] = \"${scheme}://${host}\";\n")

file(WRITE "${HEADER}.new"
  "#pragma once\n"
  "// Made at build time from src/shell/bridge_protocol.json; edit that file.\n"
  "// The names through which the page script and the shell meet.\n\n"
  "namespace ornivo::shell::protocol {\n\n"
  "${constants}\n"
  "}  // namespace ornivo::shell::protocol\n")
file(COPY_FILE "${HEADER}.new" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.new")

set(script "(() => {\n'use strict';\nconst protocol = Object.freeze({\n${names}});\n")
foreach(part IN LISTS PARTS)
  file(READ "${part}" text)
  string(APPEND script "\n${text}")
endforeach()
string(APPEND script "})();\n")
string(FIND "${script}" ")page_script\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "the page script holds the raw string's closing delimiter")
endif()
file(WRITE "${SCRIPT_CPP}.new"
  "// Made at build time from src/shell/page_script/ and bridge_protocol.json.\n"
  "#include \"page_script.hpp\"\n\n"
  "namespace ornivo::shell {\n\n"
  "const char* const kPageScript = R\"page_script(${script})page_script\";\n\n"
  "}  // namespace ornivo::shell\n")
file(COPY_FILE "${SCRIPT_CPP}.new" "${SCRIPT_CPP}" ONLY_IF_DIFFERENT)
file(REMOVE "${SCRIPT_CPP}.new")
