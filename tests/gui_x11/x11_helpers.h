// Helpers of the tests on a real X server: a private Xvfb, and reading window properties the
// way another program (xprop) sees them.
#pragma once

#include <QApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <xcb/xcb.h>

#include "qdTestSupport.h"

namespace qdx11 {

inline std::string XDisplay;

// Waits until the X server has handled every request this process sent, so that another
// client reads what the window wrote.
inline void SyncWithServer() {
  auto *X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t *c = X11->connection();
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// One property of a window as xprop prints it (of its current X window: Qt may replace the
// X window when window flags change, and QWidget::winId() can then still name the old one), e.g.
// "_NET_WM_STRUT(CARDINAL) = 0, 0, 70, 0" or "_NET_WM_STRUT:  not found.".
inline std::string XProp(const QWidget &aWindow, const std::string &aProperty) {
  SyncWithServer();
  qdtest::TChildProcess XProp;
  XProp.Start({"xprop", "-display", XDisplay, "-id",
               std::to_string(aWindow.windowHandle()->winId()), aProperty});
  const std::optional<std::string> Line =
      XProp.WaitForLine(aProperty, std::chrono::milliseconds(20000));
  XProp.Stop();
  return Line.value_or("(xprop printed nothing)");
}

inline xcb_connection_t *Connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

inline xcb_atom_t Atom(const char *aName) {
  xcb_intern_atom_reply_t *Reply = xcb_intern_atom_reply(
      Connection(), xcb_intern_atom(Connection(), 0, uint16_t(strlen(aName)), aName), nullptr);
  const xcb_atom_t Result = Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(Reply);
  return Result;
}

inline void SetCardinals(xcb_window_t aWindow, const char *aProperty, xcb_atom_t aType,
                         std::vector<uint32_t> aValues) {
  xcb_change_property(Connection(), XCB_PROP_MODE_REPLACE, aWindow, Atom(aProperty), aType, 32,
                      uint32_t(aValues.size()), aValues.data());
  SyncWithServer();
}

inline xcb_window_t Root() {
  return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
}

inline bool Absent(const std::string &aLine) {
  return aLine.find("not found.") != std::string::npos ||
         aLine.find("no such atom") != std::string::npos;
}

inline std::string Strut(const std::string &aValues) {
  return "_NET_WM_STRUT_PARTIAL(CARDINAL) = " + aValues;
}

/// Runs the tests inside a private X server started by `aServer` (a command line that writes
/// its display number to our pipe, as -displayfd 1 does); `aBeforeQt` runs once the server is
/// up, before Qt connects.
inline int RunWithXServer(int argc, char **argv, const std::vector<std::string> &aServer,
                          const std::function<void()> &aBeforeQt = {}) {
  ::testing::InitGoogleTest(&argc, argv);
  qdtest::TChildProcess Server;
  try {
    Server.Start(aServer);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "%s did not start: %s\n", aServer[0].c_str(), E.what());
    return 1;
  }
  const std::optional<std::string> Number = Server.WaitForLine("", std::chrono::seconds(30));
  if (!Number || Number->empty()) {
    std::fprintf(stderr, "%s did not start\n", aServer[0].c_str());
    return 1;
  }
  XDisplay = ":" + *Number;
  qputenv("DISPLAY", XDisplay.c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (aBeforeQt)
    aBeforeQt();
  int Result;
  {
    QApplication App(argc, argv);
    Result = RUN_ALL_TESTS();
  }
  Server.Stop();
  return Result;
}

/// Runs the tests inside a private Xvfb on the first free display number, screen `aScreen`
/// ("WxHxD").
inline int RunWithXvfb(int argc, char **argv, const std::string &aScreen = "1600x900x24",
                       const std::function<void()> &aBeforeQt = {}) {
  return RunWithXServer(argc, argv,
                        {"Xvfb", "-displayfd", "1", "-screen", "0", aScreen, "-nolisten", "tcp"},
                        aBeforeQt);
}

} // namespace qdx11
