/*
 * Maps the connection settings between the settings file and plain structs, with a fallback passed
 * to the read for a key the file lacks. The functions keep no state: callers hand in the open file
 * and own the result. Loading takes the file as const, so defaults reach it only through a save.
 * The two timeouts are also checked for range, and the silence limit is derived from the stale
 * limit so that their order holds.
 */
#include "uQuickDeskSettings.h"

#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"

#include <algorithm>

TQuickDeskEndpoints LoadEndpoints(const TIniFile &aIni) {
  TQuickDeskEndpoints e;
  e.RestURL = aIni.ReadString(kAdvancedSection, "RestURL", "https://api.exchange.coinbase.com");
  e.SandboxRestURL = aIni.ReadString(kAdvancedSection, "SandboxRestURL",
                                     "https://api-public.sandbox.exchange.coinbase.com");
  e.FeedURL = aIni.ReadString(kAdvancedSection, "FeedURL", "wss://ws-feed.exchange.coinbase.com");
  e.SandboxFeedURL = aIni.ReadString(kAdvancedSection, "SandboxFeedURL",
                                     "wss://ws-feed-public.sandbox.exchange.coinbase.com");
  e.RootCertFile = aIni.ReadString(kAdvancedSection, "RootCertFile", "");
  return e;
}

// Writes the fields as they stand, so defaults picked up by LoadEndpoints become stored values
// that later loads prefer over the built-in ones.
void SaveEndpoints(TIniFile &aIni, const TQuickDeskEndpoints &aEndpoints) {
  aIni.WriteString(kAdvancedSection, "RestURL", aEndpoints.RestURL);
  aIni.WriteString(kAdvancedSection, "SandboxRestURL", aEndpoints.SandboxRestURL);
  aIni.WriteString(kAdvancedSection, "FeedURL", aEndpoints.FeedURL);
  aIni.WriteString(kAdvancedSection, "SandboxFeedURL", aEndpoints.SandboxFeedURL);
  aIni.WriteString(kAdvancedSection, "RootCertFile", aEndpoints.RootCertFile);
}

std::string LoadMakerURL(const TIniFile &aIni) {
  return aIni.ReadString(kAdvancedSection, "MakerURL", "https://www.morvane.com");
}

TQuickDeskAccountType LoadAccountType(const TIniFile &aIni) {
  // A first start offers what almost everyone has; a file from before the account types, with
  // an Exchange key in it, stays an Exchange login.
  const int fallback =
      aIni.ReadString("SETTINGS", "ApiKey", "").empty() ? qdatAdvancedTrade : qdatExchange;
  return aIni.ReadInteger("SETTINGS", "AccountType", fallback) == qdatAdvancedTrade
             ? qdatAdvancedTrade
             : qdatExchange;
}

// Once this key is stored, the presence of an ApiKey no longer decides the type in
// LoadAccountType.
void SaveAccountType(TIniFile &aIni, TQuickDeskAccountType aType) {
  aIni.WriteInteger("SETTINGS", "AccountType", aType);
}

TQuickDeskAdvancedEndpoints LoadAdvancedEndpoints(const TIniFile &aIni) {
  TQuickDeskAdvancedEndpoints e;
  e.RestURL = aIni.ReadString(kAdvancedSection, "AdvancedRestURL", "https://api.coinbase.com");
  e.FeedURL =
      aIni.ReadString(kAdvancedSection, "AdvancedFeedURL", "wss://advanced-trade-ws.coinbase.com");
  e.RootCertFile = aIni.ReadString(kAdvancedSection, "RootCertFile", "");
  return e;
}

void SaveAdvancedEndpoints(TIniFile &aIni, const TQuickDeskAdvancedEndpoints &aEndpoints) {
  aIni.WriteString(kAdvancedSection, "AdvancedRestURL", aEndpoints.RestURL);
  aIni.WriteString(kAdvancedSection, "AdvancedFeedURL", aEndpoints.FeedURL);
  // The same key as in SaveEndpoints: whichever struct is saved last sets the root CA file for
  // both account types.
  aIni.WriteString(kAdvancedSection, "RootCertFile", aEndpoints.RootCertFile);
}

// Out-of-range values fall back rather than being clamped: 90000 gives 3, not 86400, and so do 0
// and -2.
double LoadStaleAfter(const TIniFile &aIni) {
  constexpr double kDefault = 3;
  try {
    const long double value = StrToFloatDot(aIni.ReadString(kAdvancedSection, "StaleAfter", "3"));
    // A day is far beyond any feed's heartbeat: anything larger is a typo, not a wish.
    return value > 0 && value <= 86400 ? double(value) : kDefault;
  } catch (const TmrvConvertError &) {
    return kDefault;
  }
}

double LoadFeedSilence(const TIniFile &aIni) {
  // Stays 5 when the text does not convert or is out of range, since the handler below leaves it
  // alone.
  double value = 5;
  try {
    const long double read = StrToFloatDot(aIni.ReadString(kAdvancedSection, "FeedSilence", "5"));
    if (read > 0 && read <= 86400)
      value = double(read);
  } catch (const TmrvConvertError &) {
  }
  // With StaleAfter 10 and FeedSilence 5 this gives 11; with both defaults, max(5, 4) keeps 5.
  return std::max(value, LoadStaleAfter(aIni) + 1);
}
