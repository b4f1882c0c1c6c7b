// The Coinbase Exchange side of what the account holds and traded: balances from the account
// list, fills from the fill pages and from the "user" channel's matches, and the cancel of one
// order by its id.
#include "uCoinbaseQuickDesk.h"

#include <set>

#include "mrvJSON.h"
#include "uQuickDeskPosition.h"

namespace {

std::optional<TmrvOrderSide> SideOf(const std::string &aText) {
  const std::optional<TmrvFillSide> side = FillSideOf(aText);
  if (!side)
    return std::nullopt;
  return *side == TmrvFillSide::Buy ? TmrvOrderSide::Buy : TmrvOrderSide::Sell;
}

std::string LiquidityOf(const std::string &aCode) {
  return aCode == "M" ? "maker" : aCode == "T" ? "taker" : "";
}

} // namespace

TmrvBalances CoinbaseBalancesOf(const std::string &aSymbol, const TmrvJSON &aAccounts) {
  TmrvBalances balances;
  balances.Symbol = aSymbol;
  const auto [base, quote] = SymbolCurrencies(aSymbol);
  balances.Base.Currency = base;
  balances.Quote.Currency = quote;
  for (int i = 0; i < aAccounts.Count(); ++i) {
    const ImrvObjectJSON account = aAccounts.Item(i);
    const std::string currency = JSONMember(account, "currency");
    for (TmrvBalance *b : {&balances.Base, &balances.Quote})
      if (!b->Known && !currency.empty() && currency == b->Currency) {
        b->Available = JSONMember(account, "available");
        b->Hold = JSONMember(account, "hold");
        b->Known = true;
      }
  }
  return balances;
}

std::optional<TmrvExchangeFill> CoinbaseFillOf(const ImrvObjectJSON &aFill) {
  TmrvExchangeFill fill;
  fill.TradeId = JSONMember(aFill, "trade_id");
  fill.OrderId = JSONMember(aFill, "order_id");
  fill.Symbol = JSONMember(aFill, "product_id");
  const std::optional<TmrvOrderSide> side = SideOf(JSONMember(aFill, "side"));
  fill.Size = JSONMember(aFill, "size");
  fill.Price = JSONMember(aFill, "price");
  fill.Fee = JSONMember(aFill, "fee");
  fill.Liquidity = LiquidityOf(JSONMember(aFill, "liquidity"));
  fill.Time = JSONMember(aFill, "created_at");
  if (!side || fill.TradeId.empty() || fill.OrderId.empty() || !TmrvDecimal::Parse(fill.Size) ||
      !TmrvDecimal::Parse(fill.Price))
    return std::nullopt;
  fill.Side = *side;
  fill.Key = fill.TradeId + ":" + fill.OrderId;
  return fill;
}

std::vector<TmrvExchangeFill> CoinbaseMatchFills(const TmrvJSON &aMatch) {
  // {"type":"match","trade_id":..,"maker_order_id":..,"taker_order_id":..,"side":<maker's>,
  //  "size","price","time","product_id", "user_id","profile_id" (the subscriber), and for each
  //  party that is the subscriber "taker_user_id"/"maker_user_id", the profile ids and the
  //  party's fee rate}
  std::vector<TmrvExchangeFill> fills;
  const std::optional<TmrvFillSide> makerSide = FillSideOf(JSONMember(aMatch, "side"));
  const std::optional<TmrvDecimal> size = TmrvDecimal::Parse(JSONMember(aMatch, "size"));
  const std::optional<TmrvDecimal> price = TmrvDecimal::Parse(JSONMember(aMatch, "price"));
  if (!makerSide || !size || !price || JSONMember(aMatch, "trade_id").empty())
    return fills;
  const std::string user = JSONMember(aMatch, "user_id");
  const std::string profile = JSONMember(aMatch, "profile_id");
  auto ours = [&](const char *aParty) {
    const std::string partyUser = JSONMember(aMatch, std::string(aParty) + "_user_id");
    const std::string partyProfile = JSONMember(aMatch, std::string(aParty) + "_profile_id");
    return (!partyUser.empty() && partyUser == user) ||
           (!partyProfile.empty() && partyProfile == profile);
  };
  for (const bool taker : {false, true}) {
    const char *party = taker ? "taker" : "maker";
    if (!ours(party))
      continue;
    TmrvExchangeFill fill;
    fill.FromFeed = true;
    fill.TradeId = JSONMember(aMatch, "trade_id");
    fill.OrderId = JSONMember(aMatch, std::string(party) + "_order_id");
    fill.Symbol = JSONMember(aMatch, "product_id");
    fill.Side = MatchOwnSide(*makerSide, taker) == TmrvFillSide::Buy ? TmrvOrderSide::Buy
                                                                     : TmrvOrderSide::Sell;
    fill.Size = JSONMember(aMatch, "size");
    fill.Price = JSONMember(aMatch, "price");
    fill.Liquidity = party;
    fill.Time = JSONMember(aMatch, "time");
    // The message carries the party's fee rate, not the fee; the REST fill has the fee.
    if (const std::optional<TmrvDecimal> rate =
            TmrvDecimal::Parse(JSONMember(aMatch, std::string(party) + "_fee_rate"))) {
      try {
        fill.Fee = (*size * *price * *rate).Text();
      } catch (const std::exception &) {
        // beyond the decimal's range: the fee stays unknown
      }
    }
    if (fill.OrderId.empty())
      continue;
    fill.Key = fill.TradeId + ":" + fill.OrderId;
    fills.push_back(std::move(fill));
  }
  return fills;
}

