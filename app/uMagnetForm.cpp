// The docking window: floating or docked to a monitor edge, with drag-to-dock, resizing by the
// inner border and auto-hide. The geometry lives here as plain code; everything the desktop
// must do (reserve an edge, report the monitor, tell the time) goes through TAppBarShell.
#include "uMagnetForm.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cstdlib>

namespace {

// Width of the border that resizes the window, inside its client area.
constexpr int kBorder = 5;
// Duration of a slide (MoveAnimated) and period of the auto-hide check, in milliseconds.
constexpr int kSlideMs = 400;
// A resize never makes the window thinner than this (it could no longer be grabbed).
constexpr int kMinThickness = 2 * kBorder;
// The window flags that make up the frame.
constexpr Qt::WindowFlags kFrameFlags = Qt::FramelessWindowHint | Qt::CustomizeWindowHint |
                                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                        Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

// `aRect` moved (and, if larger, shrunk) so that it lies wholly inside `aArea`.
QRect KeepInside(QRect aRect, const QRect &aArea) {
  aRect.setSize(aRect.size().boundedTo(aArea.size()));
  aRect.moveLeft(std::clamp(aRect.left(), aArea.left(), aArea.right() + 1 - aRect.width()));
  aRect.moveTop(std::clamp(aRect.top(), aArea.top(), aArea.bottom() + 1 - aRect.height()));
  return aRect;
}

} // namespace

