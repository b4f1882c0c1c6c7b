// The login dialog of the Coinbase bar: adds the passphrase and the sandbox switch, and logs in.
#pragma once

#include "FQuickDeskLogin.h"

class QCheckBox;

/// Ok logs in through the Coinbase client (account check, then the feed); on success the tag
/// becomes 1 and the dialog closes. A refusal by the exchange shows its message and keeps the
/// dialog open for another try.
class TFRMCoinbaseLogin : public TFRMLogin {
  Q_OBJECT
public:
  explicit TFRMCoinbaseLogin(QWidget *aParent = nullptr);

  QLabel *Label5;
  QLineEdit *txtPassphrase;
  QCheckBox *chkSandbox;

  void btnOkClick();

protected:
  void LoadSettings() override;
  void SaveSettings() override;
};
