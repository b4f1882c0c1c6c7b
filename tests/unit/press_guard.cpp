// Which presses of the bar's buttons may send: times in, verdicts out.
#include <gtest/gtest.h>

#include <vector>

#include "uQuickDeskPressGuard.h"

namespace {

// Feeds presses with made-up times in milliseconds to the press guard and compares its verdicts,
// so no test waits or reads a clock. The guard remembers the last sent press of a button, which
// makes the order of the presses part of each case. The key-repeat tests cover the step before it,
// telling a held key from a new press by the times of its events. The rest covers taking back a
// press that sent no order, the text for an ignored one and the delay before a confirmation
// counts.
struct TPress {
  int Button;
  int64_t At;
  bool Repeat;
};

struct TCase {
  const char *Name;
  int Interval;
  std::vector<TPress> Presses;
  // One verdict for each entry of Presses, in the same order.
  std::vector<TmrvPressVerdict> Expected;
};

constexpr auto S = TmrvPressVerdict::Send;
constexpr auto R = TmrvPressVerdict::Repeated;
constexpr auto T = TmrvPressVerdict::TooSoon;

} // namespace

TEST(PressGuard, OnePressOneOrder) {
  // The time is measured from the last press that was sent. In the drumming case 300 is too soon
  // after 0, 450 is sent, 700 is 250 ms after 450 and too soon, and 900 is 450 ms after it and
  // sent.
  const std::vector<TCase> cases = {
      {"double-click, 80 ms apart", 400, {{1, 1000, false}, {1, 1080, false}}, {S, T}},
      {"three clicks within 300 ms",
       400,
       {{1, 1000, false}, {1, 1150, false}, {1, 1300, false}},
       {S, T, T}},
      {"two clicks 250 ms apart", 400, {{1, 1000, false}, {1, 1250, false}}, {S, T}},
      {"two clicks 1.5 s apart", 400, {{1, 1000, false}, {1, 2500, false}}, {S, S}},
      {"the interval is open at its end",
       400,
       {{1, 0, false}, {1, 399, false}, {1, 400, false}},
       {S, T, S}},
      // Ignored presses do not stretch the interval: a steady drumming sends every interval.
      {"ignored presses do not extend it",
       400,
       {{1, 0, false}, {1, 300, false}, {1, 450, false}, {1, 700, false}, {1, 900, false}},
       {S, T, S, T, S}},
      {"other buttons are free", 400, {{1, 0, false}, {2, 10, false}, {1, 20, false}}, {S, S, T}},
      // A held key: the first press sends, the keyboard's repeats never do, however long.
      {"a key held 2 s",
       400,
       {{3, 0, false}, {3, 500, true}, {3, 533, true}, {3, 1000, true}, {3, 2000, true}},
       {S, R, R, R, R}},
      {"released and pressed again after the interval",
       400,
       {{3, 0, false}, {3, 600, true}, {3, 1500, false}},
       {S, R, S}},
      {"released and pressed again within the interval",
       400,
       {{3, 0, false}, {3, 200, false}},
       {S, T}},
      {"the desktop's own interval", 250, {{1, 0, false}, {1, 260, false}}, {S, S}},
      {"a clock that went back never locks", 400, {{1, 5000, false}, {1, 100, false}}, {S, S}},
  };
  for (const TCase &c : cases) {
    // A new guard for each case, so no press of one case holds back the next. The clock case ends
    // at 100 - 5000 = -4900 ms, which is below the interval and must still send.
    TmrvPressGuard guard(c.Interval);
    // The loop indexes both lists with one counter, so a row of unequal lengths has to stop the
    // test here.
    ASSERT_EQ(c.Presses.size(), c.Expected.size()) << c.Name;
    for (size_t i = 0; i < c.Presses.size(); ++i)
      EXPECT_EQ(guard.Press(c.Presses[i].Button, c.Presses[i].At, c.Presses[i].Repeat),
                c.Expected[i])
          << c.Name << ", press " << i + 1;
  }
}

