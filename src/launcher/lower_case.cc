#include "launcher/lower_case.h"

#include "sys/ascii_case.h"

namespace ziphost {
namespace {

// The only characters beyond ASCII whose lower case is an ASCII letter; the lower case of
// every other one lies beyond ASCII too, so it can never be part of an ASCII word.
constexpr struct {
  std::string_view utf8;
  char lower;
} kCapitalsOfAscii[] = {
    {"\xC4\xB0", 'i'},      // capital I with a dot above
    {"\xE2\x84\xAA", 'k'},  // the Kelvin sign
};

// Takes the character at the start of `text` off when its lower case is `letter`.
bool TakeLetter(std::string_view& text, char letter) {
  if (text.empty()) return false;
  if (static_cast<unsigned char>(text[0]) < 0x80) {
    if (AsciiLower(text[0]) != letter) return false;
    text.remove_prefix(1);
    return true;
  }
  for (const auto& capital : kCapitalsOfAscii) {
    if (capital.lower == letter && text.starts_with(capital.utf8)) {
      text.remove_prefix(capital.utf8.size());
      return true;
    }
  }
  return false;
}

}  // namespace

bool EqualsWhenLowerCased(std::string_view text, std::string_view word) {
  for (char letter : word) {
    if (!TakeLetter(text, letter)) return false;
  }
  return text.empty();
}

}  // namespace ziphost
