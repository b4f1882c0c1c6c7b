// The bar's look on a real X server, in the style and scale ctest gives this program
// (QT_STYLE_OVERRIDE, QT_SCALE_FACTOR) on the screen size it gives (QD_LOOK_SCREEN): floating
// and docked left and top, in each state a trader sees, the screen's own pixels show every
// control on the screen, the order captions and "Cancel Orders" in full at the default width,
// and every caption readable on its background (contrast at least 4.5:1). The screenshots go
// to <build>/test-artifacts/looks-<style>-<scale>x-<screen>-<layout>-<state>.png.
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QToolButton>

#include "FQuickDeskButton.h"
#include "FQuickDeskFeed.h"
#include "FQuickDeskPosition.h"
#include "FQuickDeskStatus.h"
#include "gui/gui_helpers.h"
#include "uQuickDeskColours.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrders.h"
#include "x11_helpers.h"

using namespace qdx11;
using namespace qdtest;

namespace {

const QString kArtifacts = QD_BINARY_DIR "/test-artifacts";

// A variable that is set but empty counts as unset, so both cases give the default.
QString Env(const char *aName, const char *aDefault) {
  const QString value = qEnvironmentVariable(aName);
  return value.isEmpty() ? QString(aDefault) : value;
}

// The background of a part of the screenshot (its most common colour) and the contrast of
// the pixel that stands out most from it: the core of the caption's strokes.
struct TReading {
  // With a patch of one colour, Text stays an invalid QColor and Contrast stays 1, the ratio of a
  // colour to itself and the lowest there is.
  QColor Back, Text;
  double Contrast = 1;
};

// Counts the pixels of each colour in the part of aRect that lies on the image, takes the most
// frequent as the background, then looks for the colour with the highest contrast to it. Smoothed
// glyph edges blend into the background and score lower, so they don't decide the result. A
// rectangle wholly off the image leaves the counts empty and returns contrast 1, which fails the
// caller's minimum instead of passing unnoticed. Any stray line inside aRect can win as "text", so
// callers must pass a rectangle without frames or icons.
TReading Read(const QImage &aImage, const QRect &aRect) {
  QHash<QRgb, int> counts;
  const QRect r = aRect.intersected(aImage.rect());
  // QRect's bottom() and right() are the last row and column inside it, hence <=. The mask below
  // drops the alpha byte, so equal colours share one count.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      ++counts[aImage.pixel(x, y) & 0xffffff];
  TReading reading;
  QRgb back = 0;
  int most = -1;
  // The hash has no fixed order, so on an exact tie either colour may become the background.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      back = it.key();
    }
  reading.Back = QColor(back);
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const double c = QuickDeskContrast(FromQColor(QColor(back)), FromQColor(QColor(it.key())));
    if (c > reading.Contrast) {
      reading.Contrast = c;
      reading.Text = QColor(it.key());
    }
  }
  return reading;
}

class LooksX11 : public ::testing::Test {
protected:
  TTempDir FDir;
  QString FName;

  void SetUp() override {
    // The settings file has to be set first: the templates below are saved into it, and the test
    // builds its bar only after SetUp.
    GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini");
    QDir().mkpath(kArtifacts);
    // With style "fusion", scale 1 and the default screen this gives "looks-fusion-1x-1920x1080":
    // section() cuts at each 'x' and drops the last piece, "24". A screen given without a depth
    // would lose its height instead.
    FName = QString("looks-%1-%2x-%3")
                .arg(Env("QT_STYLE_OVERRIDE", "default").toLower(), Env("QT_SCALE_FACTOR", "1"),
                     Env("QD_LOOK_SCREEN", "1920x1080x24"))
                .section('x', 0, -2); // without the depth
    // Templates whose captions start alike, of every colour, and one left empty.
    const struct {
      TmrvQuickDeskOrderType Type;
      TmrvQuickDeskOrderSide Side;
      const char *Description;
    } templates[] = {
        {qdotMarket, qdosBuy, "Buy Mkt"},       {qdotMarket, qdosSell, "Sell Mkt"},
        {qdotLimit, qdosBuy, "Bid -0.5%"},      {qdotLimit, qdosSell, "Ask +0.5%"},
        {qdotStop, qdosBuy, "Stop +50"},        {qdotStop, qdosSell, "Stop -50"},
        {qdotStopLimit, qdosBuy, "Stop Lmt +"}, {qdotNone, qdosBuy, ""},
    };
    int n = 0;
    for (const auto &t : templates) {
      TmrvQuickDeskOrder order;
      // The increment comes first, so the IDs run from Order1 to Order8, while the bar's array
      // starts at 0: Order[3] shows Order4, "Ask +0.5%".
      order.SetID("Order" + std::to_string(++n));
      order.SetDescription(t.Description);
      order.SetOrderType(t.Type);
      order.SetSide(t.Side);
      order.SaveSettings(GetINIFile());
    }
  }

