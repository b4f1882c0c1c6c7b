// Order templates: what each of the bar's eight buttons sends, and how it prices it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TIniFile;

// Stored as one-byte ordinals in the settings file; a field may hold any byte (255 is what an
// editor without a selection saves), so these are plain enumerations over uint8_t.
enum TmrvQuickDeskOrderType : uint8_t { qdotNone, qdotMarket, qdotLimit, qdotStop, qdotStopLimit };
enum TmrvQuickDeskOrderSide : uint8_t { qdosBuy, qdosSell };
enum TmrvQuickDeskOrderPrice : uint8_t { qdopValue, qdopLast, qdopBid, qdopAsk, qdopMid };
enum TmrvQuickDeskOrderOperator : uint8_t { qdomSum, qdomMinus };
/// What a margin counts: price units, ticks of the product's price increment, or percent of
/// the price it is taken from.
enum TmrvQuickDeskMarginUnit : uint8_t { qdmuPrice, qdmuTicks, qdmuPercent };

/// The market prices a template may price from, and the product's price increment (a tick);
/// a price that is not known is 0 (or below).
struct TmrvPriceBases {
  long double Last = 0, Bid = 0, Ask = 0;
  long double Tick = 0;
  /// The price of a source: last, best bid, best ask or their middle; 0 when that is not known
  /// (the middle needs both sides) or the source is none of these.
  long double Of(uint8_t aSource) const;
};

/// Whether the source is a market price (last, bid, ask or mid) rather than a fixed one.
bool IsMarketSource(uint8_t aSource);
/// "<Last>", "<Bid>", "<Ask>", "<Mid>"; "fixed price" for a fixed one.
const char *SourceName(uint8_t aSource);

/// One template: order type, side, the rules for its limit and stop prices, and whether the
/// user confirms it. The bar supplies size and symbol at click time.
class TmrvQuickDeskOrder {
public:
  TmrvQuickDeskOrder() = default;
  virtual ~TmrvQuickDeskOrder() = default;

  /// Reads the template's section ("Order1" ... "Order8") of the settings file: the common
  /// keys, then the price keys of its type. A margin that is not a number reads as 0; the
  /// file is left as it is until the template is saved.
  virtual void LoadSettings(const TIniFile &aIni);
  /// Writes the common keys and the price keys of the template's current type; keys of other
  /// types that an earlier save left stay in the section.
  virtual void SaveSettings(TIniFile &aIni) const;
  /// The same, on the process-wide settings file.
  void LoadSettings();
  void SaveSettings() const;

  /// The price rules: with a fixed source the margin is the price; with the last price as
  /// source the margin (in price units) is added or subtracted; any other source gives -1.
  long double GetLimitPrice(long double aLastPrice) const;
  long double GetStopPrice(long double aLastPrice) const;
  /// The same rules over every market source: the margin, in its unit (price units, ticks of
  /// `aBases.Tick`, percent of the source's price), is added to or subtracted from the
  /// source's price. -1 for an unknown source, a source whose price is not known, or a margin
  /// in ticks without a tick.
  long double GetLimitPrice(const TmrvPriceBases &aBases) const;
  long double GetStopPrice(const TmrvPriceBases &aBases) const;
  /// The margin as an amount of price at those bases (what the unit makes of it).
  long double LimitMarginAmount(const TmrvPriceBases &aBases) const;
  long double StopMarginAmount(const TmrvPriceBases &aBases) const;

  /// The button's keyboard shortcut in Qt's portable text ("Ctrl+1"), empty for none. A
  /// template whose file has no "Hotkey" key has the default of its button: Ctrl+<n> for
  /// "Order<n>" (n = 1 ... 9). Saving writes the key only once it differs from that default
  /// (or is in the file already), so a file without hotkeys stays as it was.
  std::string Hotkey() const { return FHotkeySet ? FHotkey : DefaultHotkey(); }
  void SetHotkey(std::string aValue) {
    FHotkey = std::move(aValue);
    FHotkeySet = true;
  }
  /// Ctrl+<n> for "Order<n>", n = 1 ... 9; empty for any other ID.
  std::string DefaultHotkey() const;

