// The desktop shells of the docking window: X11 (EWMH struts) and plain.
//
// X11 has no application-bar registry: a window reserves an edge by carrying the EWMH
// properties _NET_WM_STRUT_PARTIAL and _NET_WM_STRUT, which the window manager subtracts from
// the work area of every other window. So "register" and "set position" become writing those
// properties, "remove" deletes them. The docked window also shows on all desktops, stays above
// the others (the docking window itself drops its frame while docked). The window
// type stays normal rather than DOCK: window managers do not give dock windows the keyboard
// focus, and the bar has boxes to type into.
//
// Where there is no X11 connection (offscreen, Wayland) the plain shell positions the window
// from QScreen and reserves nothing.
#include "uMagnetForm.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

QScreen *ScreenOf(const QWidget *aWindow) {
  QScreen *s = QGuiApplication::screenAt(aWindow->geometry().center());
  if (!s)
    s = aWindow->screen();
  if (!s)
    s = QGuiApplication::primaryScreen();
  return s;
}

// Takes a docked strip out of an area: the strip's inner side becomes the area's bound.
void CutStrip(QRect &aArea, TAppBarEdge aEdge, const QRect &aStrip) {
  if (aStrip.isEmpty() || !aStrip.intersects(aArea))
    return;
  switch (aEdge) {
  case abeLeft:
    aArea.setLeft(std::max(aArea.left(), aStrip.right() + 1));
    break;
  case abeTop:
    aArea.setTop(std::max(aArea.top(), aStrip.bottom() + 1));
    break;
  case abeRight:
    aArea.setRight(std::min(aArea.right(), aStrip.left() - 1));
    break;
  case abeBottom:
    aArea.setBottom(std::min(aArea.bottom(), aStrip.top() - 1));
    break;
  default:
    break;
  }
}

// What both desktop shells do alike: QScreen geometry, Qt's metrics, a monotonic clock.
class TQtAppBarShell : public TAppBarShell {
public:
  TQtAppBarShell() { FClock.start(); }

  void NewBar(QWidget *) override {}
  void RemoveBar(QWidget *) override {
    FReservedEdge = abeUnknown;
    FReserved = QRect();
  }
  void QueryPos(QWidget *aWindow, TAppBarEdge, QRect &aRect) override {
    aRect = aRect.intersected(FreeArea(aWindow));
  }
  void SetPos(QWidget *, TAppBarEdge aEdge, QRect &aRect) override {
    FReservedEdge = aEdge;
    FReserved = aRect;
  }
  // Nothing on these desktops keeps a list of auto-hide bars per edge: always granted.
  bool SetAutohide(QWidget *, TAppBarEdge, bool) override { return true; }
  void Activate(QWidget *) override {}
  void WindowPosChanged(QWidget *) override {}
  void SetTopmost(QWidget *aWindow, bool aTopmost) override {
    SetWindowFlagShown(aWindow, Qt::WindowStaysOnTopHint, aTopmost);
  }
  QRect MonitorBounds(const QWidget *aWindow) const override {
    return ScreenOf(aWindow)->geometry();
  }
  // The work area as other windows see it: without what other panels and this bar reserve.
  QRect WorkArea(const QWidget *aWindow) const override {
    QRect Area = ScreenOf(aWindow)->availableGeometry();
    CutStrip(Area, FReservedEdge, FReserved);
    return Area;
  }
  QSize ScrollBarSize() const override {
    const int Extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return QSize(Extent, Extent);
  }
  QSize BorderSize() const override { return QSize(1, 1); }
  // Windows here cannot be watched while they slide (offscreen) or placed at all (Wayland).
  bool FullWindowDrag() const override { return false; }
  int64_t TickCount() const override { return FClock.elapsed(); }
  bool CtrlDown() const override {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
  }
  void Repaint(QWidget *aWindow) override { aWindow->repaint(); }

protected:
  // The part of the window's monitor that other bars leave free.
  virtual QRect FreeArea(QWidget *aWindow) { return ScreenOf(aWindow)->availableGeometry(); }

  TAppBarEdge FReservedEdge = abeUnknown;
  QRect FReserved;

private:
  QElapsedTimer FClock;
};

using TPlainAppBarShell = TQtAppBarShell;

