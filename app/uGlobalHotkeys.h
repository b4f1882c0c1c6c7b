// Hotkeys that work from any window: X11 key grabs on the root window.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

/// Grabs key combinations on the X11 root window, so that they reach this program whichever
/// window has the keyboard, and reports each press by its index. A combination another
/// program has grabbed already is skipped (`Grab` says how many it got). Caps Lock and Num
/// Lock do not matter. Keys: Latin-1 characters and F1 ... F35 with any of Ctrl, Shift, Alt,
/// Meta. Without X11 nothing is grabbed. UI thread only; `OnKey` runs there.
class TGlobalHotkeys : public QObject, public QAbstractNativeEventFilter {
public:
  explicit TGlobalHotkeys(QObject *aParent = nullptr);
  ~TGlobalHotkeys() override;

  /// Whether key grabs are possible here (an X11 connection).
  static bool Available();
  /// Replaces the grabs by `aKeys` (empty entries grab nothing); the number grabbed.
  int Grab(const QList<QKeySequence> &aKeys);
  /// Lets go of every grab.
  void Release();

  /// A grabbed combination was pressed: its index in the list given to `Grab`, and whether
  /// the keyboard repeated a key still held (X's auto-repeat, detectable or not).
  std::function<void(int aIndex, bool aAutoRepeat)> OnKey;

  bool nativeEventFilter(const QByteArray &aEventType, void *aMessage, qintptr *aResult) override;

private:
  struct TGrab {
    int Index;
    uint8_t Keycode;
    uint16_t Modifiers;
  };
  std::vector<TGrab> FGrabs;
  // Whether a grabbed key is held, and the X times of its last press and release.
  struct TKeyState {
    bool Held = false;
    uint32_t PressedAt = 0, ReleasedAt = 0;
  };
  static constexpr uint32_t kRepeatGapMs = 1000;
  std::map<uint8_t, TKeyState> FKeys;
};
