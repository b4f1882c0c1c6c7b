#include "FQuickDeskPosition.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <optional>

#include "FQuickDeskButton.h"
#include "uQuickDeskColours.h"
#include "uQuickDeskOrderRules.h"

namespace {

// A label whose preferred width is set (what its texts grow to, so that a moving price never
// shifts the row) and which gives way on a narrow bar rather than overlap its neighbours.
class TStandLabel : public QLabel {
public:
  using QLabel::QLabel;
  /// The widest text it is to have room for; empty: the text's own width. Measured in the
  /// label's own font, which a style sheet of its own may change.
  void SetWidest(const QString &aText) {
    FWidest = aText;
    FWidestHint = QSize();
  }
  /// What the display shows ("Position"); a screen reader says it before the figure.
  QString Caption;
  /// The accessible name: the caption and the figure shown ("Position: 0.0100 BTC").
  void NameByText() {
    const QString name = text().isEmpty() ? Caption : Caption + ": " + text();
    if (accessibleName() != name)
      setAccessibleName(name);
  }
  QSize sizeHint() const override {
    if (FWidest.isEmpty())
      return QLabel::sizeHint();
    // Asked again with every new text: measured once per font.
    if (!FWidestHint.isValid())
      FWidestHint = QSize(fontMetrics().horizontalAdvance(FWidest) + 8, fontMetrics().height());
    return FWidestHint;
  }
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
  /// Its room does not follow its text.
  bool Fixed() const { return !FWidest.isEmpty(); }

protected:
  void changeEvent(QEvent *aEvent) override {
    if (aEvent->type() == QEvent::FontChange || aEvent->type() == QEvent::StyleChange)
      FWidestHint = QSize();
    QLabel::changeEvent(aEvent);
  }

private:
  QString FWidest;
  mutable QSize FWidestHint;
};

// Holds a display's label, which fills it, outside the row's layout: a label's new text (with
// every shown ticker) asks at most its holder, not the row, to lay out again, and the holder
// passes that on only when the room the label asks for changed. So a new price costs the
// repaint of its label, not a layout of the whole bar.
class TStandBox : public QWidget {
public:
  explicit TStandBox(QWidget *aParent) : QWidget(aParent), Label(new TStandLabel(this)) {
    Label->installEventFilter(this);
  }
  TStandLabel *const Label;
  QSize sizeHint() const override { return Label->sizeHint(); }
  QSize minimumSizeHint() const override { return Label->minimumSizeHint(); }
  /// The label's room changed (its widest text, the row turned into a column).
  void HintChanged() {
    FHint = Label->sizeHint();
    Fit();
    updateGeometry();
  }

protected:
  void resizeEvent(QResizeEvent *aEvent) override {
    QWidget::resizeEvent(aEvent);
    Fit();
  }
  // In a row the label is fixed to its holder's size: a fixed widget's new text asks nobody
  // to lay out, not even the holder. In a column the text's width is the hint, and the
  // holder hears of each new text.
  void Fit() {
    if (Label->Fixed()) {
      Label->setFixedSize(size());
    } else {
      Label->setMinimumSize(0, height());
      Label->setMaximumSize(QWIDGETSIZE_MAX, height());
    }
    Label->setGeometry(rect());
  }
  bool event(QEvent *aEvent) override {
    // A label hidden with the panel posts nothing: its hint is looked at again when shown.
    if (aEvent->type() == QEvent::LayoutRequest || aEvent->type() == QEvent::Show) {
      if (Label->sizeHint() != FHint)
        HintChanged();
      if (aEvent->type() == QEvent::LayoutRequest)
        return true;
    }
    return QWidget::event(aEvent);
  }

  // The label is what the panel shows and hides: the holder, which takes the room, follows.
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
    if (aWatched == Label && aEvent->type() == QEvent::ShowToParent)
      show();
    else if (aWatched == Label && aEvent->type() == QEvent::HideToParent)
      hide();
    return QWidget::eventFilter(aWatched, aEvent);
  }

private:
  QSize FHint;
};

