#include "FQuickDeskErrorBox.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>
#include <typeinfo>

#include "uQuickDeskClient.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"

namespace {

constexpr int kGap = 4;    // between the bar and the box
constexpr int kStack = 24; // between standing boxes

int Clamp(int aValue, int aLow, int aHigh) {
  return std::max(aLow, std::min(aValue, aHigh));
}

} // namespace

QPoint PlaceBesideBar(const QRect &aBar, TAppBarEdge aEdge, QSize aBox, const QRect &aScreen) {
  const int centredX = aBar.center().x() - aBox.width() / 2;
  const int centredY = aBar.center().y() - aBox.height() / 2;
  const QPoint below(centredX, aBar.bottom() + 1 + kGap);
  const QPoint above(centredX, aBar.top() - kGap - aBox.height());
  QPoint p;
  switch (aEdge) {
  case abeTop:
    p = below;
    break;
  case abeBottom:
    p = above;
    break;
  case abeLeft:
    p = QPoint(aBar.right() + 1 + kGap, centredY);
    break;
  case abeRight:
    p = QPoint(aBar.left() - kGap - aBox.width(), centredY);
    break;
  default:
    p = below.y() + aBox.height() - 1 <= aScreen.bottom() ? below : above;
    break;
  }
  return {Clamp(p.x(), aScreen.left(), aScreen.right() + 1 - aBox.width()),
          Clamp(p.y(), aScreen.top(), aScreen.bottom() + 1 - aBox.height())};
}

void ShowErrorBox(QWidget *aParent, const std::exception &E) {
  // The exchange's refusals are for the user; so is a setting that could not be saved, which
  // would otherwise be lost without a word. Anything else is dropped.
  if (typeid(E) != typeid(TmrvQuickDeskException) && !dynamic_cast<const TmrvINIFileError *>(&E) &&
      !dynamic_cast<const TmrvProtectError *>(&E))
    return;
  // One Ok: there is nothing to choose, only something to read. Not modal: nothing waits for
  // it, and "Cancel Orders" works while it stands. A new one stacks beside the others.
  auto *box = new QMessageBox(QMessageBox::Critical, "Error", QString::fromStdString(E.what()),
                              QMessageBox::Ok, aParent);
  box->setObjectName("ErrorBox");
  // Its icon says "error" to the eye; a screen reader says it in words.
  if (auto *icon = box->findChild<QLabel *>("qt_msgboxex_icon_label"))
    icon->setAccessibleName("Error");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  int standing = 0;
  for (QWidget *other : QApplication::topLevelWidgets())
    if (other != box && other->objectName() == "ErrorBox" && other->isVisible())
      ++standing;
  const QPoint step(kStack * standing, kStack * standing);
  auto *bar = aParent ? qobject_cast<TAppBar *>(aParent->window()) : nullptr;
  if (bar && bar->isVisible()) {
    // Without a window manager a dialog opens centred on its parent, on the bar's buttons.
    box->layout()->activate();
    box->adjustSize();
    QScreen *screen = bar->screen();
    const QRect area = screen ? screen->availableGeometry() : bar->frameGeometry();
    box->move(PlaceBesideBar(bar->frameGeometry(), bar->Edge(), box->size(), area) + step);
  } else if (standing > 0) {
    box->adjustSize();
    if (QScreen *screen = box->screen())
      box->move(screen->availableGeometry().center() - box->rect().center() + step);
  }
  box->show();
}
