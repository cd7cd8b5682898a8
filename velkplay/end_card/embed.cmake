# Writes a C++ source that holds the bytes of INPUT as the array SYMBOL in
# namespace velk, with its size in SYMBOL_SIZE: cmake -DINPUT= -DOUTPUT= -DSYMBOL= -P embed.cmake
file(READ "${INPUT}" hex HEX)
get_filename_component(name "${INPUT}" NAME)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${name}; do not edit.\n"
  "#include <cstddef>\n#include <cstdint>\n\nnamespace velk {\n\n"
  "alignas(32) extern const uint8_t ${SYMBOL}[] = {\n${bytes}\n};\n"
  "extern const size_t ${SYMBOL}Size = ${size};\n\n} // namespace velk\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
