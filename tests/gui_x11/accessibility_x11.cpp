// The bar under a screen reader: a real accessibility bus (at-spi2-core's bus launcher and
// registry, on a session bus of the test's own), the whole program against the exchange
// simulator on a private Xvfb, and a walker (python3-dbus, tests/fixtures/atspi/walk_tree.py)
// that finds the program on the registry's desktop and, for every object of its tree, asks
// what a reader asks: role, state, interfaces, and Properties.GetAll of each interface and of
// the empty name. The program must answer every call, and every object a reader speaks must
// have a name: the bar alone; with the confirmation, the order editor and the working orders
// open; with the login dialog, an error box, the events and the "..." menu open; with a
// button's arrow menu open. What each walk found is kept in <build>/test-artifacts/.
#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "FQuickDeskErrorBox.h"
#include "FQuickDeskOrderConfirmation.h"
#include "FQuickDeskPosition.h"
#include "FQuickDeskStatus.h"
#include "qdBarFixture.h"
#include "uQuickDeskOrders.h"
#include "x11_helpers.h"

using namespace qdx11;
using namespace qdtest;
using namespace std::chrono_literals;

namespace {

const QString kArtifacts = QD_BINARY_DIR "/test-artifacts";

// The session bus of this program (Qt's accessibility connects through it when the
// application is made), and on it the accessibility bus, which the bus launcher starts.
TChildProcess SessionBus;
std::string SessionAddress;

// What one walk found.
struct TWalk {
  bool Done = false; // the walker reached the end of the tree
  std::string Dead;  // the call the program no longer answered
  std::vector<std::string> Objects, Unnamed, Failed;
  std::string Output;

