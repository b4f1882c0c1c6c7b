// A top-level window that floats or docks to a screen edge, reserving that edge on the desktop.
#pragma once

#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

/// Where the window is: docked to one of four edges, floating, or nowhere (leaving docking).
/// Stored as an ordinal in the settings file.
enum TAppBarEdge : uint8_t { abeLeft, abeTop, abeRight, abeBottom, abeUnknown, abeFloat };

inline bool IsDockedEdge(TAppBarEdge aEdge) {
  return aEdge <= abeBottom;
}

/// What docking needs from the desktop: the monitor's geometry, reserving an edge so other
/// windows keep out of it, a few metrics and a millisecond clock. The X11 shell reserves edges
/// with EWMH struts; where there is no X11 connection a plain one reserves nothing; tests use
/// a fake with a screen and a clock of their own.
class TAppBarShell {
public:
  virtual ~TAppBarShell() = default;

  /// Registers the window as a docked bar (it starts to reserve an edge on SetPos).
  virtual void NewBar(QWidget *aWindow) = 0;
  /// Unregisters the window: its reservation ends.
  virtual void RemoveBar(QWidget *aWindow) = 0;
  /// Shrinks `aRect` (the monitor's bounds) to leave out what other bars reserve at `aEdge`.
  virtual void QueryPos(QWidget *aWindow, TAppBarEdge aEdge, QRect &aRect) = 0;
  /// Reserves `aRect` at `aEdge` for the window; may adjust `aRect`.
  virtual void SetPos(QWidget *aWindow, TAppBarEdge aEdge, QRect &aRect) = 0;
  /// Asks for (or gives up) auto-hide at `aEdge`; false when refused.
  virtual bool SetAutohide(QWidget *aWindow, TAppBarEdge aEdge, bool aAutohide) = 0;
  /// The window was activated, or moved or resized, while registered.
  virtual void Activate(QWidget *aWindow) = 0;
  virtual void WindowPosChanged(QWidget *aWindow) = 0;
  /// Keeps the window above others (or not).
  virtual void SetTopmost(QWidget *aWindow, bool aTopmost) = 0;

  /// The bounds and work area of the monitor the window is on (screen pixels).
  virtual QRect MonitorBounds(const QWidget *aWindow) const = 0;
  virtual QRect WorkArea(const QWidget *aWindow) const = 0;
  /// Width of a vertical and height of a horizontal scroll bar.
  virtual QSize ScrollBarSize() const = 0;
  /// Width and height of a window border.
  virtual QSize BorderSize() const = 0;
  /// Whether windows move with their contents (animate) or as an outline (jump).
  virtual bool FullWindowDrag() const = 0;
  /// A millisecond clock that only goes forward.
  virtual int64_t TickCount() const = 0;
  /// Whether the Ctrl key is held (a drag then never docks).
  virtual bool CtrlDown() const = 0;
  /// Where the mouse pointer is (screen pixels); by default Qt's idea of it.
  virtual QPoint CursorPos() const;
  /// Paints the window now (during the blocking slide animation).
  virtual void Repaint(QWidget *aWindow) = 0;
};

/// Gives a top-level window new window flags; a visible window (which Qt hides when its flags
/// change) is shown again at the same place.
void SetWindowFlagsShown(QWidget *aWindow, Qt::WindowFlags aFlags);
/// Sets or clears one window flag that way.
void SetWindowFlagShown(QWidget *aWindow, Qt::WindowType aFlag, bool aOn);

/// The desktop's shell for this process: X11 struts when running on xcb, else the plain one.
std::unique_ptr<TAppBarShell> CreateDesktopAppBarShell();

/// A window that floats or docks to a screen edge. With `Magnet` set, dragging it (by a press
/// on its bare client area) towards an edge docks it there and back into the screen floats it;
/// a docked bar is resized by its inner 5-pixel border and may auto-hide to a thin strip.
/// A docked bar has no frame (its frame flags come back when it floats) and is kept above
/// other windows. Destroying the window leaves the docked state without asking DoEdgeChange.
class TAppBar : public QWidget {
  Q_OBJECT
public:
  using TEdgeChangeEvent = std::function<void(TAppBar *Sender, TAppBarEdge ANewEdge, bool &Allow)>;

  /// `aShell` null: the desktop's shell.
  explicit TAppBar(QWidget *aParent = nullptr, std::unique_ptr<TAppBarShell> aShell = nullptr);
  ~TAppBar() override;

