// The bar window, driven through its real widgets on the offscreen platform.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <fstream>
#include <sstream>
#include <thread>

#include "FQuickDeskOrderConfirmation.h"
#include "FQuickDeskPosition.h"
#include "FQuickDeskStatus.h"
#include "gui/gui_helpers.h"
#include "qdTestSupport.h"
#include "uQuickDeskINIFiles.h"

using namespace qdtest;

namespace {

// Fixture for tests that drive one real bar against a settings file of their own. A test that
// needs a restart lets one bar go out of scope and creates another: both read the same file, so
// whatever the second bar shows must have been stored by the first.
class Bar : public ::testing::Test {
protected:
  // Must stay declared before FFile, because members are initialised in declaration order and
  // FFile is built from this directory's path.
  TTempDir FDir;
  std::filesystem::path FFile = FDir.Path() / "quickdesk.ini";

  // Settings are reached through a shared accessor, so the file name has to be set again for each
  // test, before a bar is created. Otherwise the bar would read and write the previous test's
  // file.
  void SetUp() override { GetINIFile().SetFileName(FFile); }

  TIniFile &Ini() { return GetINIFile(); }

  std::string FileText() {
    std::ifstream in(FFile);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A template written the way the editor saves it.
  void PutTemplate(int aButton, TmrvQuickDeskOrderType aType, TmrvQuickDeskOrderSide aSide,
                   bool aConfirm, std::function<void(TmrvQuickDeskOrder &)> aPrices = {}) {
    // Builds the order in memory and saves it under the section name the bar uses. aButton counts
    // from 1 while bar->Order counts from 0, so button 3 is section "Order3" and widget Order[2].
    // The tests call this before they create the bar that is to use the template.
    TmrvQuickDeskOrder order;
    order.SetID("Order" + std::to_string(aButton));
    order.SetDescription("Template " + std::to_string(aButton));
    order.SetOrderType(aType);
    order.SetSide(aSide);
    order.SetConfirmation(aConfirm);
    // aPrices is optional, and calling an empty std::function would throw. It has to run before
    // SaveSettings, or the prices it sets would be missing from the file.
    if (aPrices)
      aPrices(order);
    order.SaveSettings(Ini());
  }

  // The caller owns the bar, so the end of the caller's scope is the end of that run of the bar.
  // The wait is checked with EXPECT because gtest's ASSERT macros can't be used in a function that
  // returns a value.
  std::unique_ptr<TRecordingBar> ShownBar() {
    auto bar = std::make_unique<TRecordingBar>();
    bar->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    return bar;
  }

  // Fills the three boxes directly, so a test has a symbol, a price and a size without a feed. The
  // values stay text, which lets tests also pass input that is not a number.
  static void SetBoxes(TRecordingBar &aBar, const char *aSymbol, const char *aLast,
                       const char *aSize) {
    aBar.txtSymbol->setText(aSymbol);
    aBar.txtLast->setText(aLast);
    aBar.txtSize->setText(aSize);
  }
};

// Sets the limit price to the last price minus aMargin: with "45000.5" in the last price box and a
// margin of 10 the order goes out at 44990.5.
void LastMinus(TmrvQuickDeskOrder &o, long double aMargin) {
  o.SetLimitPrice(qdopLast);
  o.SetLimitPriceOperator(qdomMinus);
  o.SetLimitPriceMargin(aMargin);
}

} // namespace

// With an empty settings file the bar has to come up on its defaults, and the buttons carry their
// section names because no template gives them a description.
TEST_F(Bar, FirstStartShowsDefaultsAndWritesTheSize) {
  auto bar = ShownBar();
  EXPECT_EQ(bar->txtSize->text(), "0.00");
  EXPECT_EQ(bar->txtLast->text(), "0.00");
  EXPECT_EQ(bar->txtSymbol->text(), "");
  // The fallback "missing" differs from the expected text, so this passes only if the key was
  // really written at the start.
  EXPECT_EQ(Ini().ReadString("FRMCoinbaseQuickDesk", "Size", "missing"), "0.00");
  EXPECT_TRUE(bar->AlwaysVisible());
  EXPECT_EQ(bar->Edge(), abeFloat);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(bar->Order[i]->text(), QString("Order%1").arg(i + 1));
  EXPECT_EQ(bar->btnCancelOpenOrders->text(), "Cancel Orders");
  EXPECT_EQ(bar->btnReset->text(), "...");
}

TEST_F(Bar, TheToolBarHoldsTheNamedControlsInOrder) {
  auto bar = ShownBar();
  // The bar's own controls, the displays of where the symbol stands after them, and the status
  // area with room for an event in words, where the screen has the room; on a narrower screen
  // no wider than the screen, or than the row's least width where even that does not fit.
  const int wanted = 1269 + bar->pnlPosition->FullWidth() + bar->layout()->spacing();
  const int room = bar->screen()->availableGeometry().width();
  EXPECT_EQ(bar->height(), 36);
  // The expected width depends on the screen the test runs on, so both outcomes are accepted here.
  // The checks on the order and place of the controls below hold in either case.
  if (wanted <= room) {
    EXPECT_GE(bar->width(), wanted);
  } else {
    EXPECT_LE(bar->width(), std::max(room, bar->minimumSizeHint().width()));
  }
  QStringList names;
  for (QWidget *w : bar->ToolButtons())
    names << w->objectName();
  EXPECT_EQ(names.join(","), "ToolButton2,ToolButton3,ToolButton4,Order1,Order2,ToolButton5,"
                             "Order3,Order4,ToolButton1,Order5,Order6,ToolButton8,Order7,Order8,"
                             "ToolButton7,btnCancelOpenOrders,ToolButton9,btnReset");
  // Left to right on screen as well, and all within the window's single row.
  int x = bar->txtSymbol->mapTo(bar.get(), QPoint()).x();
  // Starts from the symbol box and demands a strictly growing left edge, so the first button must
  // lie to the right of that box and no two buttons may share a position.
  for (QWidget *w : bar->ToolButtons()) {
    const QRect r(w->mapTo(bar.get(), QPoint()), w->size());
    EXPECT_GT(r.x(), x) << w->objectName().toStdString();
    EXPECT_LE(r.right(), 1269) << w->objectName().toStdString();
    x = r.x();
  }
  // The status area follows "...", in the same row, with room for its words.
  const QRect dots(bar->btnReset->mapTo(bar.get(), QPoint()), bar->btnReset->size());
  const QRect status(bar->Status->mapTo(bar.get(), QPoint()), bar->Status->size());
  EXPECT_TRUE(bar->Status->isVisible());
  EXPECT_GT(status.x(), dots.right());
  EXPECT_LE(status.right(), bar->width());
  if (wanted <= room) { // on a narrower screen its words give way before any control
    EXPECT_GE(status.width(), 200);
  }
  // Nothing of the displays overlaps the bar's own controls or the status area.
  const QRect stand(bar->pnlPosition->mapTo(bar.get(), QPoint()), bar->pnlPosition->size());
  EXPECT_GT(stand.x(), dots.right());
  EXPECT_FALSE(stand.intersects(status));
  // The status area's top lies above the bottom of "...", so the two share a row and the status
  // area has not wrapped below it.
  EXPECT_LT(status.y(), dots.bottom());
}

// Ctrl+1 ... Ctrl+8 while the bar is active do what a click on the button does: the same
// order, through the confirmation when the template asks for one; a disabled or hidden button
// takes no key. A hotkey of the settings file replaces the default, an empty one removes it,
// and "Cancel Orders" can have one too.
TEST_F(Bar, EachDefaultHotkeyPlacesTheSameOrderAsItsButton) {
  // Odd buttons are limit buys and even ones market sells; 7 and 8 ask for confirmation. The
  // margin equals the button number, so the limit orders differ in price (44999, 44997, 44995,
  // 44993) and a key wired to the wrong limit button would show up in the comparison.
  for (int i = 1; i <= 8; ++i)
    PutTemplate(i, i % 2 ? qdotLimit : qdotMarket, i % 2 ? qdosBuy : qdosSell, i > 6,
                [i](auto &o) { LastMinus(o, i); });
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "0.5");
  // The hotkeys work while the bar is the active window, so activation has to be reached before
  // the first key is sent.
  bar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(bar.get()));
  bar->txtSize->setFocus(); // typing in a box does not stop them
  int confirmed = 0;
  // Arms the answer for one confirmation. It must be armed before the click or key that opens the
  // dialog, because the checks right after that click expect the order to have gone out already.
  // One call answers one dialog, hence the second call before the key.
  const auto confirmNext = [&confirmed] {
    AnswerNextDialog<TFRMQuickDeskConfirmation>([&confirmed](TFRMQuickDeskConfirmation *d) {
      ++confirmed;
      QTest::mouseClick(d->btnOk, Qt::LeftButton);
    });
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i + 1);
    // The index counts from 0 here, so 6 and 7 are the templates 7 and 8 that were saved with
    // confirmation.
    if (i >= 6)
      confirmNext();
    ClickButton(bar->Order[i]);
    if (i >= 6) {
      // (a window manager gives the activation back to the bar when the dialog closes)
      bar->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(bar.get()));
      confirmNext();
    }
    WaitPastPressInterval(); // else the key is the click's second press
    // Qt's digit key codes are consecutive, so Key_1 + i gives Key_1 to Key_8.
    QTest::keyClick(bar->txtSize, Qt::Key(Qt::Key_1 + i), Qt::ControlModifier);
    // Each round adds two calls, the click's at 2 * i and the key's at 2 * i + 1. After the round
    // with i = 6 there are 14 calls, and 12 and 13 are the pair to compare.
    ASSERT_EQ(bar->Calls.size(), 2u * (i + 1));
    EXPECT_EQ(bar->Calls[2 * i + 1], bar->Calls[2 * i]);
  }
  EXPECT_EQ(confirmed, 4) << "Order7 and Order8 ask, by click and by key alike";
  bar->Calls.clear();
  // One button is disabled and another hidden, so both ways of taking a button out of use are
  // tried against its key.
  bar->Order[0]->setEnabled(false);
  bar->SetButtonVisible(bar->Order[1], false);
  QTest::keyClick(bar->txtSize, Qt::Key_1, Qt::ControlModifier);
  QTest::keyClick(bar->txtSize, Qt::Key_2, Qt::ControlModifier);
  EXPECT_TRUE(bar->Calls.empty());

  // Written while the first bar still exists. The second bar, created afterwards, is the one whose
  // hotkeys are checked.
  Ini().WriteString("Order3", "Hotkey", "Alt+B");
  Ini().WriteString("Order4", "Hotkey", "");
  Ini().WriteString("btnCancelOpenOrders", "Hotkey", "Ctrl+0");
  auto second = ShownBar();
  // The first eight entries follow the order buttons, so index 2 is Order3; index 8 belongs to
  // "Cancel Orders". Order5 has no key in the file and therefore keeps its default Ctrl+5, whereas
  // the present but empty value of Order4 means no hotkey.
  EXPECT_EQ(second->FHotkeys[2]->key(), QKeySequence("Alt+B"));
  EXPECT_TRUE(second->FHotkeys[3]->key().isEmpty());
  EXPECT_EQ(second->FHotkeys[8]->key(), QKeySequence("Ctrl+0"));
  EXPECT_TRUE(second->FHotkeys[9]->key().isEmpty());
  EXPECT_EQ(second->FHotkeys[4]->key(), QKeySequence("Ctrl+5"));
}