// A label's text colour by its palette: a tone's text, readable on the bar's light or dark
// background (none: the window's own). A style sheet would do it too, but one on a label drops
// the font the bar gave it, and so the room measured for it.
void TextColour(QLabel *aLabel, std::optional<TQuickDeskTone> aTone) {
  QPalette palette = aLabel->parentWidget() ? aLabel->parentWidget()->palette() : QPalette();
  if (aTone)
    palette.setColor(QPalette::WindowText,
                     ToQColor(QuickDeskColours(*aTone, QuickDeskDark(aLabel)).Text));
  // Called with each shown ticker: an unchanged palette is not set again (that would restyle).
  if (palette.color(QPalette::WindowText) != aLabel->palette().color(QPalette::WindowText))
    aLabel->setPalette(palette);
}

int QuoteDecimals(const TmrvProductRules &aRules) {
  if (!aRules.Known || aRules.QuoteIncrement <= 0)
    return 2;
  // The displays are redrawn with every shown ticker, and the increment is written out to
  // count its decimals: once per product is enough (UI thread only).
  static long double increment = -1;
  static int decimals = 2;
  if (aRules.QuoteIncrement != increment) {
    increment = aRules.QuoteIncrement;
    decimals = std::min(8, std::max(2, IncrementDecimals(increment)));
  }
  return decimals;
}

QString Dec(const std::string &aText, int aDecimals) {
  const auto value = TmrvDecimal::Parse(aText);
  if (!value || aText.empty())
    return QString::fromStdString(aText);
  return QString::fromStdString(value->Text(aDecimals));
}

QString Signed(const TmrvDecimal &aValue, int aDecimals) {
  const std::string text = aValue.Text(aDecimals);
  return QString::fromStdString(text[0] == '-' ? text : "+" + text);
}

QString Age(int64_t aMs) {
  const int64_t s = std::max<int64_t>(0, aMs / 1000);
  if (s < 60)
    return QString::number(s) + " s";
  if (s < 3600)
    return QString::number(s / 60) + " min";
  return QString::number(s / 3600) + " h";
}

} // namespace