std::optional<TmrvBalances> TmrvCoinbase::Balances(const std::string &aSymbol) {
  TmrvJSON accounts;
  if (!ReadJSONShaped(Client().REST_API().ListAccounts(), '[', accounts))
    throw TmrvQuickDeskException("The balances were not read: the exchange's answer was not "
                                 "the list of accounts");
  return CoinbaseBalancesOf(aSymbol, accounts);
}

std::optional<std::vector<TmrvExchangeFill>>
TmrvCoinbase::Fills(const std::string &aSymbol, std::chrono::system_clock::time_point aSince) {
  // Newest first, a page at a time, until a fill older than the moment asked for: a history
  // that cannot be read back that far is a failure, never a shorter history.
  using namespace std::chrono;
  const auto since = time_point_cast<seconds>(aSince);
  TmrvHTTP_API_Coinbase_Rest &rest = Client().REST_API();
  std::vector<TmrvExchangeFill> newestFirst;
  std::set<std::string> seen;
  std::string after;
  for (int page = 0; page < kMaxFillPages; ++page) {
    TmrvJSON json;
    if (!ReadJSONShaped(rest.ListFills(aSymbol, after), '[', json))
      throw TmrvQuickDeskException("The fills of " + aSymbol +
                                   " were not read: the exchange's answer was not the list of "
                                   "fills");
    bool older = false;
    for (int i = 0; i < json.Count() && !older; ++i) {
      const std::optional<TmrvExchangeFill> fill = CoinbaseFillOf(json.Item(i));
      if (!fill || (!fill->Symbol.empty() && fill->Symbol != aSymbol))
        continue;
      const auto time = ParseExchangeTime(fill->Time);
      if (time && time_point_cast<seconds>(*time) < since) {
        older = true;
        break;
      }
      if (seen.insert(fill->Key).second)
        newestFirst.push_back(*fill);
    }
    const std::string next = rest.ResponseHeader("CB-AFTER");
    if (older || json.Count() == 0 || next.empty() || next == after)
      return std::vector<TmrvExchangeFill>(newestFirst.rbegin(), newestFirst.rend());
    after = next;
  }
  throw TmrvQuickDeskException("The fills of " + aSymbol +
                               " were not read to their end: "
                               "reading stopped after " +
                               std::to_string(kMaxFillPages) + " pages");
}

void TmrvCoinbase::CancelOrder(const std::string &aOrderId) {
  // The exchange answers with the cancelled order's id (a JSON string); a refusal (unknown
  // order, one that ended) comes as an HTTP error with its message and raises there.
  const std::string body = Client().REST_API().CancelOrder(aOrderId);
  if (aOrderId.empty() || body.find("\"" + aOrderId + "\"") == std::string::npos)
    throw TmrvQuickDeskException("Cancel: the exchange's answer did not confirm the cancel of "
                                 "order " +
                                 aOrderId + "; it may still be open");
}
