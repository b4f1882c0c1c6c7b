#include "FQuickDeskButton.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QToolTip>

#include "uQuickDeskColours.h"

namespace {

constexpr int kButtonHeight = 29;

} // namespace

QColor ToQColor(const TQuickDeskRgb &aColour) {
  return QColor(aColour.R, aColour.G, aColour.B);
}

TQuickDeskRgb FromQColor(const QColor &aColour) {
  return {static_cast<std::uint8_t>(aColour.red()), static_cast<std::uint8_t>(aColour.green()),
          static_cast<std::uint8_t>(aColour.blue())};
}

bool QuickDeskDark(const QWidget *aWidget) {
  return QuickDeskIsDark(FromQColor(aWidget->palette().color(QPalette::Window)));
}

QString QuickDeskStyleSheet(const char *aSelector, TQuickDeskTone aTone, bool aDark,
                            const QString &aMore) {
  const TQuickDeskColours c = QuickDeskColours(aTone, aDark);
  // A box draws its own frame too: some styles' frames and margins take so much of a narrow
  // box that a price loses its cents.
  const QString frame = QString(aSelector) == "QLineEdit"
                            ? QString("border: 1px solid %1; border-radius: 2px; padding: 0 2px; ")
                                  .arg(aDark ? "#5e5e5e" : "#9a9a9a")
                            : QString();
  return QString("%1 { background-color: %2; color: %3; %4%5}")
      .arg(aSelector, QString::fromStdString(c.Back.Hex()), QString::fromStdString(c.Text.Hex()),
           frame, aMore);
}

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
      it.key()->setFixedWidth(int(it.value() * FFixedShare));
    } else {
      it.key()->setMinimumWidth(0);
      it.key()->setMaximumWidth(QWIDGETSIZE_MAX);
    }
  }
  SizeGaps();
  // Now, not at the next turn of the event loop: the window is being resized already.
  FLayout->activate();
}

void TQuickDeskToolRow::SetGapShare(double aShare) {
  if (aShare == FGapShare)
    return;
  FGapShare = aShare;
  SizeGaps();
  // The window lays its row out at once with the new size, not at the next turn of the loop.
  FLayout->invalidate();
  updateGeometry();
}

void TQuickDeskToolRow::SetFixedShare(double aShare, double aFontShare) {
  if (aShare == FFixedShare && aFontShare == FFontShare)
    return;
  FFixedShare = aShare;
  FFontShare = aFontShare;
  for (auto it = FRowWidths.cbegin(); it != FRowWidths.cend(); ++it) {
    QWidget *control = it.key();
    if (FOrientation == Qt::Horizontal)
      control->setFixedWidth(int(it.value() * FFixedShare));
    // Its text narrows with it, so that it still shows whole: a price keeps every digit.
    if (!FFonts.contains(control))
      FFonts.insert(control, control->font());
    QFont font = FFonts.value(control);
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * FFontShare);
    else if (font.pixelSize() > 0)
      font.setPixelSize(std::max(1, int(font.pixelSize() * FFontShare)));
    control->setFont(font);
  }
  FLayout->invalidate();
  updateGeometry();
}

void TQuickDeskToolRow::SizeGaps() {
  const bool row = FOrientation == Qt::Horizontal;
  for (auto it = FGaps.cbegin(); it != FGaps.cend(); ++it) {
    QWidget *gap = it.key();
    gap->setMinimumSize(0, 0);
    gap->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (row)
      gap->setFixedWidth(std::max(2, int(it.value() * FGapShare)));
    else
      gap->setFixedHeight(std::max(2, int(it.value() * FGapShare)));
  }
}

TQuickDeskButton::TQuickDeskButton(QWidget *aParent) : QToolButton(aParent) {
  setFixedHeight(kButtonHeight);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setRetainSizeWhenHidden(true);
  setSizePolicy(policy);
  setFocusPolicy(Qt::StrongFocus);
}

QColor TQuickDeskButton::SideColor(TQuickDeskButtonSide aSide) {
  switch (aSide) {
  case TQuickDeskButtonSide::Buy:
    return ToQColor(QuickDeskColours(TQuickDeskTone::Buy, false).Back);
  case TQuickDeskButtonSide::Sell:
    return ToQColor(QuickDeskColours(TQuickDeskTone::Sell, false).Back);
  default:
    return QColor();
  }
}

