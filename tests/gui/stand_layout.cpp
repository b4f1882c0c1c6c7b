// The displays of where the symbol stands beside the bar's own controls: in the default row, in a
// row squeezed onto a 1280-pixel screen and in a docked column nothing overlaps, the bar's
// controls keep their places, and every display has an accessible name. Run once more at
// twice the scale (gui.stand_layout_x2).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include "FQuickDeskPosition.h"
#include "FQuickDeskStatus.h"
#include "gui/gui_helpers.h"
#include "qdTestSupport.h"
#include "uQuickDeskINIFiles.h"

namespace {

using qdtest::TRecordingBar;

class StandLayout : public ::testing::Test {
protected:
  qdtest::TTempDir FDir;
  void SetUp() override { GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini"); }
};

QRect In(QWidget *aWidget, QWidget *aBar) {
  return QRect(aWidget->mapTo(aBar, QPoint()), aWidget->size());
}

// Every pair of the bar's visible displays and controls, none over another.
void ExpectNoOverlap(TRecordingBar &aBar, const char *aWhere) {
  std::vector<QWidget *> all;
  for (QWidget *w : aBar.ToolButtons())
    all.push_back(w);
  all.push_back(aBar.txtSymbol);
  all.push_back(aBar.txtLast);
  all.push_back(aBar.txtSize);
  for (QWidget *w :
       {static_cast<QWidget *>(aBar.pnlPosition->lblBook),
        static_cast<QWidget *>(aBar.pnlPosition->lblPosition),
        static_cast<QWidget *>(aBar.pnlPosition->lblPnL),
        static_cast<QWidget *>(aBar.pnlPosition->btnWorking), static_cast<QWidget *>(aBar.Status)})
    all.push_back(w);
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) {
      if (!all[i]->isVisible() || !all[j]->isVisible() || all[i]->width() == 0 ||
          all[j]->width() == 0)
        continue;
      EXPECT_FALSE(In(all[i], &aBar).intersects(In(all[j], &aBar)))
          << aWhere << ": " << all[i]->objectName().toStdString() << " over "
          << all[j]->objectName().toStdString();
    }
}

} // namespace

TEST_F(StandLayout, NothingOverlapsInARowOnA1280PixelScreenOrInAColumn) {
  TRecordingBar bar;
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QCoreApplication::processEvents();
  const QRect dots = In(bar.btnReset, &bar);
  ExpectNoOverlap(bar, "default row");
  EXPECT_GT(In(bar.pnlPosition, &bar).x(), dots.right());

  // The bar's own controls stay where they are whatever the displays show.
  std::vector<QRect> before;
  for (QWidget *w : bar.ToolButtons())
    before.push_back(In(w, &bar));
  TmrvMarketModel &model = const_cast<TmrvMarketModel &>(bar.Market());
  model.Reset("BTC-USD");
  model.Quote({"BTC-USD", "145000.50", "145000.49", "12.5", "145000.51", "3"}, 0);
  bar.pnlPosition->Refresh();
  QCoreApplication::processEvents();
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(In(bar.ToolButtons()[int(i)], &bar), before[i])
        << bar.ToolButtons()[int(i)]->objectName().toStdString();

  bar.resize(1280, bar.height());
  QCoreApplication::processEvents();
  ExpectNoOverlap(bar, "1280 px row");

  bar.resize(150, 900); // docked left or right: a column
  QCoreApplication::processEvents();
  ExpectNoOverlap(bar, "column");
  EXPECT_GT(In(bar.pnlPosition, &bar).y(), In(bar.btnReset, &bar).bottom());
}

TEST_F(StandLayout, EveryDisplayHasAnAccessibleName) {
  TRecordingBar bar;
  for (QWidget *w : {static_cast<QWidget *>(bar.pnlPosition->lblBook),
                     static_cast<QWidget *>(bar.pnlPosition->lblPosition),
                     static_cast<QWidget *>(bar.pnlPosition->lblPnL),
                     static_cast<QWidget *>(bar.pnlPosition->btnWorking),
                     static_cast<QWidget *>(bar.pnlPosition->tblWorking)})
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
}

// A row made thicker (a docked bar dragged to 81 pixels) grows its controls with it, and a
// row of the usual thickness gives them their height back.
TEST_F(StandLayout, AThickerRowGrowsItsControls) {
  TRecordingBar bar;
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  bar.resize(bar.width(), 81);
  QCoreApplication::processEvents();
  for (QWidget *w :
       {static_cast<QWidget *>(bar.txtSymbol), static_cast<QWidget *>(bar.txtLast),
        static_cast<QWidget *>(bar.Order[0]), static_cast<QWidget *>(bar.btnCancelOpenOrders),
        static_cast<QWidget *>(bar.btnReset), static_cast<QWidget *>(bar.pnlPosition->btnWorking)})
    EXPECT_EQ(w->height(), 74) << w->objectName().toStdString();
  ExpectNoOverlap(bar, "thick row");
  bar.resize(bar.width(), 36);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar.Order[0]->height(), 29);
  EXPECT_EQ(bar.txtSymbol->height(), 29);
}

// A display the row has no room for gives its room up, and a new text of one shown keeps the
// room it has: the bar's controls do not move with the market.
TEST_F(StandLayout, AHiddenDisplayTakesNoRoomAndANewTextMovesNothing) {
  TRecordingBar bar;
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  TFRMQuickDeskPosition &panel = *bar.pnlPosition;
  // Before the first figure the displays hold the room they will take: its coming moves
  // nothing either.
  panel.Fit(INT_MAX);
  QCoreApplication::processEvents();
  const QRect empty = In(&panel, &bar), emptyBadge = In(panel.btnWorking, &bar);
  TmrvMarketModel &model = const_cast<TmrvMarketModel &>(bar.Market());
  model.Reset("BTC-USD");
  model.Quote({"BTC-USD", "45000.50", "45000.49", "12.5", "45000.51", "3"}, 0);
  bar.pnlPosition->Refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(In(&panel, &bar), empty);
  EXPECT_EQ(In(panel.btnWorking, &bar), emptyBadge);
  const int all = panel.Fit(INT_MAX);
  const int withoutBook = panel.Fit(all - 1); // the book's top gives way first
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel.lblBook->isVisibleTo(&panel));
  EXPECT_LT(withoutBook, all);
  EXPECT_LE(panel.sizeHint().width(), withoutBook);

  panel.Fit(INT_MAX);
  QCoreApplication::processEvents();
  ASSERT_TRUE(panel.lblBook->isVisibleTo(&panel));
  const QRect book = In(panel.lblBook, &bar), badge = In(panel.btnWorking, &bar);
  EXPECT_GT(book.width(), 0);
  model.Quote({"BTC-USD", "45000.50", "4.5", "1", "45000000.51", "3"}, 1);
  panel.RefreshIfChanged();
  QCoreApplication::processEvents();
  EXPECT_EQ(In(panel.lblBook, &bar), book);
  EXPECT_EQ(In(panel.btnWorking, &bar), badge);
}
