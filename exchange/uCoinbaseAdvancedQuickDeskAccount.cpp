// The Advanced Trade side of what the account holds and traded: balances from every page of
// the accounts with the exchange's own cost figures from the portfolio breakdown, fills from
// the historical fills (each with its order's totals after it), and the cancel of one order.
#include "uCoinbaseAdvancedQuickDesk.h"

#include <algorithm>
#include <map>
#include <set>

#include "mrvJSON.h"
#include "uQuickDeskPosition.h"

namespace {

// The exchange's failure in the user's words, as the other requests of this side give them.
[[noreturn]] void RaiseFailure(const std::exception &E) {
  if (auto *quickDesk = dynamic_cast<const TmrvQuickDeskException *>(&E))
    throw *quickDesk;
  if (auto *protocol = dynamic_cast<const TmrvHTTPProtocolException *>(&E))
    if (std::string text = AdvancedErrorText(protocol->ErrorMessage()); !text.empty())
      throw TmrvQuickDeskException(text, protocol->ErrorCode(), text, true);
  throw TmrvQuickDeskException(E.what());
}

std::string Text(TmrvDecimal aValue) {
  return aValue.Text();
}

} // namespace

TmrvBalances AdvancedBalancesOf(const std::string &aSymbol, const TmrvJSON &aAccounts,
                                std::string *aPortfolio) {
  TmrvBalances balances;
  balances.Symbol = aSymbol;
  const auto [base, quote] = SymbolCurrencies(aSymbol);
  balances.Base.Currency = base;
  balances.Quote.Currency = quote;
  const ImrvObjectJSON list = aAccounts.Node("accounts");
  for (int i = 0; list && i < list->Count(); ++i) {
    const ImrvObjectJSON account = list->Item(i);
    const std::string currency = JSONMember(account, "currency");
    for (TmrvBalance *b : {&balances.Base, &balances.Quote})
      if (!b->Known && !currency.empty() && currency == b->Currency) {
        b->Available = JSONMember(account->Node("available_balance"), "value");
        b->Hold = JSONMember(account->Node("hold"), "value");
        b->Known = true;
        if (aPortfolio && aPortfolio->empty())
          *aPortfolio = JSONMember(account, "retail_portfolio_id");
      }
  }
  return balances;
}

void AdvancedExchangeFiguresOf(const TmrvJSON &aBreakdown, TmrvBalances &aBalances) {
  const ImrvObjectJSON positions =
      aBreakdown.Node("breakdown") ? aBreakdown.Node("breakdown")->Node("spot_positions") : nullptr;
  for (int i = 0; positions && i < positions->Count(); ++i) {
    const ImrvObjectJSON position = positions->Item(i);
    if (JSONMember(position, "asset") != aBalances.Base.Currency)
      continue;
    const ImrvObjectJSON average = position->Node("average_entry_price");
    const ImrvObjectJSON cost = position->Node("cost_basis");
    aBalances.ExchangeAverageEntry = JSONMember(average, "value");
    aBalances.ExchangeCostBasis = JSONMember(cost, "value");
    aBalances.ExchangeFiguresCurrency = JSONMember(cost ? cost : average, "currency");
    return;
  }
}