void TQuickDeskButton::SetSide(TQuickDeskButtonSide aSide) {
  if (aSide == FSide)
    return;
  FSide = aSide;
  update();
}

void TQuickDeskButton::SetInFlight(bool aValue) {
  if (aValue == FInFlight)
    return;
  FInFlight = aValue;
  update();
}

void TQuickDeskButton::SetNumber(int aNumber) {
  FNumber = aNumber;
  update();
}

void TQuickDeskButton::SetShortText(const QString &aText) {
  FShortText = aText;
  update();
}

int TQuickDeskButton::ArrowRoom() const {
  if (popupMode() != MenuButtonPopup)
    return 0;
  QStyleOptionToolButton option;
  initStyleOption(&option);
  const int styled = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
  return std::max(styled, kArrowWidth) + kArrowGap;
}

QRect TQuickDeskButton::ArrowRect() const {
  const int room = ArrowRoom();
  if (room == 0)
    return {};
  return {width() - room + kArrowGap, 0, room - kArrowGap, height()};
}

QSize TQuickDeskButton::sizeHint() const {
  // Room for a caption of 14 average characters: "Cancel Orders" and the usual template
  // descriptions show in full wherever the row has the room (a bar docked along a screen).
  // A short text marks a caption that must be read in full: it asks for room for all of it.
  if (FRowWidth > 0)
    return {std::max(FRowWidth, minimumSizeHint().width()), height()};
  const int caption = FShortText.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
  return {std::max(fontMetrics().averageCharWidth() * 14, caption) + ArrowRoom() + 8, height()};
}

int TQuickDeskButton::WholeCaptionWidth() const {
  return fontMetrics().horizontalAdvance(text()) + ArrowRoom() + 8;
}

void TQuickDeskButton::SetRowWidth(int aPixels) {
  if (FRowWidth == aPixels)
    return;
  FRowWidth = aPixels;
  updateGeometry();
}

QSize TQuickDeskButton::minimumSizeHint() const {
  // On a narrow screen a button may narrow down to its number, or its short text.
  QFont floor = font();
  if (floor.pointSizeF() > 0)
    floor.setPointSizeF(floor.pointSizeF() * kFontFloor);
  // A caption that must be read ("Cancel Orders") keeps room for its short text ("Cancel")
  // at the smallest font.
  const QString least = FShortText.isEmpty() ? QString("8") : FShortText; // one digit: 1 ... 8
  return {QFontMetrics(floor).horizontalAdvance(least) + ArrowRoom() + 10, height()};
}

TQuickDeskButton::TFit TQuickDeskButton::Fit() const {
  // Drawn in a copy of the widget's font: the widget's own never changes, so a caption never
  // grows or shrinks for good.
  const int room = std::max(width() - ArrowRoom() - 8, 0);
  const QString caption = text();
  QFont font = this->font();
  const qreal points = font.pointSizeF();
  const int pixels = font.pixelSize();
  auto scaled = [&](double aShare) {
    QFont f = font;
    if (points > 0)
      f.setPointSizeF(points * aShare);
    else if (pixels > 0)
      f.setPixelSize(std::max(1, static_cast<int>(pixels * aShare)));
    return f;
  };
  for (double share = 1.0; share >= kFontFloor - 1e-9; share -= 0.05) {
    const QFont f = scaled(share);
    if (QFontMetrics(f).horizontalAdvance(caption) <= room)
      return {f, caption, false};
  }
  const QFont floor = scaled(kFontFloor);
  const QFontMetrics metrics(floor);
  if (!FShortText.isEmpty() && metrics.horizontalAdvance(FShortText) <= room)
    return {floor, FShortText, true};
  if (FNumber > 0) {
    // Two templates that start alike still read apart: each leads with its number.
    const QString number = QString::number(FNumber);
    const int rest = room - metrics.horizontalAdvance(number + ' ');
    const QString tail = rest > 0 ? metrics.elidedText(caption, Qt::ElideRight, rest) : QString();
    if (tail.isEmpty() || tail == QString(QChar(0x2026)))
      return {floor, number, false};
    return {floor, number + ' ' + tail, false};
  }
  return {floor, metrics.elidedText(caption, Qt::ElideRight, room), !FShortText.isEmpty()};
}

