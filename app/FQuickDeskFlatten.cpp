// "Flatten session": the entry of the "Cancel Orders" drop-down that cancels the symbol's
// working orders and then sends the one market order that brings the session's net position
// back to zero. The plan is plain code (uQuickDeskFlatten); here it is asked, confirmed and run
// on the worker, one step after the other.
#include <QAction>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <chrono>

#include "FQuickDesk.h"
#include "FQuickDeskErrorBox.h"
#include "FQuickDeskOrderConfirmation.h"
#include "FQuickDeskPosition.h"
#include "FQuickDeskPrice.h"
#include "FQuickDeskStatus.h"
#include "uQuickDeskOrderRules.h"

namespace {

constexpr const char *kFlatten = "Flatten session";
// The tags of FQuickDesk.cpp: "Cancel Orders" (whose drop-down holds the entry) is 99, its
// other presses 100 and 101; a flatten is a press of its own for the press guard.
constexpr int kCancelTag = 99;
constexpr int kFlattenTag = 102;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Orders(size_t aCount) {
  return std::to_string(aCount) + (aCount == 1 ? " order" : " orders");
}

// Shows the flatten's order and what it does first; true for Ok. The order's own dialog, with
// the value at the side of the book it takes and a row that says what is cancelled first.
bool ConfirmFlatten(const TmrvFlattenPlan &aPlan, size_t aWorking) {
  TFRMQuickDeskConfirmation dialog;
  dialog.setWindowTitle("QuickDesk - Flatten session");
  const TmrvOrderRequest &r = aPlan.Request;
  dialog.txtSymbol->setText(QString::fromStdString(r.Symbol));
  dialog.txtOrderType->setText("MARKET");
  dialog.txtOrderSide->setText(r.Side == TmrvOrderSide::Buy ? "BUY" : "SELL");
  dialog.txtSize->setText(FormatConfirmationNumber(r.Size));
  dialog.txtValue->setText(
      // The value as rounded in decimals, so that the dialog cannot round it again otherwise.
      FormatConfirmationValue(TmrvDecimal::FromText(aPlan.ValueText).ToLongDouble(),
                              aPlan.ValueDecimals) +
      " " + QString::fromStdString(aPlan.Currency + " at the " + aPlan.PriceSource));
  dialog.txtValue->setToolTip(dialog.txtValue->text());
  const auto *body = dialog.findChild<QWidget *>("pnlBody");
  if (auto *form = body ? qobject_cast<QFormLayout *>(body->layout()) : nullptr) {
    auto *first = new QLineEdit(
        aWorking == 0 ? QString("nothing to cancel")
                      : QString::fromStdString("cancels " + Orders(aWorking) + " first"));
    first->setObjectName("txtFlattenFirst");
    first->setReadOnly(true);
    form->insertRow(form->rowCount() - 1, "Flatten", first);
    dialog.setFixedSize(dialog.width(), dialog.height() + first->sizeHint().height() + 6);
  }
  if (aPlan.Capped)
    dialog.SetWarning(QString::fromStdString(
        "Cut to what the account has available: " + aPlan.Size.Text() + " of the session's " +
        (aPlan.Net.IsNegative() ? -aPlan.Net : aPlan.Net).Text() + " " + aPlan.Base));
  return dialog.exec() == QDialog::Accepted;
}

} // namespace

void TFRMQuickDesk::SetUpFlatten() {
  // In the cancel button's drop-down, right after "Cancel All Products".
  QList<QAction *> items = popupMenuOrders->actions();
  const qsizetype at = items.indexOf(mnuCancelAllProducts);
  QAction *before = at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr;
  mnuFlattenSession = new QAction(QString("&") + kFlatten, popupMenuOrders);
  mnuFlattenSession->setObjectName("mnuFlattenSession");
  popupMenuOrders->insertAction(before, mnuFlattenSession);
  connect(mnuFlattenSession, &QAction::triggered, this,
          [this] { Guard([&] { FlattenSession(); }); });
  // Only the cancel button's drop-down offers it.
  connect(popupMenuOrders, &QMenu::aboutToShow, this, [this] {
    mnuFlattenSession->setVisible(FButton && FButton->property("tag").toInt() == kCancelTag);
  });
}

TmrvFlattenInput TFRMQuickDesk::FlattenInput(const std::string &aSymbol,
                                             const TmrvProductRules &aRules) const {
  TmrvFlattenInput in;
  in.Symbol = aSymbol;
  FMarket.WithPosition(
      [&](const TmrvSessionPosition &aPosition) { in.Net = aPosition.NetPosition(); });
  in.Rules = aRules.Symbol == aSymbol ? aRules : TmrvProductRules{};
  const TmrvMarketTop top = FMarket.Top();
  in.Bid = top.Bid;
  in.Ask = top.Ask;
  in.Last = top.Last;
  if (const TmrvBalances balances = FMarket.Balances(); balances.Symbol == aSymbol)
    in.Balances = balances;
  return in;
}

void TFRMQuickDesk::FlattenFailed(const std::string &aWhy) {
  FFlattening = false;
  pnlPosition->Refresh();
  const std::string text = std::string(kFlatten) + ": " + aWhy;
  Status->AddEvent(QString::fromStdString(text), true);
  ShowErrorBox(this, TmrvQuickDeskException(text));
}

