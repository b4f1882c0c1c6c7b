/*
 * Collects the symbol and the API credentials and keeps them in the settings file between runs.
 * The constructor builds the form from Edit, Masked and AddRow; the first showEvent fills the
 * boxes through LoadSettings, and done writes them back through SaveSettings whichever way the
 * dialog closes. FLoaded links the two: a dialog that was never shown stores nothing. Each change
 * of a watched box runs UpdateOk, which asks Complete whether Ok may be pressed. Button and link
 * handlers run inside Guard, so their exceptions end in OnException.
 */
#include "FQuickDeskLogin.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <typeinfo>

#include "FQuickDesk.h"
#include "uAccessibilityBus.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"

TFRMLogin::TFRMLogin(QWidget *aParent)
    : QDialog(aParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("FRMLogin");
  setWindowTitle("Login");
  // Its messages open over the dialog, in the exchange's own words.
  OnException = [this](const std::exception &E) {
    // Only an exception of exactly this class is reworded by LoginRefusalText; the typeid test
    // sends classes derived from it to the box below with their own text.
    if (const auto *refusal = dynamic_cast<const TmrvQuickDeskException *>(&E);
        refusal && typeid(*refusal) == typeid(TmrvQuickDeskException))
      ShowErrorBox(this, TmrvQuickDeskException(LoginRefusalText(*refusal)));
    else
      ShowErrorBox(this, E);
  };

  pnlBody = new QWidget(this);
  pnlBody->setObjectName("pnlBody");
  auto *body = new QVBoxLayout(pnlBody);
  // The heading grows with the dialog's font rather than having a size of its own, so it
  // fits at any font size and scale.
  Label4 = new QLabel("Broker");
  Label4->setObjectName("Label4");
  QFont title = font();
  title.setBold(true);
  title.setPointSizeF(title.pointSizeF() * 1.6);
  Label4->setFont(title);
  body->addWidget(Label4);
  FForm = new QFormLayout;
  FForm->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  FForm->setRowWrapPolicy(QFormLayout::DontWrapRows);
  body->addLayout(FForm);

  txtSymbol = Edit("txtSymbol", 12);
  txtApiKey = Edit("txtApiKey", 34);
  txtApiSecret = Edit("txtApiSecret", 44);
  AddRow("Label3", "Sy&mbol", txtSymbol);
  AddRow("Label1", "API &Key", txtApiKey);
  AddRow("Label2", "API S&ecret", Masked(txtApiSecret, "btnShowApiSecret", btnShowApiSecret));
  for (QLineEdit *edit : {txtSymbol, txtApiKey, txtApiSecret})
    WatchForOk(edit);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  auto *bottom = new QHBoxLayout(pnlBottom);
  LinkLabel1 = new QLabel("<a href=\"maker\">Powered by Morvane</a>");
  LinkLabel1->setObjectName("LinkLabel1");
  LinkLabel1->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  btnOk = new QPushButton("&Ok");
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true); // Enter in any box presses it (while it is enabled)
  btnCancel = new QPushButton("&Cancel");
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  bottom->addWidget(LinkLabel1);
  bottom->addStretch();
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);

  auto *layout = new QVBoxLayout(this);
  // The dialog is as large as its rows need, no larger: no dead space, no box past its edge.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(pnlBody);
  layout->addWidget(pnlBottom);

  connect(btnCancel, &QPushButton::clicked, this, [this] { Guard([&] { btnCancelClick(); }); });
  connect(LinkLabel1, &QLabel::linkActivated, this, [this] { Guard([&] { LinkLabel1Click(); }); });
  // A virtual call made during construction reaches this class's own Complete, so showEvent checks
  // again once a derived class is fully built.
  UpdateOk();
}

QLineEdit *TFRMLogin::Edit(const char *aName, int aChars) {
  auto *edit = new QLineEdit;
  edit->setObjectName(aName);
  edit->setMinimumWidth(fontMetrics().averageCharWidth() * aChars);
  return edit;
}

// Echo mode changes only what is drawn: text() returns the real characters either way. The form
// row must get the returned holder, not aEdit.
QWidget *TFRMLogin::Masked(QLineEdit *aEdit, const char *aToggleName, QToolButton *&aToggle) {
  aEdit->setEchoMode(QLineEdit::Password);
  aToggle = new QToolButton;
  aToggle->setObjectName(aToggleName);
  aToggle->setText("Show");
  aToggle->setCheckable(true);
  aToggle->setFocusPolicy(Qt::NoFocus);
  aToggle->setToolTip("Show or hide what the box holds");
  connect(aToggle, &QToolButton::toggled, aEdit, [aEdit](bool aShown) {
    aEdit->setEchoMode(aShown ? QLineEdit::Normal : QLineEdit::Password);
  });
  auto *holder = new QWidget;
  auto *row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(aEdit, 1);
  row->addWidget(aToggle);
  return holder;
}

