// The quick desk program: the login, then one bar window and the message loop.
#include <QApplication>

#include "FCoinbaseQuickDesk.h"

int main(int argc, char **argv) {
  // Stay-on-top, placing the window and reserving a screen edge need X11: on a Wayland
  // session the bar runs through XWayland.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  app.setApplicationName("quickdesk");
  TFRMCoinbaseQuickDesk window;
  if (!window.Login())
    return 0; // Cancel: no bar
  window.show();
  return app.exec();
}
