// The text of an INI file as lines: finding a value and setting one, without any file I/O.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

/// The trimmed value of `aKey` in `aSection` of INI text, or nullopt when either is absent.
/// Section and key names compare without regard to ASCII case; the first of duplicate keys
/// wins. Lines may end in LF or CR LF; a leading UTF-8 byte-order mark is skipped.
std::optional<std::string> IniTextValue(std::string_view aContent, std::string_view aSection,
                                        std::string_view aKey);

/// `aContent` with `aKey` of `aSection` set to `aValue`: an existing key keeps its spelling
/// and place, a missing key goes after the section's last entry, a missing section is added
/// at the end. Every other line, the line ends and the byte-order mark stay as they were.
/// The caller makes sure that names and value hold no line break (and names no "=" / "]").
std::string IniTextWithValue(std::string_view aContent, std::string_view aSection,
                             std::string_view aKey, std::string_view aValue);

/// `aText` without leading and trailing blanks and tabs.
std::string_view IniTrim(std::string_view aText);

/// Every value of INI text, parsed once: what `IniTextValue` finds, for all keys at once.
class TIniValues {
public:
  /// The trimmed value of `aKey` in `aSection`, as `IniTextValue` gives it.
  std::optional<std::string> Value(std::string_view aSection, std::string_view aKey) const;

private:
  friend TIniValues IniTextValues(std::string_view aContent);
  // Lower-cased section name -> lower-cased key -> value.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> FSections;
};

TIniValues IniTextValues(std::string_view aContent);