void TFRMLogin::WatchForOk(QLineEdit *aEdit) {
  connect(aEdit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
}

QLabel *TFRMLogin::AddRow(const char *aLabelName, const QString &aText, QWidget *aField) {
  auto *label = new QLabel(aText);
  label->setObjectName(aLabelName);
  FForm->addRow(label, aField);
  NameFieldsByLabels(FForm);
  return label;
}

// Climbs from the field through its parents until the form knows the widget. For txtApiSecret the
// first lookup leaves row at -1; the second finds its holder in row 2, and label and holder change
// together.
void TFRMLogin::SetRowVisible(QWidget *aField, bool aVisible) {
  // A box inside a holder (a masked box with its toggle) is found by its holder's row.
  for (QWidget *w = aField; w; w = w->parentWidget()) {
    int row = -1;
    QFormLayout::ItemRole role;
    FForm->getWidgetPosition(w, &row, &role);
    if (row >= 0) {
      FForm->setRowVisible(row, aVisible);
      return;
    }
    if (w == pnlBody)
      return;
  }
}

bool TFRMLogin::Complete() const {
  return !txtSymbol->text().trimmed().isEmpty() && !txtApiKey->text().trimmed().isEmpty() &&
         !txtApiSecret->text().trimmed().isEmpty();
}

void TFRMLogin::UpdateOk() {
  btnOk->setEnabled(Complete());
}

// An exception must not leave a slot or an event handler into Qt's event loop, so one that is not
// a std::exception is dropped here, as is any that comes while OnException is unset.
void TFRMLogin::Guard(const std::function<void()> &aHandler) {
  try {
    aHandler();
  } catch (const std::exception &e) {
    if (OnException)
      OnException(e);
  } catch (...) {
  }
}

void TFRMLogin::LoadSettings() {
  const TIniFile &ini = GetINIFile();
  txtSymbol->setText(QString::fromStdString(ini.ReadString("SETTINGS", "Symbol", "")));
  txtApiKey->setText(QString::fromStdString(ini.ReadString("SETTINGS", "ApiKey", "")));
  txtApiSecret->setText(
      QString::fromStdString(UnprotectText(ini.ReadString("SETTINGS", "ApiSecret", ""))));
}

// ProtectText runs before its WriteString, so when it throws the stored secret is not replaced;
// symbol and key have been handed over by then.
void TFRMLogin::SaveSettings() {
  TIniFile &ini = GetINIFile();
  ini.WriteString("SETTINGS", "Symbol", txtSymbol->text().toStdString());
  ini.WriteString("SETTINGS", "ApiKey", txtApiKey->text().toStdString());
  ini.WriteString("SETTINGS", "ApiSecret", ProtectText(txtApiSecret->text().toStdString()));
}

void TFRMLogin::showEvent(QShowEvent *aEvent) {
  if (!FLoaded) {
    // Set before loading, so a load that throws is not tried again on the next show, and later
    // shows keep what the user typed and where the dialog stands.
    FLoaded = true;
    Guard([&] { LoadSettings(); });
    // Setting an unchanged text emits no textChanged, so Ok is checked once by hand, whatever
    // LoadSettings managed to fill.
    UpdateOk();
    // A settings file that is not followed (another user's, writable by others, too large, not
    // a regular file) is said at once, over the dialog: the login starts empty because of it.
    if (const std::string problem = GetINIFile().Problem(); !problem.empty()) {
      auto *box = new QMessageBox(QMessageBox::Warning, "Settings file",
                                  QString::fromStdString(problem) +
                                      "\nThe bar starts with its defaults and cannot store "
                                      "settings there.",
                                  QMessageBox::Ok, this);
      box->setObjectName("SettingsFileProblem");
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
    }
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
      // The centring below needs the final size. On a work area of 1920 x 1040 at the origin, a
      // dialog of 400 x 300 has its centre at (199, 149) and the screen at (959, 519), so it moves
      // to (760, 370).
      adjustSize();
      move(screen->availableGeometry().center() - rect().center());
    }
  }
  QDialog::showEvent(aEvent);
}

// Accept, reject and the window's close button all end here. A store that fails goes to
// OnException, and the dialog still closes with aResult.
void TFRMLogin::done(int aResult) {
  if (FLoaded) // never overwrite the settings with boxes that were not filled from them
    Guard([&] { SaveSettings(); });
  QDialog::done(aResult);
}

void TFRMLogin::LinkLabel1Click() {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(LoadMakerURL(GetINIFile()))));
}
