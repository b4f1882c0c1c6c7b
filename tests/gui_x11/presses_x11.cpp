// One press, one order, on a real X server against the exchange simulator answering at once:
// real clicks and key presses through the X server (xdotool), the server's own key repeat,
// and the orders counted where they arrive, at the simulator.
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include "FQuickDeskOrderConfirmation.h"
#include "FQuickDeskStatus.h"
#include "qdBarFixture.h"
#include "uCoinbaseQuickDesk.h"
#include "x11_helpers.h"

using namespace qdx11;
using namespace qdtest;
using namespace std::chrono_literals;

namespace {

bool XDoTool(const std::string &aArgs) {
  SyncWithServer();
  return std::system(("timeout 20 xdotool " + aArgs).c_str()) == 0;
}

// The X server repeats a held key, as a keyboard does.
void KeyRepeatOn() {
  const uint32_t mode = XCB_AUTO_REPEAT_MODE_ON;
  xcb_change_keyboard_control(Connection(), XCB_KB_AUTO_REPEAT_MODE, &mode);
  SyncWithServer();
}

class PressesX11 : public TSimulatedBarTest {
protected:
  explicit PressesX11(std::vector<std::string> aMore = {})
      : TSimulatedBarTest(Args(std::move(aMore))) {}

  static std::vector<std::string> Args(std::vector<std::string> aMore) {
    std::vector<std::string> args = {"--ticker-rate", "0", "--price", "BTC-USD=45000.00"};
    args.insert(args.end(), aMore.begin(), aMore.end());
    return args;
  }

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    UseExchange(true);
    KeyRepeatOn();
    // Order1..Order3 market buys, Order8 the market sell that closes every measurement.
    for (int i : {1, 2, 3})
      PutTemplate(i, qdotMarket, qdosBuy, false);
    PutTemplate(8, qdotMarket, qdosSell, false);
  }

  void LoggedInBar() {
    GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
    GetINIFile().WriteString("FRMCoinbaseQuickDesk", "Size", "0.01");
    ASSERT_TRUE(LogIn());
    FBar->move(0, 100);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FBar.get()));
    GetCoinbase().Client().UnSubscribeTicker("BTC-USD");
    GetCoinbase().Client().SubscribeTicker("BTC-USD", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->txtSymbol->text() == "BTC-USD"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->ProductRules().Known; }, 10000));
    FBar->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FBar.get()));
    // Keys to the bar itself, not into one of its boxes (which takes Enter).
    if (QWidget *focus = QApplication::focusWidget())
      focus->clearFocus();
  }

  size_t OrdersPosted() { return FSim.CountLog({"\"method\":\"POST\"", "\"path\":\"/orders\""}); }
  size_t Sells() { return FSim.CountLog({"\"method\":\"POST\"", "\"side\":\"sell\""}); }
  size_t CancelsSent() { return FSim.CountLog({"\"method\":\"DELETE\"", "\"path\":\"/orders"}); }

  // Orders that the presses since `aBefore` sent: the worker sends in order, so once Order8's
  // sell, pressed after them, has arrived, every one of theirs has too.
  size_t OrdersSince(size_t aBefore) {
    WaitPastPressInterval();
    const QPoint at = Centre(FBar->Order[7]);
    EXPECT_TRUE(
        XDoTool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Sells() > FSells; }, 10000));
    FSells = Sells();
    EXPECT_TRUE(WaitIdle());
    WaitPastPressInterval();
    return OrdersPosted() - aBefore - 1;
  }

  // Where the X server has a point of a widget: Qt's coordinates are scaled by
  // QT_SCALE_FACTOR, xdotool's are the screen's pixels.
  static QPoint OnScreen(QWidget *aWidget, QPoint aPoint) {
    return aWidget->mapToGlobal(aPoint) * aWidget->devicePixelRatioF();
  }
  static QPoint Centre(QWidget *aWidget) {
    // Left of the menu arrow: the button's own part.
    return OnScreen(aWidget, QPoint(12, aWidget->height() / 2));
  }

  // `aCount` clicks on `aButton`, `aDelay` ms apart, through the X server.
  bool Clicks(QWidget *aButton, int aCount, int aDelay) {
    const QPoint at = Centre(aButton);
    return XDoTool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                   " click --repeat " + std::to_string(aCount) + " --delay " +
                   std::to_string(aDelay) + " 1");
  }

  size_t FSells = 0;
};