std::optional<TmrvExchangeFill> AdvancedFillOf(const ImrvObjectJSON &aFill) {
  TmrvExchangeFill fill;
  fill.TradeId = JSONMember(aFill, "trade_id");
  fill.OrderId = JSONMember(aFill, "order_id");
  fill.Symbol = JSONMember(aFill, "product_id");
  const std::optional<TmrvFillSide> side = FillSideOf(JSONMember(aFill, "side"));
  std::optional<TmrvDecimal> size = TmrvDecimal::Parse(JSONMember(aFill, "size"));
  const std::optional<TmrvDecimal> price = TmrvDecimal::Parse(JSONMember(aFill, "price"));
  if (!side || fill.OrderId.empty() || !size || !price || price->IsZero() || size->IsNegative())
    return std::nullopt;
  // A size in the quote currency is that amount's worth of the base currency at the price.
  if (JSONMember(aFill, "size_in_quote") == "true")
    size = *size / *price;
  fill.Side = *side == TmrvFillSide::Buy ? TmrvOrderSide::Buy : TmrvOrderSide::Sell;
  fill.Size = Text(*size);
  fill.Price = JSONMember(aFill, "price");
  fill.Fee = JSONMember(aFill, "commission");
  const std::string liquidity = JSONMember(aFill, "liquidity_indicator");
  fill.Liquidity = liquidity == "MAKER" ? "maker" : liquidity == "TAKER" ? "taker" : "";
  fill.Time = JSONMember(aFill, "trade_time");
  return fill;
}

std::vector<TmrvExchangeFill> AdvancedOrderTotals(std::vector<TmrvExchangeFill> aNewestFirst) {
  // Oldest first per order (the listing is newest first; equal times keep the listing's
  // order, reversed), then each fill gets its order's totals after it and the key those give.
  std::vector<TmrvExchangeFill> fills(aNewestFirst.rbegin(), aNewestFirst.rend());
  std::stable_sort(fills.begin(), fills.end(),
                   [](const TmrvExchangeFill &a, const TmrvExchangeFill &b) {
                     // A time that cannot be read keeps its place after those that can.
                     const auto never = std::chrono::system_clock::time_point::max();
                     return ParseExchangeTime(a.Time).value_or(never) <
                            ParseExchangeTime(b.Time).value_or(never);
                   });
  struct TTotals {
    TmrvDecimal Filled, Value, Fees;
  };
  std::map<std::string, TTotals> totals;
  for (TmrvExchangeFill &fill : fills) {
    TTotals &t = totals[fill.OrderId];
    const TmrvDecimal size = TmrvDecimal::FromText(fill.Size);
    const TmrvDecimal fee = TmrvDecimal::Parse(fill.Fee).value_or(TmrvDecimal());
    t.Filled += size;
    t.Value += size * TmrvDecimal::FromText(fill.Price);
    t.Fees += fee;
    fill.OrderFilled = Text(t.Filled);
    fill.OrderValue = Text(t.Value);
    fill.OrderFees = Text(t.Fees);
    fill.Key = fill.OrderId + "@" + fill.OrderFilled;
  }
  return fills;
}

std::optional<TmrvBalances> TmrvCoinbaseAdvanced::Balances(const std::string &aSymbol) {
  TmrvJSON accounts, breakdown;
  std::string portfolio;
  try {
    if (!ReadJSONShaped(FRest->ListAllAccounts(), '{', accounts) || !accounts.Node("accounts"))
      throw TmrvQuickDeskException("The balances were not read: the exchange's answer was not "
                                   "the list of accounts");
  } catch (const std::exception &E) {
    RaiseFailure(E);
  }
  TmrvBalances balances = AdvancedBalancesOf(aSymbol, accounts, &portfolio);
  // The exchange's own figures are extras: without them the balances still stand.
  try {
    if (!portfolio.empty() &&
        ReadJSONShaped(FRest->GetPortfolioBreakdown(portfolio), '{', breakdown))
      AdvancedExchangeFiguresOf(breakdown, balances);
  } catch (const std::exception &) {
  }
  return balances;
}