  bool Confirmation() const { return FConfirmation; }
  void SetConfirmation(bool aValue) { FConfirmation = aValue; }
  const std::string &CurrencyMask() const { return FCurrencyMask; }
  void SetCurrencyMask(std::string aValue) { FCurrencyMask = std::move(aValue); }
  const std::string &Description() const { return FDescription; }
  void SetDescription(std::string aValue) { FDescription = std::move(aValue); }
  const std::string &ID() const { return FID; }
  void SetID(std::string aValue) { FID = std::move(aValue); }
  TmrvQuickDeskOrderType OrderType() const { return FOrderType; }
  void SetOrderType(TmrvQuickDeskOrderType aValue) { FOrderType = aValue; }
  TmrvQuickDeskOrderPrice LimitPrice() const { return FLimitPrice; }
  void SetLimitPrice(TmrvQuickDeskOrderPrice aValue) { FLimitPrice = aValue; }
  long double LimitPriceMargin() const { return FLimitPriceMargin; }
  void SetLimitPriceMargin(long double aValue) { FLimitPriceMargin = aValue; }
  TmrvQuickDeskOrderOperator LimitPriceOperator() const { return FLimitPriceOperator; }
  void SetLimitPriceOperator(TmrvQuickDeskOrderOperator aValue) { FLimitPriceOperator = aValue; }
  TmrvQuickDeskOrderSide Side() const { return FSide; }
  void SetSide(TmrvQuickDeskOrderSide aValue) { FSide = aValue; }
  TmrvQuickDeskOrderPrice StopPrice() const { return FStopPrice; }
  void SetStopPrice(TmrvQuickDeskOrderPrice aValue) { FStopPrice = aValue; }
  long double StopPriceMargin() const { return FStopPriceMargin; }
  void SetStopPriceMargin(long double aValue) { FStopPriceMargin = aValue; }
  TmrvQuickDeskOrderOperator StopPriceOperator() const { return FStopPriceOperator; }
  void SetStopPriceOperator(TmrvQuickDeskOrderOperator aValue) { FStopPriceOperator = aValue; }
  TmrvQuickDeskMarginUnit LimitPriceMarginUnit() const { return FLimitPriceMarginUnit; }
  void SetLimitPriceMarginUnit(TmrvQuickDeskMarginUnit aValue) { FLimitPriceMarginUnit = aValue; }
  TmrvQuickDeskMarginUnit StopPriceMarginUnit() const { return FStopPriceMarginUnit; }
  void SetStopPriceMarginUnit(TmrvQuickDeskMarginUnit aValue) { FStopPriceMarginUnit = aValue; }

private:
  void LoadLimitKeys(const TIniFile &aIni);
  void LoadStopKeys(const TIniFile &aIni);
  void SaveLimitKeys(TIniFile &aIni) const;
  void SaveStopKeys(TIniFile &aIni) const;

  bool FConfirmation = true;
  std::string FCurrencyMask = "0.00";
  std::string FDescription;
  std::string FID;
  std::string FHotkey;
  bool FHotkeySet = false; // false: the button's default
  TmrvQuickDeskOrderType FOrderType = qdotNone;
  TmrvQuickDeskOrderPrice FLimitPrice = qdopValue;
  long double FLimitPriceMargin = 0;
  TmrvQuickDeskOrderOperator FLimitPriceOperator = qdomSum;
  TmrvQuickDeskOrderSide FSide = qdosBuy;
  TmrvQuickDeskOrderPrice FStopPrice = qdopValue;
  long double FStopPriceMargin = 0;
  TmrvQuickDeskOrderOperator FStopPriceOperator = qdomSum;
  TmrvQuickDeskMarginUnit FLimitPriceMarginUnit = qdmuPrice;
  TmrvQuickDeskMarginUnit FStopPriceMarginUnit = qdmuPrice;
};

/// A margin as the settings file and the editor write it: as many decimals as the value needs
/// to read back exactly, at least two.
std::string FormatMargin(long double aValue);

/// The fixed set of templates, identified "Order1" ... "Order<size>".
class TmrvQuickDeskOrders {
public:
  explicit TmrvQuickDeskOrders(int16_t aSize);
  virtual ~TmrvQuickDeskOrders();
  TmrvQuickDeskOrders(const TmrvQuickDeskOrders &) = delete;
  TmrvQuickDeskOrders &operator=(const TmrvQuickDeskOrders &) = delete;

  int Count() const { return int(FOrders.size()); }
  /// The template at `Index`, or nullptr outside 0 ... Count() - 1.
  TmrvQuickDeskOrder *GetOrder(int Index) const;
  /// Loads every template, first to last.
  void LoadSettings(const TIniFile &aIni);
  void LoadSettings();
  /// A button's caption: "Order<Index + 1>" for a template of type none, else its
  /// description (possibly empty); empty outside the set.
  std::string GetOrderCaption(int Index) const;

private:
  std::vector<std::unique_ptr<TmrvQuickDeskOrder>> FOrders;
};

/// The process-wide set of eight templates, created on first use; lives until process end.
TmrvQuickDeskOrders &GetOrders();
/// `GetOrders().GetOrderCaption(Index)`.
std::string GetOrderCaption(int Index);