// Re-applies the X11 properties whenever the window gets a (new) native window: Qt creates it
// lazily at the first show and may recreate it when window flags change.
class TX11AppBarShell;
class TNativeWindowWatcher : public QObject {
public:
  explicit TNativeWindowWatcher(TX11AppBarShell &aShell) : FShell(aShell) {}
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  TX11AppBarShell &FShell;
};

class TX11AppBarShell : public TQtAppBarShell {
public:
  explicit TX11AppBarShell(xcb_connection_t *aConnection)
      : FConnection(aConnection), FWatcher(*this) {}

  void NewBar(QWidget *aWindow) override {
    if (!FWatched) {
      aWindow->installEventFilter(&FWatcher);
      FWatched = true;
    }
    FDocked = true;
    Apply(aWindow);
  }
  void RemoveBar(QWidget *aWindow) override {
    TQtAppBarShell::RemoveBar(aWindow);
    FDocked = false;
    Apply(aWindow);
  }
  void SetPos(QWidget *aWindow, TAppBarEdge aEdge, QRect &aRect) override {
    TQtAppBarShell::SetPos(aWindow, aEdge, aRect);
    Apply(aWindow);
  }
  void SetTopmost(QWidget *aWindow, bool aTopmost) override {
    TQtAppBarShell::SetTopmost(aWindow, aTopmost);
    Apply(aWindow);
  }
  bool FullWindowDrag() const override { return QApplication::isEffectEnabled(Qt::UI_General); }
  void Repaint(QWidget *aWindow) override {
    aWindow->repaint();
    xcb_flush(FConnection);
  }

  // Writes (docked) or removes (floating) the reservation and the all-desktops state on the
  // window's current native window. Before Qt has created one there is nothing to write to;
  // the watcher calls again once it exists.
  void Apply(QWidget *aWindow) {
    QWindow *Handle = aWindow->windowHandle();
    if (!Handle || !Handle->handle())
      return;
    // Qt may replace the X window of the same QWindow when it is shown again after some flag
    // changes, after the widget's show event: the first expose of the new one comes after.
    if (FWatchedHandle != Handle) {
      Handle->installEventFilter(&FWatcher);
      FWatchedHandle = Handle;
    }
    FWindow = aWindow;
    // The QWindow's id: QWidget::winId() may still name a replaced X window.
    const xcb_window_t Id = static_cast<xcb_window_t>(Handle->winId());
    FAppliedId = Id;
    if (FDocked && IsDockedEdge(FReservedEdge) && !FReserved.isEmpty())
      WriteStrut(aWindow, Id);
    else
      DeleteStrut(Id);
    if (FDocked)
      StickToAllDesktops(Id);
    else
      LeaveAllDesktops(Id);
    xcb_flush(FConnection);
  }

