// Numbers that are stored or sent never depend on the user's locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "mrvBase_Helpers.h"
#include "qdTestSupport.h"
#include "uQuickDeskHelpers.h"

namespace {

struct ParseCase {
  const char *Text;
  long double Value;
};

// The parsed value must equal the long double literal exactly, so a parser that went through
// double would fail on 0.015. Blanks around the number, leading zeros and a missing digit on one
// side of the dot are accepted.
const ParseCase kNumbers[] = {
    {"1234.5", 1234.5L},   {"-0.5", -0.5L}, {"+2", 2}, {"0", 0},          {"1e3", 1000},
    {"1.5E-2", 0.015L},    {".5", 0.5L},    {"5.", 5}, {" 7.25 ", 7.25L}, {"00012.50", 12.5L},
    {"44990.5", 44990.5L},
};

// strtod would take "0x10", "inf" and "nan", and the leading part of "12ab"; here the whole text
// must be a plain decimal number. 1e400000 is well formed but too large for a long double.
const char *const kNotNumbers[] = {
    "1,5", "1,234.5", "",   " ",    "abc",  "1.2.3", "0x10", "inf", "nan", "1e",
    "--1", "1 000",   "$5", "12ab", "1.5.", "e5",    ".",    "+",   "1e+", "1e400000",
};

void ExpectParses(const ParseCase &c) {
  EXPECT_EQ(StrToFloatDot(c.Text), c.Value) << c.Text;
}

// The message must quote the text unchanged, blanks included. An exception of another type is not
// caught here and fails the test.
void ExpectRejects(const char *text) {
  try {
    StrToFloatDot(text);
    ADD_FAILURE() << "accepted \"" << text << "\"";
  } catch (const TmrvConvertError &e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + std::string(text) + "' is not a valid floating point value");
  }
}

} // namespace

TEST(StrToFloatDot, ReadsDotNumbers) {
  for (const auto &c : kNumbers)
    ExpectParses(c);
}

TEST(StrToFloatDot, RejectsEverythingElse) {
  for (const char *text : kNotNumbers)
    ExpectRejects(text);
}

TEST(StrToFloatDot, IgnoresACommaLocale) {
  // Holds for the rest of the test. The assertion below proves that the comma locale is really in
  // force, without which the repeated cases would show nothing new.
  qdtest::TScopedLocale comma("de_DE.UTF-8");
  // The C library now reads "1,5" as a number: our parser must not.
  ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);
  for (const auto &c : kNumbers)
    ExpectParses(c);
  for (const char *text : kNotNumbers)
    ExpectRejects(text);
}

TEST(FormatFixed, RoundsHalvesAwayFromZeroWithADot) {
  struct Case {
    long double Value;
    int Decimals;
    const char *Text;
  };
  // Ties are judged on the decimal value: 0.00000000005 at ten decimals is a half and rounds up to
  // 0.0000000001, while 0.00000000004 rounds to zero.
  const Case cases[] = {
      {0.126L, 2, "0.13"},
      {0.125L, 2, "0.13"},
      {1234.5L, 2, "1234.50"},
      {1.005L, 2, "1.01"}, // stored as 1.00499999...; shown and rounded as 1.005
      {999.995L, 2, "1000.00"},
      {-0.125L, 2, "-0.13"},
      {-0.001L, 2, "0.00"}, // no "-0.00"
      {0, 2, "0.00"},
      {0.5L, 0, "1"},
      {-1.5L, 0, "-2"},
      {1e20L, 2, "100000000000000000000.00"},
      {0, 10, "0.0000000000"},
      {-0.5L, 10, "-0.5000000000"},
      {12345.6L, 10, "12345.6000000000"},
      {1.23456789012L, 10, "1.2345678901"},
      {0.01L, 10, "0.0100000000"},
      {250, 10, "250.0000000000"},
      {0.00000000005L, 10, "0.0000000001"},
      {0.00000000004L, 10, "0.0000000000"},
      {NAN, 2, "NAN"},
      {-INFINITY, 2, "-INF"},
  };
  qdtest::TScopedLocale comma("de_DE.UTF-8");
  for (const auto &c : cases)
    EXPECT_EQ(FormatFixed(c.Value, c.Decimals), c.Text) << double(c.Value) << " / " << c.Decimals;
}

// The zeros after the mask's dot give the decimals; "0" has none, so 1234.5 rounds up to 1235.
TEST(FormatFloatDot, TakesTheDecimalsFromTheMask) {
  EXPECT_EQ(FormatFloatDot(1234.5L, "0.00"), "1234.50");
  EXPECT_EQ(FormatFloatDot(1234.5L, "0"), "1235");
  EXPECT_EQ(FormatFloatDot(0.1234L, "0.000"), "0.123");
}
