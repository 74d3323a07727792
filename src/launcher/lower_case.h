// Comparing the console's lines with its commands, so "QUIT" and "Quit" act like "quit".
#pragma once

#include <string_view>

namespace ziphost {

// Whether `text`, with every character replaced by its Unicode lower case, is `word`, a
// lower-case ASCII word. Nothing is trimmed; bytes that are not UTF-8 match no letter.
bool EqualsWhenLowerCased(std::string_view text, std::string_view word);

}  // namespace ziphost