TEST_F(PressesX11, ClicksWithinTheDoubleClickIntervalAreOneOrder) {
  ASSERT_EQ(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 400);
  LoggedInBar();
  struct {
    const char *Name;
    int Count, Delay;
    size_t Orders;
  } cases[] = {
      {"a double-click", 2, 80, 1},
      {"three clicks within 300 ms", 3, 140, 1},
      {"two clicks 250 ms apart", 2, 250, 1},
      {"two clicks 1.5 s apart", 2, 1500, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = OrdersPosted();
    if (c.Delay > 1000) { // xdotool's own delay is not kept that long: two runs
      ASSERT_TRUE(Clicks(FBar->Order[0], 1, 0));
      QTest::qWait(c.Delay);
      ASSERT_TRUE(Clicks(FBar->Order[0], 1, 0));
    } else {
      ASSERT_TRUE(Clicks(FBar->Order[0], c.Count, c.Delay));
    }
    EXPECT_EQ(OrdersSince(before), c.Orders) << EventsText();
  }
  // The ignored press said so.
  const QString events = FBar->Status->Events().join("\n");
  EXPECT_TRUE(events.contains("T1: ignored: pressed again within 0.4 s")) << events.toStdString();
}

TEST_F(PressesX11, AHotkeyHeldDownIsOnePress) {
  LoggedInBar();
  ASSERT_EQ(FBar->FHotkeys[2]->key(), QKeySequence("Ctrl+3"));
  size_t before = OrdersPosted();
  ASSERT_TRUE(XDoTool("keydown ctrl+3"));
  QTest::qWait(2000); // held for 2 s: the server repeats the key all along
  ASSERT_TRUE(XDoTool("keyup ctrl+3"));
  EXPECT_EQ(OrdersSince(before), 1u);

  before = OrdersPosted();
  ASSERT_TRUE(XDoTool("key ctrl+3"));
  QTest::qWait(1500);
  ASSERT_TRUE(XDoTool("key ctrl+3"));
  EXPECT_EQ(OrdersSince(before), 2u);
}

TEST_F(PressesX11, AHeldEnterNeitherOpensAndConfirmsNorRepeats) {
  PutTemplate(4, qdotMarket, qdosBuy, true, [](TmrvQuickDeskOrder &o) { o.SetHotkey("Return"); });
  LoggedInBar();
  const size_t before = OrdersPosted();
  // The dialog runs its own loop: it is driven from a timer of that loop.
  bool shown = false, heldConfirmed = true, stillOpen = false;
  size_t whileHeld = 0;
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *) {
    shown = true;
    QTest::qWait(1500); // Enter still held: the server repeats it into the dialog
    heldConfirmed = !QApplication::activeModalWidget();
    XDoTool("keyup Return");
    QTest::qWait(300);
    whileHeld = OrdersPosted() - before;
    stillOpen = QApplication::activeModalWidget() != nullptr;
    // Released and pressed again: that is the user's Ok.
    XDoTool("key Return");
  });
  ASSERT_TRUE(XDoTool("keydown Return"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown && !QApplication::activeModalWidget(); }, 15000));
  XDoTool("keyup Return");
  EXPECT_FALSE(heldConfirmed) << "a held Enter confirms nothing";
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(whileHeld, 0u);
  EXPECT_EQ(OrdersSince(before), 1u);
}

