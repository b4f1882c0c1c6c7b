// Encoding, signing, timestamp and amount helpers behind every signed exchange request.
#include "mrvBase_Classes.h"
#include "mrvBase_Helpers.h"
#include "mrvHTTP_API_Coinbase.h"
#include "mrvWebSocket_Helpers.h"

#include <gtest/gtest.h>
#include <qdTestSupport.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace std::chrono;

// A literal passed here ends at its first NUL, because the string_view measures it that way.
TmrvBytes Bytes(std::string_view s) {
  return TmrvBytes(s.begin(), s.end());
}
// The parentheses matter: they ask for n copies of b, while braces would make a list of the two
// values.
TmrvBytes Repeat(std::uint8_t b, size_t n) {
  return TmrvBytes(n, b);
}

// Builds a wall clock reading with no zone attached; whether it means local time or UTC is up to
// the function that receives it. Times before 1970 count negative: 1969-12-31 23:59:59.500 is -500
// ms.
TmrvDateTime At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return TmrvDateTime(local_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) +
                      minutes(mi) + seconds(s) + milliseconds(ms));
}

// Hex and Base64 are two spellings of the same 32-byte digest, 64 and 44 characters long.
struct HmacCase {
  TmrvBytes Key;
  std::string Data;
  const char *Hex;
  const char *Base64;
};

TEST(GetHMACSHA256, MeetsRfc4231VectorsInHexAndBase64) {
  // The fourth vector's key is the bytes 1 to 25 in order, built here since Repeat can only give
  // equal bytes.
  TmrvBytes key4;
  for (int i = 1; i <= 25; ++i)
    key4.push_back(static_cast<std::uint8_t>(i));
  // The 131-byte keys exceed SHA-256's 64-byte block, so HMAC hashes them first; the shorter keys
  // are padded with zeros instead. Both paths are covered, as is data longer than a block.
  const HmacCase cases[] = {
      {Repeat(0x0b, 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "sDRMYdjbOFNcqK/OrwvxK4gdwgDJgz2nJuk3bC4yz/c="},
      {Bytes("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="},
      {Repeat(0xaa, 20), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "dz6pHjaADkaFTbjr0JGBpylZCYs++MEi2WNVFM7VZf4="},
      {key4, std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "glWKOJpEPA6kzIGYmfIIOoXw+qPlePgHei4/9GcpZls="},
      {Repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "YOQxWR7gtn8Niiaqy/W3f44LxiE3KMUUBUYEDw7jf1Q="},
      {Repeat(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "mwn/pxuUL8snY1+81bDpRL/cY2RPBxOTin9RU1w6NeI="},
      // Empty message and key still give a full digest.
      {{},
       "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
       "thNnmggU2ex3L5XXeMNfxf8Wl8STcVZTxscSFEKSxa0="},
  };
  for (const HmacCase &c : cases) {
    SCOPED_TRACE(c.Hex);
    EXPECT_EQ(GetHMACSHA256(c.Data, c.Key, false), c.Hex);
    EXPECT_EQ(GetHMACSHA256(c.Data, c.Key, true), c.Base64);
  }
}

TEST(Base64, EncodesRfc4648Vectors) {
  // Lengths 0 to 6 cover each remainder modulo 3: one byte left over takes two pads, two bytes
  // take one, and none takes no pad.
  const std::pair<const char *, const char *> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(EncodeBase64(std::string_view(plain)), encoded);
    EXPECT_EQ(DecodeBase64(encoded), Bytes(plain)) << encoded;
  }
}

TEST(DecodeBase64, FollowsTheLenientRule) {
  // The output size follows from the full groups of four: three bytes for each, less the pads
  // closing the last one. "TWFuTQ==X" has two full groups and two pads, so 6 - 2 = 4 bytes, and
  // the ninth character is ignored.
  const std::pair<const char *, const char *> cases[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},        // one pad: two bytes from the last group
      {"TQ==", "M"},         // two pads: one byte
      {"TWFuTQ", "Man"},     // a short last group without pads adds nothing
      {"TWFuT", "Man"},      // nor with one character
      {"TWFuTQ==X", "ManM"}, // padding is read at the end of the last full group
      {"", ""},
      {"Tw", ""},
  };
  for (auto [text, plain] : cases)
    EXPECT_EQ(DecodeBase64(text), Bytes(plain)) << text;

  // Characters outside the alphabet are not rejected.
  EXPECT_EQ(DecodeBase64("T!F*").size(), 3u);
  // Bytes from 0x80 up are negative where char is signed, so a lookup has to convert them to
  // unsigned before indexing. Just the size is checked: one full group without pads gives three
  // bytes, whatever they are.
  EXPECT_EQ(DecodeBase64("\xff\xfe\x80\x01").size(), 3u);

  // The bytes go after what the stream already holds.
  TmrvBytes stream = Bytes("ab");
  // This overload appends, so a caller can collect several pieces in one buffer but has to clear
  // it before reusing it.
  DecodeBase64("TWE=", stream);
  EXPECT_EQ(stream, Bytes("abMa"));
}

TEST(GetUnixTimestamp, TruncatesTowardsZeroInUTC) {
  // With true the reading is taken as UTC, so the machine's zone plays no part.
  EXPECT_EQ(GetUnixTimestamp(At(1970, 1, 1, 0, 0, 0, 999), true), "0");
  EXPECT_EQ(GetUnixTimestamp(At(1970, 1, 1, 0, 0, 1, 0), true), "1");
  // This is -0.5 s: rounding down would give -1, while cutting off the fraction gives 0.
  EXPECT_EQ(GetUnixTimestamp(At(1969, 12, 31, 23, 59, 59, 500), true), "0");
  EXPECT_EQ(GetUnixTimestamp(At(1969, 12, 31, 23, 59, 59, 0), true), "-1");
  // This is -1.999 s, which tells truncation from rounding down (-2) and from rounding to nearest
  // (-2).
  EXPECT_EQ(GetUnixTimestamp(At(1969, 12, 31, 23, 59, 58, 1), true), "-1");
  EXPECT_EQ(GetUnixTimestamp(At(2021, 5, 25, 12, 0, 0, 250), true), "1621944000");
}

TEST(GetUnixTimestamp, UsesTheZoneRulesOfTheDate) {
  // POSIX zone strings count the offset westwards, so CET-1 lies one hour ahead of UTC.
  qdtest::TScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3"); // +1 in winter, +2 in summer
  // Noon is 11:00 UTC in January and 10:00 UTC in July. Using today's offset for both dates would
  // put one of them an hour out, depending on when the test runs.
  EXPECT_EQ(GetUnixTimestamp(At(2021, 1, 15, 12, 0, 0)), "1610708400");
  EXPECT_EQ(GetUnixTimestamp(At(2021, 7, 15, 12, 0, 0)), "1626343200");
  EXPECT_EQ(GetUnixTimestamp(At(1970, 1, 1, 1, 0, 0, 999)), "0");
  // Local midnight in this zone is an hour before the epoch, hence -3600.
  EXPECT_EQ(GetUnixTimestamp(At(1970, 1, 1, 0, 0, 0)), "-3600");
}

TEST(GetUnixTimestamp, OfNowIsTheCurrentUTCSecond) {
  // Both results must lie between two clock readings. The bounds are inclusive because all the
  // readings can fall within the same second.
  const long long before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const long long got = std::stoll(GetUnixTimestamp(NowLocal()));
  const long long direct = std::stoll(GetUnixTimestampNow());
  const long long after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
  EXPECT_GE(direct, before);
  EXPECT_LE(direct, after);
}

TEST(FormatUTCDateTime, SubtractsTheCurrentOffset) {
  // A fixed offset of two hours ahead with no summer time, so the result does not depend on the
  // day the test runs.
  qdtest::TScopedTimeZone zone("<+02>-2");
  EXPECT_EQ(FormatUTCDateTime(At(2021, 5, 25, 14, 0, 0)), "20210525T120000Z");
  // Taking two hours from 01:30:05 on 1 January crosses into the previous day, month and year.
  EXPECT_EQ(FormatUTCDateTime(At(2021, 1, 1, 1, 30, 5)), "20201231T233005Z");
}

TEST(FormatUTCDateTime, ZeroMeansNow) {
  // With the zone two hours off UTC, printing the local time by mistake cannot pass.
  qdtest::TScopedTimeZone zone("<+02>-2");
  // The system clock, as the code under test reads it: time() is a coarser clock that can
  // still show the last second a few milliseconds into the next one.
  auto utcText = [] {
    const std::time_t t = system_clock::to_time_t(system_clock::now());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text);
  };
  const std::string before = utcText();
  const std::string got = FormatUTCDateTime(TmrvDateTime{});
  const std::string after = utcText();
  // A second may tick over between the calls, so the result may match either the reading before or
  // the one after.
  EXPECT_TRUE(got == before || got == after) << got;
}

