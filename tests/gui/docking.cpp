// The docking window's geometry, driven through a fake desktop: two monitors (1920 x 1080 with
// a 40-pixel task bar at the bottom, and 1280 x 1024 to its right), a clock that advances each
// time it is read, and a record of every call the window makes to the desktop.
#include <QEnterEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "uMagnetForm.h"

namespace {

struct TFakeDesktop {
  std::vector<QRect> Monitors{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  int Taskbar = 40; // reserved by another bar at the bottom of the first monitor
  bool RefuseAutohide = false;
  bool FullDrag = true;
  bool Ctrl = false;
  QPoint Cursor{5000, 5000};
  int64_t Clock = 1000;
  int64_t ClockStep = 7;
  int Repaints = 0;
  std::vector<std::string> Calls; // every shell message, in order
  std::vector<QRect> SetPosRects;

  const QRect &MonitorOf(const QWidget *aWindow) const {
    for (const QRect &m : Monitors)
      if (m.contains(aWindow->geometry().center()))
        return m;
    return Monitors.front();
  }
  QRect WorkAreaOf(const QWidget *aWindow) const {
    QRect w = MonitorOf(aWindow);
    if (w == Monitors.front())
      w.setBottom(w.bottom() - Taskbar);
    return w;
  }
};

class TFakeShell : public TAppBarShell {
public:
  explicit TFakeShell(std::shared_ptr<TFakeDesktop> aDesktop) : D(std::move(aDesktop)) {}

  void NewBar(QWidget *) override { D->Calls.push_back("NewBar"); }
  void RemoveBar(QWidget *) override { D->Calls.push_back("RemoveBar"); }
  void QueryPos(QWidget *aWindow, TAppBarEdge aEdge, QRect &aRect) override {
    D->Calls.push_back("QueryPos " + std::to_string(aEdge));
    aRect = aRect.intersected(D->WorkAreaOf(aWindow));
  }
  void SetPos(QWidget *, TAppBarEdge aEdge, QRect &aRect) override {
    D->Calls.push_back("SetPos " + std::to_string(aEdge));
    D->SetPosRects.push_back(aRect);
  }
  bool SetAutohide(QWidget *, TAppBarEdge aEdge, bool aAutohide) override {
    D->Calls.push_back("SetAutohide " + std::to_string(aEdge) + " " + std::to_string(aAutohide));
    return !(aAutohide && D->RefuseAutohide);
  }
  void Activate(QWidget *) override { D->Calls.push_back("Activate"); }
  void WindowPosChanged(QWidget *) override { D->Calls.push_back("WindowPosChanged"); }
  void SetTopmost(QWidget *, bool aTopmost) override {
    D->Calls.push_back("SetTopmost " + std::to_string(aTopmost));
  }
  QRect MonitorBounds(const QWidget *aWindow) const override { return D->MonitorOf(aWindow); }
  QRect WorkArea(const QWidget *aWindow) const override { return D->WorkAreaOf(aWindow); }
  QSize ScrollBarSize() const override { return QSize(17, 17); }
  QSize BorderSize() const override { return QSize(1, 1); }
  bool FullWindowDrag() const override { return D->FullDrag; }
  int64_t TickCount() const override { return D->Clock += D->ClockStep; }
  bool CtrlDown() const override { return D->Ctrl; }
  QPoint CursorPos() const override { return D->Cursor; }
  void Repaint(QWidget *) override { ++D->Repaints; }

private:
  std::shared_ptr<TFakeDesktop> D;
};

class Docking : public ::testing::Test {
protected:
  void SetUp() override {
    Bar = std::make_unique<TAppBar>(nullptr, std::make_unique<TFakeShell>(D));
    Bar->SetAppbarWidth(140);
    Bar->SetAppbarHeight(70);
    Bar->setGeometry(Floating);
    D->Calls.clear();
  }

