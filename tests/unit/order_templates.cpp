// Order templates: price rules and their sections in the settings file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qdTestSupport.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrders.h"

namespace fs = std::filesystem;

namespace {
using qdtest::ReadFile;

// Checks how order templates turn a source, an operator and a margin into a price, and how they
// travel through the settings file. A template is built with setters or from raw ini text, saved
// through the fixture's ini object, then compared with the file byte for byte or loaded into a
// fresh object. The template's ID names its section, so it has to be set before a save or a load.
// The set of templates is tested on top of that, for its numbering, captions and bounds.
class OrderTemplates : public ::testing::Test {
protected:
  qdtest::TTempDir FDir;
  // Members are initialized in the order they are declared: the path needs the directory and the
  // ini object needs the path, so these three lines must keep their order.
  fs::path FFile = FDir.Path() / "quickdesk.ini";
  TIniFile FIni{FFile};

  // Starts from a new template, so a value seen after the call comes from the file or is a
  // default, and cannot be left over from the object that was saved. The ID goes first because the
  // load looks in the section of that name.
  TmrvQuickDeskOrder Loaded(const char *aID) {
    TmrvQuickDeskOrder order;
    order.SetID(aID);
    order.LoadSettings(FIni);
    return order;
  }
};

} // namespace

TEST(OrderPriceRules, FromFixedValueOrLastPrice) {
  struct Case {
    // Plain bytes rather than the enums, so a row can hold numbers such as 7 or 255 that no
    // operator or source has.
    uint8_t Source, Operator;
    long double Margin, Last, Expected;
  };
  // For a price taken from the last one the margin is added or subtracted: 100 - 10 = 90, 100 + 10
  // = 110, and 100 - 150 = -50 is handed out as it is. The result -1 marks a source that yields no
  // price when just the last price is passed in.
  const Case cases[] = {
      {qdopValue, qdomSum, 123.45L, 100, 123.45L}, // fixed: last price and operator ignored
      {qdopValue, qdomMinus, 123.45L, 99999, 123.45L},
      {qdopLast, qdomMinus, 10, 100, 90},
      {qdopLast, qdomSum, 10, 100, 110},
      {qdopLast, qdomSum, 0, 100, 100},
      {qdopLast, qdomMinus, 150, 100, -50}, // neither rounded nor checked
      {qdopLast, 7, 10, 100, 100},          // unknown operator: last price unchanged
      {255, qdomSum, 10, 100, -1},          // no source selected in the editor
      {2, qdomSum, 10, 100, -1},
  };
  for (const auto &c : cases) {
    TmrvQuickDeskOrder order;
    // The same row goes into the limit and the stop side, so both have to follow one rule.
    order.SetLimitPrice(TmrvQuickDeskOrderPrice(c.Source));
    order.SetLimitPriceOperator(TmrvQuickDeskOrderOperator(c.Operator));
    order.SetLimitPriceMargin(c.Margin);
    order.SetStopPrice(TmrvQuickDeskOrderPrice(c.Source));
    order.SetStopPriceOperator(TmrvQuickDeskOrderOperator(c.Operator));
    order.SetStopPriceMargin(c.Margin);
    EXPECT_EQ(order.GetLimitPrice(c.Last), c.Expected) << int(c.Source) << "/" << int(c.Operator);
    EXPECT_EQ(order.GetStopPrice(c.Last), c.Expected) << int(c.Source) << "/" << int(c.Operator);
  }
}

