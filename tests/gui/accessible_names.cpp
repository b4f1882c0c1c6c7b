// What a screen reader would say of every control of the bar and its dialogs, as Qt's
// accessibility gives it (without a desktop's accessibility bus; the walk on a real one is
// integration.accessibility_x11): each box, button, check box and label has a name with a
// word in it, a field of a dialog its row label's, without the mnemonic.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "FQuickDeskOrderConfirmation.h"
#include "gui/gui_helpers.h"
#include "qdTestSupport.h"
#include "uAccessibilityBus.h"
#include "uQuickDeskINIFiles.h"

namespace {

QString Name(QWidget *aWidget) {
  QAccessibleInterface *object = QAccessible::queryAccessibleInterface(aWidget);
  return object ? object->text(QAccessible::Name) : QString();
}

bool HasWord(const QString &aText) {
  for (QChar c : aText)
    if (c.isLetterOrNumber())
      return true;
  return false;
}

// Every box, button and check box of `aWindow` that a reader can meet, and every label with a
// text or a buddy, has a name with a word in it; a combo box (named by its current text on
// Linux, its label coming by relation) a name at all.
void ExpectEveryControlNamed(QWidget *aWindow) {
  SCOPED_TRACE(aWindow->objectName().toStdString());
  int checked = 0;
  for (QWidget *w : aWindow->findChildren<QWidget *>()) {
    if ((w->objectName().startsWith("qt_") && !qobject_cast<QLineEdit *>(w)) ||
        w->inherits("QTableCornerButton"))
      continue; // the parts of Qt's own widgets a reader never meets (the hotkey's box it does)
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractButton *>(w)) {
      ++checked;
      EXPECT_TRUE(HasWord(Name(w)))
          << w->metaObject()->className() << " " << w->objectName().toStdString() << ": \""
          << Name(w).toStdString() << "\"";
    } else if (qobject_cast<QComboBox *>(w)) {
      ++checked;
      EXPECT_FALSE(Name(w).isEmpty()) << w->objectName().toStdString();
    } else if (auto *label = qobject_cast<QLabel *>(w); label && label->buddy()) {
      ++checked;
      EXPECT_FALSE(Name(w).contains('&') && !label->text().contains("&&"))
          << w->objectName().toStdString() << ": \"" << Name(w).toStdString() << "\"";
    }
  }
  EXPECT_GT(checked, 3);
}

class AccessibleNames : public ::testing::Test {
protected:
  qdtest::TTempDir FDir;
  void SetUp() override { GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini"); }
};

TEST(AccessibleNameText, TheMnemonicIsNotSpoken) {
  const struct {
    const char *Caption, *Spoken;
  } cases[] = {{"&Ok", "Ok"},
               {"API S&ecret", "API Secret"},
               {"Fees && taxes", "Fees & taxes"},
               {"Session P&&L", "Session P&L"},
               {"Ends with &", "Ends with &"},
               {"", ""}};
  for (const auto &c : cases)
    EXPECT_EQ(WithoutMnemonic(c.Caption).toStdString(), c.Spoken) << c.Caption;
}

TEST_F(AccessibleNames, EveryControlOfTheBarAndItsDialogsHasAName) {
  qdtest::TRecordingBar bar;
  ExpectEveryControlNamed(&bar);

  TFRMCoinbaseLogin login;
  ExpectEveryControlNamed(&login);
  EXPECT_EQ(Name(login.txtApiSecret), "API Secret");
  EXPECT_EQ(Name(login.txtPassphrase), "Passphrase");

  TFRMCoinbaseQuickDeskOrder editor;
  ExpectEveryControlNamed(&editor);
  EXPECT_EQ(Name(editor.txtDescription), "Description");
  EXPECT_EQ(Name(editor.txtStopLimitLimitPriceMarginValue), "Limit margin");
  EXPECT_EQ(Name(editor.txtHotkey->findChild<QLineEdit *>()), "Hotkey");

  TFRMQuickDeskConfirmation confirmation;
  ExpectEveryControlNamed(&confirmation);
  EXPECT_EQ(Name(confirmation.txtOrderSide), "Order Side");
  EXPECT_EQ(Name(confirmation.txtValue), "Value");
}

} // namespace