  // Whether an object of role `aRole` is named `aName` (both as the walker quotes them).
  bool Has(const std::string &aRole, const std::string &aName) const {
    const std::string needle = "\"" + aRole + "\" \"" + aName + "\"";
    for (const std::string &o : Objects)
      if (o.find(needle) != std::string::npos)
        return true;
    return false;
  }
};

class AccessibilityX11 : public TSimulatedBarTest {
protected:
  AccessibilityX11()
      : TSimulatedBarTest({"--ticker-rate", "0", "--price", "BTC-USD=45000.00", "--spread", "2"}) {}

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    UseExchange(true);
    GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
    GetINIFile().WriteString("FRMCoinbaseQuickDesk", "Size", "0.01");
    // A resting bid far below the market (a working order), a confirmed market buy, and the
    // rest of every kind; Order8 left empty.
    PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
      o.SetDescription("Bid -10%");
      o.SetLimitPrice(qdopLast);
      o.SetLimitPriceOperator(qdomMinus);
      o.SetLimitPriceMargin(4500);
    });
    PutTemplate(2, qdotMarket, qdosBuy, true,
                [](TmrvQuickDeskOrder &o) { o.SetDescription("Buy Mkt"); });
    PutTemplate(3, qdotMarket, qdosSell, false);
    PutTemplate(4, qdotLimit, qdosSell, false);
    PutTemplate(5, qdotStop, qdosBuy, false);
    PutTemplate(6, qdotStop, qdosSell, false);
    PutTemplate(7, qdotStopLimit, qdosBuy, false);
  }

  void LoggedInBar() {
    ASSERT_TRUE(LogIn());
    FBar->move(0, 100);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FBar.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->txtSymbol->text() == "BTC-USD"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->ProductRules().Known; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FBar->txtLast->text().isEmpty(); }, 10000));
  }

  // Runs the walker over the program's tree while this thread's event loop answers it.
  // `aPopups` are open menus: no children of the application, a reader meets them by their
  // focus events.
  // Each walk's findings are kept in <build>/test-artifacts/accessibility-<n>.txt: every
  // object with its role, name and description, what a reader would say.
  static TWalk Walk(const QList<QWidget *> &aPopups = {}) {
    static int walks = 0;
    TWalk walk;
    TChildProcess walker;
    std::vector<std::string> argv = {QD_PYTHON,
                                     std::string(QD_FIXTURES_DIR) + "/atspi/walk_tree.py",
                                     SessionAddress, std::to_string(getpid()), "100"};
    for (QWidget *popup : aPopups)
      argv.push_back(
          "/org/a11y/atspi/accessible/" +
          std::to_string(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(popup))));
    walker.Start(argv);
    // The event loop runs freely (it answers the walker's calls at once) and looks at the
    // walker's output now and then, for two minutes at most.
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
      // A few milliseconds drain what the walker wrote; its next lines come with the next look.
      if (walker.WaitForLine("DONE", 3ms) || walker.WaitForLine("DEAD", 1ms))
        loop.quit();
    });
    look.start(20);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    walk.Output = walker.Output();
    walker.Stop();
    QDir().mkpath(kArtifacts);
    QFile kept(kArtifacts + QString("/accessibility-%1.txt").arg(++walks));
    if (kept.open(QIODevice::WriteOnly))
      kept.write(walk.Output.data(), qint64(walk.Output.size()));
    size_t from = 0;
    while (from < walk.Output.size()) {
      size_t to = walk.Output.find('\n', from);
      if (to == std::string::npos)
        to = walk.Output.size();
      const std::string line = walk.Output.substr(from, to - from);
      from = to + 1;
      if (line.rfind("OBJECT ", 0) == 0)
        walk.Objects.push_back(line);
      else if (line.rfind("UNNAMED ", 0) == 0)
        walk.Unnamed.push_back(line);
      else if (line.rfind("FAILED ", 0) == 0)
        walk.Failed.push_back(line);
      else if (line.rfind("DEAD ", 0) == 0)
        walk.Dead = line;
      else if (line.rfind("DONE ", 0) == 0)
        walk.Done = true;
    }
    if (!walk.Done && walk.Dead.empty())
      walk.Dead = "the walker did not finish";
    return walk;
  }

  // The widget behind an object the walker names by its path ".../accessible/<id> ...".
  static std::string Widget(const std::string &aLine) {
    const size_t at = aLine.find("/accessible/");
    if (at == std::string::npos)
      return {};
    const unsigned long id = std::strtoul(aLine.c_str() + at + 12, nullptr, 10);
    QAccessibleInterface *object =
        id ? QAccessible::accessibleInterface(QAccessible::Id(id)) : nullptr;
    if (!object || !object->object())
      return "(no widget)";
    QObject *o = object->object();
    std::string text =
        std::string(o->metaObject()->className()) + " " + o->objectName().toStdString();
    for (QObject *p = o->parent(); p; p = p->parent())
      text +=
          " in " + std::string(p->metaObject()->className()) + " " + p->objectName().toStdString();
    return text;
  }

  // The program answered every call of the walk, and named every object a reader speaks.
  static void ExpectReadable(const TWalk &aWalk) {
    EXPECT_TRUE(aWalk.Done) << aWalk.Dead << "\n" << aWalk.Output;
    EXPECT_GT(aWalk.Objects.size(), 20u) << aWalk.Output;
    for (const std::string &u : aWalk.Unnamed)
      ADD_FAILURE() << u << " " << Widget(u);
    for (const std::string &f : aWalk.Failed)
      ADD_FAILURE() << f;
  }
};

