# Writes the C++ source that holds the page script's text (cmake -P, at build
# time): -DINPUT=page_script.js -DOUTPUT=page_script.cpp
file(READ "${INPUT}" text)
string(FIND "${text}" ")page_script\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.new"
  "// Made at build time from src/shell/page_script.js; edit that file.\n"
  "#include \"page_script.hpp\"\n\n"
  "namespace ornivo::shell {\n\n"
  "const char* const kPageScript = R\"page_script(${text})page_script\";\n\n"
  "}  // namespace ornivo::shell\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
