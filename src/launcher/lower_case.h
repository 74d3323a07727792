// Lower-casing the console's lines, so "QUIT" and "Quit" act like "quit".
#pragma once

#include <string>
#include <string_view>

namespace ziphost {

// `text` with its UTF-8 encoded capitals replaced by their simple lower case, for the
// scripts a console user types: ASCII, the Latin letters of Western, Central and Eastern
// European languages and Vietnamese, modern Greek, Cyrillic, Armenian and the full-width
// Latin letters (the rarer Latin and archaic Greek capitals stay). Bytes that are not
// valid UTF-8 stay as they are.
std::string LowerCase(std::string_view text);

}  // namespace ziphost
