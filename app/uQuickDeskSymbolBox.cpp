#include "uQuickDeskSymbolBox.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QStringListModel>
#include <QTimer>
#include <QWidget>

#include "uQuickDeskSymbols.h"

TQuickDeskSymbolBox::TQuickDeskSymbolBox(QLineEdit *aBox, QWidget *aWindow)
    : QObject(aWindow), FBox(aBox) {
  FBox->setReadOnly(false);
  FBox->setToolTip("Symbol: type a product id and press Enter, or choose one from the list "
                   "(Ctrl+L, or Down)");
  FModel = new QStringListModel(this);
  FCompleter = new QCompleter(FModel, this);
  // The list is filtered here (recent first, then the listing), not by the completer.
  FCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  FCompleter->setCaseSensitivity(Qt::CaseInsensitive);
  FCompleter->setMaxVisibleItems(12);
  FCompleter->setWidget(FBox);
  connect(FCompleter, qOverload<const QString &>(&QCompleter::activated), this,
          [this](const QString &aText) { Choose(aText); });
  connect(FCompleter, qOverload<const QString &>(&QCompleter::highlighted), this,
          [this](const QString &aText) { FHighlighted = aText; });
  connect(FBox, &QLineEdit::textEdited, this, [this](const QString &aText) {
    FEditing = true;
    FHighlighted.clear();
    Offer(aText);
  });
  // Text set by the program is the bar's symbol; what the user types is not, until chosen.
  connect(FBox, &QLineEdit::textChanged, this, [this](const QString &aText) {
    if (!FEditing)
      FSymbol = aText.toStdString();
  });
  // Enter takes what was typed, or the entry of the list the user moved to.
  connect(FBox, &QLineEdit::returnPressed, this, [this] {
    const bool listed = FCompleter->popup()->isVisible() && !FHighlighted.isEmpty();
    Choose(listed ? FHighlighted : FBox->text());
  });
  FFocusKey = new QShortcut(QKeySequence("Ctrl+L"), aWindow);
  FFocusKey->setContext(Qt::WindowShortcut);
  connect(FFocusKey, &QShortcut::activated, this, [this] {
    FBox->setFocus(Qt::ShortcutFocusReason);
    FBox->selectAll();
    OpenList();
  });
  FBox->installEventFilter(this);
}

void TQuickDeskSymbolBox::Show(const QString &aSymbol) {
  FSymbol = aSymbol.toStdString();
  // What the user is typing is not overwritten by the next ticker.
  if (!FEditing && FBox->text() != aSymbol)
    FBox->setText(aSymbol);
}

void TQuickDeskSymbolBox::Restore() {
  FEditing = false;
  FCompleter->popup()->hide();
  FBox->setText(QString::fromStdString(FSymbol));
  FBox->setModified(false);
}

void TQuickDeskSymbolBox::SetRecent(const std::vector<std::string> &aRecent) {
  FRecent = aRecent;
}

void TQuickDeskSymbolBox::SetListed(const std::vector<TmrvListedProduct> &aListed) {
  FListed = aListed;
}

QStringList TQuickDeskSymbolBox::Choices() const {
  return FModel->stringList();
}

void TQuickDeskSymbolBox::OpenList() {
  Offer({});
}

void TQuickDeskSymbolBox::Offer(const QString &aTyped) {
  QStringList list;
  for (const std::string &id : SymbolChoices(FRecent, FListed, aTyped.toStdString()))
    list << QString::fromStdString(id);
  FModel->setStringList(list);
  if (list.isEmpty()) {
    FCompleter->popup()->hide();
    return;
  }
  FCompleter->complete();
}

void TQuickDeskSymbolBox::Choose(const QString &aTyped) {
  // Enter in the list reaches the box and the list both: one choice.
  if (FChoosing || (!FChosen.isEmpty() && aTyped == FChosen))
    return;
  FChosen = aTyped;
  QTimer::singleShot(0, this, [this] { FChosen.clear(); });
  FHighlighted.clear();
  FEditing = false;
  FChoosing = true;
  FCompleter->popup()->hide();
  FBox->setModified(false);
  emit Chosen(aTyped);
  FChoosing = false;
}

bool TQuickDeskSymbolBox::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aWatched == FBox) {
    switch (aEvent->type()) {
    case QEvent::KeyPress: {
      const auto *key = static_cast<QKeyEvent *>(aEvent);
      if (key->key() == Qt::Key_Escape) {
        Restore();
        FBox->clearFocus();
        return true;
      }
      if (key->key() == Qt::Key_Down && !FCompleter->popup()->isVisible()) {
        Offer(FEditing ? FBox->text() : QString());
        return true;
      }
      // A key that changes the text starts the typing before the box takes it.
      if (!key->text().isEmpty() && key->text().at(0).isPrint())
        FEditing = true;
      else if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
               key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut))
        FEditing = true;
      break;
    }
    case QEvent::MouseButtonPress:
      if (!FCompleter->popup()->isVisible())
        OpenList();
      break;
    case QEvent::FocusOut:
      // Leaving the box (not for its own list) ends the typing without a switch.
      if (!FChoosing && !FCompleter->popup()->isVisible() && FEditing)
        Restore();
      break;
    default:
      break;
    }
  }
  return QObject::eventFilter(aWatched, aEvent);
}