QString TQuickDeskButton::ShownText() const {
  return Fit().Text;
}

QFont TQuickDeskButton::ShownFont() const {
  return Fit().Font;
}

bool TQuickDeskButton::event(QEvent *aEvent) {
  // A caption cut short shows in full on hover, unless the button has a tip of its own.
  if (aEvent->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    QToolTip::showText(static_cast<QHelpEvent *>(aEvent)->globalPos(), text(), this);
    return true;
  }
  return QToolButton::event(aEvent);
}

void TQuickDeskButton::mousePressEvent(QMouseEvent *aEvent) {
  // The arrow's part, gap included, only ever opens the menu: aiming at it never sends.
  const int room = ArrowRoom();
  if (room > 0 && aEvent->button() == Qt::LeftButton && aEvent->position().x() >= width() - room) {
    aEvent->accept();
    showMenu();
    return;
  }
  QToolButton::mousePressEvent(aEvent);
}

void TQuickDeskButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette &pal = palette();
  const bool dark = QuickDeskIsDark(FromQColor(pal.color(QPalette::Window)));
  const int room = ArrowRoom();
  const QRectF face = QRectF(0, 0, width() - room, height()).adjusted(0.5, 0.5, -0.5, -0.5);

  const TQuickDeskColours neutral = QuickDeskColours(TQuickDeskTone::Neutral, dark);
  QColor back = ToQColor(neutral.Back), fore = ToQColor(neutral.Text);
  if (FInFlight) {
    const TQuickDeskColours c = QuickDeskColours(TQuickDeskTone::InFlight, dark);
    back = ToQColor(c.Back);
    fore = ToQColor(c.Text);
  } else if (!isEnabled()) {
    back = pal.color(QPalette::Disabled, QPalette::Button);
    fore = pal.color(QPalette::Disabled, QPalette::ButtonText);
  } else if (FSide != TQuickDeskButtonSide::None) {
    const TQuickDeskColours c = QuickDeskColours(
        FSide == TQuickDeskButtonSide::Buy ? TQuickDeskTone::Buy : TQuickDeskTone::Sell, dark);
    back = ToQColor(c.Back);
    fore = ToQColor(c.Text);
  }
  if (isEnabled() && !FInFlight) {
    if (isDown())
      back = back.darker(120);
    else if (underMouse())
      back = dark || FSide != TQuickDeskButtonSide::None ? back.lighter(115) : back.darker(106);
  }
  const QColor border = pal.color(QPalette::Mid);
  painter.setPen(QPen(border, 1));
  painter.setBrush(back);
  painter.drawRoundedRect(face, 3, 3);

  const TFit fit = Fit();
  if (fit.Short) {
    const TQuickDeskColours c = QuickDeskColours(TQuickDeskTone::Cancel, dark);
    painter.setPen(QPen(ToQColor(c.Text), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(face.adjusted(1, 1, -1, -1), 3, 3);
  }
  if (hasFocus()) {
    painter.setPen(QPen(pal.color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(face.adjusted(2.5, 2.5, -2.5, -2.5), 2, 2);
  }
  painter.setFont(fit.Font);
  painter.setPen(fore);
  painter.drawText(face.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextSingleLine, fit.Text);

  if (room > 0) {
    // The arrow: a part of its own in the neutral colours, with a gap from the face.
    const QRectF arrow = QRectF(ArrowRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor arrowBack = ToQColor(neutral.Back);
    if (isEnabled() && underMouse())
      arrowBack = dark ? arrowBack.lighter(115) : arrowBack.darker(106);
    painter.setPen(QPen(border, 1));
    painter.setBrush(arrowBack);
    painter.drawRoundedRect(arrow, 3, 3);
    const QPointF c = arrow.center();
    const qreal w = std::min(arrow.width(), 16.0) * 0.25;
    QPolygonF triangle;
    triangle << QPointF(c.x() - w, c.y() - w / 2) << QPointF(c.x() + w, c.y() - w / 2)
             << QPointF(c.x(), c.y() + w / 2);
    painter.setPen(Qt::NoPen);
    // Strong even on a disabled button: its menu is how it is enabled again.
    painter.setBrush(ToQColor(neutral.Text));
    painter.drawPolygon(triangle);
  }
}