  int CountCalls(const std::string &aCall) const {
    int n = 0;
    for (const std::string &c : D->Calls)
      n += c == aCall;
    return n;
  }

  // Mouse events on the real window, at screen coordinates.
  void Press(QPoint aScreen) {
    QTest::mousePress(Bar.get(), Qt::LeftButton, {}, Bar->mapFromGlobal(aScreen));
  }
  void MoveTo(QPoint aScreen) { QTest::mouseMove(Bar.get(), Bar->mapFromGlobal(aScreen)); }
  void Release(QPoint aScreen) {
    QTest::mouseRelease(Bar.get(), Qt::LeftButton, {}, Bar->mapFromGlobal(aScreen));
  }

  const QRect Floating{300, 400, 640, 48};
  std::shared_ptr<TFakeDesktop> D = std::make_shared<TFakeDesktop>();
  std::unique_ptr<TAppBar> Bar;
};

TEST_F(Docking, SettingTheCurrentEdgeAgainSendsNothing) {
  Bar->SetEdge(abeFloat);
  EXPECT_TRUE(D->Calls.empty());
  EXPECT_EQ(Bar->geometry(), Floating);

  Bar->SetEdge(abeTop);
  EXPECT_EQ(CountCalls("NewBar"), 1);
  EXPECT_EQ(CountCalls("SetPos 1"), 1);
  EXPECT_EQ(CountCalls("Activate"), 1);
  const QRect Docked = Bar->geometry();
  D->Calls.clear();
  Bar->SetEdge(abeTop);
  EXPECT_TRUE(D->Calls.empty());
  EXPECT_EQ(Bar->geometry(), Docked);
}

TEST_F(Docking, UndockingReturnsToExactlyTheFloatingBounds) {
  Bar->show();
  Bar->SetEdge(abeTop);
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 1920, 70));
  EXPECT_TRUE(Bar->AppbarCreated());
  EXPECT_TRUE(Bar->windowFlags().testFlag(Qt::FramelessWindowHint));
  // From edge to edge the floating bounds stay those from before the first docking.
  Bar->SetEdge(abeRight);
  EXPECT_EQ(Bar->geometry(), QRect(1780, 0, 140, 1040));
  EXPECT_EQ(Bar->FloatRect(), Floating);
  Bar->SetEdge(abeFloat);
  EXPECT_EQ(Bar->geometry(), Floating);
  EXPECT_FALSE(Bar->AppbarCreated());
  EXPECT_FALSE(Bar->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(Bar->isVisible());
  EXPECT_EQ(CountCalls("NewBar"), 1);
  EXPECT_EQ(CountCalls("RemoveBar"), 1);
}

TEST_F(Docking, DocksToTheMonitorTheWindowIsOn) {
  Bar->setGeometry(2200, 300, 640, 48);
  Bar->SetEdge(abeLeft);
  EXPECT_EQ(Bar->geometry(), QRect(1920, 0, 140, 1024));
  Bar->SetEdge(abeBottom);
  EXPECT_EQ(Bar->geometry(), QRect(1920, 954, 1280, 70));
}

TEST_F(Docking, DockAndAutohideRectanglesPerEdge) {
  struct {
    TAppBarEdge Edge;
    QRect Dock, Autohide;
  } Cases[] = {
      {abeLeft, QRect(0, 0, 140, 1040), QRect(0, 0, 2, 1040)},
      {abeTop, QRect(0, 0, 1920, 70), QRect(0, 0, 1920, 2)},
      {abeRight, QRect(1780, 0, 140, 1040), QRect(1918, 0, 2, 1040)},
      // The task bar at the bottom of the monitor pushes a bottom bar up above it.
      {abeBottom, QRect(0, 970, 1920, 70), QRect(0, 1038, 1920, 2)},
  };
  for (const auto &c : Cases) {
    SCOPED_TRACE(c.Edge);
    EXPECT_EQ(Bar->GetDockRect(c.Edge), c.Dock);
    EXPECT_EQ(Bar->GetAutohideRect(c.Edge), c.Autohide);
  }
  // Asking for rectangles of a floating window registers nothing.
  EXPECT_EQ(CountCalls("NewBar"), 0);
}

TEST_F(Docking, EdgeFromPoint) {
  struct {
    QPoint Point;
    TAppBarEdge Edge;
  } Cases[] = {
      {{960, 500}, abeFloat},
      {{17, 17}, abeFloat},     // the work area less a scroll bar still holds it
      {{16, 500}, abeLeft},     // within a scroll bar's width of the left side
      {{1910, 500}, abeRight},  //
      {{960, 3}, abeTop},       //
      {{960, 1030}, abeBottom}, // over the task bar (outside the work area)
      {{16, 9}, abeLeft},       // exactly on the diagonal (1920:1080 = 16:9)
      {{1904, 1071}, abeRight}, // on the other diagonal end
      {{1904, 9}, abeRight},    // on the rising diagonal
      {{17, 8}, abeTop},        // one pixel off the diagonal, on the top side
      {{16, 1072}, abeBottom},  // one pixel off, on the bottom side
  };
  for (const auto &c : Cases)
    EXPECT_EQ(Bar->EdgeFromPoint(c.Point), c.Edge) << c.Point.x() << "," << c.Point.y();

  // On the second monitor (centre 2560,512; 1280:1024 = 5:4) a diagonal point goes left too.
  Bar->setGeometry(2200, 300, 640, 48);
  EXPECT_EQ(Bar->EdgeFromPoint({1920 + 10, 8}), abeLeft);
  EXPECT_EQ(Bar->EdgeFromPoint({1920 + 11, 8}), abeTop);
  EXPECT_EQ(Bar->EdgeFromPoint({3190, 1016}), abeRight);
}

TEST_F(Docking, DraggingToAnEdgeSnapsDocksAndUndocksBackToTheFloatingSize) {
  Bar->SetMagnet(true);
  Bar->show();
  const QPoint Grip = Floating.topLeft() + QPoint(320, 24);
  Press(Grip);
  MoveTo(Grip + QPoint(10, 10));
  EXPECT_EQ(Bar->geometry(), Floating.translated(10, 10));
  EXPECT_EQ(Bar->ProposedEdge(), abeFloat);
  MoveTo(QPoint(900, 3));
  // Snapped to the top while the drag goes on, but not docked before the drop.
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 1920, 70));
  EXPECT_EQ(Bar->ProposedEdge(), abeTop);
  EXPECT_EQ(Bar->Edge(), abeFloat);
  Release(QPoint(900, 3));
  EXPECT_EQ(Bar->Edge(), abeTop);
  EXPECT_EQ(Bar->ProposedEdge(), abeUnknown);
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 1920, 70));
  EXPECT_EQ(Bar->FloatRect(), Floating.translated(10, 10)) << "the last floating position";
  EXPECT_EQ(CountCalls("NewBar"), 1);

  // Dragging the docked bar into the screen: it takes its floating size under the cursor.
  Press(QPoint(900, 30));
  MoveTo(QPoint(900, 500));
  EXPECT_EQ(Bar->geometry(), QRect(900 - 320, 500, 640, 48));
  MoveTo(QPoint(910, 520));
  Release(QPoint(910, 520));
  EXPECT_EQ(Bar->Edge(), abeFloat);
  EXPECT_FALSE(Bar->AppbarCreated());
  EXPECT_EQ(Bar->geometry(), QRect(910 - 320, 520, 640, 48));
}

