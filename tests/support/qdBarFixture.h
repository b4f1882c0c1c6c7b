// The whole bar against the exchange simulator, for GUI tests: the simulator started with the
// test's options, a settings file of the test's own pointing at it in either dialect, order
// templates, and the login through the bar's real dialog.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FCoinbaseQuickDesk.h"
#include "FCoinbaseQuickDeskLogin.h"
#include "FQuickDeskFeed.h"
#include "FQuickDeskStatus.h"
#include "gui/gui_helpers.h"
#include "qdSimulator.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"

namespace qdtest {

class TSimulatedBarTest : public ::testing::Test {
protected:
  explicit TSimulatedBarTest(std::vector<std::string> aSimArgs) : FSim(std::move(aSimArgs)) {}

  TTempDir FDir;
  TSimulator FSim;
  std::unique_ptr<TFRMCoinbaseQuickDesk> FBar;

  /// The settings file and the key that protects its secrets live in the test's folder.
  void SetUp() override {
    setenv("XDG_DATA_HOME", FDir.Path().c_str(), 1);
    GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini");
  }
  /// Closes the bar; an order still in flight is waited for here.
  void TearDown() override { FBar.reset(); }

  /// The Coinbase Exchange dialect at the simulator with its demo credentials. The secret is
  /// written protected, or in the clear when `aClearSecret` (the bar protects it on close).
  void UseExchange(bool aClearSecret = false) {
    TIniFile &ini = GetINIFile();
    SaveEndpoints(ini, {FSim.RestURL, FSim.RestURL, FSim.FeedURL, FSim.FeedURL, FSim.CAFile});
    ini.WriteString("SETTINGS", "ApiKey", FSim.Key);
    ini.WriteString("SETTINGS", "ApiSecret", aClearSecret ? FSim.Secret : ProtectText(FSim.Secret));
    ini.WriteString("SETTINGS", "Passphrase", ProtectText(FSim.Passphrase));
  }

  /// The Advanced Trade dialect at the simulator with its demo CDP key (stored protected).
  void UseAdvancedTrade() {
    TIniFile &ini = GetINIFile();
    SaveAdvancedEndpoints(ini, {FSim.RestURL, FSim.AtFeedURL, FSim.CAFile});
    SaveAccountType(ini, qdatAdvancedTrade);
    ini.WriteString("SETTINGS", "ApiKeyName", FSim.CdpKeyName);
    ini.WriteString("SETTINGS", "PrivateKey", ProtectText(ReadFile(FSim.CdpKeyFile)));
  }

  /// Order template `aButton` (1..8), described "T<n>"; `aMore` sets its prices or changes
  /// anything else before it is saved.
  void PutTemplate(int aButton, TmrvQuickDeskOrderType aType, TmrvQuickDeskOrderSide aSide,
                   bool aConfirm, std::function<void(TmrvQuickDeskOrder &)> aMore = {}) {
    TmrvQuickDeskOrder order;
    order.SetID("Order" + std::to_string(aButton));
    order.SetDescription("T" + std::to_string(aButton));
    order.SetOrderType(aType);
    order.SetSide(aSide);
    order.SetConfirmation(aConfirm);
    if (aMore)
      aMore(order);
    order.SaveSettings(GetINIFile());
  }

  /// Makes the bar and logs in through its dialog: `aAnswer` runs on the dialog (default:
  /// press Ok). The bar's own result; a logged-in bar is shown.
  bool LogIn(std::function<void(TFRMCoinbaseLogin *)> aAnswer = {}) {
    FBar = std::make_unique<TFRMCoinbaseQuickDesk>();
    if (!aAnswer)
      aAnswer = [](TFRMCoinbaseLogin *d) { QTest::mouseClick(d->btnOk, Qt::LeftButton); };
    AnswerNextDialog<TFRMCoinbaseLogin>(aAnswer);
    if (!FBar->Login())
      return false;
    FBar->show();
    return true;
  }

  /// What a refused login showed: the error box's text, whether the dialog was still open
  /// behind it (it is then cancelled), and the bar's result.
  struct TRefusedLogin {
    QString Shown;
    bool StillOpen = false;
    bool LoggedIn = false;
  };
  /// Makes the bar, lets `aFill` change the dialog's boxes, presses Ok and answers the error box.
  TRefusedLogin RefusedLogIn(std::function<void(TFRMCoinbaseLogin *)> aFill = {}) {
    TRefusedLogin result;
    FBar = std::make_unique<TFRMCoinbaseQuickDesk>();
    AnswerNextDialog<TFRMCoinbaseLogin>([&](TFRMCoinbaseLogin *d) {
      if (aFill)
        aFill(d);
      AnswerNextDialog<QMessageBox>([&, d](QMessageBox *box) {
        result.Shown = box->text();
        box->button(QMessageBox::Ok)->click();
        QTimer::singleShot(0, d, [&, d] {
          result.StillOpen = d->isVisible();
          QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        });
      });
      QTest::mouseClick(d->btnOk, Qt::LeftButton);
    });
    result.LoggedIn = FBar->Login();
    return result;
  }

  /// Waits until no order or cancel of the bar is in flight (the worker no longer uses the
  /// REST client, which the test then may use itself).
  bool WaitIdle() {
    return QTest::qWaitFor(
        [&] {
          for (QToolButton *b : FBar->Order)
            if (FBar->InFlight(b))
              return false;
          return !FBar->InFlight(FBar->btnCancelOpenOrders);
        },
        15000);
  }

  /// Waits until the status area shows a text holding `aPart`.
  bool WaitForStatus(const QString &aPart, int aMilliseconds = 10000) {
    return QTest::qWaitFor([&] { return FBar->Status->Text().contains(aPart); }, aMilliseconds);
  }
  std::string StatusText() { return FBar->Status->Text().toStdString(); }
  /// Waits until the list of events holds one with `aPart` (a later event may show by then).
  bool WaitForEvent(const QString &aPart, int aMilliseconds = 10000) {
    return QTest::qWaitFor([&] { return FBar->Status->Events().join("\n").contains(aPart); },
                           aMilliseconds);
  }
  std::string EventsText() { return FBar->Status->Events().join("\n").toStdString(); }

  /// The feed indicator's word: "live", "stale", "reconnecting (attempt n)", "disconnected".
  QString Indicator() { return FBar->Status->lblFeed->Word(); }
  bool Stale() { return FBar->windowTitle().endsWith(" (stale)"); }
  /// Feed connections the simulator opened so far (either dialect).
  size_t FeedConnections() { return FSim.CountLog({"\"event\":\"feed_open\""}); }
};

} // namespace qdtest
