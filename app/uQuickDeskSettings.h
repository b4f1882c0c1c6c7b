// Settings of the implementation: where the exchange is and whom the login links to.
#pragma once

#include <cstdint>
#include <string>

class TIniFile;

/// The section of the settings file that holds them.
inline constexpr const char *kAdvancedSection = "ADVANCED";

/// The exchange's addresses and the trust for them. Each is read from the "ADVANCED" section,
/// with the exchange's real addresses as defaults; an empty root CA file means the system's
/// trust store only.
struct TQuickDeskEndpoints {
  std::string RestURL;        ///< "RestURL"
  std::string SandboxRestURL; ///< "SandboxRestURL"
  std::string FeedURL;        ///< "FeedURL"
  std::string SandboxFeedURL; ///< "SandboxFeedURL"
  std::string RootCertFile;   ///< "RootCertFile"
};

TQuickDeskEndpoints LoadEndpoints(const TIniFile &aIni);
void SaveEndpoints(TIniFile &aIni, const TQuickDeskEndpoints &aEndpoints);

/// Which exchange interface the account uses; stored as its ordinal ("SETTINGS", "AccountType").
enum TQuickDeskAccountType : std::uint8_t {
  qdatExchange,     ///< "Coinbase Exchange": API key, secret and passphrase
  qdatAdvancedTrade ///< "Coinbase Advanced Trade": CDP key name and EC private key
};

/// The account type; any other stored value reads as the Exchange. Absent, it is Advanced Trade
/// unless an Exchange key (`ApiKey`) is stored.
TQuickDeskAccountType LoadAccountType(const TIniFile &aIni);
void SaveAccountType(TIniFile &aIni, TQuickDeskAccountType aType);

/// Where the Advanced Trade exchange is, from the "ADVANCED" section ("AdvancedRestURL",
/// "AdvancedFeedURL"; the root CA file is the shared "RootCertFile"), with the exchange's real
/// addresses as defaults.
struct TQuickDeskAdvancedEndpoints {
  std::string RestURL;      ///< "AdvancedRestURL"
  std::string FeedURL;      ///< "AdvancedFeedURL"
  std::string RootCertFile; ///< "RootCertFile"
};

TQuickDeskAdvancedEndpoints LoadAdvancedEndpoints(const TIniFile &aIni);
void SaveAdvancedEndpoints(TIniFile &aIni, const TQuickDeskAdvancedEndpoints &aEndpoints);

/// The maker's web address behind the login's link ("MakerURL").
std::string LoadMakerURL(const TIniFile &aIni);

/// Seconds without a ticker or heartbeat after which the shown price counts as stale
/// ("StaleAfter"; default 3). A text that is not a positive number gives the default.
double LoadStaleAfter(const TIniFile &aIni);

/// Seconds without any message on the feed's connection after which it is dropped and opened
/// anew ("FeedSilence"; default 5, never below `LoadStaleAfter` + 1, so that the price shows as
/// stale before its connection is given up). A text that is not a positive number gives the
/// default.
double LoadFeedSilence(const TIniFile &aIni);
