#include "FQuickDeskLogin.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "FQuickDesk.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"

namespace {

QLineEdit *Edit(const char *aName, int aWidth, bool aSecret) {
  auto *edit = new QLineEdit;
  edit->setObjectName(aName);
  edit->setFixedWidth(aWidth);
  if (aSecret)
    edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QLabel *Label(const char *aName, const char *aText) {
  auto *label = new QLabel(aText);
  label->setObjectName(aName);
  return label;
}

} // namespace

TFRMLogin::TFRMLogin(QWidget *aParent)
    : QDialog(aParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("FRMLogin");
  setWindowTitle("Login");
  setFixedSize(555, 326);
  OnException = [this](const std::exception &E) { ShowErrorBox(this, E); };

  pnlBody = new QWidget(this);
  pnlBody->setObjectName("pnlBody");
  auto *body = new QVBoxLayout(pnlBody);
  Label4 = Label("Label4", "Broker");
  QFont title("Arial Black");
  title.setPixelSize(33);
  title.setBold(true);
  Label4->setFont(title);
  body->addWidget(Label4);
  FGrid = new QGridLayout;
  body->addLayout(FGrid);
  body->addStretch();
  txtSymbol = Edit("txtSymbol", 113, false);
  txtApiKey = Edit("txtApiKey", 305, false);
  txtApiSecret = Edit("txtApiSecret", 473, true);
  AddRow(Label("Label3", "Symbol"), txtSymbol);
  AddRow(Label("Label1", "API Key"), txtApiKey);
  AddRow(Label("Label2", "API Secret"), txtApiSecret);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setFixedHeight(41);
  auto *bottom = new QHBoxLayout(pnlBottom);
  LinkLabel1 = Label("LinkLabel1", "<a href=\"maker\">Powered by Morvane</a>");
  LinkLabel1->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  btnOk = new QPushButton("Ok");
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel");
  btnCancel->setObjectName("btnCancel");
  bottom->addWidget(LinkLabel1);
  bottom->addStretch();
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlBody, 1);
  layout->addWidget(pnlBottom);

  connect(btnCancel, &QPushButton::clicked, this, [this] { Guard([&] { btnCancelClick(); }); });
  connect(LinkLabel1, &QLabel::linkActivated, this, [this] { Guard([&] { LinkLabel1Click(); }); });

  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

void TFRMLogin::AddRow(QLabel *aLabel, QWidget *aField) {
  FGrid->addWidget(aLabel, FRows, 0);
  FGrid->addWidget(aField, FRows, 1, Qt::AlignLeft);
  ++FRows;
}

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

void TFRMLogin::SaveSettings() {
  TIniFile &ini = GetINIFile();
  ini.WriteString("SETTINGS", "Symbol", txtSymbol->text().toStdString());
  ini.WriteString("SETTINGS", "ApiKey", txtApiKey->text().toStdString());
  ini.WriteString("SETTINGS", "ApiSecret", ProtectText(txtApiSecret->text().toStdString()));
}

void TFRMLogin::showEvent(QShowEvent *aEvent) {
  if (!FLoaded) {
    FLoaded = true;
    Guard([&] { LoadSettings(); });
  }
  QDialog::showEvent(aEvent);
}

void TFRMLogin::done(int aResult) {
  if (FLoaded) // never overwrite the settings with boxes that were not filled from them
    Guard([&] { SaveSettings(); });
  QDialog::done(aResult);
}

void TFRMLogin::LinkLabel1Click() {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(LoadMakerURL(GetINIFile()))));
}