TEST_F(Bar, TheStatusAreaKeepsTheLastFiftyEvents) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  auto bar = ShownBar();
  // The size "abc" makes every click a refusal, which adds an event to the status area without
  // sending an order.
  SetBoxes(*bar, "BTC-USD", "45000", "abc");
  // A desktop without a double-click interval: every click is a press of its own.
  QStyleHints *hints = QGuiApplication::styleHints();
  // The style hints belong to the application and not to this bar, so the old interval is kept and
  // put back after the clicks. Otherwise later tests would run without the guard against a second
  // press.
  const int interval = hints->mouseDoubleClickInterval();
  hints->setMouseDoubleClickInterval(0);
  // Sixty refusals are more than the area keeps, so the size check below also shows that older
  // events are dropped.
  for (int i = 0; i < 60; ++i)
    ClickButton(bar->Order[0]);
  hints->setMouseDoubleClickInterval(interval);
  EXPECT_EQ(bar->Status->Text(), "Template 1: refused: the size \"abc\" is not a number");
  EXPECT_EQ(bar->Status->Events().size(), TFRMQuickDeskStatus::kMaxEvents);
  bar->Status->btnEvents->click();
  EXPECT_TRUE(bar->Status->lstEvents->isVisible());
  EXPECT_EQ(bar->Status->lstEvents->count(), TFRMQuickDeskStatus::kMaxEvents);
  // Newest first, and wide enough for its lines beside the scroll bar.
  QListWidget *list = bar->Status->lstEvents;
  // Events() has the newest entry last while the list shows it first, so item 0 is compared with
  // last().
  EXPECT_EQ(list->item(0)->text(), bar->Status->Events().last());
  EXPECT_GE(list->viewport()->width(),
            list->fontMetrics().horizontalAdvance(list->item(0)->text()));
  bar->Status->lstEvents->hide();
  EXPECT_TRUE(bar->Calls.empty());
}

