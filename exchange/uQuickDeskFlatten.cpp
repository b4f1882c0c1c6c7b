/*
 * Turns the session's net position into one market order that closes it, or into the reason why
 * none can go out. PlanFlatten takes side and price from the sign of the net, floors the size to
 * the product's step, cuts it to the balance and then checks the product's rules; the first step
 * that fails ends the plan. DescribeFlatten words the result, and SameFlatten compares a confirmed
 * plan with a newer one.
 */
#include "uQuickDeskFlatten.h"

#include <cstdio>

#include "uQuickDeskOrderRules.h"

namespace {

// An increment as an exact decimal: the rules keep it binary, the exchange wrote it in
// decimals of at most 18 places.
TmrvDecimal DecimalOf(long double aValue) {
  char text[64];
  std::snprintf(text, sizeof text, "%.18Lf", aValue);
  return TmrvDecimal::Parse(text).value_or(TmrvDecimal());
}

// `aValue` (>= 0) rounded down to a multiple of `aStep` (> 0).
TmrvDecimal FloorTo(TmrvDecimal aValue, TmrvDecimal aStep) {
  // Cuts the quotient's text at the decimal point: 0.0257 with a step of 0.01 gives 2.57, so 2
  // steps and 0.02.
  const std::string whole = (aValue / aStep).Text();
  const TmrvDecimal steps = TmrvDecimal::FromText(whole.substr(0, whole.find('.')));
  TmrvDecimal floored = steps * aStep;
  if (floored > aValue) // the quotient was rounded up to a whole number
    floored -= aStep;
  return floored;
}

TmrvDecimal Amount(const std::string &aText) {
  return TmrvDecimal::Parse(aText).value_or(TmrvDecimal());
}

} // namespace

TmrvFlattenPlan PlanFlatten(const TmrvFlattenInput &aInput) {
  TmrvFlattenPlan plan;
  plan.Net = aInput.Net;
  const auto [base, quote] = SymbolCurrencies(aInput.Symbol);
  plan.Base = base;
  plan.Currency = quote;
  // Returns the plan as filled so far with Send still false, so a refusal also carries the net and
  // the currencies.
  const auto refuse = [&](std::string aWhy) {
    plan.Refusal = std::move(aWhy);
    return plan;
  };
  if (aInput.Stale)
    return refuse("price is stale (" + std::to_string(aInput.StaleSeconds) + " s)");
  if (aInput.Net.IsZero())
    return refuse("the session is flat");
  const TmrvProductRules &rules = aInput.Rules;
  if (!rules.Known || rules.BaseIncrement <= 0)
    return refuse("the rules of " + aInput.Symbol + " are not read yet");

  const bool sell = !aInput.Net.IsNegative();
  const TmrvDecimal net = sell ? aInput.Net : -aInput.Net;
  const std::string &side = sell ? aInput.Bid : aInput.Ask;
  plan.PriceSource = sell ? "bid" : "ask";
  std::optional<TmrvDecimal> price = TmrvDecimal::Parse(side);
  // An empty, unreadable or non-positive book side falls back to the last trade price.
  if (!price || *price <= TmrvDecimal()) {
    plan.PriceSource = "last";
    price = TmrvDecimal::Parse(aInput.Last);
  }
  if (!price || *price <= TmrvDecimal())
    return refuse("no price yet");
  plan.Price = *price;

  const TmrvDecimal step = DecimalOf(rules.BaseIncrement);
  const int sizeDecimals = IncrementDecimals(rules.BaseIncrement);
  plan.Size = FloorTo(net, step);
  if (plan.Size.IsZero())
    return refuse("the session's net position " + net.Text() + " " + base +
                  " is below the size step " + step.Text());

  if (!aInput.Balances)
    return refuse("the balances of " + aInput.Symbol + " are not read yet");
  const TmrvBalance &held = sell ? aInput.Balances->Base : aInput.Balances->Quote;
  // A currency the exchange did not list counts as nothing held, so the plan ends in a refusal
  // further down.
  TmrvDecimal available = held.Known ? Amount(held.Available) : TmrvDecimal();
  if (aInput.CountHolds && held.Known)
    available += Amount(held.Hold);
  if (available.IsNegative())
    available = TmrvDecimal();
  // A buy is bounded by the quote currency: 100 USD at 30000 with a step of 0.001 gives 0.00333,
  // floored to 0.003.
  const TmrvDecimal most = FloorTo(sell ? available : available / plan.Price, step);
  if (most < plan.Size) {
    plan.Size = most;
    plan.Capped = true;
  }
  if (plan.Size.IsZero())
    return refuse(sell ? "no " + base + " available to sell"
                       : "not enough " + quote + " available to buy " + step.Text() + " " + base);

  TmrvOrderRequest &r = plan.Request;
  r.Side = sell ? TmrvOrderSide::Sell : TmrvOrderSide::Buy;
  r.Kind = TmrvOrderKind::Market;
  r.Symbol = aInput.Symbol;
  r.Size = plan.Size.ToLongDouble();
  plan.SizeText = plan.Size.Text(sizeDecimals);
  plan.ValueDecimals = IncrementDecimals(rules.QuoteIncrement);
  plan.Value = plan.Size * plan.Price;
  plan.ValueText = plan.Value.Text(plan.ValueDecimals);
  // Both checks take the finished request, so they judge the size after rounding and capping; an
  // empty text means no objection.
  if (std::string why = RulesRefusal(r, rules); !why.empty())
    return refuse(why);
  if (std::string why = LimitRefusal(r, plan.Value.ToLongDouble(), rules); !why.empty())
    return refuse(why);
  plan.Send = true;
  return plan;
}

std::string DescribeFlatten(const TmrvFlattenPlan &aPlan) {
  const TmrvOrderRequest &r = aPlan.Request;
  std::string text = std::string(r.Side == TmrvOrderSide::Buy ? "Buy " : "Sell ") +
                     aPlan.Size.Text() + " " + r.Symbol + " market (session net " +
                     (aPlan.Net.IsNegative() ? "" : "+") + aPlan.Net.Text() + " " + aPlan.Base;
  if (aPlan.Capped)
    text += ", cut to the available balance";
  return text + ")";
}

// A price move alone does not make the plans differ, but a fill or balance change that alters the
// size does, and so does a refusal on either side.
bool SameFlatten(const TmrvFlattenPlan &aConfirmed, const TmrvFlattenPlan &aNow) {
  return aConfirmed.Send && aNow.Send && aConfirmed.Request.Side == aNow.Request.Side &&
         aConfirmed.Size == aNow.Size && aConfirmed.Request.Symbol == aNow.Request.Symbol;
}