int64_t MarketNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TFRMQuickDeskPosition::TFRMQuickDeskPosition(const TmrvMarketModel &aModel, QWidget *aParent)
    : QWidget(aParent), FModel(aModel) {
  setObjectName("pnlPosition");
  auto *layout = FLayout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 0, 0);
  layout->setSpacing(6);
  const auto label = [&](const char *aName, const char *aAccessible) {
    auto *box = new TStandBox(this);
    box->setFixedHeight(29);
    auto *l = box->Label;
    l->setObjectName(aName);
    l->Caption = aAccessible;
    l->setAccessibleName(aAccessible);
    l->setFixedHeight(29);
    l->setTextFormat(Qt::PlainText);
    layout->addWidget(box);
    return l;
  };
  lblBook = label("lblBook", "Bid and ask");
  lblPosition = label("lblPosition", "Position");
  lblPnL = label("lblPnL", "Session P&L");
  btnWorking = new QToolButton(this);
  btnWorking->setObjectName("btnWorking");
  btnWorking->setAccessibleName("Working orders");
  btnWorking->setAutoRaise(true);
  btnWorking->setFixedHeight(29);
  btnWorking->setToolTip("The symbol's working orders");
  layout->addWidget(btnWorking);

  // As the event list: a window that never takes the focus, so the bar's hotkeys keep working.
  frmWorking = new QFrame(this);
  frmWorking->setObjectName("frmWorking");
  frmWorking->setAccessibleName("Working orders");
  frmWorking->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  frmWorking->setAttribute(Qt::WA_ShowWithoutActivating);
  frmWorking->setFrameShape(QFrame::Box);
  auto *list = new QVBoxLayout(frmWorking);
  list->setContentsMargins(2, 2, 2, 2);
  tblWorking = new QTableWidget(0, 7, frmWorking);
  tblWorking->setObjectName("tblWorking");
  tblWorking->setAccessibleName("Working orders");
  tblWorking->setHorizontalHeaderLabels(
      {"Side", "Kind", "Filled / size", "Price", "Age", "Placed by", ""});
  tblWorking->horizontalHeaderItem(6)->setData(Qt::AccessibleTextRole, "Cancel");
  tblWorking->verticalHeader()->hide();
  tblWorking->setFocusPolicy(Qt::NoFocus);
  tblWorking->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblWorking->setSelectionMode(QAbstractItemView::NoSelection);
  tblWorking->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list->addWidget(tblWorking);
  btnCancelAll = new QPushButton("Cancel &all", frmWorking);
  btnCancelAll->setObjectName("btnCancelAll");
  btnCancelAll->setFocusPolicy(Qt::NoFocus);
  list->addWidget(btnCancelAll, 0, Qt::AlignRight);
  frmWorking->resize(560, 220);
  connect(btnCancelAll, &QPushButton::clicked, this, [this] { emit CancelAllRequested(); });
  connect(btnWorking, &QToolButton::clicked, this, [this] {
    if (ListShown())
      HideList();
    else
      ShowList();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState aState) {
            if (aState != Qt::ApplicationActive && ListShown())
              HideList();
          });

  SetOrientation(Qt::Horizontal);

  FTimer = new QTimer(this);
  FTimer->setInterval(250);
  connect(FTimer, &QTimer::timeout, this, [this] {
    if (FModel.Revision() != FShownRevision)
      Refresh();
    else if (ListShown() && MarketNowMs() / 1000 != FListAt)
      FillList(); // the ages move on
  });
  FTimer->start();
  Refresh();
}

void TFRMQuickDeskPosition::SetOrientation(Qt::Orientation aOrientation) {
  const bool row = aOrientation == Qt::Horizontal;
  FLayout->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  FLayout->setContentsMargins(row ? 4 : 0, 0, 0, 0);
  // Room for what the texts grow to, so that a moving price never shifts the row.
  const auto width = [&](QLabel *aLabel, const char *aWidest) {
    static_cast<TStandLabel *>(aLabel)->SetWidest(row ? QString(aWidest) : QString());
    static_cast<TStandBox *>(aLabel->parentWidget())->HintChanged();
  };
  width(lblBook, "000000.00 × 000000.00  (00.00)");
  width(lblPosition, "00000.0000 BTC");
  width(lblPnL, "+00000.00 USD");
  btnWorking->setMinimumWidth(row ? 20 : 0);
  // In a row the displays take their room in full or not at all (Fit): a cut figure would
  // read as another one.
  setSizePolicy(row ? QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred)
                    : QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed));
  const bool changed = FRow != row;
  FRow = row;
  Fit(INT_MAX);
  if (changed)
    Refresh(); // the book's spread is shown in a row only
}

int TFRMQuickDeskPosition::Fit(int aRoom) {
  // Kept longest: the P&L, then the position, then the book's top; the badge always stays,
  // with its number alone where even its word has no room in a row. A display with room is
  // counted whole whatever it shows now, so that a figure that comes later moves no control.
  const QMargins m = FLayout->contentsMargins();
  const auto along = [&](const QSize &aSize) { return FRow ? aSize.width() : aSize.height(); };
  const bool wasShort = FShortBadge;
  FShortBadge = false;
  ShowBadge();
  int used = (FRow ? m.left() + m.right() : m.top() + m.bottom()) + along(btnWorking->sizeHint());
  if (FRow && used > aRoom) {
    FShortBadge = true;
    ShowBadge();
    used = m.left() + m.right() + btnWorking->sizeHint().width();
  }
  if (wasShort != FShortBadge)
    btnWorking->updateGeometry();
  bool room = true;
  int i = 0;
  for (QLabel *l : {lblPnL, lblPosition, lblBook}) {
    const int need = along(l->sizeHint()) + FLayout->spacing();
    room = room && used + need <= aRoom;
    if (room)
      used += need;
    FRoom[i++] = room;
  }
  ShowFitting();
  return used;
}

