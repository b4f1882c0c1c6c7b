// The bar on a real X server with two monitors side by side (Xorg with the dummy video driver:
// Qt sees two screens through RandR, as on a desk with two displays). Docked to any edge of
// either monitor it fills that edge of that monitor and reserves exactly its strip, as xprop
// sees the struts; dragged off an edge across the two monitors it lands wholly on one.
#include <QScreen>
#include <QTest>

#include "gui/gui_helpers.h"
#include "uQuickDeskINIFiles.h"
#include "x11_helpers.h"

using namespace qdx11;
using namespace qdtest;

namespace {

const QRect kLeftMonitor(0, 0, 1280, 1024), kRightMonitor(1280, 0, 1280, 1024);

class BarTwoMonitors : public ::testing::Test {
protected:
  TTempDir FDir;
  void SetUp() override { GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini"); }

  // A floating bar on `aMonitor`.
  std::unique_ptr<TRecordingBar> ShownBarOn(const QRect &aMonitor) {
    auto bar = std::make_unique<TRecordingBar>();
    bar->move(aMonitor.topLeft() + QPoint(10, 300));
    bar->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    bar->SetMagnet(true);
    return bar;
  }

  static std::string Values(std::initializer_list<int> aValues) {
    std::string text;
    for (int v : aValues)
      text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
  }
};

TEST_F(BarTwoMonitors, QtSeesTwoMonitorsSideBySide) {
  const QList<QScreen *> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  EXPECT_EQ(screens[0]->geometry(), kLeftMonitor);
  EXPECT_EQ(screens[1]->geometry(), kRightMonitor);
}

// Struts count from the edges of the whole desktop (2560x1024) and name the stretch along the
// edge that they cover, so a bar on one monitor leaves the other monitor's edge free. A strip
// on an edge between the monitors can only be written that way too: from the desktop's edge,
// over the bar's height.
TEST_F(BarTwoMonitors, DockedToEachEdgeOfEitherMonitorItReservesExactlyItsStrip) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  for (const QRect &monitor : {kLeftMonitor, kRightMonitor}) {
    auto bar = ShownBarOn(monitor);
    const int h = bar->height(), w = 140; // one row high; one column wide
    const int x0 = monitor.left(), x1 = monitor.right();
    struct {
      TAppBarEdge Edge;
      const char *Name;
      QRect Geometry;
      std::string Partial;
    } cases[] = {
        {abeTop, "top", QRect(x0, 0, 1280, h), Values({0, 0, h, 0, 0, 0, 0, 0, x0, x1, 0, 0})},
        {abeBottom, "bottom", QRect(x0, 1024 - h, 1280, h),
         Values({0, 0, 0, h, 0, 0, 0, 0, 0, 0, x0, x1})},
        {abeLeft, "left", QRect(x0, 0, w, 1024),
         Values({x0 + w, 0, 0, 0, 0, 1023, 0, 0, 0, 0, 0, 0})},
        {abeRight, "right", QRect(x1 + 1 - w, 0, w, 1024),
         Values({0, 2560 - (x1 + 1 - w), 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0})},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(x0 == 0 ? "left monitor, " : "right monitor, ") + c.Name);
      bar->SetEdge(c.Edge);
      EXPECT_EQ(bar->Edge(), c.Edge);
      EXPECT_EQ(bar->geometry(), c.Geometry);
      EXPECT_EQ(bar->screen()->geometry(), monitor);
      EXPECT_EQ(XProp(*bar, "_NET_WM_STRUT_PARTIAL"), Strut(c.Partial));
    }
    bar->SetEdge(abeFloat);
    EXPECT_TRUE(Absent(XProp(*bar, "_NET_WM_STRUT_PARTIAL")));
    EXPECT_TRUE(monitor.contains(bar->geometry()));
  }
}

// Dragged off the edge between the monitors, the bar hangs from the cursor across both; dropped
// there it lands wholly on the monitor that holds the cursor (and most of the bar).
TEST_F(BarTwoMonitors, UndockingAcrossTheMonitorsLandsWhollyOnOne) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  struct {
    const char *Name;
    QRect Start;
    TAppBarEdge Edge;
    int CursorShift; // from the middle of the desktop, towards the landing monitor
    QRect Landing;
  } cases[] = {
      {"off the right monitor's left edge", kRightMonitor, abeLeft, +1, kRightMonitor},
      {"off the left monitor's right edge", kLeftMonitor, abeRight, -1, kLeftMonitor},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    auto bar = ShownBarOn(c.Start);
    const QSize floating = bar->size();
    ASSERT_LE(floating.width(), 1280); // on its monitor, as wide as that at most
    bar->SetEdge(c.Edge);
    ASSERT_TRUE(c.Start.contains(bar->geometry()));
    // The cursor well inside the landing monitor, close enough to the middle that the bar
    // hanging from it reaches over to the other monitor.
    const QPoint cursor(1280 + c.CursorShift * (floating.width() / 2 - 50), 400);
    QRect r = bar->geometry();
    bar->Moving(cursor, r);
    bar->setGeometry(r);
    ASSERT_EQ(r.size(), floating);
    ASSERT_TRUE(r.left() < 1280 && r.right() >= 1280) << r.left() << ".." << r.right();
    bar->ExitSizeMove();
    EXPECT_EQ(bar->Edge(), abeFloat);
    EXPECT_TRUE(c.Landing.contains(bar->geometry()))
        << bar->geometry().x() << "," << bar->geometry().y();
    EXPECT_EQ(bar->geometry().size(), floating);
    EXPECT_EQ(bar->geometry().top(), r.top());
    EXPECT_TRUE(Absent(XProp(*bar, "_NET_WM_STRUT_PARTIAL")));
  }
}

} // namespace

// Xorg with the dummy driver, on the first free display number; its log goes to a folder of
// its own (the machine's log folder is not ours to write).
int main(int argc, char **argv) {
  TTempDir logs;
  return RunWithXServer(argc, argv,
                        {"Xorg", "-displayfd", "1", "-config",
                         QD_SOURCE_DIR "/tests/gui_x11/two-monitors.conf", "-logfile",
                         (logs.Path() / "Xorg.log").string(), "-noreset", "-nolisten", "tcp",
                         "-novtswitch", "-sharevts"});
}