// The fractions used here (.5) are exact in binary floating point, so the recorded order can be
// compared for equality: 45000.5 - 10 = 44990.5.
TEST_F(Bar, LimitBuyAtLastMinusTen) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](auto &o) { LastMinus(o, 10); });
  auto bar = ShownBar();
  EXPECT_EQ(bar->Order[0]->text(), "Template 1");
  SetBoxes(*bar, "BTC-USD", "45000.5", "0.5");
  ClickButton(bar->Order[0]);
  // A click also makes the button the current one, which is the button the popup menu's items act
  // on.
  EXPECT_EQ(bar->FButton, bar->Order[0]);
  ASSERT_EQ(bar->Calls.size(), 1u);
  EXPECT_EQ(bar->Calls[0], (TOrderCall{"limit", qdosBuy, "BTC-USD", 0.5L, 0, 44990.5L}));
}

TEST_F(Bar, EachTypeReachesItsOperation) {
  PutTemplate(1, qdotMarket, qdosSell, false);
  PutTemplate(2, qdotStop, qdosBuy, false, [](auto &o) {
    o.SetStopPrice(qdopLast);
    o.SetStopPriceOperator(qdomSum);
    o.SetStopPriceMargin(100);
  });
  PutTemplate(3, qdotStopLimit, qdosSell, false, [](auto &o) {
    o.SetStopPrice(qdopLast);
    o.SetStopPriceOperator(qdomMinus);
    o.SetStopPriceMargin(5);
    // With qdopValue the margin is the price itself, so this limit is 44000 whatever the last
    // price says.
    o.SetLimitPrice(qdopValue);
    o.SetLimitPriceMargin(44000);
  });
  auto bar = ShownBar();
  SetBoxes(*bar, "ETH-USD", "2000.25", "2");
  ClickButton(bar->Order[0]);
  ClickButton(bar->Order[1]);
  ClickButton(bar->Order[2]);
  ClickButton(bar->Order[3]); // type none: nothing
  // The two zeros or prices at the end are the stop price and then the limit price. From a last
  // price of 2000.25 the stop is 2000.25 + 100 = 2100.25 and the stop limit's stop is 2000.25 - 5
  // = 1995.25. A price that the order type does not use stays 0.
  const std::vector<TOrderCall> expected = {
      {"market", qdosSell, "ETH-USD", 2, 0, 0},
      {"stop", qdosBuy, "ETH-USD", 2, 2100.25L, 0},
      {"stoplimit", qdosSell, "ETH-USD", 2, 1995.25L, 44000},
  };
  EXPECT_EQ(bar->Calls, expected);
}

// Both kinds are tried because a market order needs no last price by itself: the next test sends
// one with an empty price box. Here the symbol is empty as well, and the market order has to be
// refused too.
TEST_F(Bar, BeforeAnyTickerAClickIsRefusedWithItsReason) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](auto &o) { LastMinus(o, 10); });
  PutTemplate(2, qdotMarket, qdosBuy, false);
  auto bar = ShownBar();
  EXPECT_EQ(bar->txtSymbol->text(), "");
  EXPECT_EQ(bar->txtLast->text(), "0.00");
  bar->txtSize->setText("1");
  // No symbol and no price yet: nothing goes out with an empty product id.
  for (int button : {0, 1}) {
    ClickButton(bar->Order[button]);
    EXPECT_TRUE(bar->Status->Text().contains("refused: no price yet"))
        << bar->Status->Text().toStdString();
  }
  EXPECT_TRUE(bar->Calls.empty());
}

