// The bar on a real X server: docked to each edge it shows every control and reserves exactly
// its thickness (as xprop sees the struts), the thickness the user dragged comes back at the
// next start, and undocking lands wholly on the monitor. (Two monitors: bar_two_monitors.cpp,
// on Xorg, since Xvfb offers Qt a single screen.)
// Screenshots of the docked bar go to <build>/test-artifacts/.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "FQuickDeskStatus.h"
#include "gui/gui_helpers.h"
#include "uQuickDeskINIFiles.h"
#include "x11_helpers.h"

using namespace qdx11;
using namespace qdtest;

namespace {

const QString kArtifacts = QD_BINARY_DIR "/test-artifacts";

class BarX11 : public ::testing::Test {
protected:
  TTempDir FDir;
  void SetUp() override {
    GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini");
    QDir().mkpath(kArtifacts);
  }

  std::unique_ptr<TRecordingBar> ShownBar() {
    auto bar = std::make_unique<TRecordingBar>();
    bar->move(100, 200);
    bar->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    return bar;
  }

  // Every control of the bar: in the window, shown, and after the one before it along the
  // bar's row or column.
  static void ExpectEveryControlShown(TRecordingBar &aBar) {
    QList<QWidget *> controls{aBar.txtSymbol};
    for (QWidget *w : aBar.ToolButtons()) {
      controls << w;
      if (w == aBar.ToolButtons()[0])
        controls << aBar.txtLast;
      else if (w == aBar.ToolButtons()[1])
        controls << aBar.txtSize;
    }
    controls << aBar.Status;
    const bool column = aBar.Orientation() == Qt::Vertical;
    const QRect window = aBar.rect();
    int along = -1;
    for (QWidget *w : controls) {
      SCOPED_TRACE(w->objectName().toStdString());
      const QRect r(w->mapTo(&aBar, QPoint()), w->size());
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(window.contains(r))
          << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " in "
          << window.width() << "x" << window.height();
      const int start = column ? r.top() : r.left();
      EXPECT_GE(start, along);
      along = column ? r.bottom() : r.right();
      // A button shows enough of its caption to be told apart, and in a column it takes the
      // column's full width.
      if (qobject_cast<QToolButton *>(w)) {
        EXPECT_GE(r.width(), w == aBar.btnReset ? 20 : 40);
        if (column) {
          EXPECT_GE(r.width(), window.width() - 10);
        }
      }
    }
  }
};

TEST_F(BarX11, DockedToEachEdgeItShowsEveryControlAndReservesExactlyItsThickness) {
  auto bar = ShownBar();
  const int height = bar->height();
  EXPECT_EQ(bar->Orientation(), Qt::Horizontal);
  ExpectEveryControlShown(*bar);
  struct {
    TAppBarEdge Edge;
    const char *Name;
    QRect Geometry;
    std::string Partial;
  } cases[] = {
      {abeTop, "top", QRect(0, 0, 1600, height),
       "0, 0, " + std::to_string(height) + ", 0, 0, 0, 0, 0, 0, 1599, 0, 0"},
      {abeLeft, "left", QRect(0, 0, 140, 900), "140, 0, 0, 0, 0, 899, 0, 0, 0, 0, 0, 0"},
      {abeBottom, "bottom", QRect(0, 900 - height, 1600, height),
       "0, 0, 0, " + std::to_string(height) + ", 0, 0, 0, 0, 0, 0, 0, 1599"},
      {abeRight, "right", QRect(1460, 0, 140, 900), "0, 140, 0, 0, 0, 0, 0, 899, 0, 0, 0, 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    bar->SetEdge(c.Edge);
    ASSERT_EQ(bar->geometry(), c.Geometry);
    EXPECT_EQ(bar->Orientation(),
              c.Edge == abeLeft || c.Edge == abeRight ? Qt::Vertical : Qt::Horizontal);
    EXPECT_EQ(XProp(*bar, "_NET_WM_STRUT_PARTIAL"), Strut(c.Partial));
    ExpectEveryControlShown(*bar);
    bar->grab().save(kArtifacts + "/bar-docked-" + c.Name + ".png");
  }
  bar->SetEdge(abeFloat);
  EXPECT_EQ(bar->Orientation(), Qt::Horizontal);
  ExpectEveryControlShown(*bar);
}

TEST_F(BarX11, TheThicknessTheUserDraggedComesBackAtTheNextStart) {
  {
    auto bar = ShownBar();
    bar->SetMagnet(true);
    bar->SetEdge(abeTop);
    const int height = bar->height();
    // The inner border at the bottom of a bar docked to the top resizes it.
    const QPoint border(800, height - 2);
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, border);
    QTest::mouseMove(bar.get(), border + QPoint(0, 10));
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, border + QPoint(0, 10));
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 1600, height + 10));
    EXPECT_EQ(bar->AppbarHeight(), height + 10);
    GetINIFile().WriteBool("FRMCoinbaseQuickDesk", "FormMagnet", true);
    bar->close();
  }
  auto bar = ShownBar();
  EXPECT_EQ(bar->Edge(), abeTop);
  EXPECT_EQ(bar->geometry().height(), bar->AppbarHeight());
  EXPECT_EQ(
      XProp(*bar, "_NET_WM_STRUT_PARTIAL"),
      Strut("0, 0, " + std::to_string(bar->AppbarHeight()) + ", 0, 0, 0, 0, 0, 0, 1599, 0, 0"));
  EXPECT_GT(bar->AppbarHeight(), 36);
}