TAppBar::TAppBar(QWidget *aParent, std::unique_ptr<TAppBarShell> aShell)
    : QWidget(aParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FShell(aShell ? std::move(aShell) : CreateDesktopAppBarShell()) {
  FAutohideTimer.setInterval(kSlideMs);
  connect(&FAutohideTimer, &QTimer::timeout, this, [this] { AutohideTick(); });
  BringToTopmost();
}

TAppBar::~TAppBar() {
  // Leaving the docked state while being destroyed: the derived window is already gone, so
  // neither DoEdgeChange nor OnEdgeChange (which may refer to it) is asked, and a veto could
  // not keep the window alive anyway. The window does not move.
  FDestroying = true;
  FAutohideTimer.stop();
  FEdge = abeUnknown;
  RemoveAppBar();
}

bool TAppBar::DoEdgeChange(TAppBarEdge aNewEdge) {
  bool Allow = true;
  if (OnEdgeChange)
    OnEdgeChange(this, aNewEdge, Allow);
  return Allow;
}

void TAppBar::SetEdge(TAppBarEdge aValue) {
  if (aValue == FEdge || !DoEdgeChange(aValue))
    return;
  FEdge = aValue;
  if (!IsDockedEdge(aValue)) {
    RemoveAppBar();
    return;
  }
  CreateAppBar();
  UpdateAppBar();
  FShell->Activate(this);
}

void TAppBar::SetAutohide(bool aValue) {
  if (aValue == FAutohide)
    return;
  FAutohide = aValue;
  if (IsDockedEdge(FEdge))
    UpdateAppBar();
}

void TAppBar::BringToTopmost() {
  FShell->SetTopmost(this, true);
}

void TAppBar::CreateAppBar() {
  if (FAppbarCreated || !IsDockedEdge(FEdge))
    return;
  // Docking from the floating state (menu, settings): these are the bounds to come back to.
  // A drag has kept them up to date itself.
  if (FProposedEdge == abeUnknown)
    FFloatRect = geometry();
  // A frame would sit outside the strip the bar reserves. (Qt ignores the frameless hint
  // while title or button hints are set, so those go too, until the bar floats again.)
  FFrameFlags = windowFlags() & kFrameFlags;
  SetWindowFlagsShown(this, (windowFlags() & ~kFrameFlags) | Qt::FramelessWindowHint);
  FShell->NewBar(this);
  FAppbarCreated = true;
  FProposedEdge = abeUnknown;
}

void TAppBar::RemoveAppBar() {
  if (!FAppbarCreated)
    return;
  FShell->RemoveBar(this);
  FAppbarCreated = false;
  FAutohideTimer.stop();
  if (FDestroying)
    return;
  SetWindowFlagsShown(this, (windowFlags() & ~kFrameFlags) | FFrameFlags);
  // An empty rectangle means the window was never floating with a size; keep it where it is
  // rather than shrinking it to nothing.
  if (!FFloatRect.isValid())
    return;
  setGeometry(FFloatRect);
  // A drag off an edge hangs the window from the cursor, which may put part of it beyond the
  // monitor: it lands wholly on the monitor it is (mostly) on.
  FFloatRect = KeepInside(FFloatRect, FShell->MonitorBounds(this));
  setGeometry(FFloatRect);
}

QRect TAppBar::GetDockRect(TAppBarEdge aEdge) {
  CreateAppBar();
  QRect r = FShell->MonitorBounds(this);
  FShell->QueryPos(this, aEdge, r);
  switch (aEdge) {
  case abeLeft:
    r.setWidth(FAppbarWidth);
    break;
  case abeTop:
    r.setHeight(FAppbarHeight);
    break;
  case abeRight:
    r.setLeft(r.left() + r.width() - FAppbarWidth);
    break;
  case abeBottom:
    r.setTop(r.top() + r.height() - FAppbarHeight);
    break;
  default:
    break;
  }
  return r;
}

QRect TAppBar::GetAutohideRect(TAppBarEdge aEdge) {
  QRect r = FShell->MonitorBounds(this);
  FShell->QueryPos(this, aEdge, r);
  const QSize b = FShell->BorderSize();
  switch (aEdge) {
  case abeLeft:
    r.setWidth(2 * b.width());
    break;
  case abeTop:
    r.setHeight(2 * b.height());
    break;
  case abeRight:
    r.setLeft(r.left() + r.width() - 2 * b.width());
    break;
  case abeBottom:
    r.setTop(r.top() + r.height() - 2 * b.height());
    break;
  default:
    break;
  }
  return r;
}

void TAppBar::UpdateAppBar() {
  QRect r = GetDockRect(FEdge);
  // Another bar may already own auto-hide at this edge: then this one stays at full size.
  if (!FShell->SetAutohide(this, FEdge, FAutohide))
    FAutohide = false;
  if (!FAutohide)
    FAutohideTimer.stop();
  r = FAutohide ? GetAutohideRect(FEdge) : GetDockRect(FEdge);
  FShell->SetPos(this, FEdge, r);
  BringToTopmost();
  if (FAutohide && isActiveWindow())
    SlideBar(true, true);
  else
    MoveAnimated(r);
}

void TAppBar::SlideBar(bool aShow, bool aForce) {
  if (!FAutohide || !IsDockedEdge(FEdge))
    return;
  const bool Shown = width() == FAppbarWidth || height() == FAppbarHeight;
  if (!aForce && aShow == Shown)
    return;
  QRect r;
  if (aShow) {
    r = GetDockRect(FEdge);
    FAutohideTimer.start();
  } else {
    r = GetAutohideRect(FEdge);
    FAutohideTimer.stop();
  }
  MoveAnimated(r);
}

void TAppBar::AutohideTick() {
  if (FAutohide && IsDockedEdge(FEdge) && !isActiveWindow() &&
      !geometry().contains(FShell->CursorPos()))
    SlideBar(false, false);
}

void TAppBar::MoveAnimated(const QRect &aTarget) {
  const QRect Cur = geometry();
  if (FShell->FullWindowDrag() && aTarget != Cur) {
    const int64_t T0 = FShell->TickCount();
    // Each step interpolates between the start and the target by the time elapsed; the
    // products are 64-bit so a far move on a large desktop cannot overflow.
    const auto Step = [](int aFrom, int aTo, int64_t aElapsed) {
      return static_cast<int>(aFrom - (int64_t(aFrom) - aTo) * aElapsed / kSlideMs);
    };
    for (int64_t Now = T0; Now < T0 + kSlideMs; Now = FShell->TickCount()) {
      const int64_t E = Now - T0;
      setGeometry(Step(Cur.left(), aTarget.left(), E), Step(Cur.top(), aTarget.top(), E),
                  Step(Cur.width(), aTarget.width(), E), Step(Cur.height(), aTarget.height(), E));
      FShell->Repaint(this);
    }
  }
  setGeometry(aTarget);
}

TAppBarEdge TAppBar::EdgeFromPoint(QPoint p) const {
  QRect w = FShell->WorkArea(this);
  const QSize Sb = FShell->ScrollBarSize();
  w.adjust(Sb.width(), Sb.height(), -Sb.width(), -Sb.height());
  if (w.contains(p))
    return abeFloat;
  const QRect m = FShell->MonitorBounds(this);
  const int64_t Dx = p.x() - (m.left() + m.width() / 2);
  const int64_t Dy = p.y() - (m.top() + m.height() / 2);
  // The monitor's diagonals cut it into four triangles; a point on a diagonal counts as
  // left or right.
  if (int64_t(m.width()) * std::llabs(Dy) <= int64_t(m.height()) * std::llabs(Dx))
    return Dx >= 0 ? abeRight : abeLeft;
  return Dy >= 0 ? abeBottom : abeTop;
}

TAppBarEdge TAppBar::ProposedEdgeAt(QPoint p) const {
  return FShell->CtrlDown() ? abeFloat : EdgeFromPoint(p);
}

int TAppBar::HitTest(QPoint aClientPoint, bool aPrimaryButtonDown) const {
  return HitTestAt(FEdge, size(), aClientPoint, aPrimaryButtonDown, FDragByMouse);
}

int TAppBar::HitTestAt(TAppBarEdge aEdge, QSize aClient, QPoint p, bool aPrimaryButtonDown,
                       bool aDragByMouse) {
  int Hit = htClient;
  if (aPrimaryButtonDown && aDragByMouse)
    Hit = htCaption;
  const int Wc = aClient.width();
  const int Hc = aClient.height();
  switch (aEdge) {
  case abeLeft:
    if (p.x() > Wc - kBorder)
      Hit = htRight;
    break;
  case abeTop:
    if (p.y() > Hc - kBorder)
      Hit = htBottom;
    break;
  case abeRight:
    if (p.x() < kBorder)
      Hit = htLeft;
    break;
  case abeBottom:
    if (p.y() < kBorder)
      Hit = htTop;
    break;
  case abeUnknown:
    break;
  case abeFloat:
    if (p.x() <= kBorder)
      Hit = p.y() <= kBorder ? htTopLeft : p.y() >= Hc - kBorder ? htBottomLeft : htLeft;
    else if (p.x() >= Wc - kBorder)
      Hit = p.y() <= kBorder ? htTopRight : p.y() >= Hc - kBorder ? htBottomRight : htRight;
    else {
      if (p.y() < kBorder)
        Hit = htTop;
      if (p.y() > Hc - kBorder)
        Hit = htBottom;
    }
    break;
  }
  return Hit;
}

void TAppBar::Moving(QPoint aCursor, QRect &aRect) {
  if (!FMagnet)
    return;
  // While the window floats under the cursor its bounds are the floating bounds: from the
  // first step of a drag of a floating window on, and up to the step that snaps it to an edge
  // (so that leaving the edge again restores them).
  if (FProposedEdge == abeFloat || (FProposedEdge == abeUnknown && !IsDockedEdge(FEdge)))
    FFloatRect = geometry();
  const TAppBarEdge e = ProposedEdgeAt(aCursor);
  if (e == abeFloat) {
    if (IsDockedEdge(FProposedEdge) || (FProposedEdge == abeUnknown && IsDockedEdge(FEdge))) {
      // Leaving an edge: the window takes its floating size again, hanging from the cursor.
      aRect = QRect(aCursor.x() - FFloatRect.width() / 2, aCursor.y(), FFloatRect.width(),
                    FFloatRect.height());
    }
  } else if (IsDockedEdge(e)) {
    aRect = GetDockRect(e);
  }
  FProposedEdge = e;
}

void TAppBar::ExitSizeMove() {
  if (FAppbarCreated && (FProposedEdge == FEdge || FProposedEdge == abeUnknown)) {
    // A resize by the inner border, or a drag that ended on the same edge.
    const int Width = FAppbarWidth, Height = FAppbarHeight;
    if (FEdge == abeLeft || FEdge == abeRight)
      FAppbarWidth = width();
    else
      FAppbarHeight = height();
    UpdateAppBar();
    if (Width != FAppbarWidth || Height != FAppbarHeight)
      DoThicknessChange();
  } else if (FProposedEdge != abeUnknown) {
    // A drag that ends floating: the floating bounds are where the window was let go.
    if (FProposedEdge == abeFloat)
      FFloatRect = geometry();
    SetEdge(FProposedEdge);
  }
  FProposedEdge = abeUnknown;
}

void TAppBar::mousePressEvent(QMouseEvent *aEvent) {
  const int Hit = HitTest(aEvent->position().toPoint(), aEvent->button() == Qt::LeftButton);
  if (aEvent->button() != Qt::LeftButton || Hit == htClient) {
    QWidget::mousePressEvent(aEvent);
    return;
  }
  FPressHit = Hit;
  FPressCursor = aEvent->globalPosition().toPoint();
  FPressGeometry = geometry();
  aEvent->accept();
}

void TAppBar::mouseMoveEvent(QMouseEvent *aEvent) {
  if (FPressHit == 0) {
    QWidget::mouseMoveEvent(aEvent);
    return;
  }
  aEvent->accept();
  const QPoint Cursor = aEvent->globalPosition().toPoint();
  if (FPressHit == htCaption) {
    // Follow the cursor from where the window is now: a snap to an edge (or back to the
    // floating size) in Moving changes the window under the cursor.
    QRect r = geometry().translated(Cursor - FPressCursor);
    FPressCursor = Cursor;
    Moving(Cursor, r);
    setGeometry(r);
    return;
  }
  const QPoint d = Cursor - FPressCursor;
  QRect r = FPressGeometry;
  const bool L = FPressHit == htLeft || FPressHit == htTopLeft || FPressHit == htBottomLeft;
  const bool R = FPressHit == htRight || FPressHit == htTopRight || FPressHit == htBottomRight;
  const bool T = FPressHit == htTop || FPressHit == htTopLeft || FPressHit == htTopRight;
  const bool B = FPressHit == htBottom || FPressHit == htBottomLeft || FPressHit == htBottomRight;
  if (L)
    r.setLeft(std::min(r.left() + d.x(), r.right() + 1 - kMinThickness));
  if (R)
    r.setRight(std::max(r.right() + d.x(), r.left() - 1 + kMinThickness));
  if (T)
    r.setTop(std::min(r.top() + d.y(), r.bottom() + 1 - kMinThickness));
  if (B)
    r.setBottom(std::max(r.bottom() + d.y(), r.top() - 1 + kMinThickness));
  setGeometry(r);
}

void TAppBar::mouseReleaseEvent(QMouseEvent *aEvent) {
  if (FPressHit == 0 || aEvent->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(aEvent);
    return;
  }
  aEvent->accept();
  FPressHit = 0;
  ExitSizeMove();
}

void TAppBar::enterEvent(QEnterEvent *aEvent) {
  QWidget::enterEvent(aEvent);
  // The pointer touched the strip of an auto-hidden bar: slide it out.
  SlideBar(true, false);
}

void TAppBar::changeEvent(QEvent *aEvent) {
  QWidget::changeEvent(aEvent);
  if (aEvent->type() == QEvent::ActivationChange && FAppbarCreated && isActiveWindow())
    FShell->Activate(this);
}

void TAppBar::moveEvent(QMoveEvent *aEvent) {
  QWidget::moveEvent(aEvent);
  if (FAppbarCreated)
    FShell->WindowPosChanged(this);
}

void TAppBar::resizeEvent(QResizeEvent *aEvent) {
  QWidget::resizeEvent(aEvent);
  if (FAppbarCreated)
    FShell->WindowPosChanged(this);
}
