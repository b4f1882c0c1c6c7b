// Which key presses the user made and which the keyboard repeated, for every window of the bar.
#pragma once

#include <QObject>

#include "uQuickDeskPressGuard.h"

class QKeyEvent;

/// Watches every key event of the application (an event filter on it, installed by the
/// first call) and tells a held key's repeats from presses: Qt's own flag misses X's
/// repeats when the release and the press of a pair arrive apart. UI thread only.
class TQuickDeskKeys : public QObject {
public:
  /// The one instance, watching from its first call on.
  static TQuickDeskKeys &Instance();

  /// Whether the press (or its shortcut override) `aEvent` is the keyboard's repeat; the
  /// same event asked again gets the same answer.
  bool Repeated(const QKeyEvent &aEvent);
  /// The verdict on the last press seen, for a shortcut that fired from it.
  bool LastRepeated() const { return FLastRepeated; }

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  TQuickDeskKeys();
  TmrvKeyRepeat FKeys;
  bool FLastRepeated = false;
};
