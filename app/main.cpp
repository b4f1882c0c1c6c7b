// The quick desk program: one bar window and the message loop.
#include <QApplication>
#include <QToolButton>

#include "FCoinbaseQuickDeskOrder.h"
#include "FQuickDesk.h"

namespace {

// The bar before an exchange is connected: templates can be edited, orders are refused.
class TFRMOfflineQuickDesk : public TFRMQuickDesk {
public:
  TFRMOfflineQuickDesk() : TFRMQuickDesk("FRMCoinbaseQuickDesk") {
    setWindowTitle("Quick Desk (no exchange connected)");
  }

protected:
  [[noreturn]] static void Refuse() {
    throw TmrvQuickDeskException("No exchange is connected: the order was not sent.");
  }
  void DoEditOrder(QToolButton *aControl) override {
    TmrvQuickDeskOrder *order = GetOrders().GetOrder(aControl->property("tag").toInt() - 1);
    if (!order)
      return;
    TFRMCoinbaseQuickDeskOrder editor(this);
    editor.SetOrder(order);
    editor.exec();
    order->SaveSettings();
    aControl->setText(QString::fromStdString(order->Description()));
  }
  void DoMarketOrder(TmrvQuickDeskOrderSide, const std::string &, long double) override {
    Refuse();
  }
  void DoLimitOrder(TmrvQuickDeskOrderSide, const std::string &, long double,
                    long double) override {
    Refuse();
  }
  void DoStopOrder(TmrvQuickDeskOrderSide, const std::string &, long double, long double) override {
    Refuse();
  }
  void DoStopLimitOrder(TmrvQuickDeskOrderSide, const std::string &, long double, long double,
                        long double) override {
    Refuse();
  }
};

} // namespace

int main(int argc, char **argv) {
  // Stay-on-top, placing the window and reserving a screen edge need X11: on a Wayland
  // session the bar runs through XWayland.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  app.setApplicationName("quickdesk");
  app.setApplicationDisplayName("Quick Desk");
  TFRMOfflineQuickDesk window;
  window.show();
  return app.exec();
}
