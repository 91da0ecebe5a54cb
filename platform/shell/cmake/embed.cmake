# Writes a C++ source that holds the text of INPUT as `std::string_view NAME()` in namespace nuv::shell::ipc.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=function -P embed.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")NUVEMBED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace nuv::shell::ipc {\n"
  "std::string_view ${NAME}() {\n    static constexpr std::string_view text = R\"NUVEMBED(${text})NUVEMBED\";\n"
  "    return text;\n}\n}  // namespace nuv::shell::ipc\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