TEST_F(BarX11, UndockingLandsWhollyOnTheMonitor) {
  auto bar = ShownBar();
  bar->SetMagnet(true);
  bar->SetEdge(abeLeft);
  ASSERT_EQ(bar->geometry(), QRect(0, 0, 140, 900));
  // Dragged off the edge the bar hangs from the cursor, half of it beyond the monitor.
  const QPoint cursor(200, 400);
  QRect r = bar->geometry();
  bar->Moving(cursor, r);
  bar->setGeometry(r);
  ASSERT_LT(r.left(), 0);
  bar->ExitSizeMove();
  EXPECT_EQ(bar->Edge(), abeFloat);
  EXPECT_EQ(bar->geometry(), QRect(0, r.top(), r.width(), r.height()));
  EXPECT_TRUE(Absent(XProp(*bar, "_NET_WM_STRUT_PARTIAL")));
}

// A Buy and a Sell template: green and red buttons with their descriptions as captions; the
// error box of a failed order names it and opens beside the bar, wherever the bar is docked.
TEST_F(BarX11, BuyAndSellButtonsAndTheErrorBoxBesideTheBar) {
  for (auto [button, side] : {std::pair{1, qdosBuy}, std::pair{2, qdosSell}}) {
    TmrvQuickDeskOrder order;
    order.SetID("Order" + std::to_string(button));
    order.SetDescription(side == qdosBuy ? "Buy Mkt" : "Sell Mkt");
    order.SetOrderType(qdotMarket);
    order.SetSide(side);
    order.SetConfirmation(false);
    order.SaveSettings(GetINIFile());
  }
  auto bar = ShownBar();
  EXPECT_EQ(bar->Order[0]->text(), "Buy Mkt");
  EXPECT_EQ(bar->Order[1]->text(), "Sell Mkt");
  EXPECT_EQ(bar->Order[0]->Side(), TQuickDeskButtonSide::Buy);
  EXPECT_EQ(bar->Order[1]->Side(), TQuickDeskButtonSide::Sell);
  EXPECT_EQ(bar->Order[2]->Side(), TQuickDeskButtonSide::None);
  const QImage pair = bar->grab(QRect(bar->Order[0]->mapTo(bar.get(), QPoint()),
                                      QSize(2 * bar->Order[0]->width(), bar->Order[0]->height())))
                          .toImage();
  pair.save(kArtifacts + "/buy-sell-buttons.png");
  // The buttons' faces are green and red (sampled beside the caption).
  const QColor buy = pair.pixelColor(4, pair.height() / 2);
  const QColor sell = pair.pixelColor(bar->Order[0]->width() + 4, pair.height() / 2);
  EXPECT_GT(buy.green(), buy.red() + 40) << buy.name().toStdString();
  EXPECT_GT(sell.red(), sell.green() + 40) << sell.name().toStdString();
  bar->Order[0]->setEnabled(false);
  const QImage disabled = bar->Order[0]->grab().toImage();
  const QColor grey = disabled.pixelColor(4, disabled.height() / 2);
  EXPECT_LT(std::abs(grey.green() - grey.red()), 20) << "a disabled button looks disabled";
  bar->Order[0]->setEnabled(true);

  bar->txtSymbol->setText("BTC-USD");
  bar->txtLast->setText("45000");
  bar->txtSize->setText("0.5");
  bar->Throw = [] { throw TmrvQuickDeskException("Insufficient funds"); };
  bar->SetMagnet(true);
  for (TAppBarEdge edge : {abeFloat, abeTop, abeBottom, abeLeft, abeRight}) {
    SCOPED_TRACE(int(edge));
    bar->SetEdge(edge);
    QRect box;
    QString text;
    AnswerNextDialog<QMessageBox>([&](QMessageBox *aBox) {
      box = aBox->frameGeometry();
      text = aBox->text();
      if (edge == abeTop)
        aBox->grab().save(kArtifacts + "/error-box.png");
      aBox->button(QMessageBox::Ok)->click();
    });
    WaitPastPressInterval(); // each edge's click is a press of its own
    bar->OrderClick(bar->Order[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 5000));
    EXPECT_EQ(text, "Sell 0.5 BTC-USD market: Insufficient funds");
    EXPECT_FALSE(box.intersects(bar->frameGeometry()))
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    EXPECT_TRUE(QRect(0, 0, 1600, 900).contains(box));
  }
}