int TFRMQuickDeskPosition::FullWidth() const {
  const QMargins m = FLayout->contentsMargins();
  int width = m.left() + m.right() + btnWorking->sizeHint().width();
  for (const QLabel *l : {lblPnL, lblPosition, lblBook})
    width += l->sizeHint().width() + FLayout->spacing();
  return width;
}

void TFRMQuickDeskPosition::ShowFitting() {
  bool changed = false;
  int i = 0;
  for (QLabel *l : {lblPnL, lblPosition, lblBook}) {
    // A display with room keeps it while it has nothing to show: a figure that comes later
    // moves nothing.
    const bool room = FRoom[i++], shown = room && !l->text().isEmpty();
    // The room is the holder's, which shows and hides with its label.
    QWidget *box = l->parentWidget() && l->parentWidget() != this ? l->parentWidget() : l;
    QSizePolicy policy = box->sizePolicy();
    if (policy.retainSizeWhenHidden() != room) {
      policy.setRetainSizeWhenHidden(room);
      box->setSizePolicy(policy);
      changed = true;
    }
    if (l->isVisibleTo(this) != shown) {
      l->setVisible(shown);
      changed = true;
    }
  }
  if (changed) {
    // The bar lays its row out at once, with this size: not at the next turn of the loop.
    FLayout->invalidate();
    updateGeometry();
  }
  ShowHiddenOnBadge();
}

void TFRMQuickDeskPosition::ShowBadge() {
  const QString text =
      QString::number(FModel.WorkingCount()) + (FShortBadge ? QString() : QString(" working"));
  if (btnWorking->text() != text)
    btnWorking->setText(text);
}

void TFRMQuickDeskPosition::ShowHiddenOnBadge() {
  // What a narrow row has no room for is read on the badge's hover.
  QString tip = FShortBadge
                    ? QString::number(FModel.WorkingCount()) + " working orders of the symbol"
                    : QString("The symbol's working orders");
  for (QLabel *l : {lblBook, lblPosition, lblPnL})
    if (!FRoom[l == lblPnL ? 0 : l == lblPosition ? 1 : 2] && !l->text().isEmpty())
      tip += "\n" + static_cast<TStandLabel *>(l)->Caption + ": " + l->text();
  if (btnWorking->toolTip() != tip)
    btnWorking->setToolTip(tip);
}

void TFRMQuickDeskPosition::SetStale(bool aStale) {
  if (FStale == aStale)
    return;
  FStale = aStale;
  Refresh();
}

void TFRMQuickDeskPosition::SetReadProblem(const QString &aText) {
  FReadProblem = aText;
  Refresh();
}

void TFRMQuickDeskPosition::RefreshIfChanged() {
  if (FModel.Revision() != FShownRevision)
    Refresh();
}