TEST_F(PressesX11, CancelOrdersWorksWithAnErrorBoxOnScreen) {
  LoggedInBar();
  FBar->txtSize->setText("10"); // far more than the account's dollars
  ASSERT_TRUE(Clicks(FBar->Order[0], 1, 0));
  ASSERT_TRUE(QTest::qWaitFor([] { return DialogToAnswer<QMessageBox>() != nullptr; }, 10000));
  QMessageBox *box = DialogToAnswer<QMessageBox>();
  EXPECT_EQ(box->text(), "Buy 10 BTC-USD market: refused: Insufficient funds");
  size_t before = CancelsSent();
  ASSERT_TRUE(Clicks(FBar->btnCancelOpenOrders, 1, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return CancelsSent() == before + 1; }, 10000));
  ASSERT_TRUE(WaitIdle());
  WaitPastPressInterval();
  ASSERT_EQ(FBar->FHotkeys[8]->key(), QKeySequence("Ctrl+0"));
  ASSERT_TRUE(XDoTool("key ctrl+0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return CancelsSent() == before + 2; }, 10000)) << EventsText();
  EXPECT_TRUE(box->isVisible()) << "nothing waited for the box";
  box->close();
}

TEST_F(PressesX11, TheEventListClosesAndNeverSwallowsTheBarsInput) {
  LoggedInBar();
  QListWidget *list = FBar->Status->lstEvents;
  const auto open = [&] {
    const QPoint arrow =
        OnScreen(FBar->Status->btnEvents, FBar->Status->btnEvents->rect().center());
    return XDoTool("mousemove " + std::to_string(arrow.x()) + " " + std::to_string(arrow.y()) +
                   " click 1");
  };
  ASSERT_TRUE(open());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
  ASSERT_TRUE(XDoTool("key Escape"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 5000)) << "Esc closes it";

  WaitPastPressInterval();
  ASSERT_TRUE(open());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
  WaitPastPressInterval();
  ASSERT_TRUE(open());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 5000))
      << "a second click on the arrow closes it";

  ASSERT_TRUE(open());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
  const QPoint box = OnScreen(FBar->txtLast, FBar->txtLast->rect().center());
  ASSERT_TRUE(XDoTool("mousemove " + std::to_string(box.x()) + " " + std::to_string(box.y()) +
                      " click 1")); // the last-price box
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 5000))
      << "a click outside closes it";

  // Open, and a click on an order button: the order goes out at once.
  ASSERT_TRUE(open());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
  const size_t before = OrdersPosted();
  ASSERT_TRUE(Clicks(FBar->Order[1], 1, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return OrdersPosted() == before + 1; }, 10000));
  EXPECT_FALSE(list->isVisible());
  // And a hotkey with it open.
  ASSERT_TRUE(open());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
  WaitPastPressInterval();
  ASSERT_TRUE(XDoTool("key ctrl+3"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return OrdersPosted() == before + 2; }, 10000));
}

// The window menu ("...") and a button's arrow menu open: Ctrl+0 cancels, and so does the first
// click on "Cancel Orders"; neither is swallowed by the menu.
TEST_F(PressesX11, AnOpenMenuNeverHoldsBackCancelOrders) {
  LoggedInBar();
  const auto clickAt = [&](QWidget *aWidget) {
    const QPoint p = OnScreen(aWidget, aWidget->rect().center());
    return XDoTool("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1");
  };
  size_t before = CancelsSent();
  ASSERT_TRUE(clickAt(FBar->btnReset));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->popupMenuForm->isVisible(); }, 5000));
  ASSERT_TRUE(XDoTool("key ctrl+0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return CancelsSent() == before + 1; }, 5000))
      << "Ctrl+0 with the window menu open; " << EventsText();
  ASSERT_TRUE(WaitIdle());
  WaitPastPressInterval();
  if (!FBar->popupMenuForm->isVisible()) {
    ASSERT_TRUE(clickAt(FBar->btnReset));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->popupMenuForm->isVisible(); }, 5000));
  }
  ASSERT_TRUE(Clicks(FBar->btnCancelOpenOrders, 1, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return CancelsSent() == before + 2; }, 5000))
      << "one click on Cancel Orders with the window menu open; " << EventsText();
  EXPECT_FALSE(FBar->popupMenuForm->isVisible());
}

TEST_F(PressesX11, FromAnyWindowAHeldHotkeyIsOnePressAndCtrl0Cancels) {
  LoggedInBar();
  FBar->SetGlobalHotkeys(true);
  ASSERT_TRUE(FBar->GlobalHotkeys());
  QLineEdit other; // another program's window, with the keyboard
  other.setGeometry(300, 400, 300, 40);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  SyncWithServer();
  xcb_set_input_focus(Connection(), XCB_INPUT_FOCUS_POINTER_ROOT,
                      xcb_window_t(other.windowHandle()->winId()), XCB_CURRENT_TIME);
  SyncWithServer();
  size_t before = OrdersPosted();
  ASSERT_TRUE(XDoTool("keydown ctrl+3"));
  QTest::qWait(2000); // the server repeats the grabbed key all along
  ASSERT_TRUE(XDoTool("keyup ctrl+3"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return OrdersPosted() >= before + 1; }, 10000));
  ASSERT_TRUE(WaitIdle());
  WaitPastPressInterval();
  EXPECT_EQ(OrdersPosted(), before + 1);

  before = OrdersPosted();
  ASSERT_TRUE(XDoTool("key ctrl+3"));
  QTest::qWait(1500);
  ASSERT_TRUE(XDoTool("key ctrl+3"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return OrdersPosted() == before + 2; }, 10000));

  const size_t cancels = CancelsSent();
  ASSERT_TRUE(XDoTool("key ctrl+0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return CancelsSent() == cancels + 1; }, 10000)) << EventsText();
  FBar->SetGlobalHotkeys(false);
}

} // namespace

int main(int argc, char **argv) {
  return RunWithXvfb(argc, argv);
}