  TAppBarEdge Edge() const { return FEdge; }
  /// The edge setter: nothing when the edge is current or `DoEdgeChange` refuses; floating
  /// returns to the remembered floating bounds (moved wholly onto their monitor); docking
  /// remembers them first.
  void SetEdge(TAppBarEdge aValue);
  bool Autohide() const { return FAutohide; }
  void SetAutohide(bool aValue);
  int AppbarWidth() const { return FAppbarWidth; }
  void SetAppbarWidth(int aValue) { FAppbarWidth = aValue; }
  int AppbarHeight() const { return FAppbarHeight; }
  void SetAppbarHeight(int aValue) { FAppbarHeight = aValue; }
  bool DragByMouse() const { return FDragByMouse; }
  void SetDragByMouse(bool aValue) { FDragByMouse = aValue; }
  bool Magnet() const { return FMagnet; }
  void SetMagnet(bool aValue) { FMagnet = aValue; }
  TAppBarEdge ProposedEdge() const { return FProposedEdge; }
  QRect FloatRect() const { return FFloatRect; }
  bool AppbarCreated() const { return FAppbarCreated; }
  TAppBarShell &Shell() const { return *FShell; }

  TEdgeChangeEvent OnEdgeChange;

  /// The edge a drop at screen point `p` chooses: floating inside the work area (less a
  /// scroll bar's size), else the side of the monitor's diagonals it lies on (a tie goes to
  /// left or right).
  TAppBarEdge EdgeFromPoint(QPoint p) const;
  /// `abeFloat` while Ctrl is held, else `EdgeFromPoint`.
  TAppBarEdge ProposedEdgeAt(QPoint p) const;
  /// The rectangle of a bar docked at `aEdge` at full thickness, and as an auto-hidden strip.
  QRect GetDockRect(TAppBarEdge aEdge);
  QRect GetAutohideRect(TAppBarEdge aEdge);

  /// Hit codes of the window's frame, as a press at a client point resolves.
  enum THit {
    htClient = 1,
    htCaption = 2,
    htLeft = 10,
    htRight = 11,
    htTop = 12,
    htTopLeft = 13,
    htTopRight = 14,
    htBottom = 15,
    htBottomLeft = 16,
    htBottomRight = 17
  };
  /// What a press at `aClientPoint` does: drag (caption), resize by a border, or nothing
  /// special (client). A docked bar offers only its inner border.
  int HitTest(QPoint aClientPoint, bool aPrimaryButtonDown) const;
  /// The same rule for a window of client size `aClient` at `aEdge`.
  static int HitTestAt(TAppBarEdge aEdge, QSize aClient, QPoint aClientPoint,
                       bool aPrimaryButtonDown, bool aDragByMouse);

  /// One step of a drag: the cursor is at `aCursor` and the window is about to take `aRect`;
  /// with Magnet set this proposes an edge and may change `aRect` (snap to the edge, or back
  /// to the floating size under the cursor).
  void Moving(QPoint aCursor, QRect &aRect);
  /// The drag or resize ended: dock to the proposed edge, float, or keep the new thickness.
  void ExitSizeMove();
  /// Moves the window to `aTarget`, sliding there over 400 ms when windows move with their
  /// contents (blocking, as the slide is short); ends exactly at `aTarget`.
  void MoveAnimated(const QRect &aTarget);

protected:
  /// Asked before every edge change; `OnEdgeChange` may refuse it.
  virtual bool DoEdgeChange(TAppBarEdge aNewEdge);
  /// The user resized the docked bar: `AppbarWidth` or `AppbarHeight` changed.
  virtual void DoThicknessChange() {}

  void mousePressEvent(QMouseEvent *aEvent) override;
  void mouseMoveEvent(QMouseEvent *aEvent) override;
  void mouseReleaseEvent(QMouseEvent *aEvent) override;
  void enterEvent(QEnterEvent *aEvent) override;
  void changeEvent(QEvent *aEvent) override;
  void moveEvent(QMoveEvent *aEvent) override;
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  void CreateAppBar();
  void RemoveAppBar();
  void UpdateAppBar();
  void SlideBar(bool aShow, bool aForce);
  void AutohideTick();
  void BringToTopmost();

  TAppBarEdge FEdge = abeFloat;
  TAppBarEdge FProposedEdge = abeUnknown;
  bool FAppbarCreated = false;
  QRect FFloatRect;
  int FAppbarWidth = 120;
  int FAppbarHeight = 120;
  bool FAutohide = false;
  bool FDragByMouse = true;
  bool FMagnet = false;
  bool FDestroying = false;
  Qt::WindowFlags FFrameFlags; // the frame's flags before docking (a docked bar has no frame)
  std::unique_ptr<TAppBarShell> FShell;
  QTimer FAutohideTimer;

  // The drag or resize in progress (ours: the window manager's own moves are not seen).
  int FPressHit = 0;
  QPoint FPressCursor;
  QRect FPressGeometry;
};
