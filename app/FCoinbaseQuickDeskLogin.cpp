#include "FCoinbaseQuickDeskLogin.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"

TFRMCoinbaseLogin::TFRMCoinbaseLogin(QWidget *aParent) : TFRMLogin(aParent) {
  setObjectName("FRMCoinbaseLogin");
  setWindowTitle("Coinbase Pro");
  Label4->setText("Coinbase Pro");
  Label4->setFixedWidth(240);
  txtSymbol->setText("BTC-USD");
  Label5 = new QLabel("Passphrase");
  Label5->setObjectName("Label5");
  txtPassphrase = new QLineEdit;
  txtPassphrase->setObjectName("txtPassphrase");
  txtPassphrase->setFixedWidth(305);
  txtPassphrase->setEchoMode(QLineEdit::Password);
  chkSandbox = new QCheckBox("Sandbox");
  chkSandbox->setObjectName("chkSandbox");
  AddRow(Label5, txtPassphrase);
  AddRow(new QLabel, chkSandbox);
  setTabOrder(txtSymbol, txtApiKey);
  setTabOrder(txtApiKey, txtApiSecret);
  setTabOrder(txtApiSecret, txtPassphrase);
  setTabOrder(txtPassphrase, chkSandbox);
  setTabOrder(chkSandbox, btnOk);
  setTabOrder(btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { Guard([&] { btnOkClick(); }); });
}

void TFRMCoinbaseLogin::LoadSettings() {
  TFRMLogin::LoadSettings();
  const TIniFile &ini = GetINIFile();
  if (txtSymbol->text().isEmpty())
    txtSymbol->setText("BTC-USD");
  txtPassphrase->setText(
      QString::fromStdString(UnprotectText(ini.ReadString("SETTINGS", "Passphrase", ""))));
  chkSandbox->setChecked(ini.ReadBool("SETTINGS", "Sandbox", false));
}

void TFRMCoinbaseLogin::SaveSettings() {
  TFRMLogin::SaveSettings();
  TIniFile &ini = GetINIFile();
  ini.WriteString("SETTINGS", "Passphrase", ProtectText(txtPassphrase->text().toStdString()));
  ini.WriteBool("SETTINGS", "Sandbox", chkSandbox->isChecked());
}

void TFRMCoinbaseLogin::btnOkClick() {
  // Where the exchange is comes from the settings, read again at every try.
  const TQuickDeskEndpoints endpoints = LoadEndpoints(GetINIFile());
  TmrvCoinbase &coinbase = GetCoinbase();
  TmrvWSAPI_Coinbase &feed = coinbase.Client();
  feed.FeedURL = endpoints.FeedURL;
  feed.SandBoxFeedURL = endpoints.SandboxFeedURL;
  feed.RestURL = endpoints.RestURL;
  feed.SandBoxRestURL = endpoints.SandboxRestURL;
  feed.RootCertFile = endpoints.RootCertFile;
  coinbase.GetWSClient().TLSOptions().RootCertFile = endpoints.RootCertFile;

  if (coinbase.Initialize(txtSymbol->text().toStdString(), txtApiKey->text().toStdString(),
                          txtApiSecret->text().toStdString(), txtPassphrase->text().toStdString(),
                          chkSandbox->isChecked())) {
    SetTag(1);
    accept();
  }
}
