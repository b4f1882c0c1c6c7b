#include "uQuickDeskPopups.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace {

// Qt's own popups take the press that closes them (on X11 nothing replays it). This filter
// closes the menu itself and replays the press and its release to the control under the
// pointer once the menu is gone.
class TReplayOutside : public QObject {
public:
  explicit TReplayOutside(QMenu *aMenu) : QObject(aMenu), FMenu(aMenu) {
    connect(aMenu, &QMenu::aboutToShow, this,
            [this] { FOpener = QApplication::widgetAt(QCursor::pos()); });
  }

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
    if (aWatched != FMenu || aEvent->type() != QEvent::MouseButtonPress)
      return false;
    auto *press = static_cast<QMouseEvent *>(aEvent);
    if (FMenu->rect().contains(press->position().toPoint()))
      return false; // a click on the menu is the menu's
    const QPoint global = press->globalPosition().toPoint();
    QPointer<QWidget> target = QApplication::widgetAt(global);
    const bool opener = target && target == FOpener;
    FMenu->close();
    if (!target || opener)
      return true;
    const Qt::MouseButton button = press->button();
    const Qt::KeyboardModifiers modifiers = press->modifiers();
    QTimer::singleShot(0, target, [target, global, button, modifiers] {
      if (!target || !target->isVisible())
        return;
      const QPointF local = target->mapFromGlobal(global);
      QMouseEvent down(QEvent::MouseButtonPress, local, QPointF(global), button, button, modifiers);
      QApplication::sendEvent(target, &down);
      QMouseEvent up(QEvent::MouseButtonRelease, local, QPointF(global), button, Qt::NoButton,
                     modifiers);
      if (target)
        QApplication::sendEvent(target, &up);
    });
    return true;
  }

private:
  QMenu *FMenu;
  QPointer<QWidget> FOpener;
};

} // namespace

void ReplayClicksOutside(QMenu *aMenu) {
  aMenu->installEventFilter(new TReplayOutside(aMenu));
}
