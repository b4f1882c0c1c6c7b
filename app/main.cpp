// The quick desk program: the login, then one bar window and the message loop.
//
// Its only arguments are --version and --help. Qt's own options (-platform, -style, -display,
// ...) still reach QApplication, which takes them; every other argument is refused with the
// help text and exit status 2, before a display is needed.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "FCoinbaseQuickDesk.h"
#include "mrvBase_Classes.h"

namespace {

constexpr const char *kHelp =
    "Usage: quickdesk [--version | --help]\n"
    "\n"
    "Quick Desk, an always-on-top trading bar for Coinbase (Exchange and Advanced Trade).\n"
    "It starts with its login dialog; the settings, the login included, are kept in\n"
    "~/.config/quickdesk.ini ($XDG_CONFIG_HOME/quickdesk.ini when that is set).\n"
    "quickdesk-demo runs it on the local exchange simulator, without an account.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, -display NAME, ...) are passed to Qt.\n";

// Qt's options that take a value as the next argument (-style also after "="), and those that
// stand alone. QApplication takes both; either may be written with one dash or two.
constexpr std::string_view kQtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
    "display",     "geometry",           "name",          "title",      "visual",
    "fontengine",  "qmljsdebugger"};
constexpr std::string_view kQtFlagOptions[] = {"reverse", "widgetcount", "nograb",
                                               "dograb",  "sync",        "testability"};

// The option's name without its dashes and without "=value"; empty for a non-option.
std::string_view OptionName(std::string_view aArg, bool &aHasValue) {
  aHasValue = false;
  if (aArg.size() < 2 || aArg[0] != '-')
    return {};
  aArg.remove_prefix(aArg[1] == '-' ? 2 : 1);
  if (const auto eq = aArg.find('='); eq != std::string_view::npos) {
    aHasValue = true;
    aArg = aArg.substr(0, eq);
  }
  return aArg;
}

// What the arguments ask for: 0 run, 1 --version, 2 --help, 3 refused (`aRefused` is the
// argument).
int ClassifyArguments(int argc, char **argv, const char *&aRefused) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version")
      return 1;
    if (arg == "--help")
      return 2;
    aRefused = argv[i];
    bool hasValue = false;
    const std::string_view name = OptionName(arg, hasValue);
    bool known = false;
    for (std::string_view option : kQtValueOptions)
      if (name == option && (!hasValue || name == "style")) { // only -style=NAME is Qt's
        known = true;
        if (!hasValue && ++i >= argc)
          return 3; // its value is missing
      }
    for (std::string_view option : kQtFlagOptions)
      if (name == option && !hasValue)
        known = true;
    if (!known)
      return 3;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const char *refused = "";
  switch (ClassifyArguments(argc, argv, refused)) {
  case 1:
    std::printf("quickdesk %s\n", KmrvVersion);
    return 0;
  case 2:
    std::fputs(kHelp, stdout);
    return 0;
  case 3:
    std::fprintf(stderr, "quickdesk: refused argument \"%s\"\n\n%s", refused, kHelp);
    return 2;
  default:
    break;
  }
  // Stay-on-top, placing the window and reserving a screen edge need X11: on a Wayland
  // session the bar runs through XWayland.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  // The price box is repainted up to 60 times a second. Through shared memory each repaint
  // first waits for the X server to have read the last one (a round trip); sent over the
  // connection, the box's few kilobytes cost one request and no wait.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
    qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  app.setApplicationName("quickdesk");
  TFRMCoinbaseQuickDesk window;
  if (!window.Login())
    return 0; // Cancel: no bar
  window.show();
  return app.exec();
}