TEST_F(Bar, TextThatIsNotANumberSendsNothingAndShowsNothing) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  PutTemplate(2, qdotLimit, qdosBuy, false, [](auto &o) { o.SetLimitPriceMargin(100); });
  auto bar = ShownBar();
  // A comma is not accepted as the decimal separator, so "1,5" is refused and not read as 1.5 or
  // 15.
  SetBoxes(*bar, "BTC-USD", "45000.5", "1,5");
  ClickButton(bar->Order[0]);
  ClickButton(bar->Order[1]);
  EXPECT_TRUE(bar->Calls.empty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A market order never reads the last price; a fixed-price limit still does.
  SetBoxes(*bar, "BTC-USD", "", "1.5");
  // The same buttons were clicked just before. Without the wait the new clicks would count as the
  // second press of a double click and be ignored, and the market order would not arrive.
  WaitPastPressInterval();
  ClickButton(bar->Order[0]);
  ClickButton(bar->Order[1]);
  ASSERT_EQ(bar->Calls.size(), 1u);
  EXPECT_EQ(bar->Calls[0].Kind, "market");
}

TEST_F(Bar, ConfirmationDeclinedSendsNothingAndOkSends) {
  PutTemplate(1, qdotMarket, qdosBuy, true);
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "0.25");

  QString shownSide, shownSize;
  // Starts as true, the opposite of what is expected, so the check fails if the dialog never
  // appeared and the handler never ran.
  bool limitShown = true;
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *d) {
    shownSide = d->txtOrderSide->text();
    shownSize = d->txtSize->text();
    limitShown = d->txtLimitPrice->isVisible() || d->txtStopPrice->isVisible();
    QTest::mouseClick(d->btnCancel, Qt::LeftButton);
  });
  ClickButton(bar->Order[0]);
  EXPECT_TRUE(bar->Calls.empty());
  EXPECT_EQ(shownSide, "BUY");
  // The expected text comes from the same formatter as the dialog's, so the test does not depend
  // on the locale of the machine.
  EXPECT_EQ(shownSize, FormatConfirmationNumber(0.25L));
  EXPECT_FALSE(limitShown) << "a market order shows no prices";

  AnswerNextDialog<TFRMQuickDeskConfirmation>(
      [](TFRMQuickDeskConfirmation *d) { QTest::keyClick(d, Qt::Key_Return); }); // Enter is Ok
  ClickButton(bar->Order[0]);
  // One call over both clicks: the declined order left nothing behind and the confirmed one went
  // out once.
  EXPECT_EQ(bar->Calls.size(), 1u);
}

TEST_F(Bar, StopLimitConfirmationShowsEachPriceInItsOwnBox) {
  // The two prices come from different sources and end up different: stop 45010.5 - 5 = 45005.5,
  // limit 45000 fixed. If the dialog or the order call swapped them, the checks below would fail.
  PutTemplate(1, qdotStopLimit, qdosSell, true, [](auto &o) {
    o.SetStopPrice(qdopLast);
    o.SetStopPriceOperator(qdomMinus);
    o.SetStopPriceMargin(5);
    o.SetLimitPrice(qdopValue);
    o.SetLimitPriceMargin(45000);
  });
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45010.5", "1");
  QString type, limit, stop;
  bool bothShown = false;
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *d) {
    type = d->txtOrderType->text();
    limit = d->txtLimitPrice->text();
    stop = d->txtStopPrice->text();
    bothShown = d->txtLimitPrice->isVisible() && d->txtStopPrice->isVisible();
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
  });
  ClickButton(bar->Order[0]);
  EXPECT_EQ(type, "STOP LIMIT");
  EXPECT_EQ(limit, "45000") << "no fixed decimals";
  EXPECT_EQ(stop, FormatConfirmationNumber(45005.5L));
  EXPECT_TRUE(bothShown);
  ASSERT_EQ(bar->Calls.size(), 1u);
  EXPECT_EQ(bar->Calls[0], (TOrderCall{"stoplimit", qdosSell, "BTC-USD", 1, 45005.5L, 45000}));
}

TEST_F(Bar, ConfirmationNumbersFollowTheUsersRegionalFormat) {
  // A default-constructed QLocale is a copy of the current default. The default applies to the
  // whole process, so it is put back at the end for the tests that follow.
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatConfirmationNumber(1.5L), "1,5");
  EXPECT_EQ(FormatConfirmationNumber(45000), "45000");
  // The number gets the region's decimal sign but no thousands separators.
  EXPECT_EQ(FormatConfirmationNumber(1234567.25L), "1234567,25");
  EXPECT_EQ(FormatConfirmationNumber(0), "0");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(FormatConfirmationNumber(1.5L), "1.5");
  // At most 15 significant digits are shown, the last one rounded: ...012345678 is cut after the 5
  // and the following 6 raises it to ...012346.
  EXPECT_EQ(FormatConfirmationNumber(0.123456789012345678L), "0.123456789012346");
  QLocale::setDefault(old);
}

