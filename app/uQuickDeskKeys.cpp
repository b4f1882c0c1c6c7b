/*
 * An application-wide filter feeds key presses, shortcut overrides and timed releases to one
 * repeat detector and keeps the latest verdict, which a shortcut can read once its event is gone.
 */
#include "uQuickDeskKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>

TQuickDeskKeys &TQuickDeskKeys::Instance() {
  static TQuickDeskKeys *keys = new TQuickDeskKeys; // lives as long as the application
  return *keys;
}

// The application object must exist before the first `Instance()` call: it is the parent and the
// filter's target.
TQuickDeskKeys::TQuickDeskKeys() : QObject(QCoreApplication::instance()) {
  QCoreApplication::instance()->installEventFilter(this);
}

bool TQuickDeskKeys::Repeated(const QKeyEvent &aEvent) {
  // Without a time (a synthetic event) only the event's own flag can tell.
  if (aEvent.timestamp() == 0)
    return FLastRepeated = aEvent.isAutoRepeat();
  FLastRepeated = FKeys.Press(aEvent.key(), aEvent.timestamp(), aEvent.isAutoRepeat());
  return FLastRepeated;
}

bool TQuickDeskKeys::eventFilter(QObject *aWatched, QEvent *aEvent) {
  switch (aEvent->type()) {
  case QEvent::ShortcutOverride:
  case QEvent::KeyPress:
    Repeated(*static_cast<QKeyEvent *>(aEvent));
    break;
  case QEvent::KeyRelease: {
    const auto *key = static_cast<QKeyEvent *>(aEvent);
    if (key->timestamp() != 0)
      FKeys.Release(key->key(), key->timestamp());
    break;
  }
  default:
    break;
  }
  // The base filter returns false, so watched events still reach their target.
  return QObject::eventFilter(aWatched, aEvent);
}