TEST_F(AccessibilityX11, AReaderWalksTheBarAndEveryWindowItOpens) {
  LoggedInBar();
  // A resting order: the badge counts it and the list shows it with its Cancel.
  FBar->OrderClick(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitForEvent(": open")) << EventsText();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->Market().WorkingCount() == 1; }, 10000));

  {
    SCOPED_TRACE("the bar alone");
    const TWalk walk = Walk();
    ExpectReadable(walk);
    EXPECT_TRUE(walk.Has("button menu", "Cancel Orders")) << walk.Output;
    EXPECT_TRUE(walk.Has("push button", "Bar menu")) << walk.Output;
    EXPECT_TRUE(walk.Has("button menu", "Bid -10%")) << walk.Output;
    // The bar is a window with its title; a display says its figure, the feed its word.
    EXPECT_TRUE(walk.Has("frame", "$45000.00 - BTC-USD")) << walk.Output;
    EXPECT_TRUE(walk.Has("label", "Position: 10.0000 BTC")) << walk.Output;
    EXPECT_TRUE(walk.Has("label", "Feed live")) << walk.Output;
  }

  // The confirmation of the market buy, and while it waits for its answer the order editor,
  // the working orders and the "..." menu.
  bool confirmed = false;
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *confirm) {
    SCOPED_TRACE("the confirmation, the editor, the working orders and the bar menu");
    confirmed = true;
    TFRMCoinbaseQuickDeskOrder editor(FBar.get());
    editor.SetOrder(GetOrders().GetOrder(0));
    editor.show();
    FBar->pnlPosition->ShowList();
    EXPECT_TRUE(FBar->pnlPosition->ListShown());
    const TWalk walk = Walk();
    ExpectReadable(walk);
    EXPECT_TRUE(walk.Has("dialog", "Confirm Buy 0.01 BTC-USD")) << walk.Output;
    EXPECT_TRUE(walk.Has("table", "Working orders")) << walk.Output;
    EXPECT_TRUE(walk.Has("cell", "Cancel buy limit")) << walk.Output;
    EXPECT_TRUE(walk.Has("text", "Description")) << walk.Output;
    EXPECT_TRUE(walk.Has("text", "Hotkey")) << walk.Output;
    EXPECT_TRUE(walk.Has("text", "Symbol")) << walk.Output;
    FBar->pnlPosition->HideList();
    editor.reject();
    confirm->reject();
  });
  FBar->OrderClick(FBar->Order[1]);
  ASSERT_TRUE(confirmed);

  {
    SCOPED_TRACE("the login dialog, an error box, the events and the bar menu");
    TFRMCoinbaseLogin login;
    login.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
    ShowErrorBox(FBar.get(), TmrvQuickDeskException("Insufficient funds"));
    FBar->Status->ShowEvents();
    FBar->btnResetClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->popupMenuForm->isVisible(); }, 5000));
    const TWalk walk = Walk({FBar->popupMenuForm});
    ExpectReadable(walk);
    EXPECT_TRUE(walk.Has("menu item", "Magnet Form")) << walk.Output;
    EXPECT_TRUE(walk.Has("list", "Order events")) << walk.Output;
    EXPECT_TRUE(walk.Has("text", "API Key")) << walk.Output;
    FBar->popupMenuForm->hide();
    login.reject();
  }
  {
    SCOPED_TRACE("an order button's arrow menu");
    FBar->ShowOrderMenu(FBar->Order[2]);
    EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->popupMenuOrders->isVisible(); }, 5000));
    const TWalk walk = Walk();
    ExpectReadable(walk);
    EXPECT_TRUE(walk.Has("menu item", "Edit Order")) << walk.Output;
    FBar->popupMenuOrders->hide();
  }
  // Still alive after every call: the bar answers as before.
  EXPECT_TRUE(FBar->isVisible());
}

// A program that dies here (the fault this test is about) takes what it started with it: the X
// server, the buses, the simulator and the walker would otherwise outlive it, holding ctest's
// output open.
void StopChildrenAndDie(int aSignal) {
  const pid_t self = getpid();
  if (DIR *proc = opendir("/proc")) {
    while (const dirent *entry = readdir(proc)) {
      char path[300], stat[512];
      std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
      const int file = open(path, O_RDONLY);
      if (file < 0)
        continue;
      const ssize_t n = read(file, stat, sizeof stat - 1);
      close(file);
      if (n <= 0)
        continue;
      stat[n] = 0;
      const char *end = std::strrchr(stat, ')');
      char state = 0;
      int parent = 0;
      if (end && std::sscanf(end + 1, " %c %d", &state, &parent) == 2 && parent == self) {
        const pid_t child = pid_t(std::atoi(entry->d_name));
        kill(-child, SIGTERM); // each child leads a process group of its own
        kill(child, SIGTERM);
      }
    }
    closedir(proc);
  }
  std::signal(aSignal, SIG_DFL);
  std::raise(aSignal);
}

} // namespace

int main(int argc, char **argv) {
  for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
    std::signal(s, StopChildrenAndDie);
  return RunWithXvfb(argc, argv, "1920x1080x24", [] {
    // The session bus first: Qt's accessibility bridge finds the bus launcher through it when
    // the application is made, and is on without a desktop setting asking for it.
    SessionBus.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::optional<std::string> address = SessionBus.WaitForLine("unix:", 10s);
    if (!address) {
      std::fprintf(stderr, "dbus-daemon did not start: %s\n", SessionBus.Output().c_str());
      std::exit(1);
    }
    SessionAddress = *address;
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    // Starts the accessibility bus (the session bus launches at-spi-bus-launcher for it) and
    // waits until it answers, so that the bridge finds it registered.
    TChildProcess ask;
    ask.Start({"dbus-send", "--bus=" + SessionAddress, "--print-reply", "--dest=org.a11y.Bus",
               "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
    if (!ask.WaitForLine("   string", 20s)) {
      std::fprintf(stderr, "no accessibility bus: %s\n", ask.Output().c_str());
      std::exit(1);
    }
    ask.Stop();
  });
}
