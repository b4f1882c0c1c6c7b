// The login dialog of the Coinbase bar: the account type, and the credentials of each type.
#pragma once

#include "FQuickDeskLogin.h"
#include "uQuickDeskSettings.h"

class QCheckBox;
class QComboBox;

/// The account type chooses the boxes: "Coinbase Exchange" takes API key, secret, passphrase
/// and the sandbox switch; "Coinbase Advanced Trade" takes the CDP API key name and its
/// private key, pasted or read from the key file the CDP portal downloads. The private key is
/// stored protected like the secret. Ok logs in through the client of the chosen type
/// (account check, then the feed); on success the tag becomes 1 and the dialog closes. A
/// refusal shows the exchange's message (and what it most likely means) and keeps the dialog
/// open for another try. Runs on the UI thread only.
class TFRMCoinbaseLogin : public TFRMLogin {
  Q_OBJECT
public:
  explicit TFRMCoinbaseLogin(QWidget *aParent = nullptr);

  QComboBox *cmbAccountType = nullptr;
  QLineEdit *txtPassphrase = nullptr;
  QToolButton *btnShowPassphrase = nullptr;
  QCheckBox *chkSandbox = nullptr;
  QLineEdit *txtApiKeyName = nullptr, *txtPrivateKey = nullptr;
  QToolButton *btnShowPrivateKey = nullptr;
  QPushButton *btnKeyFile = nullptr;

  TQuickDeskAccountType AccountType() const;
  void SetAccountType(TQuickDeskAccountType aType);

  bool Complete() const override;

  void btnOkClick();
  /// "Key file...": asks for the CDP key file, then loads it.
  void btnKeyFileClick();
  /// Fills key name (when the file names it) and private key from a key file.
  void LoadKeyFile(const QString &aFileName);

protected:
  void LoadSettings() override;
  void SaveSettings() override;

private:
  /// Shows the boxes of the chosen account type.
  void ShowAccountType();
};