TEST_F(Bar, TheExchangesRefusalIsShownAndOtherFailuresAreNot) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "1");

  // Makes the bar's order operation fail with the type that carries the exchange's words. An order
  // that throws is not added to Calls, which is why the list is still empty at the end of the
  // test.
  bar->Throw = [] { throw TmrvQuickDeskException("Insufficient funds"); };
  QString shown;
  AnswerNextDialog<QMessageBox>([&](QMessageBox *box) {
    shown = box->text();
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok) << "one button: there is nothing to choose";
    box->button(QMessageBox::Ok)->click();
  });
  ClickButton(bar->Order[0]);
  // The error box does not hold up the click, so its text may arrive after ClickButton has
  // returned and has to be waited for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
  EXPECT_EQ(shown, "Buy 1 BTC-USD market: Insufficient funds") << "the order it belongs to";

  // A different exception type: this failure must not open a box. Handling the pending events
  // first gives a box the chance to appear, so its absence means something.
  bar->Throw = [] { throw std::runtime_error("internal"); };
  WaitPastPressInterval();
  ClickButton(bar->Order[0]);
  QCoreApplication::processEvents();
  EXPECT_EQ(DialogToAnswer<QMessageBox>(), nullptr);
  EXPECT_TRUE(bar->Calls.empty());
}

TEST_F(Bar, ATickerFromAnotherThreadIsShownByTheUIThread) {
  auto bar = ShownBar();
  std::thread feed([&] {
    bar->OnTickerEvent(nullptr, "BTC-USD", "44999.99");
    bar->OnTickerEvent(nullptr, "BTC-USD", "45000.10");
    // A price that can't be converted is reported by an exception on the calling thread. The bar
    // goes on to show the last good ticker, 45000.10.
    EXPECT_THROW(bar->OnTickerEvent(nullptr, "BTC-USD", "n/a"), TmrvConvertError);
  });
  // The join guarantees that all three calls are over, and this thread has not run its event loop
  // since. The price box therefore still has to hold its starting text here.
  feed.join();
  // Nothing was touched on the feed's thread: the update waits for the UI thread.
  EXPECT_EQ(bar->txtLast->text(), "0.00");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->windowTitle() == "$45000.10 - BTC-USD"; }, 5000))
      << bar->windowTitle().toStdString();
  EXPECT_EQ(bar->txtSymbol->text(), "BTC-USD");
  EXPECT_EQ(bar->txtLast->text(), "45000.10") << "the text as received, not reformatted";
}

TEST_F(Bar, ADisabledButtonStaysSoUntilResetButtons) {
  PutTemplate(3, qdotMarket, qdosBuy, false);
  {
    auto bar = ShownBar();
    // Moving the pointer over a button makes it the current one. The menu's items act on the
    // current button, so this is asserted before an item is triggered.
    QTest::mouseMove(bar->Order[2]);
    ASSERT_EQ(bar->FButton, bar->Order[2]);
    // Emitting aboutToShow lets the bar refresh the items' check marks and visibility for the
    // current button without opening a popup that would have to be closed again.
    emit bar->popupMenuOrders->aboutToShow();
    EXPECT_TRUE(bar->mnuButtonEnabled->isChecked());
    EXPECT_TRUE(bar->mnuEditOrder->isVisible());
    bar->mnuButtonEnabled->trigger();
    EXPECT_FALSE(bar->Order[2]->isEnabled());

    QTest::mouseMove(bar->Order[4]);
    ASSERT_EQ(bar->FButton, bar->Order[4]);
    emit bar->popupMenuOrders->aboutToShow();
    bar->mnuButtonVisible->trigger();
    EXPECT_FALSE(bar->ButtonVisible(bar->Order[4]));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->Order[4]->isVisible(); }, 5000));
  }
  {
    auto bar = ShownBar();
    EXPECT_FALSE(bar->Order[2]->isEnabled());
    EXPECT_FALSE(bar->ButtonVisible(bar->Order[4]));
    SetBoxes(*bar, "BTC-USD", "1", "1");
    // Calls the handler directly, because a disabled widget would swallow a simulated click and
    // the handler's own check would go untested.
    bar->OrderClick(bar->Order[2]); // even a click that reaches it sends nothing
    EXPECT_TRUE(bar->Calls.empty());
    bar->mnuFormResetButtons->trigger();
    EXPECT_TRUE(bar->Order[2]->isEnabled());
    EXPECT_TRUE(bar->ButtonVisible(bar->Order[4]));
  }
  // A third start shows that the reset was stored and did not just change the bar that was open.
  auto bar = ShownBar();
  EXPECT_TRUE(bar->Order[2]->isEnabled());
  EXPECT_TRUE(bar->ButtonVisible(bar->Order[4]));
}

TEST_F(Bar, TheCancelButtonsMenuHasNoEditItem) {
  auto bar = ShownBar();
  // The same menu serves the order buttons and "Cancel Orders", so the edit item has to be hidden
  // and shown again as the pointer moves between them.
  QTest::mouseMove(bar->btnCancelOpenOrders);
  emit bar->popupMenuOrders->aboutToShow();
  EXPECT_FALSE(bar->mnuEditOrder->isVisible());
  QTest::mouseMove(bar->Order[0]);
  emit bar->popupMenuOrders->aboutToShow();
  EXPECT_TRUE(bar->mnuEditOrder->isVisible());
  bar->mnuEditOrder->trigger();
  ASSERT_EQ(bar->Edits.size(), 1u);
  EXPECT_EQ(bar->Edits[0], bar->Order[0]);
}