std::optional<std::vector<TmrvExchangeFill>>
TmrvCoinbaseAdvanced::Fills(const std::string &aSymbol,
                            std::chrono::system_clock::time_point aSince) {
  using namespace std::chrono;
  const auto since = time_point_cast<seconds>(aSince);
  auto before = [&](const TmrvExchangeFill &aFill) {
    const auto time = ParseExchangeTime(aFill.Time);
    return time && time_point_cast<seconds>(*time) < since;
  };
  // Every page of a listing, newest first; `aEnough` ends it early.
  auto read = [&](const std::vector<std::string> &aOrders,
                  const std::vector<std::string> &aProducts, const auto &aEnough) {
    std::vector<TmrvExchangeFill> fills;
    std::set<std::string> seen; // entry ids: a fill moving between two pages counts once
    std::string cursor;
    for (int page = 0; page < kMaxFillPages; ++page) {
      TmrvJSON json;
      if (!ReadJSONShaped(FRest->ListFills(aOrders, aProducts, 100, cursor), '{', json) ||
          !json.Node("fills") || json.Node("fills")->JSONType() != mrvJSONList)
        throw TmrvQuickDeskException("The fills of " + aSymbol +
                                     " were not read: the exchange's answer was not the list "
                                     "of fills");
      const ImrvObjectJSON list = json.Node("fills");
      bool enough = false;
      for (int i = 0; i < list->Count() && !enough; ++i) {
        const ImrvObjectJSON item = list->Item(i);
        const std::optional<TmrvExchangeFill> fill = AdvancedFillOf(item);
        if (!fill || (!fill->Symbol.empty() && fill->Symbol != aSymbol))
          continue;
        std::string entry = JSONMember(item, "entry_id");
        if (entry.empty())
          entry = fill->TradeId + ":" + fill->OrderId;
        if (aEnough(*fill))
          enough = true;
        else if (seen.insert(entry).second)
          fills.push_back(*fill);
      }
      const std::string next = JSONMember(json, "cursor");
      if (enough || list->Count() == 0 || next.empty() || next == cursor)
        return fills;
      cursor = next;
    }
    throw TmrvQuickDeskException("The fills of " + aSymbol +
                                 " were not read to their end: "
                                 "reading stopped after " +
                                 std::to_string(kMaxFillPages) + " pages");
  };
  try {
    // The product's fills back to the moment name the orders that filled since; their whole
    // history then gives each fill its order's totals, which the feed's reports carry too.
    std::vector<std::string> orders;
    for (const TmrvExchangeFill &fill : read({}, {aSymbol}, before))
      if (std::find(orders.begin(), orders.end(), fill.OrderId) == orders.end())
        orders.push_back(fill.OrderId);
    std::vector<TmrvExchangeFill> history;
    for (size_t at = 0; at < orders.size(); at += 50) {
      const std::vector<std::string> chunk(orders.begin() + at,
                                           orders.begin() + std::min(orders.size(), at + 50));
      for (TmrvExchangeFill &fill :
           read(chunk, {aSymbol}, [](const TmrvExchangeFill &) { return false; }))
        history.push_back(std::move(fill));
    }
    std::vector<TmrvExchangeFill> fills;
    for (TmrvExchangeFill &fill : AdvancedOrderTotals(std::move(history)))
      if (!before(fill))
        fills.push_back(std::move(fill));
    return fills;
  } catch (const std::exception &E) {
    RaiseFailure(E);
  }
}

void TmrvCoinbaseAdvanced::CancelOrder(const std::string &aOrderId) {
  std::string body;
  try {
    body = FRest->BatchCancel({aOrderId});
  } catch (const TmrvHTTPAPIRefusal &E) {
    // The result's reason ("UNKNOWN_CANCEL_ORDER", "ORDER_IS_FULLY_FILLED", ...).
    throw TmrvQuickDeskException(E.what());
  } catch (const std::exception &E) {
    RaiseFailure(E);
  }
  TmrvJSON answer;
  const ImrvObjectJSON results =
      ReadJSONShaped(body, '{', answer) ? answer.Node("results") : nullptr;
  for (int i = 0; results && i < results->Count(); ++i)
    if (JSONMember(results->Item(i), "order_id") == aOrderId &&
        JSONMember(results->Item(i), "success") == "true")
      return;
  throw TmrvQuickDeskException("Cancel: the exchange's answer did not confirm the cancel of "
                               "order " +
                               aOrderId + "; it may still be open");
}
