# Turns page.html into a C++ byte array, so the page is edited as HTML and no string
# delimiter can clash with its text. Refuses a page at or above the limit.
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _bytes "${_digits} / 2")
if(_bytes GREATER_EQUAL 65536)
  message(FATAL_ERROR "page.html is ${_bytes} bytes; it must stay under 65536")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _array "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _array "${_array}")
file(WRITE "${OUT}.tmp" "// Generated from page.html; edit that file.\n#include \"net/web_bridge/page.h\"\n\nnamespace quillomare::net::web_bridge {\nnamespace {\nconst unsigned char bytes[] = {\n${_array}0};\n}  // namespace\n\nstd::string_view page_html() { return {reinterpret_cast<const char*>(bytes), ${_bytes}}; }\n\n}  // namespace quillomare::net::web_bridge\n")
file(RENAME "${OUT}.tmp" "${OUT}")