TEST_F(Bar, MagnetDocksToTheTopAndTheNextStartDocksThereAgain) {
  {
    auto bar = ShownBar();
    emit bar->popupMenuForm->aboutToShow();
    EXPECT_FALSE(bar->mnuFormMagnet->isChecked());
    bar->mnuFormMagnet->trigger();
    EXPECT_TRUE(bar->Magnet());
    EXPECT_EQ(bar->Edge(), abeTop);
    EXPECT_TRUE(Ini().ReadBool("FRMCoinbaseQuickDesk", "FormMagnet", false));
    bar->close();
  }
  // The fallback -1 is not the expected edge, so a missing key can't pass for a docked bar.
  EXPECT_EQ(Ini().ReadInteger("FRMCoinbaseQuickDesk", "FormMagnetEdge", -1), abeTop);
  {
    auto bar = ShownBar();
    EXPECT_TRUE(bar->Magnet());
    EXPECT_EQ(bar->Edge(), abeTop);
    emit bar->popupMenuForm->aboutToShow();
    // The second start came up docked with the item checked once the menu was refreshed, so the
    // same trigger now unchecks it and the bar floats.
    bar->mnuFormMagnet->trigger(); // off again: floats
    EXPECT_EQ(bar->Edge(), abeFloat);
    bar->close();
  }
  auto bar = ShownBar();
  EXPECT_EQ(bar->Edge(), abeFloat);
}

TEST_F(Bar, AlwaysVisibleSwitchesAtRunTimeAndIsRemembered) {
  {
    auto bar = ShownBar();
    emit bar->popupMenuForm->aboutToShow();
    EXPECT_TRUE(bar->mnuFormAlwaysVisible->isChecked());
    bar->mnuFormAlwaysVisible->trigger();
    EXPECT_FALSE(bar->AlwaysVisible());
    // In Qt, changing the flags of a visible window hides it until it is shown again, so staying
    // on screen is worth a check of its own.
    EXPECT_TRUE(bar->isVisible()) << "switching the style keeps the bar on screen";
    EXPECT_FALSE(Ini().ReadBool("FRMCoinbaseQuickDesk", "AlwaysVisible", true));
  }
  auto bar = ShownBar();
  EXPECT_FALSE(bar->AlwaysVisible());
}

TEST_F(Bar, MinimizeWithoutATrayMinimizesNormally) {
  auto bar = ShownBar();
  // A precondition of the test: with a tray, "Minimize" hides the bar instead of minimizing it,
  // and the checks below would not apply.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
  bar->mnuFormMinimize->trigger();
  EXPECT_TRUE(bar->isMinimized());
  EXPECT_FALSE(bar->TrayIcon1->isVisible());
  bar->TrayIcon1DblClick();
  EXPECT_FALSE(bar->isMinimized());
  EXPECT_TRUE(bar->isVisible());
}

TEST_F(Bar, TheSizeBoxIsSavedAsTyped) {
  {
    auto bar = ShownBar();
    bar->txtSize->clear();
    // Typed key by key, so the box's change handling runs as it does for a user. The file is read
    // while the bar is still open: saving does not wait for the close.
    QTest::keyClicks(bar->txtSize, "0.125");
    EXPECT_EQ(Ini().ReadString("FRMCoinbaseQuickDesk", "Size", ""), "0.125");
  }
  auto bar = ShownBar();
  EXPECT_EQ(bar->txtSize->text(), "0.125");
}

// An outsized market buy: its confirmation shows the value in the quote currency, warns in
// red, and Cancel is the default button (Enter declines).
TEST_F(Bar, TheConfirmationOfAnOutsizedOrderWarnsAndDefaultsToCancel) {
  PutTemplate(1, qdotMarket, qdosBuy, true);
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "44038.63", "0.01");
  QString value, warning;
  // Both start as true so that the first check, which expects false, can't pass unless the dialog
  // was really inspected.
  bool warned = true, cancelDefault = true;
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *d) {
    value = d->txtValue->text();
    warned = d->lblWarning->isVisible();
    cancelDefault = d->btnCancel->isDefault();
    QTest::keyClick(d, Qt::Key_Return);
  });
  ClickButton(bar->Order[0]);
  ASSERT_EQ(bar->Calls.size(), 1u) << "a usual order: Enter is Ok";
  // 0.01 * 44038.63 = 440.3863, shown with two decimals as 440.39. This order goes out and becomes
  // the session's median, against which the next one is measured.
  EXPECT_EQ(value, "440.39 USD");
  EXPECT_FALSE(warned);
  EXPECT_FALSE(cancelDefault);

  // 999999 * 44038.63 = 44038585961.37, far beyond 100 times the median of 440.39, so the warning
  // appears.
  bar->txtSize->setText("999999");
  WaitPastPressInterval();
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *d) {
    value = d->txtValue->text();
    warned = d->lblWarning->isVisible();
    warning = d->lblWarning->text();
    cancelDefault = d->btnCancel->isDefault() && !d->btnOk->isDefault();
    // The same key as in the first dialog, with the opposite outcome: Enter presses the default
    // button, which is now Cancel.
    QTest::keyClick(d, Qt::Key_Return);
  });
  ClickButton(bar->Order[0]);
  EXPECT_EQ(value, "44038585961.37 USD");
  EXPECT_TRUE(warned);
  EXPECT_EQ(warning,
            "The value is more than 100 times the median order of this session (440.39 USD)");
  EXPECT_TRUE(cancelDefault);
  EXPECT_EQ(bar->Calls.size(), 1u) << "Enter declined it";
}

