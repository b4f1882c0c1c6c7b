// The size box's presets: a drop-down inside the box, and Ctrl+Up / Ctrl+Down through it.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>

#include "FQuickDesk.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrderDraft.h"

namespace {

// A small arrow pointing down, drawn in the box's own text colour.
QIcon ArrowIcon(const QColor &aColour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(aColour);
  const QPointF points[] = {{3, 6}, {13, 6}, {8, 11}};
  painter.drawPolygon(points, 3);
  return QIcon(pixmap);
}

} // namespace

void TFRMQuickDesk::SetUpSizePresets() {
  popupSizePresets = new QMenu(this);
  popupSizePresets->setObjectName("popupSizePresets");
  popupSizePresets->setAccessibleName("Size presets");
  actSizePresets = txtSize->addAction(ArrowIcon(txtSize->palette().color(QPalette::Text)),
                                      QLineEdit::TrailingPosition);
  actSizePresets->setObjectName("actSizePresets");
  actSizePresets->setText("Size presets"); // the name a screen reader gives its button
  actSizePresets->setVisible(false);       // until the product has presets
  connect(actSizePresets, &QAction::triggered, this,
          [this] { popupSizePresets->popup(txtSize->mapToGlobal(QPoint(0, txtSize->height()))); });
  // The size the box holds is ticked when the list opens.
  connect(popupSizePresets, &QMenu::aboutToShow, this, [this] {
    const int at = FindSizePreset(
        FSizePresets, txtSize->text().toStdString(),
        cbSizeUnit->currentIndex() == 1 ? TmrvSizeUnit::Quote : TmrvSizeUnit::Base, FSizeSymbol);
    const QList<QAction *> items = popupSizePresets->actions();
    for (int i = 0; i < items.size(); ++i)
      items[i]->setChecked(i == at);
  });
  // Only while the bar itself is the active window: a dialog's fields keep their keys.
  const QKeySequence keys[2] = {QKeySequence(Qt::CTRL | Qt::Key_Up),
                                QKeySequence(Qt::CTRL | Qt::Key_Down)};
  for (int i = 0; i < 2; ++i) {
    FSizeStep[i] = new QShortcut(keys[i], this);
    FSizeStep[i]->setContext(Qt::WindowShortcut);
    // One press, one step: a held key does not run through the list.
    FSizeStep[i]->setAutoRepeat(false);
    connect(FSizeStep[i], &QShortcut::activated, this,
            [this, i] { Guard([&] { StepSizePresets(i == 0 ? +1 : -1); }); });
  }
}

void TFRMQuickDesk::ShowSizePresets(const std::string &aSymbol) {
  FSizePresets = LoadSizePresets(GetINIFile(), aSymbol, Section());
  popupSizePresets->clear();
  auto *group = new QActionGroup(popupSizePresets);
  for (size_t i = 0; i < FSizePresets.Items.size(); ++i) {
    QAction *item = popupSizePresets->addAction(QString::fromStdString(FSizePresets.Items[i].Text));
    item->setCheckable(true);
    group->addAction(item);
    connect(item, &QAction::triggered, this,
            [this, i] { Guard([&] { ChooseSizePreset(int(i)); }); });
  }
  QString tip = "Size presets of " + QString::fromStdString(aSymbol) + " (Ctrl+Up, Ctrl+Down)";
  if (!FSizePresets.Ignored.empty()) {
    QStringList ignored;
    for (const std::string &entry : FSizePresets.Ignored)
      ignored << QString::fromStdString(entry);
    tip += "\nIgnored, no size of " + QString::fromStdString(aSymbol) + ": " + ignored.join(", ");
  }
  actSizePresets->setToolTip(tip);
  actSizePresets->setVisible(!FSizePresets.Items.empty());
}

void TFRMQuickDesk::ChooseSizePreset(int aIndex) {
  if (aIndex < 0 || size_t(aIndex) >= FSizePresets.Items.size())
    return;
  const TmrvSizePreset &preset = FSizePresets.Items[aIndex];
  // A bare number is a size of the base currency; "$500" and "0.5 ETH" say their unit
  // themselves, as when typed.
  if (!preset.NamesUnit)
    cbSizeUnit->setCurrentIndex(0);
  txtSize->setText(QString::fromStdString(preset.Text));
}

void TFRMQuickDesk::StepSizePresets(int aStep) {
  ChooseSizePreset(
      StepSizePreset(FSizePresets, txtSize->text().toStdString(),
                     cbSizeUnit->currentIndex() == 1 ? TmrvSizeUnit::Quote : TmrvSizeUnit::Base,
                     FSizeSymbol, aStep));
}