// Dragged off a left edge near the monitor's side, the bar hangs from the cursor partly beyond
// the monitor (or on the next one); dropped there it lands wholly on the monitor it is on.
TEST_F(Docking, UndockingLandsWhollyOnOneMonitor) {
  Bar->SetMagnet(true);
  Bar->show();
  struct {
    QPoint Start, Drop;
    QRect Landed;
  } Cases[] = {
      {{300, 400}, {200, 500}, QRect(0, 500, 640, 48)},       // beyond the desktop's left side
      {{2300, 400}, {2120, 500}, QRect(1920, 500, 640, 48)},  // half on the first monitor
      {{2300, 400}, {2500, 1000}, QRect(2180, 976, 640, 48)}, // past the second monitor's foot
  };
  for (const auto &c : Cases) {
    SCOPED_TRACE(c.Drop.x());
    Bar->setGeometry(QRect(c.Start, Floating.size()));
    Bar->SetEdge(abeLeft);
    const QPoint Grip = Bar->geometry().topLeft() + QPoint(70, 300);
    Press(Grip);
    MoveTo(c.Drop);
    Release(c.Drop);
    EXPECT_EQ(Bar->Edge(), abeFloat);
    EXPECT_EQ(Bar->geometry(), c.Landed);
    EXPECT_EQ(Bar->FloatRect(), c.Landed);
  }
}

