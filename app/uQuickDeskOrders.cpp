/*
 * Keeps the bar's order templates and computes their limit and stop prices. Each template lives in
 * the INI section named by its id, and its order type decides which price keys are read and
 * written. A price comes from a source, an operator, a margin and the margin's unit, with -1 where
 * no price can be formed. One set of price methods takes only the last price; the other takes
 * last, bid, ask and tick. `GetOrders` holds the shared list, which has to be loaded separately
 * after it is created.
 */
#include "uQuickDeskOrders.h"

#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"

namespace {

long double PriceRule(uint8_t aSource, uint8_t aOperator, long double aMargin,
                      long double aLastPrice) {
  switch (aSource) {
  case qdopValue:
    // A fixed price is stored in the margin field, so the margin is the price.
    return aMargin;
  case qdopLast:
    switch (aOperator) {
    case qdomSum:
      return aLastPrice + aMargin;
    case qdomMinus:
      return aLastPrice - aMargin;
    default:
      return aLastPrice;
    }
  default:
    return -1;
  }
}

// Converts a margin to price units: 2 ticks of 0.01 are 0.02, and 0.5 percent of a bid of 2500 is
// 12.5. A missing tick or source makes the amount 0, so callers that need a price must check those
// first.
long double MarginAmount(uint8_t aSource, uint8_t aUnit, long double aMargin,
                         const TmrvPriceBases &aBases) {
  switch (aUnit) {
  case qdmuPrice:
    return aMargin;
  case qdmuTicks:
    return aMargin * aBases.Tick;
  case qdmuPercent:
    return aBases.Of(aSource) * aMargin / 100;
  default:
    return 0;
  }
}

// With a bid of 2500, "<Bid>" minus 0.5 percent gives 2487.5.
long double MarketPriceRule(uint8_t aSource, uint8_t aOperator, uint8_t aUnit, long double aMargin,
                            const TmrvPriceBases &aBases) {
  // Comes before the checks on the bases because a fixed price needs none of them.
  if (aSource == qdopValue)
    return aMargin;
  if (!IsMarketSource(aSource))
    return -1;
  const long double base = aBases.Of(aSource);
  // Without this test, "<Bid>" plus 5 with no bid known would give a price of 5.
  if (base <= 0)
    return -1;
  // Treats `qdmuPercent` as the highest unit: a unit added after it gives -1 until this bound is
  // moved.
  if (aUnit > qdmuPercent || (aUnit == qdmuTicks && aBases.Tick <= 0))
    return -1; // a unit nobody knows, or ticks of a product whose increment is not known
  const long double amount = MarginAmount(aSource, aUnit, aMargin, aBases);
  switch (aOperator) {
  case qdomSum:
    return base + amount;
  case qdomMinus:
    return base - amount;
  // An unknown operator drops the margin and uses the bare source price.
  default:
    return base;
  }
}

// Enumeration fields are one byte wide: only the low eight bits of a stored number survive.
uint8_t ReadByte(const TIniFile &aIni, const std::string &aSection, const char *aKey) {
  // 257 therefore reads as 1 and -1 as 255; a missing key reads as 0.
  return static_cast<uint8_t>(aIni.ReadInteger(aSection, aKey, 0));
}

// A margin that is not a number reads as 0 rather than stopping the start-up of the bar; the
// text stays in the file until the user saves the template again.
long double ReadMargin(const TIniFile &aIni, const std::string &aSection, const char *aKey) {
  try {
    return StrToFloatDot(aIni.ReadString(aSection, aKey, "0.00"));
  } catch (const TmrvConvertError &) {
    return 0;
  }
}

// Whether the section holds the key at all (a value nobody writes tells absence apart).
bool HasKey(const TIniFile &aIni, const std::string &aSection, const char *aKey) {
  // The literal is in two parts because `\x` would otherwise take the "ab" of "absent" as further
  // hex digits.
  constexpr const char *kAbsent = "\x01"
                                  "absent";
  // A key with an empty value counts as present.
  return aIni.ReadString(aSection, aKey, kAbsent) != kAbsent;
}

} // namespace

// 0 means "no price" for every source. The mid needs both sides: 100 and 102 give 101, but a bid
// alone gives 0 rather than half of it.
long double TmrvPriceBases::Of(uint8_t aSource) const {
  switch (aSource) {
  case qdopLast:
    return Last > 0 ? Last : 0;
  case qdopBid:
    return Bid > 0 ? Bid : 0;
  case qdopAsk:
    return Ask > 0 ? Ask : 0;
  case qdopMid:
    return Bid > 0 && Ask > 0 ? (Bid + Ask) / 2 : 0;
  default:
    return 0;
  }
}

// A range test, so the market sources must stay next to each other in the enumeration, from
// `qdopLast` to `qdopMid`.
bool IsMarketSource(uint8_t aSource) {
  return aSource >= qdopLast && aSource <= qdopMid;
}