TEST_F(OrderTemplates, FirstStartGivesEightEmptyTemplates) {
  TmrvQuickDeskOrders orders(8);
  orders.LoadSettings(FIni);
  ASSERT_EQ(orders.Count(), 8);
  // Indexes start at 0 and IDs at 1: index 0 is "Order1" and index 7 is "Order8". With no
  // description loaded, the caption falls back to the ID.
  for (int i = 0; i < 8; ++i) {
    const TmrvQuickDeskOrder *order = orders.GetOrder(i);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->ID(), "Order" + std::to_string(i + 1));
    EXPECT_EQ(order->OrderType(), qdotNone);
    EXPECT_TRUE(order->Confirmation());
    EXPECT_EQ(order->CurrencyMask(), "0.00");
    EXPECT_EQ(orders.GetOrderCaption(i), "Order" + std::to_string(i + 1));
  }
  // Both neighbours of the valid range 0 to 7 give a null pointer, so a caller can test the result
  // instead of the index.
  EXPECT_EQ(orders.GetOrder(8), nullptr);
  EXPECT_EQ(orders.GetOrder(-1), nullptr);
  EXPECT_FALSE(fs::exists(FFile)) << "loading writes nothing";
}

// A stop-limit template uses both price groups, so it shows the longest set of keys: the common
// ones, then stop, then limit.
TEST_F(OrderTemplates, SavesTheKeysOfItsTypeInOrder) {
  TmrvQuickDeskOrder order;
  order.SetID("Order3");
  order.SetDescription("Stop Limit Sell");
  order.SetOrderType(qdotStopLimit);
  order.SetSide(qdosSell);
  order.SetConfirmation(false);
  order.SetStopPrice(qdopLast);
  order.SetStopPriceOperator(qdomMinus);
  order.SetStopPriceMargin(0.126L);
  order.SetLimitPrice(qdopValue);
  order.SetLimitPriceMargin(1234.5L);
  order.SaveSettings(FIni);
  // Enums and flags are stored as numbers. LimitPriceOperator was not set above and is still
  // written, with its default 0. Hotkey and the margin units are at their defaults and leave no
  // key.
  EXPECT_EQ(ReadFile(FFile), "[Order3]\n"
                             "Description=Stop Limit Sell\n"
                             "OrderType=4\n"
                             "Side=1\n"
                             "Confirmation=0\n"
                             "StopPrice=1\n"
                             "StopPriceOperator=1\n"
                             "StopPriceMargin=0.126\n"
                             "LimitPrice=0\n"
                             "LimitPriceOperator=0\n"
                             "LimitPriceMargin=1234.50\n");

  TmrvQuickDeskOrder back = Loaded("Order3");
  EXPECT_EQ(back.Description(), "Stop Limit Sell");
  EXPECT_EQ(back.OrderType(), qdotStopLimit);
  EXPECT_EQ(back.Side(), qdosSell);
  EXPECT_FALSE(back.Confirmation());
  EXPECT_EQ(back.StopPrice(), qdopLast);
  EXPECT_EQ(back.StopPriceOperator(), qdomMinus);
  // Compared as long double: a margin that passed through a plain double on its way would differ
  // from 0.126L wherever long double is the wider type.
  EXPECT_EQ(back.StopPriceMargin(), 0.126L);
  EXPECT_EQ(back.LimitPrice(), qdopValue);
  EXPECT_EQ(back.LimitPriceMargin(), 1234.5L);
}

TEST_F(OrderTemplates, MarginsAreWrittenWithADotWhateverTheLocale) {
  // German number format has a decimal comma, so formatting or parsing that followed the locale
  // would write 1234,50 or stop reading at the dot.
  qdtest::TScopedLocale comma("de_DE.UTF-8");
  TmrvQuickDeskOrder order;
  order.SetID("Order1");
  order.SetOrderType(qdotLimit);
  struct Case {
    long double Margin;
    const char *Text;
    long double Back;
  };
  // As many decimals as the margin needs, at least two: what a two-decimal file held is
  // written the same way, and a finer margin (an ETH-BTC template) survives a save.
  for (const Case &c :
       {Case{0.126L, "0.126", 0.126L}, Case{0.125L, "0.125", 0.125L},
        Case{1234.5L, "1234.50", 1234.5L}, Case{1e6L, "1000000.00", 1e6L},
        Case{0.0005L, "0.0005", 0.0005L}, Case{5.005L, "5.005", 5.005L}, Case{10, "10.00", 10},
        Case{0.1L, "0.10", 0.1L}, Case{0.00001L, "0.00001", 0.00001L}, Case{0, "0.00", 0}}) {
    // One template and one section serve the whole table: each save has to replace the margin of
    // the row before. The text is checked first, then the number a fresh template reads from it.
    order.SetLimitPriceMargin(c.Margin);
    order.SaveSettings(FIni);
    EXPECT_EQ(FIni.ReadString("Order1", "LimitPriceMargin", ""), c.Text);
    EXPECT_EQ(Loaded("Order1").LimitPriceMargin(), c.Back);
  }
}