// A press the bar refused before sending (no price yet, stale, a rule) sent no order: the next
// one is judged on its own, however soon; one that did send still holds the interval.
TEST(PressGuard, APressThatSentNothingHoldsNothingBack) {
  TmrvPressGuard guard(400);
  EXPECT_EQ(guard.Press(1, 1000), S);
  // The time names the press to take back. With the one at 1000 gone, 1100 is sent although just
  // 100 ms have passed.
  guard.Forget(1, 1000);
  EXPECT_EQ(guard.Press(1, 1100), S);
  guard.Forget(1, 1000); // an older press's: the one at 1100 stands
  EXPECT_EQ(guard.Press(1, 1200), T);
}

// Milliseconds are shown as seconds with at least one decimal and a second one where it is needed:
// 1000 gives 1.0, 250 gives 0.25.
TEST(PressGuard, SaysWhyInSeconds) {
  EXPECT_EQ(TmrvPressGuard(400).IgnoredText(), "ignored: pressed again within 0.4 s");
  EXPECT_EQ(TmrvPressGuard(500).IgnoredText(), "ignored: pressed again within 0.5 s");
  EXPECT_EQ(TmrvPressGuard(1000).IgnoredText(), "ignored: pressed again within 1.0 s");
  EXPECT_EQ(TmrvPressGuard(250).IgnoredText(), "ignored: pressed again within 0.25 s");
}

TEST(PressGuard, AConfirmationIgnoresItsFirstInterval) {
  EXPECT_TRUE(PressTooEarly(1000, 1000, 400));
  // 399 ms after the start is still too early and 400 ms is not, the same open end as the guard's
  // own interval.
  EXPECT_TRUE(PressTooEarly(1000, 1399, 400));
  EXPECT_FALSE(PressTooEarly(1000, 1400, 400));
  EXPECT_FALSE(PressTooEarly(1000, 3000, 400));
}

TEST(KeyRepeat, TheKeyboardsRepeatsAreNoPresses) {
  struct TKey {
    bool Press; // else a release
    int Key;
    uint64_t At;
    // The window system's own mark for a repeat; when set, it decides even for the first press
    // seen.
    bool Flagged;
    bool Repeat; // the verdict expected on a press
  };
  struct TCase {
    const char *Name;
    std::vector<TKey> Events;
  };
  // Without releases, a press 660 ms after the one before is a repeat, while 1500 ms is past the
  // limit and counts as new. With releases, the times decide: release and press both at 1660 are a
  // repeat, a release at 2500 and a press at 2600 are a new press.
  const std::vector<TCase> cases = {
      {"detectable repeat: presses without releases",
       {{true, 3, 1000, false, false},
        {true, 3, 1660, false, true},
        {true, 3, 1700, false, true},
        {false, 3, 3000, false, false},
        {true, 3, 4500, false, false}}},
      {"X without detectable repeat: release and press of one time",
       {{true, 3, 1000, false, false},
        {false, 3, 1660, false, false},
        {true, 3, 1660, false, true},
        {false, 3, 1700, false, false},
        {true, 3, 1700, false, true},
        {false, 3, 2500, false, false},
        {true, 3, 2600, false, false}}},
      {"the same event seen twice counts once",
       {{true, 3, 1000, false, false}, {true, 3, 1000, false, false}}},
      {"flagged by the window system", {{true, 3, 1000, true, true}}},
      {"another key is a press of its own",
       {{true, 3, 1000, false, false}, {true, 4, 1010, false, false}}},
      {"a lost release holds a key for a second at most",
       {{true, 3, 1000, false, false}, {true, 3, 2500, false, false}}},
  };
  for (const TCase &c : cases) {
    TmrvKeyRepeat keys;
    for (size_t i = 0; i < c.Events.size(); ++i) {
      const TKey &e = c.Events[i];
      // Releases carry no verdict but must be fed in, because the next press of that key is judged
      // against their time.
      if (e.Press)
        EXPECT_EQ(keys.Press(e.Key, e.At, e.Flagged), e.Repeat) << c.Name << ", event " << i + 1;
      else
        keys.Release(e.Key, e.At);
    }
  }
}