  // Every control on the screen, and every caption and box readable, in the screen's pixels.
  void Check(TRecordingBar &aBar, const QString &aLayout, const QString &aState) {
    SCOPED_TRACE((aLayout + " " + aState).toStdString());
    QTest::qWait(50); // lets the window manager-less server draw what Qt sent
    SyncWithServer();
    QScreen *screen = aBar.screen();
    const QRect screenRect = screen->geometry();
    QList<QWidget *> controls{aBar.txtSymbol, aBar.txtLast, aBar.txtSize, aBar.btnReset,
                              aBar.Status->lblFeed};
    controls << aBar.cbSizeUnit << aBar.Status->btnEvents << aBar.pnlPosition->btnWorking;
    for (TQuickDeskButton *b : aBar.Order)
      controls << b;
    controls << aBar.btnCancelOpenOrders;
    for (QWidget *w : controls) {
      // Both rectangles are in Qt's scaled coordinates, so no pixel ratio is needed here, unlike
      // for the screenshot below.
      const QRect global(w->mapToGlobal(QPoint()), w->size());
      EXPECT_TRUE(screenRect.contains(global))
          << w->objectName().toStdString() << " at " << global.x() << "," << global.y() << " "
          << global.width() << "x" << global.height() << " on " << screenRect.width() << "x"
          << screenRect.height();
    }
    // No control stands over another.
    for (int i = 0; i < controls.size(); ++i)
      for (int j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(
            QRect(controls[i]->mapTo(&aBar, QPoint()), controls[i]->size())
                .intersects(QRect(controls[j]->mapTo(&aBar, QPoint()), controls[j]->size())))
            << controls[i]->objectName().toStdString() << " over "
            << controls[j]->objectName().toStdString();
    // The boxes show their whole text inside the style's frame: a price never loses a digit.
    for (QLineEdit *edit : {aBar.txtSymbol, aBar.txtLast, aBar.txtSize}) {
      // Rebuilds the frame option by hand, so that the style itself tells how much room its frame
      // leaves for the text; this differs from style to style.
      QStyleOptionFrame frame;
      frame.initFrom(edit);
      frame.rect = edit->rect();
      frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
      const QRect inside = edit->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &frame, edit)
                               .marginsRemoved(edit->textMargins());
      const int margin = 2; // the line edit's own, each side
      // An inside width of 60 leaves 56 for the text. The advance is measured in the box's own
      // font, so a larger font needs a wider box.
      EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), inside.width() - 2 * margin)
          << edit->objectName().toStdString() << " " << edit->width() << " px, inside "
          << inside.width() << " needs " << edit->fontMetrics().horizontalAdvance(edit->text())
          << " font " << edit->font().pointSizeF() << " text " << edit->text().toStdString();
    }
    // Window 0 is the whole screen, cut to the bar's place, so anything drawn over the bar is in
    // the picture too. A grab() of the widget would render it anew and miss that.
    const QPixmap shot = screen->grabWindow(0, aBar.x(), aBar.y(), aBar.width(), aBar.height());
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    image.save(kArtifacts + "/" + FName + "-" + aLayout + "-" + aState + ".png");
    const double ratio = shot.devicePixelRatio();
    // Turns a rectangle in a widget's own coordinates into pixels of the screenshot: first shifted
    // to the bar's origin, then scaled. At ratio 2, a left edge of 4 in a button at x = 100
    // becomes 208.
    auto inImage = [&](QWidget *w, QRect r) {
      r.translate(w->mapTo(&aBar, QPoint()));
      return QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio).toRect();
    };
    // Fewer widgets than in the checks above: disabled buttons and those without a caption must
    // fit on the screen, but aren't held to the contrast minimum.
    QList<QWidget *> read{aBar.txtSymbol, aBar.txtLast, aBar.txtSize};
    for (TQuickDeskButton *b : aBar.Order)
      if (b->isEnabled() && !b->text().isEmpty())
        read << b;
    read << aBar.btnCancelOpenOrders;
    // A hidden label has no pixels of its own; the reading would come from whatever is drawn in
    // its place.
    if (aBar.Status->lblFeed->isVisible())
      read << aBar.Status->lblFeed;
    for (QWidget *w : read) {
      // Four units off each side keep the border out, which could otherwise stand out more than
      // the caption and hide a faint one.
      QRect part = w->rect().adjusted(4, 4, -4, -4);
      // The menu arrow is left out for the same reason. The cast gives null for the boxes and the
      // feed label, which keep their full width.
      if (auto *b = qobject_cast<TQuickDeskButton *>(w))
        part.setRight(b->ArrowRect().left() - TQuickDeskButton::kArrowGap - 4);
      const TReading r = Read(image, inImage(w, part));
      EXPECT_GE(r.Contrast, kQuickDeskMinContrast)
          << w->objectName().toStdString() << ": " << r.Text.name().toStdString() << " on "
          << r.Back.name().toStdString();
      // The first arg() call fills %1 to %6 at once and the second fills the remaining %7 with two
      // decimals. The line is added even when the expectation above failed, so the printed list
      // also has the bad values.
      Contrasts << QString("%1 %2 %3 %4: %5 on %6 %7:1")
                       .arg(aLayout, aState, w->objectName(), "", r.Text.name(), r.Back.name())
                       .arg(r.Contrast, 0, 'f', 2);
    }
  }

  // ShownText() differs from text() when a caption is shortened to fit.
  static void ExpectCaptionsInFull(TRecordingBar &aBar) {
    for (TQuickDeskButton *b : aBar.Order)
      EXPECT_EQ(b->ShownText(), b->text()) << b->objectName().toStdString();
    // The cast is unchecked: "Cancel Orders" must remain a TQuickDeskButton.
    EXPECT_EQ(static_cast<TQuickDeskButton *>(aBar.btnCancelOpenOrders)->ShownText(),
              "Cancel Orders");
  }