TEST_F(OrderTemplates, AFileWrittenWithTwoDecimalsReadsTheSameAndSavesTheSame) {
  const std::string text = "[Order2]\nDescription=Sell Stop\nOrderType=3\nSide=1\n"
                           "Confirmation=1\nStopPrice=1\nStopPriceOperator=1\n"
                           "StopPriceMargin=50.25\n";
  {
    // The inner block closes the stream, so the text is on disk before the load below. Binary mode
    // keeps the line ends as written.
    std::ofstream out(FFile, std::ios::binary);
    out << text;
  }
  TmrvQuickDeskOrder order = Loaded("Order2");
  EXPECT_EQ(order.StopPriceMargin(), 50.25L);
  // Saving what was just loaded must add no key: neither a hotkey nor a margin unit, which this
  // text lacks. 50.25 needs two decimals and keeps two.
  order.SaveSettings(FIni);
  EXPECT_EQ(ReadFile(FFile), text);
}

TEST_F(OrderTemplates, AChangedTypeLeavesTheOldKeysAndLoadsOnlyItsOwn) {
  TmrvQuickDeskOrder order;
  order.SetID("Order1");
  order.SetOrderType(qdotLimit);
  order.SetLimitPrice(qdopLast);
  order.SetLimitPriceOperator(qdomMinus);
  order.SetLimitPriceMargin(10);
  order.SaveSettings(FIni);
  // The second save writes the common keys of a market template and does not clear the section, so
  // the limit keys of the first save stay behind with their values 1, 1 and 10.00.
  order.SetOrderType(qdotMarket);
  order.SaveSettings(FIni);

  EXPECT_EQ(ReadFile(FFile), "[Order1]\nDescription=\nOrderType=1\nSide=0\nConfirmation=1\n"
                             "LimitPrice=1\nLimitPriceOperator=1\nLimitPriceMargin=10.00\n");
  // A fresh template is needed here, since the saved one was given the limit values by its
  // setters.
  TmrvQuickDeskOrder back = Loaded("Order1");
  EXPECT_EQ(back.OrderType(), qdotMarket);
  EXPECT_EQ(back.LimitPrice(), qdopValue) << "limit keys of a market template are not read";
  EXPECT_EQ(back.LimitPriceOperator(), qdomSum);
  EXPECT_EQ(back.LimitPriceMargin(), 0);
}

