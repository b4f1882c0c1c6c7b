#include "uGlobalHotkeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

#include <algorithm>

namespace {

// Lock modifiers a press may carry whatever the user means: Caps Lock and (usually) Num Lock.
constexpr uint16_t kLocks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr uint16_t kLockMask = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

xcb_connection_t *Connection() {
  // Null before the application object exists and on platforms other than X11, so callers must
  // check.
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t *aConnection) {
  return xcb_setup_roots_iterator(xcb_get_setup(aConnection)).data->root;
}

// The X keysym of a Qt key: Latin-1 characters are their own keysym, F1 ... F35 follow XK_F1.
uint32_t KeySym(Qt::Key aKey) {
  // Qt::Key_A is 0x41, the keysym of capital A; KeyCode still finds it because it searches the
  // shifted columns too.
  if (aKey >= 0x20 && aKey <= 0xff)
    return uint32_t(aKey);
  if (aKey >= Qt::Key_F1 && aKey <= Qt::Key_F35)
    return 0xffbe + uint32_t(aKey - Qt::Key_F1);
  return 0;
}

uint16_t XModifiers(Qt::KeyboardModifiers aModifiers) {
  uint16_t m = 0;
  if (aModifiers & Qt::ControlModifier)
    m |= XCB_MOD_MASK_CONTROL;
  if (aModifiers & Qt::ShiftModifier)
    m |= XCB_MOD_MASK_SHIFT;
  if (aModifiers & Qt::AltModifier)
    m |= XCB_MOD_MASK_1;
  if (aModifiers & Qt::MetaModifier)
    m |= XCB_MOD_MASK_4;
  return m;
}

// The first keycode whose keyboard mapping holds `aKeySym`; 0 when none does.
uint8_t KeyCode(xcb_connection_t *aConnection, uint32_t aKeySym) {
  const xcb_setup_t *setup = xcb_get_setup(aConnection);
  // Keycodes 8 to 255 give 248, which still fits the request's 8-bit count.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
      aConnection, xcb_get_keyboard_mapping(aConnection, setup->min_keycode, uint8_t(count)),
      nullptr);
  uint8_t result = 0;
  if (reply) {
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    for (int code = 0; code < count && !result; ++code)
      for (int i = 0; i < perCode; ++i)
        if (syms[code * perCode + i] == aKeySym) {
          result = uint8_t(setup->min_keycode + code);
          break;
        }
    // The caller owns the reply and `syms` points into it, so it is freed only after the search.
    std::free(reply);
  }
  return result;
}

} // namespace

TGlobalHotkeys::TGlobalHotkeys(QObject *aParent) : QObject(aParent) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TGlobalHotkeys::~TGlobalHotkeys() {
  Release();
  if (QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TGlobalHotkeys::Available() {
  return Connection() != nullptr;
}

int TGlobalHotkeys::Grab(const QList<QKeySequence> &aKeys) {
  Release();
  xcb_connection_t *c = Connection();
  if (!c)
    return 0;
  const xcb_window_t root = Root(c);
  for (int index = 0; index < aKeys.size(); ++index) {
    if (aKeys[index].isEmpty())
      continue;
    // Only the first combination of a multi-step sequence is grabbed.
    const QKeyCombination combination = aKeys[index][0];
    const uint32_t sym = KeySym(combination.key());
    const uint8_t code = sym ? KeyCode(c, sym) : 0;
    if (!code)
      continue;
    const uint16_t modifiers = XModifiers(combination.keyboardModifiers());
    bool all = true;
    // X matches modifiers exactly, so each lock state needs its own grab; the checked call waits
    // for the server's verdict.
    for (uint16_t lock : kLocks) {
      xcb_generic_error_t *error =
          xcb_request_check(c, xcb_grab_key_checked(c, 1, root, modifiers | lock, code,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      all = all && !error;
      std::free(error);
    }
    if (!all) { // another program has it: let go of the variants we got
      for (uint16_t lock : kLocks)
        xcb_ungrab_key(c, code, root, modifiers | lock);
      continue;
    }
    // The index is the position in `aKeys`: if the second of three entries is skipped, 0 and 2 are
    // recorded.
    FGrabs.push_back({index, code, modifiers});
  }
  xcb_flush(c);
  return int(FGrabs.size());
}

void TGlobalHotkeys::Release() {
  xcb_connection_t *c = Connection();
  if (c) {
    const xcb_window_t root = Root(c);
    for (const TGrab &g : FGrabs)
      for (uint16_t lock : kLocks)
        xcb_ungrab_key(c, g.Keycode, root, g.Modifiers | lock);
    xcb_flush(c);
  }
  FGrabs.clear();
}

bool TGlobalHotkeys::nativeEventFilter(const QByteArray &aEventType, void *aMessage, qintptr *) {
  if (FGrabs.empty() || aEventType != "xcb_generic_event_t")
    return false;
  const auto *event = static_cast<const xcb_generic_event_t *>(aMessage);
  const uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
    return false;
  // Press and release events share one layout.
  const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
  xcb_connection_t *c = Connection();
  if (!c || key->event != Root(c))
    return false; // a key for one of our windows: Qt's
  const bool grabbed = std::any_of(FGrabs.begin(), FGrabs.end(),
                                   [&](const TGrab &g) { return g.Keycode == key->detail; });
  if (!grabbed)
    return false;
  TKeyState &state = FKeys[key->detail];
  if (type == XCB_KEY_RELEASE) {
    state.Held = false;
    state.ReleasedAt = key->time;
    return true;
  }
  // The keyboard repeats a held key: with detectable auto-repeat as presses without releases,
  // without it as a release and a press of the same time. Neither is a new press. A release
  // that never came (the grab changed meanwhile) holds a key for at most a second of silence.
  const bool repeat = (state.Held && key->time - state.PressedAt < kRepeatGapMs) ||
                      (state.ReleasedAt != 0 && state.ReleasedAt == key->time);
  state.Held = true;
  state.PressedAt = key->time;
  const uint16_t modifiers = key->state & ~kLockMask & 0xff;
  for (const TGrab &g : FGrabs)
    if (g.Keycode == key->detail && g.Modifiers == modifiers) {
      if (OnKey)
        OnKey(g.Index, repeat);
      return true;
    }
  return false;
}
