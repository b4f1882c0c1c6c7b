// The docking window on a real X server: a docked window carries the EWMH struts for its edge
// (as another program, xprop, sees them), shows on all desktops and stays above; floating
// again removes the struts. The program starts its own Xvfb on a free display number.
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <xcb/xcb.h>

#include "uMagnetForm.h"
#include "x11_helpers.h"

using namespace qdx11;

namespace {

TEST(DockingX11, ADockedWindowReservesItsEdgeAndFloatingRemovesTheReservation) {
  TAppBar Bar;
  Bar.SetAppbarWidth(140);
  Bar.SetAppbarHeight(70);
  const QRect Floating(200, 300, 640, 48);
  Bar.setGeometry(Floating);
  Bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bar));
  EXPECT_TRUE(Absent(XProp(Bar, "_NET_WM_STRUT_PARTIAL")));

  struct {
    TAppBarEdge Edge;
    QRect Geometry;
    const char *Partial, *Strut;
  } Cases[] = {
      {abeTop, QRect(0, 0, 1600, 70), "0, 0, 70, 0, 0, 0, 0, 0, 0, 1599, 0, 0", "0, 0, 70, 0"},
      {abeBottom, QRect(0, 830, 1600, 70), "0, 0, 0, 70, 0, 0, 0, 0, 0, 0, 0, 1599", "0, 0, 0, 70"},
      {abeLeft, QRect(0, 0, 140, 900), "140, 0, 0, 0, 0, 899, 0, 0, 0, 0, 0, 0", "140, 0, 0, 0"},
      {abeRight, QRect(1460, 0, 140, 900), "0, 140, 0, 0, 0, 0, 0, 899, 0, 0, 0, 0",
       "0, 140, 0, 0"},
  };
  for (const auto &c : Cases) {
    SCOPED_TRACE(int(c.Edge));
    Bar.SetEdge(c.Edge);
    EXPECT_EQ(Bar.geometry(), c.Geometry);
    EXPECT_EQ(XProp(Bar, "_NET_WM_STRUT_PARTIAL"), Strut(c.Partial));
    EXPECT_EQ(XProp(Bar, "_NET_WM_STRUT"), std::string("_NET_WM_STRUT(CARDINAL) = ") + c.Strut);
    EXPECT_EQ(XProp(Bar, "_NET_WM_DESKTOP"), "_NET_WM_DESKTOP(CARDINAL) = 4294967295");
    EXPECT_NE(XProp(Bar, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  }

  Bar.SetEdge(abeFloat);
  EXPECT_EQ(Bar.geometry(), Floating);
  EXPECT_TRUE(Absent(XProp(Bar, "_NET_WM_STRUT_PARTIAL")));
  EXPECT_TRUE(Absent(XProp(Bar, "_NET_WM_STRUT")));
  EXPECT_TRUE(Absent(XProp(Bar, "_NET_WM_DESKTOP")));
}

// The bar window docks while it is being built, before Qt has created its X window: the
// reservation must still be on the window once it is shown.
TEST(DockingX11, DockingBeforeTheFirstShowReservesOnceShown) {
  auto Bar = std::make_unique<TAppBar>();
  Bar->SetAppbarHeight(36);
  Bar->setGeometry(100, 100, 800, 36);
  Bar->SetEdge(abeBottom);
  Bar->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Bar.get()));
  EXPECT_EQ(Bar->geometry(), QRect(0, 864, 1600, 36));
  EXPECT_EQ(XProp(*Bar, "_NET_WM_STRUT_PARTIAL"), Strut("0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 1599"));
  // The "Always Visible" switch changes window flags while docked; the struts stay.
  // Qt replaces the X window here once it is shown again; the new one gets the struts when
  // it is first exposed, so this waits for the event loop to get there.
  SetWindowFlagShown(Bar.get(), Qt::WindowStaysOnTopHint, false);
  std::string Last;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        Last = XProp(*Bar, "_NET_WM_STRUT_PARTIAL");
        return Last == Strut("0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 1599");
      },
      10000))
      << Last;
  EXPECT_EQ(XProp(*Bar, "_NET_WM_DESKTOP"), "_NET_WM_DESKTOP(CARDINAL) = 4294967295");
}

// Another panel reserves the top 30 pixels; the window manager then counts this bar's strut
// into the work area too. The bar docks below the panel and stays there: it is not pushed
// away by its own reservation.
TEST(DockingX11, DocksNextToAnotherPanelAndIsNotPushedAwayByItsOwnStrut) {
  QWidget Panel;
  Panel.setGeometry(0, 0, 1600, 30);
  Panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Panel));
  const xcb_window_t PanelId = xcb_window_t(Panel.windowHandle()->winId());
  SetCardinals(PanelId, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL,
               {0, 0, 30, 0, 0, 0, 0, 0, 0, 1599, 0, 0});

  TAppBar Bar;
  Bar.SetAppbarHeight(70);
  Bar.setGeometry(200, 300, 640, 48);
  Bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bar));
  // What a window manager publishes: its clients.
  SetCardinals(Root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW,
               {PanelId, xcb_window_t(Bar.windowHandle()->winId())});

  Bar.SetEdge(abeTop);
  EXPECT_EQ(Bar.geometry(), QRect(0, 30, 1600, 70));
  EXPECT_EQ(XProp(Bar, "_NET_WM_STRUT_PARTIAL"), Strut("0, 0, 100, 0, 0, 0, 0, 0, 0, 1599, 0, 0"));

  // The window manager's work area now leaves out both struts.
  SetCardinals(Root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 100, 1600, 800});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Bar.screen()->availableGeometry() == QRect(0, 100, 1600, 800); }, 10000));
  Bar.ExitSizeMove(); // a resize that kept the thickness: the bar registers its place again
  EXPECT_EQ(Bar.geometry(), QRect(0, 30, 1600, 70));
  EXPECT_EQ(XProp(Bar, "_NET_WM_STRUT_PARTIAL"), Strut("0, 0, 100, 0, 0, 0, 0, 0, 0, 1599, 0, 0"));
  // A drop on the bar itself still means the top edge; inside the work area it floats.
  EXPECT_EQ(Bar.EdgeFromPoint({800, 60}), abeTop);
  EXPECT_EQ(Bar.EdgeFromPoint({800, 500}), abeFloat);

  Bar.SetEdge(abeFloat);
  xcb_delete_property(Connection(), Root(), Atom("_NET_CLIENT_LIST"));
  xcb_delete_property(Connection(), Root(), Atom("_NET_WORKAREA"));
  SyncWithServer();
}

} // namespace

int main(int argc, char **argv) {
  return RunWithXvfb(argc, argv);
}