TEST_F(Docking, DraggingWithCtrlHeldNeverProposesAnEdge) {
  Bar->SetMagnet(true);
  D->Ctrl = true;
  for (QPoint p :
       {QPoint(0, 500), QPoint(960, 0), QPoint(1919, 500), QPoint(960, 1079), QPoint(16, 9)})
    EXPECT_EQ(Bar->ProposedEdgeAt(p), abeFloat);

  Bar->show();
  const QPoint Grip = Floating.topLeft() + QPoint(320, 24);
  Press(Grip);
  for (QPoint p : {QPoint(600, 300), QPoint(900, 2), QPoint(2, 500), QPoint(900, 1075)}) {
    MoveTo(p);
    EXPECT_EQ(Bar->ProposedEdge(), abeFloat);
    EXPECT_EQ(Bar->size(), Floating.size());
  }
  Release(QPoint(900, 1075));
  EXPECT_EQ(Bar->Edge(), abeFloat);
  EXPECT_EQ(CountCalls("NewBar"), 0);
}

TEST_F(Docking, ResizingALeftBarTo200PixelsStoresAndRegistersThatWidth) {
  Bar->show();
  Bar->SetEdge(abeLeft);
  ASSERT_EQ(Bar->geometry(), QRect(0, 0, 140, 1040));
  D->SetPosRects.clear();
  // A press in the inner border (the right side of a left bar) resizes; the bar follows.
  Press(QPoint(137, 300));
  MoveTo(QPoint(167, 310));
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 170, 1040));
  MoveTo(QPoint(197, 320));
  Release(QPoint(197, 320));
  EXPECT_EQ(Bar->AppbarWidth(), 200);
  ASSERT_FALSE(D->SetPosRects.empty());
  EXPECT_EQ(D->SetPosRects.back(), QRect(0, 0, 200, 1040));
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 200, 1040));
  EXPECT_EQ(Bar->Edge(), abeLeft);
}

TEST_F(Docking, AVetoedEdgeChangeChangesNothing) {
  std::vector<TAppBarEdge> Asked;
  Bar->OnEdgeChange = [&](TAppBar *Sender, TAppBarEdge ANewEdge, bool &Allow) {
    EXPECT_EQ(Sender, Bar.get());
    Asked.push_back(ANewEdge);
    Allow = ANewEdge != abeTop && ANewEdge != abeFloat;
  };
  Bar->SetEdge(abeTop);
  EXPECT_EQ(Bar->Edge(), abeFloat);
  EXPECT_EQ(Bar->geometry(), Floating);
  EXPECT_TRUE(D->Calls.empty());

  Bar->SetEdge(abeLeft);
  EXPECT_EQ(Bar->Edge(), abeLeft);
  Bar->SetEdge(abeFloat);
  EXPECT_EQ(Bar->Edge(), abeLeft);
  EXPECT_TRUE(Bar->AppbarCreated());
  EXPECT_EQ(Asked, (std::vector<TAppBarEdge>{abeTop, abeLeft, abeFloat}));
}

