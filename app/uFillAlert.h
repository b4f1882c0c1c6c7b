// Desktop notifications of the account's fills: the freedesktop notification service on the
// session bus, or the tray's message where no such service runs.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <string>

#include "uQuickDeskExchange.h"
#include "uQuickDeskPosition.h"

class QSystemTrayIcon;
class TIniFile;

/// What a fill raises (setting "FillAlert" of "SETTINGS", stored as its ordinal).
enum TFillAlertMode {
  faOff = 0,         ///< nothing
  faNotify = 1,      ///< a desktop notification (the default)
  faNotifySound = 2, ///< the same with the desktop's sound for a completed action
};

/// The mode the settings file holds; the default (and for an unknown number) `faNotify`.
TFillAlertMode ReadFillAlertMode(const TIniFile &aIni);
void WriteFillAlertMode(TIniFile &aIni, TFillAlertMode aMode);

/// "Bought 0.01 BTC @ 45,000.50" / "Sold ...": the account's side, the size, the base
/// currency of the fill's symbol and its price with thousands grouped, all as the exchange
/// wrote them (no digit added or lost).
std::string FillAlertSummary(const TmrvExchangeFill &aFill);
/// "Session P&L +0.04 USD, position 0.006 BTC": the session's P&L marked at `aMark` (to the
/// cent) and its net position after the fill.
std::string FillAlertBody(const TmrvSessionPosition &aPosition, const TmrvDecimal &aMark,
                          const std::string &aSymbol);
/// Groups the whole part of a decimal text by thousands: "45000.50" is "45,000.50".
std::string GroupThousands(const std::string &aNumber);

/// Shows one notification per fill. `Notify` returns at once: the call to the notification
/// service goes out asynchronously, so a slow or hung bus never holds the UI thread; when the
/// service does not answer (none runs, the bus is not there) the tray's message shows the
/// same text instead. Lives and is called on the UI thread.
class TFillAlert : public QObject {
  Q_OBJECT
public:
  /// Notifies over `aBus` (the session bus by default).
  explicit TFillAlert(QObject *aParent = nullptr,
                      QDBusConnection aBus = QDBusConnection::sessionBus());

  TFillAlertMode Mode() const { return FMode; }
  void SetMode(TFillAlertMode aMode) { FMode = aMode; }
  /// The tray icon of the fallback (none: the fallback shows nothing but is still reported).
  void SetTray(QSystemTrayIcon *aTray) { FTray = aTray; }

  /// One notification (nothing in mode `faOff`).
  void Notify(const QString &aSummary, const QString &aBody);
  /// The notification of a fill: its summary, and the body the caller made (`FillAlertBody`).
  void NotifyFill(const TmrvExchangeFill &aFill, const QString &aBody);

  /// The hints a notification carries in the current mode.
  QVariantMap Hints() const;

signals:
  /// The service took the notification and gave it this id.
  void Delivered(uint aId);
  /// No service took it; the tray's message showed it (`aWhy`: the bus's error).
  void FellBack(const QString &aSummary, const QString &aBody, const QString &aWhy);

private:
  void FallBack(const QString &aSummary, const QString &aBody, const QString &aWhy);

  QDBusConnection FBus;
  TFillAlertMode FMode = faNotify;
  QSystemTrayIcon *FTray = nullptr;
};
