// Placeholder until the docking window lands: floats, remembers the edge, reserves nothing.
#include "uMagnetForm.h"

TAppBar::TAppBar(QWidget *aParent, std::unique_ptr<TAppBarShell> aShell)
    : QWidget(aParent), FShell(std::move(aShell)) {}
TAppBar::~TAppBar() = default;
void TAppBar::SetEdge(TAppBarEdge aValue) {
  if (aValue == FEdge || !DoEdgeChange(aValue))
    return;
  FEdge = aValue;
}
void TAppBar::SetAutohide(bool aValue) {
  FAutohide = aValue;
}
bool TAppBar::DoEdgeChange(TAppBarEdge aNewEdge) {
  bool allow = true;
  if (OnEdgeChange)
    OnEdgeChange(this, aNewEdge, allow);
  return allow;
}
TAppBarEdge TAppBar::EdgeFromPoint(QPoint) const {
  return abeFloat;
}
TAppBarEdge TAppBar::ProposedEdgeAt(QPoint) const {
  return abeFloat;
}
QRect TAppBar::GetDockRect(TAppBarEdge) {
  return {};
}
QRect TAppBar::GetAutohideRect(TAppBarEdge) {
  return {};
}
int TAppBar::HitTest(QPoint, bool) const {
  return htClient;
}
void TAppBar::Moving(QPoint, QRect &) {}
void TAppBar::ExitSizeMove() {}
void TAppBar::MoveAnimated(const QRect &) {}
void TAppBar::mousePressEvent(QMouseEvent *e) {
  QWidget::mousePressEvent(e);
}
void TAppBar::mouseMoveEvent(QMouseEvent *e) {
  QWidget::mouseMoveEvent(e);
}
void TAppBar::mouseReleaseEvent(QMouseEvent *e) {
  QWidget::mouseReleaseEvent(e);
}
void TAppBar::enterEvent(QEnterEvent *e) {
  QWidget::enterEvent(e);
}
void TAppBar::changeEvent(QEvent *e) {
  QWidget::changeEvent(e);
}
void TAppBar::moveEvent(QMoveEvent *e) {
  QWidget::moveEvent(e);
}
void TAppBar::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
}