TEST_F(Docking, HitTest) {
  using B = TAppBar;
  const QSize Float(300, 40), Left(140, 1040), Top(1920, 70);
  struct {
    TAppBarEdge Edge;
    QSize Client;
    QPoint Point;
    bool Down, DragByMouse;
    int Hit;
  } Cases[] = {
      {abeFloat, Float, {100, 20}, true, true, B::htCaption},
      {abeFloat, Float, {100, 20}, false, true, B::htClient},
      {abeFloat, Float, {100, 20}, true, false, B::htClient},
      {abeFloat, Float, {0, 0}, true, true, B::htTopLeft},
      {abeFloat, Float, {5, 5}, true, true, B::htTopLeft},
      {abeFloat, Float, {5, 20}, false, true, B::htLeft},
      {abeFloat, Float, {3, 35}, true, true, B::htBottomLeft},
      {abeFloat, Float, {295, 5}, true, true, B::htTopRight},
      {abeFloat, Float, {299, 20}, true, true, B::htRight},
      {abeFloat, Float, {296, 39}, true, true, B::htBottomRight},
      {abeFloat, Float, {6, 4}, true, true, B::htTop},
      {abeFloat, Float, {100, 5}, true, true, B::htCaption},
      {abeFloat, Float, {100, 36}, true, true, B::htBottom},
      {abeFloat, Float, {100, 35}, true, true, B::htCaption},
      // A docked bar offers only its inner border.
      {abeLeft, Left, {136, 10}, true, true, B::htRight},
      {abeLeft, Left, {135, 10}, true, true, B::htCaption},
      {abeLeft, Left, {0, 0}, true, true, B::htCaption},
      {abeTop, Top, {10, 66}, false, true, B::htBottom},
      {abeTop, Top, {10, 65}, false, true, B::htClient},
      {abeRight, Left, {4, 500}, true, true, B::htLeft},
      {abeRight, Left, {5, 500}, true, true, B::htCaption},
      {abeBottom, Top, {10, 4}, true, true, B::htTop},
      {abeBottom, Top, {10, 5}, true, true, B::htCaption},
      {abeUnknown, Float, {0, 0}, true, true, B::htCaption},
  };
  for (const auto &c : Cases)
    EXPECT_EQ(B::HitTestAt(c.Edge, c.Client, c.Point, c.Down, c.DragByMouse), c.Hit)
        << "edge " << int(c.Edge) << " at " << c.Point.x() << "," << c.Point.y();
}

TEST_F(Docking, RefusedAutohideIsClearedAndTheBarStaysAtFullSize) {
  Bar->SetEdge(abeTop);
  D->RefuseAutohide = true;
  Bar->SetAutohide(true);
  EXPECT_FALSE(Bar->Autohide());
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 1920, 70));
  EXPECT_EQ(D->SetPosRects.back(), QRect(0, 0, 1920, 70));
}

TEST_F(Docking, AutohideHidesToAStripSlidesOutOnEnterAndHidesAgain) {
  // The window stays hidden so that it is never the active window.
  Bar->SetEdge(abeTop);
  Bar->SetAutohide(true);
  EXPECT_TRUE(Bar->Autohide());
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 1920, 2));
  EXPECT_EQ(D->SetPosRects.back(), QRect(0, 0, 1920, 2));

  QEnterEvent Enter(QPointF(5, 1), QPointF(5, 1), QPointF(5, 1));
  QCoreApplication::sendEvent(Bar.get(), &Enter);
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 1920, 70));
  // The pointer is elsewhere: the next tick of the 400 ms timer hides the bar again.
  D->Cursor = QPoint(900, 600);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Bar->geometry() == QRect(0, 0, 1920, 2); }, 5000));

  Bar->SetAutohide(false);
  EXPECT_EQ(Bar->geometry(), QRect(0, 0, 1920, 70));
}

