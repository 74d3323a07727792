# Turns the add-on script into a C++ constant. The script must be plain ASCII and
# begin with two line feeds, so that it starts on its own line after pureengine.js.
file(READ ${IN} text HEX)
string(LENGTH "${text}" hexlen)
if(hexlen LESS 4 OR NOT text MATCHES "^0a0a")
  message(FATAL_ERROR "${IN} must begin with two line feeds")
endif()
if(text MATCHES "^(..)*([89a-f].)")
  message(FATAL_ERROR "${IN} must be plain ASCII")
endif()
string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${text}")
file(WRITE ${OUT} "// Generated from src/ziphandler/jsaddon.js; do not edit.\n"
  "#include <string_view>\n"
  "namespace ziphost {\n"
  "namespace { constexpr char kBytes[] = {${bytes}}; }\n"
  "extern const std::string_view kJSAddon(kBytes, sizeof kBytes);\n"
  "}  // namespace ziphost\n")
