#include "FQuickDeskStatus.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QTime>
#include <QToolButton>

#include "FQuickDeskButton.h"
#include "FQuickDeskFeed.h"
#include "uQuickDeskColours.h"

TFRMQuickDeskStatus::TFRMQuickDeskStatus(QWidget *aParent) : QWidget(aParent) {
  setObjectName("FRMQuickDeskStatus");
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setMinimumWidth(60);
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblStatus->setTextFormat(Qt::PlainText);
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
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(lblStatus, 1);
  layout->addWidget(btnEvents);
  lblFeed = new TFRMQuickDeskFeed(this);
  // Never squeezed: the event's text gives way first.
  lblFeed->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  layout->addWidget(lblFeed);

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
  lblStatus->setStyleSheet(aProblem ? QuickDeskStyleSheet("QLabel", TQuickDeskTone::Problem,
                                                          QuickDeskDark(this),
                                                          "border-radius: 3px; padding: 0 2px;")
                                    : QString());
  Append(aText);
}

void TFRMQuickDeskStatus::SetTextRoom(int aPixels) {
  lblStatus->setMinimumWidth(aPixels);
}

void TFRMQuickDeskStatus::AddListEvent(const QString &aText) {
  Append(aText);
}

void TFRMQuickDeskStatus::Append(const QString &aText) {
  FEvents.append(QTime::currentTime().toString("HH:mm:ss") + "  " + aText);
  while (FEvents.size() > kMaxEvents)
    FEvents.removeFirst();
  if (lstEvents->isVisible()) {
    lstEvents->clear();
    lstEvents->addItems(FEvents);
  }
}

// The end of an event's text says what happened ("...: filled 0.5 @ 44990.50"): when the row
// has too little room, the beginning gives way.
void TFRMQuickDeskStatus::ShowText() {
  lblStatus->setText(lblStatus->fontMetrics().elidedText(FText, Qt::ElideLeft, lblStatus->width()));
}

void TFRMQuickDeskStatus::resizeEvent(QResizeEvent *aEvent) {
  QWidget::resizeEvent(aEvent);
  ShowText();
}

void TFRMQuickDeskStatus::ShowEvents() {
  if (lstEvents->isVisible()) {
    HideEvents();
    return;
  }
  lstEvents->clear();
  lstEvents->addItems(FEvents);
  lstEvents->scrollToBottom();
  lstEvents->move(mapToGlobal(QPoint(0, height())));
  lstEvents->show();
  qApp->installEventFilter(this);
}

void TFRMQuickDeskStatus::HideEvents() {
  qApp->removeEventFilter(this);
  lstEvents->hide();
}

bool TFRMQuickDeskStatus::eventFilter(QObject *aWatched, QEvent *aEvent) {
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
