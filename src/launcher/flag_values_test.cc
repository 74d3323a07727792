/*
 * Runs the two value parsers and the quoting function over tables of inputs and compares the exact
 * value, message or quoted text. The tests share no state, and each failed expectation prints its
 * input or the expected text, so a new case needs only a new row.
 */
#include "launcher/flag_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace ziphost {
namespace {

TEST(FlagValuesTest, BoolWords) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    Result<bool> b = ParseBoolWord(word);
    ASSERT_TRUE(b.ok()) << word;
    EXPECT_TRUE(*b) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    Result<bool> b = ParseBoolWord(word);
    ASSERT_TRUE(b.ok()) << word;
    EXPECT_FALSE(*b) << word;
  }
  // Matching is exact: mixed case such as "tRUE" and a blank on either side are refused.
  for (const char* word : {"", "yes", "on", "tRUE", "2", " true", "true "}) {
    EXPECT_EQ(ParseBoolWord(word).status().message(), "parse error") << word;
  }
}

TEST(FlagValuesTest, IntegerForms) {
  // The range is lopsided: the magnitude of kMin is 2^63, one more than kMax, so both ends are
  // tried in decimal and in hexadecimal.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    const char* word;
    int64_t value;
  } cases[] = {
      {"17132", 17132},
      {"0x42ec", 17132},
      {"0X42EC", 17132},
      {"041354", 17132},
      {"0", 0},
      {"00", 0},
      {"+8080", 8080},
      {"-8080", -8080},
      {"-0x10", -16},
      {"-017", -15},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
  };
  for (const auto& c : cases) {
    Result<int64_t> n = ParseInteger(c.word);
    // Leaves the test at a refused word, so *n is read only when there is a number.
    ASSERT_TRUE(n.ok()) << c.word << ": " << n.status().message();
    EXPECT_EQ(*n, c.value) << c.word;
  }
}

TEST(FlagValuesTest, IntegerErrors) {
  // "08" and "0b101" count as octal because of their leading 0 and stop at 8 and b.
  // 9223372036854775808 fits 64 unsigned bits and fails only at the sign's limit;
  // 18446744073709551616 is 2^64 and fails while its digits are read.
  const struct {
    const char* word;
    const char* message;
  } cases[] = {
      {"", "parse error"},
      {"-", "parse error"},
      {"+", "parse error"},
      {"abc", "parse error"},
      {"0x", "parse error"},
      {"08", "parse error"},
      {"0b101", "parse error"},
      {"12a", "parse error"},
      {" 1", "parse error"},
      {"1 ", "parse error"},
      {"--1", "parse error"},
      {"1_000", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"0x10000000000000000", "value out of range"},
      // A magnitude that fits 64 bits is read whole before the sign's limit is applied.
      {"9223372036854775808x", "parse error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInteger(c.word).status().message(), c.message) << c.word;
  }
}

TEST(FlagValuesTest, QuoteText) {
  const struct {
    // Not a char pointer: one row starts with a NUL byte and needs its explicit length of 4.
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"zulmaster.zip", R"("zulmaster.zip")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8: stray, truncated, overlong, a surrogate, past U+10FFFF.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Invisible characters that could disguise the value on the terminal.
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xae", R"("\u202e")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace ziphost
