// The login dialog as a form: every box inside the dialog at the scale in use (this program
// also runs with QT_SCALE_FACTOR=2), the boxes of each account type, Ok only when they are
// filled, masked secrets with a show toggle, and the CDP key file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "FCoinbaseQuickDeskLogin.h"
#include "gui/gui_helpers.h"
#include "qdTestSupport.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"

using namespace qdtest;

namespace {

// A test key (P-256), made for these tests only.
const char kPem[] = "-----BEGIN EC PRIVATE KEY-----\n"
                    "MHcCAQEEIBYu/RvyGVqE5nMu1tLk4N0M6xb2bLxYAqJ5iX5Oq6yJoAoGCCqGSM49\n"
                    "AwEHoUQDQgAEYj2y1xG3sB5y2o8u6z1Yd3xQ0y2eXwQ4H6Gkq0F0oLk3k8Zz3bJ7\n"
                    "yq8kz8m9B0p7lG7wX0nN8pGf8v3yqj3d8Q==\n"
                    "-----END EC PRIVATE KEY-----\n";

class LoginDialog : public ::testing::Test {
protected:
  TTempDir FDir;
  void SetUp() override {
    setenv("XDG_DATA_HOME", FDir.Path().c_str(), 1);
    GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini");
  }
};

// Every visible control of the dialog lies wholly inside it, and the heading is not cut.
void ExpectEverythingInside(TFRMCoinbaseLogin &aDialog) {
  const QRect inside = aDialog.rect();
  for (QWidget *w : aDialog.findChildren<QWidget *>()) {
    const bool control = qobject_cast<QLabel *>(w) || qobject_cast<QLineEdit *>(w) ||
                         qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w);
    if (!control || !w->isVisibleTo(&aDialog))
      continue;
    const QRect r(w->mapTo(&aDialog, QPoint(0, 0)), w->size());
    EXPECT_TRUE(inside.contains(r))
        << w->objectName().toStdString() << " at " << r.x() << "," << r.y() << " " << r.width()
        << "x" << r.height() << " in a dialog of " << inside.width() << "x" << inside.height();
  }
  EXPECT_GE(aDialog.Label4->width(), aDialog.Label4->sizeHint().width());
  // No dead space: the dialog is as large as its rows need.
  EXPECT_LE(aDialog.height(), aDialog.sizeHint().height() + 2);
}

} // namespace

TEST_F(LoginDialog, EveryBoxOfEachAccountTypeLiesInsideTheDialog) {
  const char *scale = std::getenv("QT_SCALE_FACTOR");
  const QString suffix = scale ? QString("-x%1").arg(scale) : QString();
  QDir().mkpath(QD_BINARY_DIR "/test-artifacts");
  for (TQuickDeskAccountType type : {qdatExchange, qdatAdvancedTrade}) {
    SCOPED_TRACE(int(type));
    TFRMCoinbaseLogin dialog;
    dialog.show();
    dialog.SetAccountType(type);
    QApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.adjustSize();
    QApplication::processEvents();
    EXPECT_EQ(dialog.txtApiKeyName->isVisibleTo(&dialog), type == qdatAdvancedTrade);
    EXPECT_EQ(dialog.txtPrivateKey->isVisibleTo(&dialog), type == qdatAdvancedTrade);
    EXPECT_EQ(dialog.txtPassphrase->isVisibleTo(&dialog), type == qdatExchange);
    EXPECT_EQ(dialog.txtApiSecret->isVisibleTo(&dialog), type == qdatExchange);
    ExpectEverythingInside(dialog);
    dialog.grab().save(QD_BINARY_DIR "/test-artifacts/login-" +
                       QString(type == qdatExchange ? "exchange" : "advanced") + suffix + ".png");
    dialog.reject();
  }
}

TEST_F(LoginDialog, OkIsEnabledOnlyWhenTheChosenTypesBoxesAreFilled) {
  TFRMCoinbaseLogin dialog;
  dialog.show();
  dialog.SetAccountType(qdatExchange);
  EXPECT_TRUE(dialog.btnOk->isDefault()); // Enter presses it
  EXPECT_FALSE(dialog.btnOk->isEnabled());
  dialog.txtApiKey->setText("key");
  dialog.txtApiSecret->setText("c2VjcmV0");
  EXPECT_FALSE(dialog.btnOk->isEnabled());
  dialog.txtPassphrase->setText("pass");
  EXPECT_TRUE(dialog.btnOk->isEnabled());
  dialog.txtSymbol->clear();
  EXPECT_FALSE(dialog.btnOk->isEnabled());
  dialog.txtSymbol->setText("BTC-USD");

  dialog.SetAccountType(qdatAdvancedTrade);
  EXPECT_FALSE(dialog.btnOk->isEnabled());
  dialog.txtApiKeyName->setText("organizations/o/apiKeys/k");
  EXPECT_FALSE(dialog.btnOk->isEnabled());
  dialog.txtPrivateKey->setText(kPem);
  EXPECT_TRUE(dialog.btnOk->isEnabled());
  dialog.reject();
}