// The error box waits for nobody: two refusals stand side by side, and the bar keeps working
// while they do.
TEST_F(Bar, ErrorBoxesStandStackedAndBlockNothing) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  PutTemplate(2, qdotMarket, qdosSell, false);
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "1");
  bar->Throw = [] { throw TmrvQuickDeskException("Insufficient funds"); };
  // Two different buttons are used, so the second click needs no wait: the press interval counts
  // per button.
  ClickButton(bar->Order[0]);
  ClickButton(bar->Order[1]);
  QList<QMessageBox *> boxes;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The condition is polled several times, so the list is rebuilt on each pass. Without the
        // clear the same box would be counted again.
        boxes.clear();
        for (QWidget *w : QApplication::topLevelWidgets())
          if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
        return boxes.size() == 2;
      },
      5000));
  // Two boxes are open and neither is modal, which is what leaves the bar usable.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_NE(boxes[0]->pos(), boxes[1]->pos()) << "stacked, not one over the other";
  bar->Throw = nullptr;
  WaitPastPressInterval();
  ClickButton(bar->Order[0]);
  EXPECT_EQ(bar->Calls.size(), 1u) << "the bar works while they stand";
  for (QMessageBox *box : boxes)
    box->close();
}

// The confirmation says the whole order: its title, the last price, how far the order's
// price is from it, and the value in the quote currency.
TEST_F(Bar, TheConfirmationShowsTheLastPriceTheDistanceAndTheValue) {
  PutTemplate(1, qdotLimit, qdosBuy, true, [](auto &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(450);
  });
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "0.5");
  QString title, last, distance, value;
  bool rowsShown = false;
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *d) {
    title = d->windowTitle();
    last = d->txtLast->text();
    distance = d->txtDistance->text();
    value = d->txtValue->text();
    rowsShown = d->txtLast->isVisible() && d->txtDistance->isVisible();
    QTest::mouseClick(d->btnCancel, Qt::LeftButton);
  });
  ClickButton(bar->Order[0]);
  EXPECT_EQ(title, "Confirm Buy " + FormatConfirmationNumber(0.5L) + " BTC-USD");
  EXPECT_EQ(last, FormatConfirmationNumber(45000));
  // The limit is 45000 - 450 = 44550, so the distance is -450 or 450 / 45000 = 1%.
  EXPECT_EQ(distance,
            "-" + FormatConfirmationValue(450, 2) + " (-" + FormatConfirmationValue(1, 2) + "%)");
  // The value is taken at the order's own price, 0.5 * 44550 = 22275; at the last price it would
  // be 22500.
  EXPECT_EQ(value, FormatConfirmationValue(22275, 2) + " USD");
  EXPECT_TRUE(rowsShown);
  EXPECT_TRUE(bar->Calls.empty());
}

// Decimals applies to the amount, while the share has two decimals in every case: 0.1235 from
// 0.1234 is 0.0001 with four decimals, and 0.0001 / 0.1234 rounds to 0.08%. A distance of zero
// gets a plus sign. If either price is 0 the text is empty, which also avoids dividing by a last
// price of 0.
TEST(ConfirmationDistance, SignsAmountsAndShares) {
  struct TCase {
    long double Price, Last;
    int Decimals;
    QString Text;
  } cases[] = {
      {45450, 45000, 2, "+450.00 (+1.00%)"},
      {44955, 45000, 2, "-45.00 (-0.10%)"},
      {45000, 45000, 2, "+0.00 (+0.00%)"},
      {0.1235, 0.1234, 4, "+0.0001 (+0.08%)"},
      {45000, 0, 2, ""}, // no last price: nothing to measure from
      {0, 45000, 2, ""}, // no price (a market order)
  };
  const QLocale old;
  // The expected texts use a decimal point, so the locale is fixed to C for the loop and restored
  // after it.
  QLocale::setDefault(QLocale::c());
  for (const TCase &c : cases)
    EXPECT_EQ(FormatConfirmationDistance(c.Price, c.Last, c.Decimals), c.Text)
        << double(c.Price) << " from " << double(c.Last);
  QLocale::setDefault(old);
}

// Without a mouse: the Menu key, Shift+F10 and Alt+Down open the focused button's menu under
// it, and its "Edit Order" edits that button's template.
TEST_F(Bar, TheKeyboardOpensAFocusedButtonsMenuAndEditsItsOrder) {
  PutTemplate(2, qdotMarket, qdosSell, false);
  auto bar = ShownBar();
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  } keys[] = {{Qt::Key_Menu, Qt::NoModifier},
              {Qt::Key_F10, Qt::ShiftModifier},
              {Qt::Key_Down, Qt::AltModifier}};
  TQuickDeskButton *button = bar->Order[1];
  for (const auto &key : keys) {
    // Closes the menu of the previous round; otherwise the wait below would be satisfied by the
    // menu that is already open.
    bar->popupMenuOrders->hide();
    // The current button is set to a different one on purpose, so the check on FButton shows that
    // the key itself chose the focused button.
    bar->FButton = bar->Order[0]; // the pointer was elsewhere last
    button->setFocus();
    QTest::keyClick(button, key.Key, key.Modifiers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->popupMenuOrders->isVisible(); }, 2000))
        << QKeySequence(key.Key | key.Modifiers).toString().toStdString();
    EXPECT_EQ(bar->FButton, button);
    EXPECT_EQ(bar->popupMenuOrders->geometry().topLeft(),
              button->mapToGlobal(QPoint(0, button->height())))
        << "under the button, not at the pointer";
  }
  EXPECT_TRUE(bar->mnuEditOrder->isVisible());
  bar->mnuEditOrder->trigger();
  bar->popupMenuOrders->hide();
  ASSERT_EQ(bar->Edits.size(), 1u);
  EXPECT_EQ(bar->Edits[0], button);
  EXPECT_TRUE(bar->Calls.empty()) << "no key of these sends";
}