// With the hotkeys working from any window, Ctrl+1 typed into another program's window (a real
// key press through the X server, from xdotool) places Order1's order; the bar shows a marker
// meanwhile. Switched off, the same key elsewhere does nothing.
TEST_F(BarX11, GlobalHotkeysWorkFromAnotherWindowWhileSwitchedOn) {
  TmrvQuickDeskOrder order;
  order.SetID("Order1");
  order.SetDescription("Buy Mkt");
  order.SetOrderType(qdotMarket);
  order.SetConfirmation(false);
  order.SaveSettings(GetINIFile());
  auto bar = ShownBar();
  bar->txtSymbol->setText("BTC-USD");
  bar->txtLast->setText("45000");
  bar->txtSize->setText("0.5");
  EXPECT_FALSE(bar->GlobalHotkeys()) << "off by default";
  EXPECT_TRUE(bar->lblGlobalHotkeys->isHidden());

  QLineEdit other; // another program's window, with the keyboard
  other.setGeometry(300, 400, 300, 40);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  const auto xdotool = [](const std::string &aArgs) {
    return std::system(("timeout 20 xdotool " + aArgs).c_str()) == 0;
  };
  const auto pressCtrl1 = [&] { return xdotool("key ctrl+1"); };
  const auto focusOther = [&] {
    SyncWithServer();
    xcb_set_input_focus(Connection(), XCB_INPUT_FOCUS_POINTER_ROOT,
                        xcb_window_t(other.windowHandle()->winId()), XCB_CURRENT_TIME);
    SyncWithServer();
  };

  emit bar->popupMenuForm->aboutToShow();
  ASSERT_TRUE(bar->mnuFormGlobalHotkeys->isVisible());
  bar->mnuFormGlobalHotkeys->trigger();
  EXPECT_TRUE(bar->GlobalHotkeys());
  EXPECT_TRUE(GetINIFile().ReadBool("FRMCoinbaseQuickDesk", "GlobalHotkeys", false));
  EXPECT_TRUE(bar->lblGlobalHotkeys->isVisible());
  bar->grab().save(kArtifacts + "/bar-global-hotkeys.png");
  focusOther();
  ASSERT_TRUE(pressCtrl1());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->Calls.size() == 1; }, 10000));
  EXPECT_EQ(bar->Calls[0], (TOrderCall{"market", qdosBuy, "BTC-USD", 0.5L, 0, 0}));

  emit bar->popupMenuForm->aboutToShow();
  bar->mnuFormGlobalHotkeys->trigger();
  EXPECT_FALSE(bar->GlobalHotkeys());
  EXPECT_TRUE(bar->lblGlobalHotkeys->isHidden());
  focusOther();
  ASSERT_TRUE(pressCtrl1());
  // The press went to the other window; a key for the bar would have arrived by now, as the
  // one that follows (a character into the other window) shows.
  ASSERT_TRUE(xdotool("type x"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.text().contains("x"); }, 10000));
  EXPECT_EQ(bar->Calls.size(), 1u);
}

} // namespace

int main(int argc, char **argv) {
  return RunWithXvfb(argc, argv);
}