void TFRMQuickDeskPosition::Refresh() {
  FShownRevision = FModel.Revision();
  const TmrvMarketTop top = FModel.Top();
  const TmrvProductRules rules = FModel.Rules();
  const auto [base, quote] = SymbolCurrencies(FModel.Symbol());
  const int qd = QuoteDecimals(rules);

  // The book's top: "45000.49 × 45000.51 (0.02)", sizes on hover.
  const QString bid = top.Bid.empty() ? "–" : QString::fromStdString(top.Bid);
  const QString ask = top.Ask.empty() ? "–" : QString::fromStdString(top.Ask);
  lblBook->setText(top.AtMs < 0 ? QString()
                                : bid + " × " + ask +
                                      (top.Spread.empty() || !FRow // a column has no room
                                           ? QString()
                                           : "  (" + QString::fromStdString(top.Spread) + ")"));
  lblBook->setToolTip(top.AtMs < 0
                          ? QString()
                          : "Bid " + bid + " size " + QString::fromStdString(top.BidSize) +
                                "\nAsk " + ask + " size " + QString::fromStdString(top.AskSize) +
                                "\nSpread " + QString::fromStdString(top.Spread) +
                                (FStale ? "\n(stale, as the price)" : QString()));
  TextColour(lblBook, FStale ? std::optional(TQuickDeskTone::Muted) : std::nullopt);

  // The position: the base balance, the quote balance and the exchange's figures on hover.
  const TmrvBalances b = FModel.Balances();
  if (b.Base.Known) {
    const auto avail = TmrvDecimal::Parse(b.Base.Available), hold = TmrvDecimal::Parse(b.Base.Hold);
    const TmrvDecimal total =
        (avail ? *avail : TmrvDecimal()) + (hold && !b.Base.Hold.empty() ? *hold : TmrvDecimal());
    lblPosition->setText(QString::fromStdString(total.Text(4) + " " + base));
    QString tip = QString::fromStdString(base) + ": " + Dec(b.Base.Available, 8) + " available, " +
                  Dec(b.Base.Hold.empty() ? "0" : b.Base.Hold, 8) + " on hold";
    if (b.Quote.Known)
      tip += "\n" + QString::fromStdString(quote) + ": " + Dec(b.Quote.Available, qd) +
             " available, " + Dec(b.Quote.Hold.empty() ? "0" : b.Quote.Hold, qd) + " on hold";
    if (!b.ExchangeAverageEntry.empty())
      tip += "\nAverage entry (the exchange's figure): " + Dec(b.ExchangeAverageEntry, qd) + " " +
             QString::fromStdString(b.ExchangeFiguresCurrency);
    if (!b.ExchangeCostBasis.empty())
      tip += "\nCost basis (the exchange's figure): " + Dec(b.ExchangeCostBasis, qd) + " " +
             QString::fromStdString(b.ExchangeFiguresCurrency);
    lblPosition->setToolTip(tip);
  } else {
    lblPosition->setText(FReadProblem.isEmpty() ? QString() : QString("?"));
    lblPosition->setToolTip(QString());
  }
  if (!FReadProblem.isEmpty())
    lblPosition->setToolTip(lblPosition->toolTip() +
                            (lblPosition->toolTip().isEmpty() ? "" : "\n") + FReadProblem);

  // The session's P&L at the last price.
  const TmrvSessionFigures f = FModel.Figures();
  if (f.Fills > 0) {
    lblPnL->setText(Signed(f.PnL, 2 > qd ? 2 : qd) + " " + QString::fromStdString(quote));
    TextColour(lblPnL, f.PnL.IsNegative() ? std::optional(TQuickDeskTone::Loss)
                       : f.PnL.IsZero()   ? std::nullopt
                                          : std::optional(TQuickDeskTone::Gain));
    QString tip = "Session P&L" +
                  QString(f.Marked ? " at the last price " + QString::fromStdString(top.Last)
                                   : QString(" (no last price yet)")) +
                  "\nNet position " + QString::fromStdString(f.Net.Text() + " " + base) +
                  "\nFees " + QString::fromStdString(f.Fees.Text(qd) + " " + quote) + "\nFills " +
                  QString::number(f.Fills);
    if (f.BreakEven)
      tip += "\nBreak-even " + QString::fromStdString(f.BreakEven->Text(qd));
    lblPnL->setToolTip(tip);
  } else {
    lblPnL->setText(QString());
    lblPnL->setToolTip(QString());
    TextColour(lblPnL, std::nullopt);
  }

  for (QLabel *l : {lblBook, lblPosition, lblPnL})
    static_cast<TStandLabel *>(l)->NameByText();
  ShowBadge();
  ShowFitting();
  if (ListShown())
    FillList();
}