  // An X window was exposed: when it is a new one, it has none of the properties yet.
  void Exposed() {
    if (FWindow && FWatchedHandle && FWatchedHandle->handle() &&
        xcb_window_t(FWatchedHandle->winId()) != FAppliedId)
      Apply(FWindow);
  }

protected:
  // The monitor less what the struts of every other client window reserve. _NET_WORKAREA
  // (Qt's available geometry) cannot be used alone: it also leaves out this bar's own strut,
  // and a docked bar would be pushed away from the edge by itself.
  QRect FreeArea(QWidget *aWindow) override {
    QScreen *Screen = ScreenOf(aWindow);
    QRect Available = Screen->availableGeometry();
    const std::vector<xcb_window_t> Clients =
        ReadCardinals(RootOf(aWindow), Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 4096);
    if (Clients.empty())
      return Available; // no EWMH window manager: nobody honours struts
    const xcb_window_t Own = aWindow->windowHandle() && aWindow->windowHandle()->handle()
                                 ? xcb_window_t(aWindow->windowHandle()->winId())
                                 : 0;
    const QRect Monitor = Screen->geometry();
    const double Ratio = aWindow->devicePixelRatioF();
    const QSize Root = RootSize(aWindow);
    QRect Free = Monitor;
    for (xcb_window_t Client : Clients) {
      if (Client == Own)
        continue;
      std::vector<uint32_t> s =
          ReadCardinals(Client, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 12);
      if (s.size() < 12) {
        s = ReadCardinals(Client, Atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 4);
        if (s.size() < 4)
          continue;
        s.resize(12, 0);
        s[5] = s[7] = uint32_t(Root.height() - 1);
        s[9] = s[11] = uint32_t(Root.width() - 1);
      }
      // Struts count device pixels from the root window's edges.
      const auto L = [&](uint32_t v) { return int(v / Ratio); };
      const auto Spans = [](int a0, int a1, int b0, int b1) { return a0 <= b1 && b0 <= a1; };
      if (s[0] && Spans(L(s[4]), L(s[5]), Monitor.top(), Monitor.bottom()))
        Free.setLeft(std::max(Free.left(), L(s[0])));
      if (s[1] && Spans(L(s[6]), L(s[7]), Monitor.top(), Monitor.bottom()))
        Free.setRight(std::min(Free.right(), L(Root.width() - s[1]) - 1));
      if (s[2] && Spans(L(s[8]), L(s[9]), Monitor.left(), Monitor.right()))
        Free.setTop(std::max(Free.top(), L(s[2])));
      if (s[3] && Spans(L(s[10]), L(s[11]), Monitor.left(), Monitor.right()))
        Free.setBottom(std::min(Free.bottom(), L(Root.height() - s[3]) - 1));
    }
    // Desktops whose panels are no client windows still show up in the work area; take that
    // too, except at the side this bar reserves itself.
    switch (FReservedEdge) {
    case abeLeft:
      Available.setLeft(Free.left());
      break;
    case abeTop:
      Available.setTop(Free.top());
      break;
    case abeRight:
      Available.setRight(Free.right());
      break;
    case abeBottom:
      Available.setBottom(Free.bottom());
      break;
    default:
      break;
    }
    return Free.intersected(Available);
  }

private:
  xcb_atom_t Atom(const std::string &aName) {
    auto It = FAtoms.find(aName);
    if (It != FAtoms.end())
      return It->second;
    xcb_intern_atom_reply_t *Reply = xcb_intern_atom_reply(
        FConnection, xcb_intern_atom(FConnection, 0, uint16_t(aName.size()), aName.c_str()),
        nullptr);
    const xcb_atom_t Result = Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(Reply);
    FAtoms.emplace(aName, Result);
    return Result;
  }