TEST_F(LoginDialog, SecretsAreMaskedUntilShown) {
  TFRMCoinbaseLogin dialog;
  dialog.show();
  for (auto [edit, toggle] : {std::pair{dialog.txtApiSecret, dialog.btnShowApiSecret},
                              std::pair{dialog.txtPassphrase, dialog.btnShowPassphrase},
                              std::pair{dialog.txtPrivateKey, dialog.btnShowPrivateKey}}) {
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << edit->objectName().toStdString();
    toggle->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal) << edit->objectName().toStdString();
    toggle->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << edit->objectName().toStdString();
  }
  dialog.reject();
}

TEST_F(LoginDialog, TheKeyFileFillsNameAndKeyAndTheKeyIsStoredProtected) {
  // The portal's JSON file carries the PEM's line breaks as "\n" escapes; a plain PEM file
  // gives the key alone.
  std::string escaped;
  for (const char *p = kPem; *p; ++p)
    escaped += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  const std::string name = "organizations/abc/apiKeys/def";
  const auto json = FDir.Path() / "cdp_api_key.json";
  std::ofstream(json) << "{\n  \"name\": \"" << name << "\",\n  \"privateKey\": \"" << escaped
                      << "\"\n}\n";
  const auto pem = FDir.Path() / "key.pem";
  std::ofstream(pem) << kPem;

  TFRMCoinbaseLogin dialog;
  dialog.show();
  dialog.SetAccountType(qdatAdvancedTrade);
  dialog.LoadKeyFile(QString::fromStdString(json.string()));
  EXPECT_EQ(dialog.txtApiKeyName->text().toStdString(), name);
  EXPECT_EQ(dialog.txtPrivateKey->text().toStdString(), escaped);
  dialog.txtApiKeyName->clear();
  dialog.LoadKeyFile(QString::fromStdString(pem.string()));
  EXPECT_EQ(dialog.txtApiKeyName->text().toStdString(), "");
  EXPECT_EQ(dialog.txtPrivateKey->text().toStdString(), kPem);
  EXPECT_THROW(ReadCdpKeyFile((FDir.Path() / "missing.json").string()), TmrvQuickDeskException);
  dialog.reject(); // stores the boxes

  const std::string stored = GetINIFile().ReadString("SETTINGS", "PrivateKey", "");
  EXPECT_TRUE(IsProtectedText(stored));
  EXPECT_EQ(UnprotectText(stored), kPem);
  EXPECT_EQ(GetINIFile().ReadInteger("SETTINGS", "AccountType", -1), int(qdatAdvancedTrade));
}

// A first start offers the account almost everyone has; a file of an Exchange login from
// before the account types stays one.
TEST_F(LoginDialog, AFirstStartOffersAdvancedTradeAndAStoredExchangeKeyKeepsTheExchange) {
  {
    TFRMCoinbaseLogin dialog;
    dialog.show(); // reads the settings
    EXPECT_EQ(dialog.AccountType(), qdatAdvancedTrade);
    EXPECT_EQ(dialog.cmbAccountType->currentText(), "Coinbase Advanced Trade");
  }
  GetINIFile().WriteString("SETTINGS", "ApiKey", "0123456789abcdef0123456789abcdef");
  TFRMCoinbaseLogin dialog;
  dialog.show();
  EXPECT_EQ(dialog.AccountType(), qdatExchange);
}

// A settings file the program does not follow is said over the dialog, naming the file, and
// the login starts empty.
TEST_F(LoginDialog, ASettingsFileThatIsNotFollowedIsSaidOverTheDialog) {
  const auto file = FDir.Path() / "quickdesk.ini";
  std::ofstream(file) << "[SETTINGS]\nSymbol=ETH-USD\nApiKey=someone-elses\n";
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  TFRMCoinbaseLogin dialog;
  dialog.show();
  auto *box = dialog.findChild<QMessageBox *>("SettingsFileProblem");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->text().contains(QString::fromStdString(file.string())))
      << box->text().toStdString();
  EXPECT_TRUE(box->text().contains("0666")) << box->text().toStdString();
  EXPECT_EQ(dialog.txtApiKey->text(), "");
  box->accept();
}
