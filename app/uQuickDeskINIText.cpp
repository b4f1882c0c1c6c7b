#include "uQuickDeskINIText.h"

#include <vector>

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = char(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// The file as lines, with what a rewrite has to keep: the byte-order mark and the line end.
struct TIniText {
  bool Bom = false;
  std::string Eol = "\n";
  std::vector<std::string> Lines;

  // Section header name, or nullopt for any other line.
  static std::optional<std::string_view> SectionOf(std::string_view aLine) {
    std::string_view t = IniTrim(aLine);
    if (t.empty() || t.front() != '[')
      return std::nullopt;
    const size_t close = t.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    return IniTrim(t.substr(1, close - 1));
  }

  // Position of "=" in a key line, or npos for blank lines, comments and other text.
  static size_t EqualsOf(std::string_view aLine) {
    std::string_view t = IniTrim(aLine);
    if (t.empty() || t.front() == ';')
      return std::string_view::npos;
    return aLine.find('=');
  }

  // Index of the first header line of the section, or npos.
  size_t FindSection(std::string_view aSection) const {
    for (size_t i = 0; i < Lines.size(); ++i) {
      auto name = SectionOf(Lines[i]);
      if (name && SameName(*name, aSection))
        return i;
    }
    return std::string::npos;
  }

  // Index of the key's line in the section starting at `aHeader`, or npos. The first of
  // duplicate keys wins, as it does for readers of the classic format.
  size_t FindKey(size_t aHeader, std::string_view aKey, size_t *aSectionEnd = nullptr) const {
    size_t i = aHeader + 1;
    size_t found = std::string::npos;
    for (; i < Lines.size() && !SectionOf(Lines[i]); ++i) {
      const size_t eq = EqualsOf(Lines[i]);
      if (found == std::string::npos && eq != std::string::npos &&
          SameName(IniTrim(std::string_view(Lines[i]).substr(0, eq)), aKey))
        found = i;
    }
    if (aSectionEnd)
      *aSectionEnd = i;
    return found;
  }

  std::string Text() const {
    std::string out = Bom ? "\xEF\xBB\xBF" : "";
    for (const auto &line : Lines)
      out += line + Eol;
    return out;
  }
};

TIniText ParseText(std::string_view aContent) {
  TIniText text;
  std::string_view rest = aContent;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    text.Bom = true;
    rest.remove_prefix(3);
  }
  const size_t firstLf = rest.find('\n');
  if (firstLf != std::string_view::npos && firstLf > 0 && rest[firstLf - 1] == '\r')
    text.Eol = "\r\n";
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Every CR before the line end goes, not just one: a line ending in "\r\r\n" would
    // otherwise lose one CR at each rewrite, and its value would end in a CR when read.
    while (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    text.Lines.emplace_back(line);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  return text;
}

} // namespace

std::string_view IniTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> IniTextValue(std::string_view aContent, std::string_view aSection,
                                        std::string_view aKey) {
  TIniText text = ParseText(aContent);
  const size_t header = text.FindSection(aSection);
  if (header == std::string::npos)
    return std::nullopt;
  const size_t line = text.FindKey(header, aKey);
  if (line == std::string::npos)
    return std::nullopt;
  std::string_view l = text.Lines[line];
  return std::string(IniTrim(l.substr(l.find('=') + 1)));
}

std::string IniTextWithValue(std::string_view aContent, std::string_view aSection,
                             std::string_view aKey, std::string_view aValue) {
  TIniText text = ParseText(aContent);
  const size_t header = text.FindSection(aSection);
  const std::string entry = std::string(aKey) + "=" + std::string(aValue);
  if (header == std::string::npos) {
    if (!text.Lines.empty() && !IniTrim(text.Lines.back()).empty())
      text.Lines.emplace_back();
    text.Lines.push_back("[" + std::string(aSection) + "]");
    text.Lines.push_back(entry);
  } else {
    size_t end = 0;
    const size_t line = text.FindKey(header, aKey, &end);
    if (line != std::string::npos) {
      std::string &l = text.Lines[line];
      l = l.substr(0, l.find('=') + 1) + std::string(aValue); // keeps the key as written
    } else {
      while (end > header + 1 && IniTrim(text.Lines[end - 1]).empty())
        --end; // after the section's last entry, before the blank lines that close it
      text.Lines.insert(text.Lines.begin() + std::ptrdiff_t(end), entry);
    }
  }
  return text.Text();
}

namespace {
std::string Lower(std::string_view aName) {
  std::string out(aName);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return out;
}
} // namespace

std::optional<std::string> TIniValues::Value(std::string_view aSection,
                                             std::string_view aKey) const {
  const auto section = FSections.find(Lower(aSection));
  if (section == FSections.end())
    return std::nullopt;
  const auto key = section->second.find(Lower(aKey));
  if (key == section->second.end())
    return std::nullopt;
  return key->second;
}

TIniValues IniTextValues(std::string_view aContent) {
  const TIniText text = ParseText(aContent);
  TIniValues values;
  // Only the first block of a section counts, and in it the first of duplicate keys, as in
  // `IniTextValue`.
  std::map<std::string, std::string> *current = nullptr;
  for (const std::string &line : text.Lines) {
    if (const auto name = TIniText::SectionOf(line)) {
      auto [it, fresh] = values.FSections.try_emplace(Lower(*name));
      current = fresh ? &it->second : nullptr;
      continue;
    }
    const size_t eq = TIniText::EqualsOf(line);
    if (!current || eq == std::string::npos)
      continue;
    const std::string_view l = line;
    current->try_emplace(Lower(IniTrim(l.substr(0, eq))), std::string(IniTrim(l.substr(eq + 1))));
  }
  return values;
}