void TFRMQuickDeskPosition::FillList() {
  const int64_t now = MarketNowMs();
  FListAt = now / 1000;
  const std::vector<TmrvWorkingOrder> orders = FModel.Working();
  tblWorking->setRowCount(int(orders.size()));
  for (int row = 0; row < int(orders.size()); ++row) {
    const TmrvWorkingOrder &o = orders[size_t(row)];
    // Prices as the bar shows numbers: no trailing zeros beyond the cents.
    const auto num = [](const std::string &aText) {
      const auto d = TmrvDecimal::Parse(aText);
      return d ? QString::fromStdString(ShowNumber(d->ToLongDouble(), 2))
               : QString::fromStdString(aText);
    };
    QString price;
    if (!o.StopPrice.empty())
      price = "stop " + num(o.StopPrice);
    if (!o.LimitPrice.empty())
      price += (price.isEmpty() ? "" : " ") + QString("limit ") + num(o.LimitPrice);
    const auto shown = [](const std::string &aText) {
      const auto d = TmrvDecimal::Parse(aText);
      return d && !aText.empty() ? QString::fromStdString(d->Text()) : QString("0");
    };
    const QStringList cells = {QString::fromStdString(o.Side),
                               QString::fromStdString(o.Kind),
                               shown(o.Filled) + " / " + shown(o.Size),
                               price,
                               o.SinceMs < 0 ? QString() : Age(now - o.SinceMs),
                               o.Ours ? "this bar" : "elsewhere"};
    for (int col = 0; col < cells.size(); ++col) {
      QTableWidgetItem *item = tblWorking->item(row, col);
      if (!item) {
        item = new QTableWidgetItem;
        tblWorking->setItem(row, col, item);
      }
      item->setText(cells[col]);
    }
    auto *cancel = qobject_cast<QPushButton *>(tblWorking->cellWidget(row, 6));
    if (!cancel) {
      cancel = new QPushButton("Cancel");
      cancel->setFocusPolicy(Qt::NoFocus);
      tblWorking->setCellWidget(row, 6, cancel);
      connect(cancel, &QPushButton::clicked, this, [this, cancel] {
        const QString id = cancel->property("orderId").toString();
        if (!id.isEmpty())
          emit CancelRequested(id);
      });
    }
    cancel->setObjectName("btnCancel_" + QString::fromStdString(o.OrderId));
    cancel->setAccessibleName("Cancel " + QString::fromStdString(o.Side + " " + o.Kind));
    // A reader meets the table's cell, not the button in it: the cell says what it does.
    QTableWidgetItem *cell = tblWorking->item(row, 6);
    if (!cell) {
      cell = new QTableWidgetItem;
      tblWorking->setItem(row, 6, cell);
    }
    cell->setData(Qt::AccessibleTextRole, cancel->accessibleName());
    cancel->setProperty("orderId", QString::fromStdString(o.OrderId));
  }
  btnCancelAll->setEnabled(!orders.empty());
}

bool TFRMQuickDeskPosition::ListShown() const {
  return frmWorking->isVisible();
}

void TFRMQuickDeskPosition::ShowList() {
  FillList();
  frmWorking->move(btnWorking->mapToGlobal(
      QPoint(btnWorking->width() - frmWorking->width(), btnWorking->height())));
  frmWorking->show();
  qApp->installEventFilter(this);
}

void TFRMQuickDeskPosition::HideList() {
  qApp->removeEventFilter(this);
  frmWorking->hide();
}

bool TFRMQuickDeskPosition::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (!ListShown())
    return false;
  if (aEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(aEvent)->key() == Qt::Key_Escape) {
    HideList();
    return true; // only this Esc: it was meant for the list
  }
  if (aEvent->type() == QEvent::MouseButtonPress && aWatched->isWidgetType()) {
    auto *widget = static_cast<QWidget *>(aWatched);
    // A click outside closes the list and still does what it does; one on the badge toggles.
    if (!frmWorking->isAncestorOf(widget) && widget != frmWorking && widget != btnWorking)
      HideList();
  }
  return false;
}
