# Writes a C++ source that defines one constant std::string_view over the bytes of a file, so the
# program carries the file as constant data: nothing is read or built at start-up.
#
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DHEADER=dir/decl.hpp -DNAMESPACE=a::b -DNAME=NAME
#         -P embed_text.cmake
#
# HEADER declares `extern const std::string_view NAME;` inside NAMESPACE.

file(READ "${INPUT}" hex HEX)
# Sixteen bytes to a line, so that the generated file stays readable in a debugger.
string(REPEAT "[0-9a-f][0-9a-f]" 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
get_filename_component(input_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${input_name}; edit that file instead.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

constexpr char kEmbeddedBytes[] = {
    ${bytes}'\\0'};

}  // namespace

constinit const std::string_view ${NAME}{kEmbeddedBytes, sizeof kEmbeddedBytes - 1};

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
