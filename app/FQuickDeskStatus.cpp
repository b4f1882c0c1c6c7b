#include "FQuickDeskStatus.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTime>
#include <QToolButton>
#include <algorithm>

#include "FQuickDeskButton.h"
#include "FQuickDeskFeed.h"
#include "uQuickDeskColours.h"

namespace {
// The padding, both sides, of a problem's red background: the text that fits is measured
// without it.
constexpr int kProblemPadding = 6;
} // namespace

TFRMQuickDeskStatus::TFRMQuickDeskStatus(QWidget *aParent) : QWidget(aParent) {
  setObjectName("FRMQuickDeskStatus");
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setMinimumWidth(60);
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->installEventFilter(this);
  lblStatus->setToolTip("Last order event");
  lblStatus->setAccessibleName("Last order event");
  btnEvents = new QToolButton(this);
  btnEvents->setObjectName("btnEvents");
  btnEvents->setArrowType(Qt::DownArrow);
  btnEvents->setAutoRaise(true);
  btnEvents->setToolTip("Recent order events");
  btnEvents->setAccessibleName("Order events");
  btnEvents->setAccessibleDescription("Lists the recent order events, the newest first");
  btnEvents->setFixedHeight(29);
  // In a row: the event, the arrow, the indicator; in a column the event with its arrow
  // above the indicator, which has a line of its own there.
  FLayout = new QBoxLayout(QBoxLayout::LeftToRight, this);
  FLayout->setContentsMargins(4, 0, 0, 0);
  FLayout->setSpacing(2);
  auto *head = new QHBoxLayout;
  head->setSpacing(2);
  head->addWidget(lblStatus, 1);
  head->addWidget(btnEvents, 0, Qt::AlignTop);
  FLayout->addLayout(head, 1);
  lblFeed = new TFRMQuickDeskFeed(this);
  // Never squeezed: the event's text gives way first.
  QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  policy.setRetainSizeWhenHidden(true); // hidden until there is a feed, in the room it takes
  lblFeed->setSizePolicy(policy);
  FLayout->addWidget(lblFeed);

  // Not a Qt::Popup, which grabs pointer and keyboard until it closes: a tool tip-like window
  // that never takes the focus, so that the bar's buttons and hotkeys keep working.
  lstEvents = new QListWidget(this);
  lstEvents->setObjectName("lstEvents");
  lstEvents->setAccessibleName("Order events");
  lstEvents->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  lstEvents->setAttribute(Qt::WA_ShowWithoutActivating);
  lstEvents->setFocusPolicy(Qt::NoFocus);
  lstEvents->resize(420, 260);
  connect(btnEvents, &QToolButton::clicked, this, &TFRMQuickDeskStatus::ShowEvents);
  // A click into another program's window reaches only the window manager: the bar goes
  // inactive, and the list closes as for a click outside it.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState aState) {
            if (aState != Qt::ApplicationActive && lstEvents->isVisible())
              HideEvents();
          });
}

void TFRMQuickDeskStatus::AddEvent(const QString &aText, bool aProblem) {
  FText = aText;
  ShowText();
  lblStatus->setToolTip(aText);
  lblStatus->setAccessibleName(aText); // the whole event, not its elided end
  // Its own background with the red: readable on a light bar and on a dark one.
  lblStatus->setStyleSheet(
      aProblem ? QuickDeskStyleSheet(
                     "QLabel", TQuickDeskTone::Problem, QuickDeskDark(this),
                     QString("border-radius: 3px; padding: 0 %1px;").arg(kProblemPadding / 2))
               : QString());
  Append(aText);
}

void TFRMQuickDeskStatus::SetTextRoom(int aPixels) {
  lblStatus->setMinimumWidth(aPixels);
}

void TFRMQuickDeskStatus::SetOrientation(Qt::Orientation aOrientation) {
  const bool row = aOrientation == Qt::Horizontal;
  if (FRow == row)
    return;
  FRow = row;
  FLayout->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  FLayout->setContentsMargins(row ? 4 : 0, 0, 0, 0);
  SetWrap(!row);
}

void TFRMQuickDeskStatus::SetWrap(bool aWrap) {
  // A column is narrow: the event shows wrapped, on up to four lines of a height that never
  // follows the text (so that no event moves a control), unless the column is short too.
  FWrap = aWrap;
  lblStatus->setWordWrap(aWrap);
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblStatus->setAlignment(aWrap ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
  if (aWrap) {
    lblStatus->setFixedHeight(4 * lblStatus->fontMetrics().lineSpacing() + 4);
  } else {
    lblStatus->setMinimumHeight(0);
    lblStatus->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  ShowText();
  updateGeometry();
}

void TFRMQuickDeskStatus::AddListEvent(const QString &aText) {
  Append(aText);
}

void TFRMQuickDeskStatus::Append(const QString &aText) {
  FEvents.append(QTime::currentTime().toString("HH:mm:ss") + "  " + aText);
  while (FEvents.size() > kMaxEvents)
    FEvents.removeFirst();
  if (lstEvents->isVisible())
    FillEvents();
}

// The end of an event's text says what happened ("...: filled 0.5 @ 44990.50"): when the row
// has too little room, the beginning gives way.
void TFRMQuickDeskStatus::ShowText() {
  lblStatus->setText(FWrap ? FText
                           : lblStatus->fontMetrics().elidedText(FText, Qt::ElideLeft,
                                                                 lblStatus->contentsRect().width() -
                                                                     kProblemPadding));
}

void TFRMQuickDeskStatus::FillEvents() {
  // Newest first, as wide as its longest line and the scroll bar, within the screen.
  lstEvents->clear();
  for (auto it = FEvents.crbegin(); it != FEvents.crend(); ++it)
    lstEvents->addItem(*it);
  int widest = 0;
  for (const QString &e : FEvents)
    widest = std::max(widest, lstEvents->fontMetrics().horizontalAdvance(e));
  const int frame = 2 * lstEvents->frameWidth() + 12 +
                    lstEvents->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lstEvents);
  const int room = screen() ? screen()->availableGeometry().width() : 1920;
  lstEvents->resize(std::clamp(widest + frame, 300, std::max(300, room)), 260);
}

void TFRMQuickDeskStatus::ShowEvents() {
  if (lstEvents->isVisible()) {
    HideEvents();
    return;
  }
  FillEvents();
  // Under the area, moved left as far as it takes to stay on the screen.
  QPoint at = mapToGlobal(QPoint(0, height()));
  if (screen())
    at.setX(
        std::max(screen()->availableGeometry().left(),
                 std::min(at.x(), screen()->availableGeometry().right() + 1 - lstEvents->width())));
  lstEvents->move(at);
  lstEvents->show();
  qApp->installEventFilter(this);
}

void TFRMQuickDeskStatus::HideEvents() {
  qApp->removeEventFilter(this);
  lstEvents->hide();
}

bool TFRMQuickDeskStatus::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aWatched == lblStatus) {
    if (aEvent->type() == QEvent::Resize)
      ShowText(); // what fits of the event changes with the label's own width
    return false;
  }
  if (!lstEvents->isVisible())
    return false;
  if (aEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(aEvent)->key() == Qt::Key_Escape) {
    HideEvents();
    return true; // only this Esc: it was meant for the list
  }
  if (aEvent->type() == QEvent::MouseButtonPress && aWatched->isWidgetType()) {
    auto *widget = static_cast<QWidget *>(aWatched);
    // A click outside closes the list and still does what it does; one on the arrow toggles.
    if (!lstEvents->isAncestorOf(widget) && widget != lstEvents && widget != btnEvents)
      HideEvents();
  }
  return false;
}
