// The Coinbase Exchange REST client: request signing and transport, orders and the endpoint
// catalogue, and the formatters of request-body values.
#pragma once

#include <string>

/// An amount, size or price as a request body writes it: fixed notation, "." whatever the
/// locale, exactly ten decimals, halves rounded away from zero ("0.0100000000").
std::string FormatAmount(long double aValue);

/// "true" or "false".
std::string BoolToText(bool aValue);