TEST_F(OrderTemplates, LoadingIsForgivingAboutWhatItFinds) {
  const std::string text = "[Order1]\n"
                           "Description=Broken margin\n"
                           "OrderType=2\n"
                           "LimitPrice=1\n"
                           "LimitPriceOperator=1\n"
                           "LimitPriceMargin=ten\n"
                           "[Order2]\n"
                           "Description=Wrapped type\n"
                           "OrderType=259\n" // only the low eight bits: Stop
                           "Confirmation=7\n"
                           "StopPrice=255\n"
                           "StopPriceMargin=5.5\n"
                           "[Order3]\n"
                           "Description=Buy\n"
                           "OrderType=1\n";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(FFile, std::ios::binary) << text;

  TmrvQuickDeskOrders orders(8);
  orders.LoadSettings(FIni);
  const TmrvQuickDeskOrder &o1 = *orders.GetOrder(0);
  EXPECT_EQ(o1.OrderType(), qdotLimit);
  EXPECT_EQ(o1.LimitPrice(), qdopLast);
  EXPECT_EQ(o1.LimitPriceOperator(), qdomMinus);
  EXPECT_EQ(o1.LimitPriceMargin(), 0) << "a margin that is not a number reads as 0";
  // The unreadable margin counts as 0, so last minus margin is 100 - 0 = 100.
  EXPECT_EQ(o1.GetLimitPrice(100), 100);

  const TmrvQuickDeskOrder &o2 = *orders.GetOrder(1);
  EXPECT_EQ(o2.OrderType(), qdotStop);
  // Any stored number but 0 would do as "yes"; 7 stands for one that a save does not write.
  EXPECT_TRUE(o2.Confirmation());
  // An unknown source is kept as read, not reset to a default, and shows its effect when a price
  // is asked for: -1.
  EXPECT_EQ(int(o2.StopPrice()), 255);
  EXPECT_EQ(o2.StopPriceMargin(), 5.5L);
  EXPECT_EQ(o2.GetStopPrice(100), -1);

  EXPECT_EQ(orders.GetOrder(2)->OrderType(), qdotMarket) << "later templates still load";
  EXPECT_EQ(orders.GetOrderCaption(0), "Broken margin");
  EXPECT_EQ(orders.GetOrderCaption(2), "Buy");
  // There is no [Order4] section, so the caption is the ID again.
  EXPECT_EQ(orders.GetOrderCaption(3), "Order4");
  EXPECT_EQ(ReadFile(FFile), text) << "loading never rewrites the file";
}

TEST_F(OrderTemplates, TheProcessWideSetHasEightTemplates) {
  // Two calls must give the same object, not equal copies. The set is shared by the whole process,
  // so this test reads it and changes nothing.
  EXPECT_EQ(&GetOrders(), &GetOrders());
  EXPECT_EQ(GetOrders().Count(), 8);
  EXPECT_EQ(GetOrders().GetOrder(0)->ID(), "Order1");
  EXPECT_EQ(GetOrders().GetOrder(7)->ID(), "Order8");
}

// A button's hotkey: Ctrl+<n> for Order<n> until the user sets another (or none); a file
// without the key is left as it was, a set hotkey is written and read back.
TEST_F(OrderTemplates, HotkeysDefaultToCtrlAndTheButtonsNumberAndAreStoredOnlyWhenSet) {
  TmrvQuickDeskOrder order;
  order.SetID("Order4");
  EXPECT_EQ(order.Hotkey(), "Ctrl+4");
  order.SaveSettings(FIni);
  // The fallback "absent" tells a missing key from a key with an empty value, which ReadString
  // would otherwise both give as "".
  EXPECT_EQ(FIni.ReadString("Order4", "Hotkey", "absent"), "absent");
  EXPECT_EQ(Loaded("Order4").Hotkey(), "Ctrl+4");

  struct {
    const char *Set, *Back;
  } cases[] = {{"Alt+Shift+B", "Alt+Shift+B"}, {"", ""}, {"Ctrl+4", "Ctrl+4"}};
  // The empty hotkey has to be stored as an empty key: without the key, the load would bring back
  // Ctrl+4. Setting the default by hand counts as setting it and is written too.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Set);
    order.SetHotkey(c.Set);
    order.SaveSettings(FIni);
    EXPECT_EQ(FIni.ReadString("Order4", "Hotkey", "absent"), c.Back);
    EXPECT_EQ(Loaded("Order4").Hotkey(), c.Back);
  }
  TmrvQuickDeskOrder other;
  other.SetID("Other");
  // An ID that is not Order<n> has no number to derive a hotkey from.
  EXPECT_EQ(other.Hotkey(), "");
}
