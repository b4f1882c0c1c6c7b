// The settings file is read from whatever is on disk (hand-edited, written on Windows, cut
// short by a full disk). Reading must never fail or read out of bounds, and a value written
// into any such text must read back as written while every other value stays as it was.
#include "uQuickDeskINIText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize) {
  const std::string_view text(reinterpret_cast<const char *>(aData), aSize);
  static const std::string_view sections[] = {"SETTINGS", "Order1", "ToolButton7"};
  static const std::string_view keys[] = {"Symbol", "ApiSecret", "Enabled"};
  for (auto section : sections)
    for (auto key : keys)
      (void)IniTextValue(text, section, key);

  // A file with a lone CR (old Mac line ends) or a NUL byte is read as it is; what a write
  // adds must come back unchanged.
  const std::string value = "v a=l;[u]e";
  const std::string written = IniTextWithValue(text, "SETTINGS", "ApiSecret", value);
  if (IniTextValue(written, "settings", "APISECRET") != value)
    std::abort();
  if (IniTextValue(written, "Order1", "Symbol") != IniTextValue(text, "Order1", "Symbol"))
    std::abort();
  // Writing the same value again changes nothing more.
  if (IniTextWithValue(written, "SETTINGS", "ApiSecret", value) != written)
    std::abort();
  return 0;
}