TEST_F(Docking, MoveAnimatedSlidesAndEndsExactlyAtTheTarget) {
  struct TRecorder : QObject {
    std::vector<QRect> Steps;
    bool eventFilter(QObject *aObject, QEvent *aEvent) override {
      if (aEvent->type() == QEvent::Move)
        Steps.push_back(static_cast<QWidget *>(aObject)->geometry());
      return false;
    }
  } Recorder;
  Bar->show();
  Bar->installEventFilter(&Recorder);
  const QRect Target(7, 11, 333, 29);
  Bar->MoveAnimated(Target);
  EXPECT_EQ(Bar->geometry(), Target);
  // 400 ms with a clock that moves 7 ms per reading: a slide of many steps, each one nearer.
  EXPECT_GE(D->Repaints, 50);
  EXPECT_LE(D->Repaints, 58);
  ASSERT_GE(Recorder.Steps.size(), 50u);
  for (size_t i = 1; i < Recorder.Steps.size(); ++i) {
    EXPECT_LE(Recorder.Steps[i].left(), Recorder.Steps[i - 1].left());
    EXPECT_GE(Recorder.Steps[i].left(), Target.left());
    EXPECT_LE(Recorder.Steps[i].width(), Recorder.Steps[i - 1].width());
  }
  D->Repaints = 0;
  Bar->MoveAnimated(Target);
  EXPECT_EQ(D->Repaints, 0) << "no slide to where the window already is";

  // Windows that are dragged as an outline jump in one step.
  D->FullDrag = false;
  Recorder.Steps.clear();
  Bar->MoveAnimated(Floating);
  EXPECT_EQ(D->Repaints, 0);
  EXPECT_EQ(Recorder.Steps, std::vector<QRect>{Floating});
  Bar->removeEventFilter(&Recorder);
}

TEST_F(Docking, DestroyingADockedBarUnregistersWithoutAsking) {
  bool Asked = false;
  Bar->OnEdgeChange = [&](TAppBar *, TAppBarEdge ANewEdge, bool &Allow) {
    Asked = ANewEdge != abeLeft;
    Allow = ANewEdge == abeLeft;
  };
  Bar->SetEdge(abeLeft);
  D->Calls.clear();
  Bar.reset();
  EXPECT_FALSE(Asked);
  EXPECT_EQ(D->Calls, (std::vector<std::string>{"RemoveBar"}));
}

} // namespace

namespace {

// Without an X server (here: the offscreen platform) the desktop's shell still docks the
// window on its screen; it only has nobody to reserve the edge with.
TEST(DockingWithoutX11, DocksOnTheScreenAndCountsItsOwnStripOutOfTheWorkArea) {
  TAppBar Bar;
  Bar.SetAppbarHeight(70);
  const QRect Floating(100, 100, 300, 40);
  Bar.setGeometry(Floating);
  Bar.show();
  const QRect Screen = Bar.screen()->geometry();
  Bar.SetEdge(abeTop);
  EXPECT_EQ(Bar.geometry(), QRect(Screen.left(), Screen.top(), Screen.width(), 70));
  EXPECT_TRUE(Bar.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // A drop on the bar itself means the top edge, not "float".
  EXPECT_EQ(Bar.EdgeFromPoint(Screen.topLeft() + QPoint(Screen.width() / 2, 60)), abeTop);
  EXPECT_EQ(Bar.EdgeFromPoint(Screen.center()), abeFloat);
  Bar.SetEdge(abeFloat);
  EXPECT_EQ(Bar.geometry(), Floating);
  EXPECT_EQ(Bar.EdgeFromPoint(Screen.topLeft() + QPoint(Screen.width() / 2, 60)), abeFloat);
}

} // namespace