const char *SourceName(uint8_t aSource) {
  switch (aSource) {
  case qdopLast:
    return "<Last>";
  case qdopBid:
    return "<Bid>";
  case qdopAsk:
    return "<Ask>";
  case qdopMid:
    return "<Mid>";
  default:
    return "fixed price";
  }
}

std::string FormatMargin(long double aValue) {
  // At least two decimals, so that every margin a two-decimal file held is written as before;
  // more when the value needs them (0.0005 for ETH-BTC), so that it reads back unchanged.
  return FormatExactDot(aValue, 2);
}

// This overload and its stop counterpart ignore the margin's unit and can price only from "<Last>"
// or a fixed price.
long double TmrvQuickDeskOrder::GetLimitPrice(long double aLastPrice) const {
  return PriceRule(FLimitPrice, FLimitPriceOperator, FLimitPriceMargin, aLastPrice);
}

long double TmrvQuickDeskOrder::GetStopPrice(long double aLastPrice) const {
  return PriceRule(FStopPrice, FStopPriceOperator, FStopPriceMargin, aLastPrice);
}

long double TmrvQuickDeskOrder::GetLimitPrice(const TmrvPriceBases &aBases) const {
  return MarketPriceRule(FLimitPrice, FLimitPriceOperator, FLimitPriceMarginUnit, FLimitPriceMargin,
                         aBases);
}

long double TmrvQuickDeskOrder::GetStopPrice(const TmrvPriceBases &aBases) const {
  return MarketPriceRule(FStopPrice, FStopPriceOperator, FStopPriceMarginUnit, FStopPriceMargin,
                         aBases);
}

// The operator is not applied, so a margin to be subtracted comes back with its stored sign. For a
// fixed price in price units the result is the price itself.
long double TmrvQuickDeskOrder::LimitMarginAmount(const TmrvPriceBases &aBases) const {
  return MarginAmount(FLimitPrice, FLimitPriceMarginUnit, FLimitPriceMargin, aBases);
}

long double TmrvQuickDeskOrder::StopMarginAmount(const TmrvPriceBases &aBases) const {
  return MarginAmount(FStopPrice, FStopPriceMarginUnit, FStopPriceMargin, aBases);
}

// The numbers are cast without a range check; unknown ones end in the `default` branches of the
// price rules.
void TmrvQuickDeskOrder::LoadLimitKeys(const TIniFile &aIni) {
  FLimitPrice = TmrvQuickDeskOrderPrice(ReadByte(aIni, FID, "LimitPrice"));
  FLimitPriceOperator = TmrvQuickDeskOrderOperator(ReadByte(aIni, FID, "LimitPriceOperator"));
  FLimitPriceMargin = ReadMargin(aIni, FID, "LimitPriceMargin");
  FLimitPriceMarginUnit = TmrvQuickDeskMarginUnit(ReadByte(aIni, FID, "LimitPriceMarginUnit"));
}

void TmrvQuickDeskOrder::LoadStopKeys(const TIniFile &aIni) {
  FStopPrice = TmrvQuickDeskOrderPrice(ReadByte(aIni, FID, "StopPrice"));
  FStopPriceOperator = TmrvQuickDeskOrderOperator(ReadByte(aIni, FID, "StopPriceOperator"));
  FStopPriceMargin = ReadMargin(aIni, FID, "StopPriceMargin");
  FStopPriceMarginUnit = TmrvQuickDeskMarginUnit(ReadByte(aIni, FID, "StopPriceMarginUnit"));
}

// The unit's key is written once it is not price units (or is in the file already), so that
// a file of price-unit margins stays as it was.
void TmrvQuickDeskOrder::SaveLimitKeys(TIniFile &aIni) const {
  aIni.WriteInteger(FID, "LimitPrice", FLimitPrice);
  aIni.WriteInteger(FID, "LimitPriceOperator", FLimitPriceOperator);
  aIni.WriteString(FID, "LimitPriceMargin", FormatMargin(FLimitPriceMargin));
  // Once the key is in the file it must be rewritten even for price units, or a template changed
  // back from ticks would load as ticks again.
  if (FLimitPriceMarginUnit != qdmuPrice || HasKey(aIni, FID, "LimitPriceMarginUnit"))
    aIni.WriteInteger(FID, "LimitPriceMarginUnit", FLimitPriceMarginUnit);
}

void TmrvQuickDeskOrder::SaveStopKeys(TIniFile &aIni) const {
  aIni.WriteInteger(FID, "StopPrice", FStopPrice);
  aIni.WriteInteger(FID, "StopPriceOperator", FStopPriceOperator);
  aIni.WriteString(FID, "StopPriceMargin", FormatMargin(FStopPriceMargin));
  if (FStopPriceMarginUnit != qdmuPrice || HasKey(aIni, FID, "StopPriceMarginUnit"))
    aIni.WriteInteger(FID, "StopPriceMarginUnit", FStopPriceMarginUnit);
}