public:
  // Shared by all tests of this fixture and not cleared; a second test that prints it would repeat
  // the first one's lines.
  static inline QStringList Contrasts;
};

TEST_F(LooksX11, EveryStateFitsTheScreenAndReads) {
  auto bar = std::make_unique<TRecordingBar>();
  bar->move(0, 100);
  bar->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
  bar->txtSymbol->setText("BTC-USD");
  bar->txtLast->setText("45344.27");
  bar->txtSize->setText("0.5");
  // The temporary byte arrays live until the end of the whole statement, so the pointers stay
  // valid during printf.
  std::printf("%s: floating bar %d px wide (minimum %d) on a %d px screen\n",
              FName.toUtf8().constData(), bar->width(), bar->minimumSizeHint().width(),
              bar->screen()->geometry().width());
  std::printf("%s: order buttons %d px, \"Cancel Orders\" %d px, status area %d px\n",
              FName.toUtf8().constData(), bar->Order[0]->width(), bar->btnCancelOpenOrders->width(),
              bar->Status->width());
  std::printf("%s: boxes at %d, %d, %d, %d px wide; size box ends at %d\n",
              FName.toUtf8().constData(), bar->txtSymbol->x(),
              bar->txtLast->mapTo(bar.get(), QPoint()).x(),
              bar->txtSize->mapTo(bar.get(), QPoint()).x(), bar->txtSymbol->width(),
              bar->txtSize->mapTo(bar.get(), QPoint(bar->txtSize->width(), 0)).x());
  const struct {
    TAppBarEdge Edge;
    const char *Name;
  } layouts[] = {{abeFloat, "floating"}, {abeLeft, "left"}, {abeTop, "top"}};
  // Three layouts with three states each give nine calls of Check, and layout and state in the
  // file name keep the nine screenshots apart.
  for (const auto &layout : layouts) {
    bar->SetEdge(layout.Edge);
    if (layout.Edge == abeFloat) {
      bar->move(0, 100);
      // Asked for by the environment and for the floating bar alone; in other runs a shortened
      // caption is accepted.
      if (qEnvironmentVariable("QD_LOOK_FULL") == "1")
        ExpectCaptionsInFull(*bar);
    }
    TmrvFeedStatus live;
    live.State = TmrvFeedState::Live;
    bar->Status->lblFeed->ShowStatus(live, false);
    bar->Status->AddEvent("Buy 0.5 BTC-USD @ 45000.00: open");
    Check(*bar, layout.Name, "live");

    TmrvFeedStatus again;
    again.State = TmrvFeedState::Reconnecting;
    again.Attempt = 3;
    bar->Status->lblFeed->ShowStatus(again, true);
    bar->Order[0]->SetInFlight(true);
    // This takes Order[3] out of the contrast reading in the "busy" state, though it must still be
    // on the screen and clear of its neighbours.
    bar->Order[3]->setEnabled(false);
    bar->Status->AddEvent("Sell 0.5 BTC-USD: refused: Insufficient funds", true);
    Check(*bar, layout.Name, "busy");
    // Both buttons are put back so that "down" and the next layout start from ordinary buttons.
    bar->Order[0]->SetInFlight(false);
    bar->Order[3]->setEnabled(true);

    TmrvFeedStatus down;
    down.State = TmrvFeedState::Disconnected;
    bar->Status->lblFeed->ShowStatus(down, true);
    Check(*bar, layout.Name, "down");
  }
  // The loop ends with the bar docked at the top; floating gives up the reserved edge before the
  // bar is destroyed.
  bar->SetEdge(abeFloat);
  for (const QString &line : Contrasts)
    std::printf("%s %s\n", FName.toUtf8().constData(), line.toUtf8().constData());
}

} // namespace

// The default must equal the one in SetUp, or the screenshots would be named after a screen size
// that wasn't used. Here the depth is passed on as well.
int main(int argc, char **argv) {
  return RunWithXvfb(argc, argv, Env("QD_LOOK_SCREEN", "1920x1080x24").toStdString());
}
