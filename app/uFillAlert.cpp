/*
 * Tells the user about an exchange fill through the desktop's notification service, with the
 * system tray as second choice. The free functions build the texts and keep the alert mode in the
 * settings file; NotifyFill pairs a summary with the caller's body and hands both to Notify.
 * Notify does not wait for the server: a good reply ends in Delivered with the notification's id,
 * while an error reply or a missing bus ends in FellBack with the reason. With the mode off,
 * neither signal is emitted.
 */
#include "uFillAlert.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>

#include "uQuickDeskINIFiles.h"

namespace {

// Serves as both the bus name and the interface name of the call.
constexpr const char *kService = "org.freedesktop.Notifications";
constexpr const char *kPath = "/org/freedesktop/Notifications";
// A notification that is not answered within this time is shown by the tray instead.
constexpr int kCallTimeoutMs = 5000;
// How long the desktop shows it (the server may choose otherwise).
constexpr int kShownMs = 8000;

} // namespace

TFillAlertMode ReadFillAlertMode(const TIniFile &aIni) {
  // A missing key or a number outside faOff to faNotifySound gives faNotify.
  const int mode = aIni.ReadInteger("SETTINGS", "FillAlert", faNotify);
  return mode >= faOff && mode <= faNotifySound ? static_cast<TFillAlertMode>(mode) : faNotify;
}

void WriteFillAlertMode(TIniFile &aIni, TFillAlertMode aMode) {
  aIni.WriteInteger("SETTINGS", "FillAlert", aMode);
}

std::string GroupThousands(const std::string &aNumber) {
  size_t start = aNumber.empty() || (aNumber[0] != '-' && aNumber[0] != '+') ? 0 : 1;
  const size_t point = aNumber.find('.');
  const size_t end = point == std::string::npos ? aNumber.size() : point;
  std::string out = aNumber.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += aNumber[i];
    // Digits still to come before the point; a comma follows when they make whole groups of three.
    // "-1234567.89" has start 1 and end 8, so commas follow the 1 (6 left) and the 4 (3 left):
    // "-1,234,567.89".
    const size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0)
      out += ',';
  }
  return out + aNumber.substr(end);
}

std::string FillAlertSummary(const TmrvExchangeFill &aFill) {
  const std::string base = SymbolCurrencies(aFill.Symbol).first;
  // A size that does not parse as a decimal is shown as it came.
  std::string size = aFill.Size;
  if (const std::optional<TmrvDecimal> exact = TmrvDecimal::Parse(aFill.Size))
    size = exact->Text(); // "0.01000000" reads as "0.01"
  return std::string(aFill.Side == TmrvOrderSide::Buy ? "Bought " : "Sold ") + size +
         (base.empty() ? "" : " " + base) + " @ " + GroupThousands(aFill.Price);
}

std::string FillAlertBody(const TmrvSessionPosition &aPosition, const TmrvDecimal &aMark,
                          const std::string &aSymbol) {
  const auto [base, quote] = SymbolCurrencies(aSymbol);
  const TmrvDecimal pnl = aPosition.PnLAt(aMark);
  // The sign is settled on the two-decimal text, so a tiny loss does not read "-0.00" nor a tiny
  // gain "+0.00".
  std::string pnlText = GroupThousands(pnl.Text(2));
  if (pnlText == "-0.00")
    pnlText = "0.00";
  else if (!pnl.IsNegative() && pnlText != "0.00")
    pnlText = "+" + pnlText;
  return "Session P&L " + pnlText + (quote.empty() ? "" : " " + quote) + ", position " +
         aPosition.NetPosition().Text() + (base.empty() ? "" : " " + base);
}

TFillAlert::TFillAlert(QObject *aParent, QDBusConnection aBus)
    : QObject(aParent), FBus(std::move(aBus)) {}

QVariantMap TFillAlert::Hints() const {
  QVariantMap hints;
  hints.insert("category", QStringLiteral("transfer.complete"));
  if (FMode == faNotifySound)
    hints.insert("sound-name", QStringLiteral("complete"));
  return hints;
}

void TFillAlert::Notify(const QString &aSummary, const QString &aBody) {
  if (FMode == faOff)
    return;
  if (!FBus.isConnected()) {
    FallBack(aSummary, aBody, QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // D-Bus matches argument types exactly, hence the uint and int casts; id 0 asks for a new
  // notification instead of replacing one.
  call << QStringLiteral("Quick Desk") << uint(0) << QStringLiteral("quickdesk") << aSummary
       << aBody << QStringList() << Hints() << int(kShownMs);
  // Never a blocking call: the answer comes back through the event loop.
  auto *watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, aSummary, aBody](QDBusPendingCallWatcher *) {
            // Deferred, because the watcher is still emitting its signal and is read just below.
            watcher->deleteLater();
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError())
              FallBack(aSummary, aBody, reply.error().name());
            else
              emit Delivered(reply.value());
          });
}

void TFillAlert::NotifyFill(const TmrvExchangeFill &aFill, const QString &aBody) {
  Notify(QString::fromStdString(FillAlertSummary(aFill)), aBody);
}

void TFillAlert::FallBack(const QString &aSummary, const QString &aBody, const QString &aWhy) {
  // Without a tray nothing is shown here, but FellBack is still emitted.
  if (FTray && QSystemTrayIcon::isSystemTrayAvailable())
    FTray->showMessage(aSummary, aBody, QSystemTrayIcon::Information, kShownMs);
  emit FellBack(aSummary, aBody, aWhy);
}