// "Order3" gives "Ctrl+3". "Order0" and ids of two digits such as "Order10" have no default.
std::string TmrvQuickDeskOrder::DefaultHotkey() const {
  if (FID.size() == 6 && FID.compare(0, 5, "Order") == 0 && FID[5] >= '1' && FID[5] <= '9')
    return std::string("Ctrl+") + FID[5];
  return {};
}

void TmrvQuickDeskOrder::LoadSettings(const TIniFile &aIni) {
  FDescription = aIni.ReadString(FID, "Description", "");
  // Remembers whether the key exists, as an empty text alone cannot tell a hotkey that was cleared
  // from one that was never set.
  FHotkeySet = HasKey(aIni, FID, "Hotkey");
  FHotkey = FHotkeySet ? aIni.ReadString(FID, "Hotkey", "") : std::string();
  FOrderType = TmrvQuickDeskOrderType(ReadByte(aIni, FID, "OrderType"));
  FSide = TmrvQuickDeskOrderSide(ReadByte(aIni, FID, "Side"));
  FConfirmation = aIni.ReadBool(FID, "Confirmation", true);
  // Only the prices this type uses are read; on a reload the other price fields keep what they
  // held.
  switch (FOrderType) {
  case qdotLimit:
    LoadLimitKeys(aIni);
    break;
  case qdotStop:
    LoadStopKeys(aIni);
    break;
  case qdotStopLimit:
    LoadStopKeys(aIni);
    LoadLimitKeys(aIni);
    break;
  default:
    break;
  }
}

void TmrvQuickDeskOrder::SaveSettings(TIniFile &aIni) const {
  aIni.WriteString(FID, "Description", FDescription);
  aIni.WriteInteger(FID, "OrderType", FOrderType);
  aIni.WriteInteger(FID, "Side", FSide);
  aIni.WriteBool(FID, "Confirmation", FConfirmation);
  // A default hotkey is left out of the file unless the key is already there, where an older
  // choice has to be overwritten.
  if (Hotkey() != DefaultHotkey() || HasKey(aIni, FID, "Hotkey"))
    aIni.WriteString(FID, "Hotkey", Hotkey());
  // The keys of prices this type does not use are not touched, so their earlier values stay in the
  // file.
  switch (FOrderType) {
  case qdotLimit:
    SaveLimitKeys(aIni);
    break;
  case qdotStop:
    SaveStopKeys(aIni);
    break;
  case qdotStopLimit:
    SaveStopKeys(aIni);
    SaveLimitKeys(aIni);
    break;
  default:
    break;
  }
}

void TmrvQuickDeskOrder::LoadSettings() {
  LoadSettings(GetINIFile());
}

void TmrvQuickDeskOrder::SaveSettings() const {
  SaveSettings(GetINIFile());
}

TmrvQuickDeskOrders::TmrvQuickDeskOrders(int16_t aSize) {
  for (int i = 0; i < aSize; ++i) {
    auto order = std::make_unique<TmrvQuickDeskOrder>();
    // Ids count from 1 and indexes from 0: the template at index 0 reads the section "Order1".
    order->SetID("Order" + std::to_string(i + 1));
    FOrders.push_back(std::move(order));
  }
}

TmrvQuickDeskOrders::~TmrvQuickDeskOrders() {
  // Done by hand because the vector's own destructor does not promise an order.
  while (!FOrders.empty())
    FOrders.pop_back(); // last to first
}

// Gives nullptr for an index outside the list. The list keeps ownership of the template.
TmrvQuickDeskOrder *TmrvQuickDeskOrders::GetOrder(int Index) const {
  if (Index < 0 || Index >= Count())
    return nullptr;
  return FOrders[size_t(Index)].get();
}

void TmrvQuickDeskOrders::LoadSettings(const TIniFile &aIni) {
  for (auto &order : FOrders)
    order->LoadSettings(aIni);
}

void TmrvQuickDeskOrders::LoadSettings() {
  LoadSettings(GetINIFile());
}

std::string TmrvQuickDeskOrders::GetOrderCaption(int Index) const {
  const TmrvQuickDeskOrder *order = GetOrder(Index);
  if (!order)
    return {};
  // A template without an order type shows its number instead of its description: index 2 gives
  // "Order3".
  if (order->OrderType() == qdotNone)
    return "Order" + std::to_string(Index + 1);
  return order->Description();
}

TmrvQuickDeskOrders &GetOrders() {
  // Built on the first call with eight templates, "Order1" to "Order8"; nothing is read from the
  // settings here.
  static TmrvQuickDeskOrders orders(8);
  return orders;
}

std::string GetOrderCaption(int Index) {
  return GetOrders().GetOrderCaption(Index);
}