TEST(FormatAmount, WritesTenDecimalsWithADotUnderACommaLocale) {
  qdtest::TScopedLocale comma("de_DE.UTF-8");
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // An assertion that stops the test: without a decimal comma in force, the cases below would pass
  // without showing that FormatAmount ignores the locale.
  ASSERT_STREQ(probe, "1,5"); // the locale really is in force
  // The eleventh decimal decides the rounding: 1.23456789012 has a 2 there and stays at ...8901,
  // while 0.12345678905 has a 5 and goes up to ...891.
  const std::pair<long double, const char *> cases[] = {
      {0.0L, "0.0000000000"},
      {-0.5L, "-0.5000000000"},
      {12345.6L, "12345.6000000000"},
      {1.23456789012L, "1.2345678901"},
      {0.01L, "0.0100000000"},
      {250.0L, "250.0000000000"},
      {1.5L, "1.5000000000"},
      {1234567.0L, "1234567.0000000000"}, // no grouping
      {0.00000000005L, "0.0000000001"},   // a half rounds away from zero
      {-0.00000000005L, "-0.0000000001"},
      {-0.00000000001L, "0.0000000000"}, // no "-" on a rounded zero
      {0.12345678905L, "0.1234567891"},
  };
  for (auto [value, text] : cases)
    EXPECT_EQ(FormatAmount(value), text);
}

TEST(BoolToText, IsLowerCase) {
  EXPECT_EQ(BoolToText(true), "true");
  EXPECT_EQ(BoolToText(false), "false");
}

} // namespace

// The reading is printed as it stands, with no zone conversion, so the test needs no fixed zone.
// Milliseconds are padded to three digits, 9 becoming 009; without that the compact form would
// vary in length and its digits could not be told apart.
TEST(LocalTimestamp, LogStampAndCompactForm) {
  const TmrvDateTime v = At(2021, 5, 25, 14, 3, 7, 9);
  EXPECT_EQ(FormatLocalTimestamp(v), "2021-05-25 14:03:07.009");
  EXPECT_EQ(FormatLocalTimestamp(v, true), "20210525140307009");
}
