// The exchange-neutral side of an exchange client: the user-visible exception and the ticker.
#pragma once

#include <functional>
#include <string>

#include "mrvBase_Classes.h"

/// The one exception whose message the user sees (the bar's error box): every failed exchange
/// request ends in it.
class TmrvQuickDeskException : public TmrvException {
public:
  using TmrvException::TmrvException;
};

class TmrvClient;

/// A ticker of the feed: the product id and the last price exactly as the exchange sent it.
using TmrvTickerEvent =
    std::function<void(TmrvClient *Sender, const std::string &aSymbol, const std::string &aLast)>;