  std::vector<uint32_t> ReadCardinals(xcb_window_t aWindow, xcb_atom_t aProperty, xcb_atom_t aType,
                                      uint32_t aMax) {
    std::vector<uint32_t> Values;
    xcb_get_property_reply_t *Reply = xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 0, aWindow, aProperty, aType, 0, aMax), nullptr);
    if (Reply && Reply->format == 32 && Reply->type == aType) {
      const auto *Data = static_cast<const uint32_t *>(xcb_get_property_value(Reply));
      Values.assign(Data, Data + xcb_get_property_value_length(Reply) / 4);
    }
    std::free(Reply);
    return Values;
  }

  xcb_window_t RootOf(const QWidget *) const {
    return xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
  }

  QSize RootSize(const QWidget *aWindow) {
    xcb_get_geometry_reply_t *Reply = xcb_get_geometry_reply(
        FConnection, xcb_get_geometry(FConnection, RootOf(aWindow)), nullptr);
    QSize Size = Reply ? QSize(Reply->width, Reply->height) : QSize();
    std::free(Reply);
    return Size;
  }

  void WriteStrut(QWidget *aWindow, xcb_window_t aId) {
    // Device pixels, measured from the root window's edges; the extent along the edge is the
    // bar's own, so a bar on one monitor leaves the other monitors alone.
    const double Ratio = aWindow->devicePixelRatioF();
    const QSize Root = RootSize(aWindow);
    const int X = int(FReserved.x() * Ratio), Y = int(FReserved.y() * Ratio);
    const int W = int(FReserved.width() * Ratio), H = int(FReserved.height() * Ratio);
    const auto C = [](int v) { return uint32_t(std::max(v, 0)); };
    uint32_t s[12] = {};
    switch (FReservedEdge) {
    case abeLeft:
      s[0] = C(X + W), s[4] = C(Y), s[5] = C(Y + H - 1);
      break;
    case abeRight:
      s[1] = C(Root.width() - X), s[6] = C(Y), s[7] = C(Y + H - 1);
      break;
    case abeTop:
      s[2] = C(Y + H), s[8] = C(X), s[9] = C(X + W - 1);
      break;
    case abeBottom:
      s[3] = C(Root.height() - Y), s[10] = C(X), s[11] = C(X + W - 1);
      break;
    default:
      break;
    }
    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, aId, Atom("_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, s);
    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, aId, Atom("_NET_WM_STRUT"),
                        XCB_ATOM_CARDINAL, 32, 4, s);
  }

  void DeleteStrut(xcb_window_t aId) {
    xcb_delete_property(FConnection, aId, Atom("_NET_WM_STRUT_PARTIAL"));
    xcb_delete_property(FConnection, aId, Atom("_NET_WM_STRUT"));
  }

  // The desktop as a client sets it on a mapped window: a message to the root window (the
  // window manager answers by writing the property); the property itself is what a window
  // manager reads when the window is mapped later.
  void SetDesktop(xcb_window_t aId, uint32_t aDesktop, bool aWriteProperty) {
    if (aWriteProperty)
      xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, aId, Atom("_NET_WM_DESKTOP"),
                          XCB_ATOM_CARDINAL, 32, 1, &aDesktop);
    xcb_client_message_event_t Event{};
    Event.response_type = XCB_CLIENT_MESSAGE;
    Event.format = 32;
    Event.window = aId;
    Event.type = Atom("_NET_WM_DESKTOP");
    Event.data.data32[0] = aDesktop;
    Event.data.data32[1] = 1; // from an application
    xcb_send_event(FConnection, 0, RootOf(nullptr),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&Event));
  }

  void StickToAllDesktops(xcb_window_t aId) {
    if (FSticky && FStickyWindow == aId)
      return;
    if (!FSticky) {
      const std::vector<uint32_t> Old =
          ReadCardinals(aId, Atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 1);
      FHadDesktop = !Old.empty() && Old[0] != 0xFFFFFFFFu;
      FOldDesktop = FHadDesktop ? Old[0] : 0;
    }
    SetDesktop(aId, 0xFFFFFFFFu, true);
    FSticky = true;
    FStickyWindow = aId;
  }

  void LeaveAllDesktops(xcb_window_t aId) {
    if (!FSticky)
      return;
    FSticky = false;
    if (FHadDesktop) {
      SetDesktop(aId, FOldDesktop, true);
      return;
    }
    // It had no desktop of its own before: back to the one the user is looking at.
    const std::vector<uint32_t> Current =
        ReadCardinals(RootOf(nullptr), Atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 1);
    xcb_delete_property(FConnection, aId, Atom("_NET_WM_DESKTOP"));
    SetDesktop(aId, Current.empty() ? 0 : Current[0], false);
  }

  xcb_connection_t *FConnection;
  TNativeWindowWatcher FWatcher;
  bool FWatched = false;
  QPointer<QWindow> FWatchedHandle;
  QPointer<QWidget> FWindow;
  xcb_window_t FAppliedId = 0;
  bool FDocked = false;
  bool FSticky = false;
  xcb_window_t FStickyWindow = 0;
  bool FHadDesktop = false;
  uint32_t FOldDesktop = 0;
  std::map<std::string, xcb_atom_t> FAtoms;
};

bool TNativeWindowWatcher::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aEvent->type() == QEvent::WinIdChange || aEvent->type() == QEvent::Show) {
    if (auto *Window = qobject_cast<QWidget *>(aObject))
      FShell.Apply(Window);
  } else if (aEvent->type() == QEvent::Expose) {
    FShell.Exposed();
  }
  return false;
}

} // namespace

QPoint TAppBarShell::CursorPos() const {
  return QCursor::pos();
}

void SetWindowFlagShown(QWidget *aWindow, Qt::WindowType aFlag, bool aOn) {
  SetWindowFlagsShown(aWindow, aOn ? aWindow->windowFlags() | aFlag
                                   : aWindow->windowFlags() & ~Qt::WindowFlags(aFlag));
}

void SetWindowFlagsShown(QWidget *aWindow, Qt::WindowFlags aFlags) {
  if (aWindow->windowFlags() == aFlags)
    return;
  const bool Visible = aWindow->isVisible();
  const QRect Geometry = aWindow->geometry();
  aWindow->setWindowFlags(aFlags);
  if (Visible) {
    aWindow->setGeometry(Geometry);
    aWindow->show();
  }
}

std::unique_ptr<TAppBarShell> CreateDesktopAppBarShell() {
  if (auto *X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
    if (xcb_connection_t *Connection = X11->connection())
      return std::make_unique<TX11AppBarShell>(Connection);
  return std::make_unique<TPlainAppBarShell>();
}