void TFRMQuickDesk::FlattenSession(bool aAutoRepeat) {
  const int64_t pressed = NowMs();
  if (!PressSends(kFlattenTag, kFlatten, aAutoRepeat, pressed))
    return;
  // A press refused before anything went out holds back no later one.
  const auto refuse = [&](const std::string &aWhy) {
    Refuse(kFlatten, aWhy);
    FPresses.Forget(kFlattenTag, pressed);
  };
  if (!FExchange || FClosing) {
    FPresses.Forget(kFlattenTag, pressed);
    return;
  }
  if (FFlattening)
    return refuse("the last one is still under way");
  const std::string symbol = txtSymbol->text().toStdString();
  if (symbol.empty() || FMarket.Symbol() != symbol)
    return refuse("no price yet: the feed has sent no ticker");
  TmrvFlattenInput in = FlattenInput(symbol, FRules);
  // Stale is stale here, whatever price was typed by hand: the order's size and value come
  // from the feed.
  in.Stale = FPrice->Stale();
  in.StaleSeconds = std::max<qint64>(0, FPrice->AgeSeconds());
  const size_t working = FMarket.WorkingCount();
  in.CountHolds = working > 0; // the cancel frees what they hold
  const TmrvFlattenPlan plan = PlanFlatten(in);
  if (!plan.Send)
    return refuse(plan.Refusal);
  if (!ConfirmFlatten(plan, working)) {
    FPresses.Forget(kFlattenTag, pressed);
    return;
  }
  if (FFlattening || FClosing) // the dialog let the bar go on meanwhile
    return;

  TmrvExchange *exchange = FExchange;
  const TmrvProductRules rules = in.Rules;
  const auto since = FLoginTime;
  const bool queued = RunOnWorker([this, exchange, symbol, plan, rules, since] {
    const auto post = [this](std::function<void()> aStep) {
      QMetaObject::invokeMethod(this, std::move(aStep), Qt::QueuedConnection);
    };
    const auto fail = [&](const std::string &aWhy) { post([this, aWhy] { FlattenFailed(aWhy); }); };

    // 1. The symbol's working orders, every one of them, and the exchange's word that they
    // are gone: whatever it still lists and did not cancel was not cancelled.
    std::vector<std::string> cancelled;
    std::string failure;
    try {
      cancelled = exchange->CancelOrders(symbol);
    } catch (const std::exception &E) {
      failure = E.what();
    }
    for (const std::string &id : cancelled)
      FMarket.Cancelled(id);
    const auto notCancelled = [&](const std::string &aId) {
      return std::find(cancelled.begin(), cancelled.end(), aId) == cancelled.end();
    };
    if (failure.empty()) {
      size_t left = 0;
      try {
        if (const auto open = exchange->OpenOrders(symbol)) {
          for (const TmrvOrderAnswer &o : *open)
            left += notCancelled(o.OrderId);
        } else {
          for (const TmrvWorkingOrder &o : FMarket.Working())
            left += notCancelled(o.OrderId);
        }
      } catch (const std::exception &E) {
        failure = std::string("the orders left could not be read: ") + E.what();
      }
      if (left > 0)
        failure = Orders(left) + " of " + symbol + " still open";
    }
    if (!failure.empty())
      return fail("cancelling the working orders failed: " + failure);
    post([this, symbol, n = cancelled.size()] {
      pnlPosition->Refresh();
      Status->AddEvent(QString::fromStdString(std::string(kFlatten) + ": cancelled " + Orders(n) +
                                              " of " + symbol));
    });

    // 2. What the cancel changed: the balances it freed and any fill that came before it.
    std::vector<TmrvExchangeFill> counted;
    try {
      if (const auto balances = exchange->Balances(symbol))
        FMarket.SetBalances(*balances);
      if (const auto fills = exchange->Fills(symbol, since))
        for (const TmrvExchangeFill &f : *fills)
          if (FMarket.Fill(f))
            counted.push_back(f);
    } catch (const std::exception &E) {
      return fail(std::string("reading the account after the cancel failed: ") + E.what());
    }
    for (const TmrvExchangeFill &f : counted)
      post([this, f] { FillCounted(f); });

    // 3. What was confirmed is what goes out: a position that moved meanwhile is the user's
    // to look at again.
    if (FMarket.Symbol() != symbol)
      return fail("nothing sent: the bar shows another product now");
    const TmrvFlattenPlan again = PlanFlatten(FlattenInput(symbol, rules));
    if (!SameFlatten(plan, again))
      return fail(again.Send ? "the position changed since the confirmation, to " +
                                   DescribeFlatten(again) + ": nothing sent"
                             : "nothing sent: " + again.Refusal);

    // 4. The market order, as every order: a client id, the status area, the answer.
    TmrvOrderRequest request = plan.Request;
    request.ClientId = NewClientId();
    const std::string description = std::string(kFlatten) + ": " + DescribeOrder(request, rules);
    const TmrvOrderNote sending = FMarket.Sending(request, description);
    post([this, sending] { ShowNotes({sending}, false); });
    const TmrvOrderAnswer answer = PlaceOrderAndResolve(*exchange, request);
    if (FClosing)
      qInfo("%s: %s", description.c_str(), DescribeAnswer(answer).c_str());
    post([this, request, answer] {
      ShowNotes(FMarket.Answer(request, answer, MarketNowMs()), false);
      const std::string what =
          request.Side == TmrvOrderSide::Sell ? "the market sell" : "the market buy";
      switch (answer.State) {
      case TmrvOrderState::Accepted:
        FFlattening = false;
        pnlPosition->Refresh();
        return;
      case TmrvOrderState::Unknown:
        return FlattenFailed(what + " may or may not have reached the exchange: " + answer.Message);
      default:
        return FlattenFailed(what + " failed: " +
                             (answer.Message.empty() ? DescribeAnswer(answer) : answer.Message));
      }
    });
  });
  if (!queued)
    return;
  FFlattening = true;
  Status->AddEvent(QString::fromStdString(std::string(kFlatten) +
                                          ": cancelling the working orders of " + symbol));
}
