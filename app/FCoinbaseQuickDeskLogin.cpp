#include "FCoinbaseQuickDeskLogin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>

#include "uAccessibilityBus.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"

TFRMCoinbaseLogin::TFRMCoinbaseLogin(QWidget *aParent) : TFRMLogin(aParent) {
  setObjectName("FRMCoinbaseLogin");
  setWindowTitle("Quick Desk Login");
  Label4->setText("Coinbase Exchange");

  cmbAccountType = new QComboBox;
  cmbAccountType->setObjectName("cmbAccountType");
  // In the order of the account type's ordinals.
  cmbAccountType->addItem("Coinbase Exchange");
  cmbAccountType->addItem("Coinbase Advanced Trade");
  cmbAccountType->setToolTip(
      "Coinbase Advanced Trade: an ordinary Coinbase account, with a CDP API key.\n"
      "Coinbase Exchange: an institutional Exchange account, with key, secret and passphrase.");
  txtPassphrase = Edit("txtPassphrase", 24);
  chkSandbox = new QCheckBox("&Sandbox");
  chkSandbox->setObjectName("chkSandbox");
  chkSandbox->setAccessibleDescription("Logs in to the exchange's sandbox, its test environment");
  AddRow("Label5", "Pass&phrase", Masked(txtPassphrase, "btnShowPassphrase", btnShowPassphrase));
  AddRow("Label6", QString(), chkSandbox);

  txtApiKeyName = Edit("txtApiKeyName", 44);
  txtApiKeyName->setPlaceholderText("organizations/…/apiKeys/…");
  txtPrivateKey = Edit("txtPrivateKey", 44);
  txtPrivateKey->setPlaceholderText("-----BEGIN EC PRIVATE KEY-----…");
  btnKeyFile = new QPushButton("&Key file…");
  btnKeyFile->setObjectName("btnKeyFile");
  btnKeyFile->setAutoDefault(false);
  btnKeyFile->setToolTip("Read key name and private key from the JSON key file the Coinbase "
                         "Developer Platform downloads");
  auto *keyRow = new QWidget;
  auto *keyLayout = new QHBoxLayout(keyRow);
  keyLayout->setContentsMargins(0, 0, 0, 0);
  keyLayout->addWidget(Masked(txtPrivateKey, "btnShowPrivateKey", btnShowPrivateKey), 1);
  keyLayout->addWidget(btnKeyFile);
  AddRow("Label7", "API Key &Name", txtApiKeyName);
  AddRow("Label8", "Private Ke&y", keyRow);

  // The account type comes first; every box after it in the order it is filled in.
  auto *accountLabel = new QLabel("Acc&ount");
  accountLabel->setObjectName("Label9");
  Form()->insertRow(0, accountLabel, cmbAccountType);
  NameFieldsByLabels(Form());
  setTabOrder(cmbAccountType, txtSymbol);
  setTabOrder(txtSymbol, txtApiKey);
  setTabOrder(txtApiKey, txtApiSecret);
  setTabOrder(txtApiSecret, txtPassphrase);
  setTabOrder(txtPassphrase, chkSandbox);
  setTabOrder(chkSandbox, txtApiKeyName);
  setTabOrder(txtApiKeyName, txtPrivateKey);
  setTabOrder(txtPrivateKey, btnKeyFile);
  setTabOrder(btnKeyFile, btnOk);
  setTabOrder(btnOk, btnCancel);

  for (QLineEdit *edit : {txtPassphrase, txtApiKeyName, txtPrivateKey})
    WatchForOk(edit);
  txtSymbol->setText("BTC-USD");
  connect(cmbAccountType, &QComboBox::currentIndexChanged, this, [this] { ShowAccountType(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { Guard([&] { btnOkClick(); }); });
  connect(btnKeyFile, &QPushButton::clicked, this, [this] { Guard([&] { btnKeyFileClick(); }); });
  ShowAccountType();
}

TQuickDeskAccountType TFRMCoinbaseLogin::AccountType() const {
  return cmbAccountType->currentIndex() == qdatAdvancedTrade ? qdatAdvancedTrade : qdatExchange;
}

void TFRMCoinbaseLogin::SetAccountType(TQuickDeskAccountType aType) {
  cmbAccountType->setCurrentIndex(aType);
  ShowAccountType();
}

void TFRMCoinbaseLogin::ShowAccountType() {
  const bool advanced = AccountType() == qdatAdvancedTrade;
  Label4->setText(cmbAccountType->currentText());
  for (QWidget *w : {static_cast<QWidget *>(txtApiKey), static_cast<QWidget *>(txtApiSecret),
                     static_cast<QWidget *>(txtPassphrase), static_cast<QWidget *>(chkSandbox)})
    SetRowVisible(w, !advanced);
  SetRowVisible(txtApiKeyName, advanced);
  SetRowVisible(btnKeyFile, advanced);
  UpdateOk();
}

bool TFRMCoinbaseLogin::Complete() const {
  if (!txtPrivateKey) // still being made
    return false;
  if (txtSymbol->text().trimmed().isEmpty())
    return false;
  if (AccountType() == qdatAdvancedTrade)
    return !txtApiKeyName->text().trimmed().isEmpty() && !txtPrivateKey->text().trimmed().isEmpty();
  return TFRMLogin::Complete() && !txtPassphrase->text().isEmpty();
}

void TFRMCoinbaseLogin::LoadSettings() {
  TFRMLogin::LoadSettings();
  const TIniFile &ini = GetINIFile();
  if (txtSymbol->text().isEmpty())
    txtSymbol->setText("BTC-USD");
  txtPassphrase->setText(
      QString::fromStdString(UnprotectText(ini.ReadString("SETTINGS", "Passphrase", ""))));
  chkSandbox->setChecked(ini.ReadBool("SETTINGS", "Sandbox", false));
  txtApiKeyName->setText(QString::fromStdString(ini.ReadString("SETTINGS", "ApiKeyName", "")));
  txtPrivateKey->setText(
      QString::fromStdString(UnprotectText(ini.ReadString("SETTINGS", "PrivateKey", ""))));
  SetAccountType(LoadAccountType(ini));
}

void TFRMCoinbaseLogin::SaveSettings() {
  TFRMLogin::SaveSettings();
  TIniFile &ini = GetINIFile();
  ini.WriteString("SETTINGS", "Passphrase", ProtectText(txtPassphrase->text().toStdString()));
  ini.WriteBool("SETTINGS", "Sandbox", chkSandbox->isChecked());
  SaveAccountType(ini, AccountType());
  ini.WriteString("SETTINGS", "ApiKeyName", txtApiKeyName->text().trimmed().toStdString());
  // A PEM's line breaks cannot stand in a settings line; protected, the value has none.
  ini.WriteString("SETTINGS", "PrivateKey", ProtectText(txtPrivateKey->text().toStdString()));
}

void TFRMCoinbaseLogin::btnKeyFileClick() {
  // Where the browser put the key file it downloaded.
  const QString file = QFileDialog::getOpenFileName(
      this, "CDP API key file", QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
      "Key files (*.json *.pem);;All files (*)");
  if (!file.isEmpty())
    LoadKeyFile(file);
}

void TFRMCoinbaseLogin::LoadKeyFile(const QString &aFileName) {
  const TmrvCdpKey key = ReadCdpKeyFile(aFileName.toStdString());
  if (!key.Name.empty())
    txtApiKeyName->setText(QString::fromStdString(key.Name));
  txtPrivateKey->setText(QString::fromStdString(key.PrivateKey));
}

void TFRMCoinbaseLogin::btnOkClick() {
  if (!Complete())
    return; // Enter on an incomplete form sends nothing
  const std::string symbol = txtSymbol->text().trimmed().toStdString();
  bool loggedIn = false;
  if (AccountType() == qdatAdvancedTrade) {
    // Where the exchange is comes from the settings, read again at every try.
    const TQuickDeskAdvancedEndpoints endpoints = LoadAdvancedEndpoints(GetINIFile());
    TmrvCoinbaseAdvancedEndpoints at;
    at.RestURL = endpoints.RestURL;
    at.FeedURL = endpoints.FeedURL;
    at.RootCertFile = endpoints.RootCertFile;
    loggedIn = GetCoinbaseAdvanced().Initialize(
        symbol, {txtApiKeyName->text().toStdString(), txtPrivateKey->text().toStdString()}, at);
  } else {
    const TQuickDeskEndpoints endpoints = LoadEndpoints(GetINIFile());
    TmrvCoinbase &coinbase = GetCoinbase();
    TmrvWSAPI_Coinbase &feed = coinbase.Client();
    feed.FeedURL = endpoints.FeedURL;
    feed.SandBoxFeedURL = endpoints.SandboxFeedURL;
    feed.RestURL = endpoints.RestURL;
    feed.SandBoxRestURL = endpoints.SandboxRestURL;
    feed.RootCertFile = endpoints.RootCertFile;
    coinbase.GetWSClient().TLSOptions().RootCertFile = endpoints.RootCertFile;
    loggedIn = coinbase.Initialize(symbol, txtApiKey->text().toStdString(),
                                   txtApiSecret->text().toStdString(),
                                   txtPassphrase->text().toStdString(), chkSandbox->isChecked());
  }
  if (loggedIn) {
    SetTag(1);
    accept();
  }
}
