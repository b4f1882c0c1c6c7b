/*
 * Turns amounts and flags into text, amounts with ten decimals.
 */
#include "mrvHTTP_API_Coinbase.h"

#include "mrvBase_Helpers.h"

std::string FormatAmount(long double aValue) {
  return FormatFixed(aValue, 10);
}

std::string BoolToText(bool aValue) {
  return aValue ? "true" : "false";
}
