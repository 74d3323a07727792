#include "launcher/lower_case.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

TEST(LowerCase, Letters) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"QUIT", "quit"},
      {"Open", "open"},
      {" OPEN\t", " open\t"},  // blanks stay: nothing is trimmed
      {"", ""},
      {"ÀÉÎÕÜ ÆØÞ ×", "àéîõü æøþ ×"},  // the multiplication sign has no case
      {"ĀĂĄ ĹĻ ŊŴŸ ŹŻŽ", "āăą ĺļ ŋŵÿ źżž"},
      {"QUİT", "quit"},  // dotted capital I lowers to plain i
      {"ΑΒΓ ΆΈΌΏ ΣΩ", "αβγ άέόώ σω"},
      {"ПРИВЕТ ЁЂ Ѡ Ӂ", "привет ёђ ѡ ӂ"},
      {"ԱԲ", "աբ"},
      {"ḀẞỲ", "ḁßỳ"},
      {"ＯＰＥＮ", "ｏｐｅｎ"},
      {"\u212A\u2126\u212B", "kωå"},     // Kelvin, Ohm and Angstrom signs
      {"ß ÿ ı 日本 😀", "ß ÿ ı 日本 😀"},  // no simple upper/lower pair, or no case at all
  };
  for (const auto& c : cases) EXPECT_EQ(LowerCase(c.in), c.out) << c.in;
}

TEST(LowerCase, InvalidUtf8StaysAsItIs) {
  const std::string cases[] = {
      "Q\xFFUIT",          // a byte that never starts a sequence
      "\xC3",              // a sequence cut short at the end
      "\xC3Q",             // ... or by an ASCII byte
      "\xC0\x81",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
  };
  for (const std::string& in : cases) {
    std::string want = in;
    for (char& ch : want) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    EXPECT_EQ(LowerCase(in), want);
  }
}

}  // namespace
}  // namespace ziphost
