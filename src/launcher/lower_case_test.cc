#include "launcher/lower_case.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

TEST(EqualsWhenLowerCased, Commands) {
  struct {
    const char* line;
    const char* word;
    bool equal;
  } cases[] = {
      {"quit", "quit", true},
      {"QUIT", "quit", true},
      {"Open", "open", true},
      {"oPeN", "open", true},
      {" OPEN\t", "open", false},  // blanks stay: nothing is trimmed
      {"open ", "open", false},
      {"", "open", false},
      {"ope", "open", false},
      {"openopen", "open", false},
      {"QUİT", "quit", true},        // dotted capital I lowers to plain i
      {"\u212Aeep", "keep", true},   // the Kelvin sign lowers to k
      {"ＯＰＥＮ", "open", false},  // full-width letters lower to full-width ones
      {"QUıT", "quit", false},       // dotless i has no upper/lower pair with i
      {"ÖPEN", "open", false},
      {"quit\u0307", "quit", false},  // a combining mark is a character of its own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsWhenLowerCased(c.line, c.word), c.equal) << c.line;
  }
}

TEST(EqualsWhenLowerCased, InvalidUtf8MatchesNoLetter) {
  const char* cases[] = {
      "Q\xFFUIT",     // a byte that never starts a sequence
      "QU\xC4T",      // the dotted capital I cut short ...
      "QU\xC4",       // ... or by the end
      "QU\xB0T",      // its second byte alone
      "QU\xC1\x89T",  // an overlong I
  };
  for (const char* line : cases) EXPECT_FALSE(EqualsWhenLowerCased(line, "quit")) << line;
}

}  // namespace
}  // namespace ziphost