// A disabled button takes no clicks on its face, but its arrow opens the menu that enables it.
TEST_F(Bar, ADisabledButtonIsEnabledAgainFromItsArrowMenu) {
  PutTemplate(3, qdotMarket, qdosBuy, false);
  auto bar = ShownBar();
  TQuickDeskButton *button = bar->Order[2];
  bar->FButton = button;
  // setChecked alone does not emit the action's triggered signal, so the handler is called by
  // hand. It acts on FButton, which therefore has to be set first.
  bar->mnuButtonEnabled->setChecked(false);
  bar->mnuButtonEnabledClick();
  ASSERT_FALSE(button->isEnabled());
  // Points the menu at another button, so that the arrow click has to bring it back to the
  // disabled one.
  bar->FButton = bar->Order[0];
  ASSERT_GE(button->ArrowRect().width(), TQuickDeskButton::kArrowWidth);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->ArrowRect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->popupMenuOrders->isVisible(); }, 2000));
  EXPECT_EQ(bar->FButton, button);
  EXPECT_FALSE(bar->mnuButtonEnabled->isChecked());
  bar->mnuButtonEnabled->trigger(); // checks it
  bar->popupMenuOrders->hide();
  EXPECT_TRUE(button->isEnabled());
  // Order[2] is stored in section Order3. The fallback is false, so true must have been written by
  // the menu item.
  EXPECT_TRUE(Ini().ReadBool("Order3", "Enabled", false));
  EXPECT_TRUE(bar->Calls.empty());
}

// The arrow's part of a live button opens the menu and never sends; the face sends.
TEST_F(Bar, TheArrowOfALiveButtonNeverSends) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "1");
  TQuickDeskButton *button = bar->Order[0];
  const QRect arrow = button->ArrowRect();
  ASSERT_GE(arrow.width(), TQuickDeskButton::kArrowWidth);
  // The gap between face and arrow belongs to the arrow.
  QTimer::singleShot(200, bar.get(), [&] {
    // Closes whatever popup the click below has opened, so no open menu is left in the way of the
    // check.
    if (QWidget *menu = QApplication::activePopupWidget())
      menu->close();
  });
  // The point lies one pixel left of the arrow's rectangle, on the boundary where a near miss of
  // the arrow could otherwise send an order.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(arrow.left() - 1, arrow.center().y()));
  EXPECT_TRUE(bar->Calls.empty());
}

// The tray: one click brings the bar back; its menu has Show, Cancel Orders and Exit; its tip
// says the symbol and price.
TEST_F(Bar, OneClickOnTheTrayIconRestoresTheBar) {
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "1");
  bar->setWindowTitle("$45000.00 - BTC-USD");
  bar->hide(); // as "Minimize" does with a tray
  // Trigger is Qt's reason for a single click; emitting the signal tests the bar's reaction
  // without a real tray.
  emit bar->TrayIcon1->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(bar->isMinimized());
  ASSERT_NE(bar->TrayIcon1->contextMenu(), nullptr);
  QStringList items;
  // Separators have no text to compare. text() returns a copy, so removing the mnemonic's '&'
  // leaves the menu item itself unchanged.
  for (QAction *action : bar->TrayIcon1->contextMenu()->actions())
    if (!action->isSeparator())
      items << action->text().remove('&');
  EXPECT_EQ(items, (QStringList{"Show", "Cancel Orders", "Exit"}));
  EXPECT_TRUE(bar->TrayIcon1->toolTip().contains("$45000.00 - BTC-USD"))
      << bar->TrayIcon1->toolTip().toStdString();
}

// Tooltips say what a button sends; the size box its unit.
TEST_F(Bar, TooltipsTellSideKindPriceSizeConfirmationAndHotkey) {
  PutTemplate(1, qdotLimit, qdosBuy, true, [](auto &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(5);
  });
  auto bar = ShownBar();
  SetBoxes(*bar, "BTC-USD", "45000", "0.5");
  // Read after the boxes were filled, so the tip has to follow the current size and symbol: 0.5 of
  // BTC-USD is given as "0.5 BTC", the base currency.
  const QString tip = bar->Order[0]->toolTip();
  EXPECT_TRUE(tip.contains("Buy: limit order at last price - 5")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("Size: 0.5 BTC")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("Asks for confirmation")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("Hotkey: ")) << tip.toStdString();
  // Screen readers get the same words as the tooltip.
  EXPECT_EQ(bar->Order[0]->accessibleDescription(), tip);
  EXPECT_TRUE(bar->txtSize->toolTip().contains("BTC of BTC-USD"))
      << bar->txtSize->toolTip().toStdString();
}

// Every item of the bar's menus can be chosen by a key of its own: one mnemonic each, none
// used twice within a menu.
TEST_F(Bar, EveryMenuItemHasAMnemonicOfItsOwn) {
  auto bar = ShownBar();
  for (QMenu *menu : {bar->popupMenuOrders, bar->popupMenuForm, bar->TrayIcon1->contextMenu()}) {
    SCOPED_TRACE(menu->objectName().toStdString());
    // A new set for each menu: the same letter may be used again in another menu, just not twice
    // in one.
    QSet<QChar> keys;
    for (QAction *action : menu->actions()) {
      if (action->isSeparator())
        continue;
      const QString text = action->text();
      const qsizetype at = text.indexOf('&');
      // Stops the test before text[at + 1] is read if there is no '&' or if it is the last
      // character.
      ASSERT_TRUE(at >= 0 && at + 1 < text.size()) << text.toStdString();
      // Mnemonics ignore case, so letters are compared in lower case and "&S" clashes with "&s".
      EXPECT_FALSE(keys.contains(text[at + 1].toLower())) << text.toStdString();
      keys.insert(text[at + 1].toLower());
    }
  }
}
