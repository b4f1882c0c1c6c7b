#include "FQuickDeskButton.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHelpEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolTip>

namespace {

constexpr int kButtonHeight = 29;

} // namespace

TQuickDeskToolRow::TQuickDeskToolRow(QWidget *aParent) : QWidget(aParent) {
  FLayout = new QBoxLayout(QBoxLayout::LeftToRight, this);
  FLayout->setContentsMargins(0, 0, 0, 0);
  FLayout->setSpacing(0);
}

void TQuickDeskToolRow::addWidget(QWidget *aControl) {
  if (aControl->minimumWidth() == aControl->maximumWidth())
    FRowWidths.insert(aControl, aControl->minimumWidth());
  // Hidden by the user, a control keeps its place: the others stay under the pointer.
  QSizePolicy policy = aControl->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  aControl->setSizePolicy(policy);
  FLayout->addWidget(aControl);
}

QWidget *TQuickDeskToolRow::AddGap(const char *aName, int aSize) {
  auto *gap = new QWidget;
  gap->setObjectName(aName);
  gap->setFixedWidth(aSize);
  FGaps.insert(gap, aSize);
  addWidget(gap);
  FRowWidths.remove(gap);
  return gap;
}

void TQuickDeskToolRow::SetOrientation(Qt::Orientation aOrientation) {
  if (aOrientation == FOrientation)
    return;
  FOrientation = aOrientation;
  const bool row = aOrientation == Qt::Horizontal;
  FLayout->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  for (auto it = FRowWidths.cbegin(); it != FRowWidths.cend(); ++it) {
    if (row) {
      it.key()->setFixedWidth(it.value());
    } else {
      it.key()->setMinimumWidth(0);
      it.key()->setMaximumWidth(QWIDGETSIZE_MAX);
    }
  }
  for (auto it = FGaps.cbegin(); it != FGaps.cend(); ++it) {
    QWidget *gap = it.key();
    gap->setMinimumSize(0, 0);
    gap->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (row)
      gap->setFixedWidth(it.value());
    else
      gap->setFixedHeight(it.value());
  }
  // Now, not at the next turn of the event loop: the window is being resized already.
  FLayout->activate();
}

TQuickDeskButton::TQuickDeskButton(QWidget *aParent) : QToolButton(aParent) {
  setFixedHeight(kButtonHeight);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setRetainSizeWhenHidden(true);
  setSizePolicy(policy);
}

QColor TQuickDeskButton::SideColor(TQuickDeskButtonSide aSide) {
  // Mid-dark tones: white text on them has a contrast of at least 4.5:1, and they stand out
  // from both a light and a dark window background.
  switch (aSide) {
  case TQuickDeskButtonSide::Buy:
    return QColor(0x1b, 0x7f, 0x3b);
  case TQuickDeskButtonSide::Sell:
    return QColor(0xc0, 0x28, 0x2d);
  default:
    return QColor();
  }
}

void TQuickDeskButton::SetSide(TQuickDeskButtonSide aSide) {
  FSide = aSide;
  QPalette palette; // the application's, for a neutral button
  if (aSide != TQuickDeskButtonSide::None) {
    // Only the enabled groups: a disabled button keeps the theme's disabled look.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::Button, SideColor(aSide));
      palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
  }
  setPalette(palette);
}

QSize TQuickDeskButton::sizeHint() const {
  QStyleOptionToolButton option;
  initStyleOption(&option);
  const int arrow = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
  // Room for a caption of 14 average characters: "Cancel Orders" and the usual template
  // descriptions show in full wherever the row has the room (a bar docked along a screen).
  return {fontMetrics().averageCharWidth() * 14 + arrow + 8, kButtonHeight};
}

QSize TQuickDeskButton::minimumSizeHint() const {
  return {sizeHint().width() / 2, kButtonHeight};
}

bool TQuickDeskButton::event(QEvent *aEvent) {
  // A caption cut short shows in full on hover, unless the button has a tip of its own.
  if (aEvent->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    QToolTip::showText(static_cast<QHelpEvent *>(aEvent)->globalPos(), text(), this);
    return true;
  }
  return QToolButton::event(aEvent);
}

void TQuickDeskButton::paintEvent(QPaintEvent *) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  int room = width() - 8;
  if (popupMode() == MenuButtonPopup)
    room -= style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
  option.text = fontMetrics().elidedText(option.text, Qt::ElideRight, std::max(room, 0));
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
