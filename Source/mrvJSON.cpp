// JSON document model: reader, writer and member operations.
#include "mrvJSON.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Number text as the writer shows it: integers in decimal; a double in general format with up
// to 15 significant digits (fixed notation unless the exponent is below -5 or above 14, then
// "1.5E-7" style). Built from std::to_chars, so it never reads the locale.
std::string DoubleText(double aValue) {
  if (std::isnan(aValue))
    return "NAN";
  if (std::isinf(aValue))
    return aValue < 0 ? "-INF" : "INF";
  if (aValue == 0)
    return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf)); // [-]d.dddddddddddddde[+-]xx
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t ePos = sci.find('e');
  std::string digits;
  digits += sci[0];
  digits.append(sci.substr(2, ePos - 2));
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  int exponent = 0;
  std::string_view expText = sci.substr(ePos + 1);
  if (expText.front() == '+')
    expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

  if (exponent > 14 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += '.';
      out.append(digits, intDigits);
    }
  }
  return out;
}

template <typename Int> std::string IntText(Int aValue) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue);
  return std::string(buf, res.ptr);
}

// The stored value as text.
std::string ValueText(const TmrvJSONValue &aValue) {
  switch (aValue.index()) {
  case 0:
    return std::get<0>(aValue);
  case 1:
    return IntText(std::get<1>(aValue));
  case 2:
    return IntText(std::get<2>(aValue));
  default:
    return DoubleText(std::get<3>(aValue));
  }
}

void AppendHex4(std::string &aOut, unsigned aUnit) {
  static const char hex[] = "0123456789ABCDEF";
  aOut += "\\u";
  aOut += hex[(aUnit >> 12) & 0xF];
  aOut += hex[(aUnit >> 8) & 0xF];
  aOut += hex[(aUnit >> 4) & 0xF];
  aOut += hex[aUnit & 0xF];
}

// Decodes one UTF-8 sequence at aText[aPos]; returns the code point and advances aPos.
// An invalid or truncated sequence (overlong forms, surrogates, values above U+10FFFF
// included) yields U+FFFD and advances by one byte.
char32_t DecodeUTF8(std::string_view aText, size_t &aPos) {
  const auto b0 = static_cast<unsigned char>(aText[aPos]);
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 < 0x80) {
    ++aPos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++aPos;
    return 0xFFFD;
  }
  if (aPos + len > aText.size()) {
    ++aPos;
    return 0xFFFD;
  }
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(aText[aPos + i]);
    if ((b & 0xC0) != 0x80) {
      ++aPos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++aPos;
    return 0xFFFD;
  }
  aPos += len;
  return cp;
}

void AppendUTF8(std::string &aOut, std::uint32_t aCode) {
  if (aCode < 0x80) {
    aOut += static_cast<char>(aCode);
  } else if (aCode < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCode >> 6));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCode >> 12));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCode >> 18));
    aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

std::string JSONEscape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() + 8);
  size_t pos = 0;
  while (pos < aText.size()) {
    const char32_t cp = DecodeUTF8(aText, pos);
    switch (cp) {
    case 8:
      out += "\\b";
      continue;
    case 9:
      out += "\\t";
      continue;
    case 10:
      out += "\\n";
      continue;
    case 12:
      out += "\\f";
      continue;
    case 13:
      out += "\\r";
      continue;
    case '"':
    case '/':
    case '\\':
      out += '\\';
      out += static_cast<char>(cp);
      continue;
    default:
      break;
    }
    if (cp < 32) {
      AppendHex4(out, cp);
    } else if (cp < 128) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      AppendHex4(out, cp);
    } else {
      const char32_t v = cp - 0x10000;
      AppendHex4(out, 0xD800 + (v >> 10));
      AppendHex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string JSONUnescape(std::string_view aText) {
  auto hex4 = [&](size_t aAt, std::uint32_t &aCode) {
    if (aAt + 4 > aText.size())
      return false;
    aCode = 0;
    for (size_t i = aAt; i < aAt + 4; ++i) {
      const char c = aText[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0)
        return false;
      aCode = aCode * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  };
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\\' || i + 1 >= aText.size()) {
      out += aText[i];
      continue;
    }
    const char e = aText[i + 1];
    std::uint32_t code = 0;
    if (e == 'u' && hex4(i + 2, code)) {
      i += 5;
      std::uint32_t low = 0;
      if (code >= 0xD800 && code < 0xDC00 && i + 6 < aText.size() && aText[i + 1] == '\\' &&
          aText[i + 2] == 'u' && hex4(i + 3, low) && low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      } else if (code >= 0xD800 && code < 0xE000) {
        code = 0xFFFD; // a lone surrogate
      }
      AppendUTF8(out, code);
      continue;
    }
    const char *simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
    const char *found = nullptr;
    for (const char *p = simple; *p != 0; p += 2)
      if (*p == e)
        found = p + 1;
    if (found == nullptr) {
      out += aText[i];
      continue;
    }
    out += *found;
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reader. One pass over the bytes with a pointer; names and values are copied out of the
// source once, when their member is made. Every failure ends the whole read (each enclosing
// step fails with it), so a failing step need not restore the position.

class TmrvJSONReader {
public:
  explicit TmrvJSONReader(std::string_view aText)
      : FPos(aText.data()), FEnd(aText.data() + aText.size()) {}

  bool ReadObject(TmrvJSON &aDoc) {
    SkipBlanks();
    if (FPos >= FEnd || *FPos != '{')
      return false;
    ++FPos;
    ++FDepth;
    for (;;) {
      if (FPos >= FEnd)
        return false;
      SkipBlanks();
      if (FPos < FEnd && *FPos == '}') {
        ++FPos;
        --FDepth;
        return true;
      }
      std::string_view name;
      if (!ReadQuoted(name))
        return false;
      SkipBlanks();
      if (FPos >= FEnd || *FPos != ':')
        return false;
      ++FPos;
      if (!ReadValue(aDoc, name))
        return false;
      SkipBlanks();
      if (FPos < FEnd && *FPos == ',')
        ++FPos;
    }
  }

  bool ReadArray(TmrvJSON &aDoc) {
    SkipBlanks();
    if (FPos >= FEnd || *FPos != '[')
      return false;
    ++FPos;
    ++FDepth;
    for (;;) {
      if (FPos >= FEnd)
        return false;
      SkipBlanks();
      if (FPos < FEnd && *FPos == ']') {
        ++FPos;
        --FDepth;
        return true;
      }
      if (!ReadValue(aDoc, std::string_view()))
        return false;
      SkipBlanks();
      if (FPos < FEnd && *FPos == ',')
        ++FPos;
    }
  }

private:
  void SkipBlanks() {
    while (FPos < FEnd) {
      const char c = *FPos;
      if (IsBlank(c)) {
        ++FPos;
      } else if (c == '#') {
        // A comment runs to the line feed, which is then passed over as a blank.
        const void *lf = std::memchr(FPos, '\n', static_cast<size_t>(FEnd - FPos));
        FPos = lf ? static_cast<const char *>(lf) : FEnd;
      } else {
        break;
      }
    }
  }

  static void Append(TmrvJSON &aDoc, std::string_view aName, TmrvJSONtype aType,
                     std::string_view aValue) {
    aDoc.FData.push_back(aDoc.NewMember(aName, aType, aValue));
  }

  // "true", "false" or "null" in any case; what follows is not looked at.
  bool ReadLiteral(TmrvJSON &aDoc, std::string_view aName, TmrvJSONtype aType,
                   std::string_view aWord) {
    const size_t n = aWord.size();
    if (static_cast<size_t>(FEnd - FPos) < n)
      return false;
    for (size_t i = 0; i < n; ++i)
      if ((FPos[i] | 0x20) != aWord[i]) // setting bit 5 lower-cases a letter
        return false;
    FPos += n;
    Append(aDoc, aName, aType, aWord);
    return true;
  }

  bool ReadContainer(TmrvJSON &aDoc, std::string_view aName, bool aArray) {
    if (FDepth >= MaxJSONDepth)
      return false;
    auto member = std::make_shared<TmrvObjectJSON>(
        std::string(aName), aArray ? mrvJSONList : mrvJSONObject, TmrvJSONValue());
    auto child = std::make_shared<TmrvJSON>();
    member->SetJSONObject(child);
    const bool ok = aArray ? ReadArray(*child) : ReadObject(*child);
    // Appended also when the child failed: the document keeps what was complete.
    aDoc.FData.push_back(std::move(member));
    return ok;
  }

  bool ReadValue(TmrvJSON &aDoc, std::string_view aName) {
    SkipBlanks();
    if (FPos >= FEnd)
      return false;
    switch (*FPos) {
    case '"': {
      std::string_view text;
      if (!ReadQuoted(text))
        return false;
      Append(aDoc, aName, mrvJSONString, text);
      return true;
    }
    case '+':
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      std::string_view text;
      if (!ReadNumber(text))
        return false;
      Append(aDoc, aName, mrvJSONNumber, text);
      return true;
    }
    case 't':
    case 'T':
      return ReadLiteral(aDoc, aName, mrvJSONBoolean, "true");
    case 'f':
    case 'F':
      return ReadLiteral(aDoc, aName, mrvJSONBoolean, "false");
    case 'n':
    case 'N':
      return ReadLiteral(aDoc, aName, mrvJSONNull, "null");
    case '[':
      return ReadContainer(aDoc, aName, true);
    case '{':
      return ReadContainer(aDoc, aName, false);
    default:
      return false;
    }
  }

  // The text strictly between the quotes, escapes left as written. A backslash passes over
  // the byte after it ("\u" over four more); the first quote not so passed ends the string,
  // also right after an escaped backslash.
  bool ReadQuoted(std::string_view &aText) {
    SkipBlanks();
    if (FPos >= FEnd || *FPos != '"')
      return false;
    const char *start = FPos + 1;
    const char *p = start;
    for (;;) {
      while (p < FEnd && *p != '"' && *p != '\\')
        ++p;
      if (p >= FEnd)
        return false;
      if (*p == '"') {
        aText = std::string_view(start, static_cast<size_t>(p - start));
        FPos = p + 1;
        return true;
      }
      if (FEnd - p < 2)
        return false;
      if (p[1] == 'u') {
        if (FEnd - (p + 2) < 4)
          return false;
        p += 6;
      } else {
        p += 2;
      }
    }
  }

  // [+-] digits [. digits] [(e|E) [+-] digits], kept as source text.
  bool ReadNumber(std::string_view &aText) {
    const char *p = FPos;
    auto digits = [&]() {
      const char *s = p;
      while (p < FEnd && *p >= '0' && *p <= '9')
        ++p;
      return p > s;
    };
    if (p < FEnd && (*p == '+' || *p == '-'))
      ++p;
    if (!digits())
      return false;
    if (p < FEnd && *p == '.') {
      ++p;
      if (!digits())
        return false;
    }
    if (p < FEnd && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < FEnd && (*p == '+' || *p == '-'))
        ++p;
      if (!digits())
        return false;
    }
    aText = std::string_view(FPos, static_cast<size_t>(p - FPos));
    FPos = p;
    return true;
  }

  const char *FPos;
  const char *FEnd;
  int FDepth = 0;
};

// ---------------------------------------------------------------------------------------------
// TmrvObjectJSON

ImrvJSON TmrvObjectJSON::JSONObject() {
  if (!FJSONObject) {
    FJSONObject = std::make_shared<TmrvJSON>();
    if (FJSONType != mrvJSONList)
      FJSONType = mrvJSONObject;
  }
  return FJSONObject;
}

ImrvObjectJSON TmrvObjectJSON::GetNode(std::string_view aName) const {
  return FJSONObject ? FJSONObject->GetNode(aName) : nullptr;
}

void TmrvObjectJSON::SetNode(std::string_view aName, ImrvObjectJSON aMember) {
  JSONObject()->SetNode(aName, std::move(aMember));
}

ImrvObjectJSON TmrvObjectJSON::GetItem(int aIndex) const {
  if (aIndex < 0)
    throw TmrvJSONListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return FJSONObject ? FJSONObject->GetItem(aIndex) : nullptr;
}

void TmrvObjectJSON::SetItem(int aIndex, ImrvObjectJSON aMember) {
  JSONObject()->SetItem(aIndex, std::move(aMember));
}

std::string TmrvObjectJSON::Value() {
  switch (FJSONType) {
  case mrvJSONObject:
    return JSONObject()->Text();
  case mrvJSONList: {
    const ImrvJSON child = JSONObject();
    child->SetIsArray(true);
    return child->Text();
  }
  default:
    return ValueText(FValue);
  }
}

int TmrvObjectJSON::Count() const {
  return FJSONObject ? FJSONObject->Count() : 0;
}

// ---------------------------------------------------------------------------------------------
// TmrvJSON

ImrvObjectJSON TmrvJSON::GetNode(std::string_view aName) const {
  // Feed messages have a score of members: a linear scan beats any index built per message.
  for (const auto &member : FData)
    if (member->FName == aName)
      return member;
  return nullptr;
}

void TmrvJSON::SetNode(std::string_view aName, ImrvObjectJSON aMember) {
  if (!aMember)
    return; // a null member would leave a hole that every later walk trips over
  for (auto &member : FData)
    if (member->FName == aName) {
      member = std::move(aMember);
      return;
    }
}

ImrvObjectJSON TmrvJSON::GetItem(int aIndex) const {
  if (aIndex < 0)
    throw TmrvJSONListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  if (static_cast<size_t>(aIndex) >= FData.size())
    return nullptr;
  return FData[static_cast<size_t>(aIndex)];
}

void TmrvJSON::SetItem(int aIndex, ImrvObjectJSON aMember) {
  if (aIndex < 0)
    throw TmrvJSONListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  if (!aMember || static_cast<size_t>(aIndex) >= FData.size())
    return;
  FData[static_cast<size_t>(aIndex)] = std::move(aMember);
}

ImrvObjectJSON TmrvJSON::AddMember(std::string_view aName, TmrvJSONtype aType,
                                   TmrvJSONValue aValue) {
  if (ImrvObjectJSON existing = GetNode(aName)) {
    existing->FValue = std::move(aValue);
    return existing;
  }
  auto member = std::make_shared<TmrvObjectJSON>();
  member->FName = FEscapeStrings ? JSONEscape(aName) : std::string(aName);
  member->FJSONType = aType;
  switch (aType) {
  case mrvJSONObject:
  case mrvJSONList: {
    auto child = std::make_shared<TmrvJSON>();
    child->Read(std::get<std::string>(aValue));
    member->FJSONObject = std::move(child);
    break;
  }
  case mrvJSONString: {
    std::string text = std::get<std::string>(std::move(aValue));
    if (FEscapeStrings)
      text = JSONEscape(text);
    if (!text.empty() && (text.front() == '{' || text.front() == '['))
      member->FQuoted = false; // raw JSON handed in as text
    member->FValue = std::move(text);
    break;
  }
  case mrvJSONNull:
    member->FValue = std::string();
    break;
  default: // numbers and Booleans arrive in their final form
    member->FValue = std::move(aValue);
    break;
  }
  FData.push_back(member);
  return member;
}

ImrvObjectJSON TmrvJSON::AddPair(std::string_view aName, std::string_view aValue) {
  return AddMember(aName, mrvJSONString, std::string(aValue));
}

ImrvObjectJSON TmrvJSON::AddPair(std::string_view aName, std::int32_t aValue) {
  return AddMember(aName, mrvJSONNumber, aValue);
}

ImrvObjectJSON TmrvJSON::AddPair(std::string_view aName, std::int64_t aValue) {
  return AddMember(aName, mrvJSONNumber, aValue);
}

ImrvObjectJSON TmrvJSON::AddPair(std::string_view aName, double aValue) {
  return AddMember(aName, mrvJSONNumber, aValue);
}

ImrvObjectJSON TmrvJSON::AddPair(std::string_view aName, bool aValue) {
  return AddMember(aName, mrvJSONBoolean, std::string(aValue ? "true" : "false"));
}

ImrvObjectJSON TmrvJSON::AddPair(std::string_view aName) {
  return AddMember(aName, mrvJSONNull, std::string());
}

ImrvObjectJSON TmrvJSON::AddObject(std::string_view aName, std::string_view aText) {
  return AddMember(aName, mrvJSONObject, std::string(aText));
}

ImrvObjectJSON TmrvJSON::AddArray(std::string_view aName, std::string_view aText) {
  return AddMember(aName, mrvJSONList, std::string(aText));
}

// Spares kept per document: a feed message has a score of members; more would only hoard
// the buffers of an unusually large answer.
constexpr size_t MaxSpareMembers = 64;
constexpr size_t MaxSpareText = 256;

void TmrvJSON::Clear() {
  // The feed reads every message into one document: members that only this document held go
  // to the spares (a handle held by a caller keeps its member out of reuse), and the list
  // keeps its capacity.
  for (ImrvObjectJSON &member : FData) {
    if (FSpare.size() >= MaxSpareMembers || member.use_count() != 1 ||
        member->FName.capacity() > MaxSpareText)
      continue;
    const std::string *text = std::get_if<std::string>(&member->FValue);
    if (text && text->capacity() > MaxSpareText)
      continue;
    member->FJSONObject.reset(); // a child goes now, not when the spare is reused
    FSpare.push_back(std::move(member));
  }
  FData.clear();
}

ImrvObjectJSON TmrvJSON::NewMember(std::string_view aName, TmrvJSONtype aType,
                                   std::string_view aValue) {
  if (FSpare.empty())
    return std::make_shared<TmrvObjectJSON>(std::string(aName), aType,
                                            TmrvJSONValue(std::in_place_index<0>, aValue));
  ImrvObjectJSON member = std::move(FSpare.back());
  FSpare.pop_back();
  member->FQuoted = true;
  member->FName.assign(aName);
  if (std::string *text = std::get_if<std::string>(&member->FValue))
    text->assign(aValue);
  else
    member->FValue.emplace<std::string>(aValue);
  member->FJSONType = aType;
  return member;
}

bool TmrvJSON::Read(std::string_view aText) {
  Clear();
  FIsArray = false;
  TmrvJSONReader reader(aText);
  if (!aText.empty() && aText.front() == '[') {
    FIsArray = true;
    return reader.ReadArray(*this);
  }
  return reader.ReadObject(*this);
}

std::string TmrvJSON::Text() const {
  std::string out;
  out.reserve(64 + FData.size() * 32);
  WriteText(out);
  return out;
}

void TmrvJSON::WriteText(std::string &aOut) const {
  if (FData.empty()) {
    aOut += FIsArray ? "[]" : "{}";
    return;
  }
  aOut += FIsArray ? '[' : '{';
  WriteMembers(aOut, *this, FIsArray);
  aOut += FIsArray ? ']' : '}';
}

void TmrvJSON::WriteMembers(std::string &aOut, const TmrvJSON &aDocument, bool aValueOnly) const {
  const size_t n = aDocument.FData.size();
  for (size_t i = 0; i < n; ++i) {
    WriteMember(aOut, *aDocument.FData[i], aValueOnly);
    // A member that wrote nothing must not leave two commas in a row.
    if (i + 1 < n && aOut.back() != ',')
      aOut += ',';
  }
}

void TmrvJSON::WriteMember(std::string &aOut, const TmrvObjectJSON &aMember,
                           bool aValueOnly) const {
  auto prefix = [&]() {
    if (aValueOnly)
      return;
    aOut += '"';
    aOut += aMember.FName;
    aOut += "\":";
  };
  switch (aMember.FJSONType) {
  case mrvJSONObject: {
    prefix();
    const size_t mark = aOut.size();
    if (aMember.FJSONObject)
      aMember.FJSONObject->WriteText(aOut);
    else
      aOut += "{}";
    if (aOut.size() == mark && !aValueOnly)
      aOut += "\"\"";
    break;
  }
  case mrvJSONList:
    // The name goes with the mode, as for every other kind: an array member of an object
    // named "" keeps its name and an array inside an array gets none, so the text stays JSON.
    prefix();
    aOut += '[';
    if (aMember.FJSONObject)
      WriteMembers(aOut, *aMember.FJSONObject, true);
    aOut += ']';
    break;
  case mrvJSONString: {
    prefix();
    const std::string *text = std::get_if<std::string>(&aMember.FValue);
    const std::string converted = text ? std::string() : ValueText(aMember.FValue);
    const std::string &value = text ? *text : converted;
    if (aMember.FQuoted && (value.empty() || value.front() != '"')) {
      aOut += '"';
      aOut += value;
      aOut += '"';
    } else {
      aOut += value;
    }
    break;
  }
  case mrvJSONNumber: {
    prefix();
    const double *d = std::get_if<double>(&aMember.FValue);
    if (d && !std::isfinite(*d)) {
      aOut += "null"; // JSON has no spelling for NaN or infinity
      break;
    }
    const size_t mark = aOut.size();
    if (const std::string *text = std::get_if<std::string>(&aMember.FValue))
      aOut += *text;
    else
      aOut += ValueText(aMember.FValue);
    for (size_t i = mark; i < aOut.size(); ++i)
      if (aOut[i] == ',')
        aOut[i] = '.';
    break;
  }
  case mrvJSONBoolean:
    prefix();
    aOut += ValueText(aMember.FValue);
    break;
  case mrvJSONNull:
    if (!aValueOnly) {
      prefix();
      aOut += "null";
    } else {
      // A null added by the program stores empty text; written bare it would vanish from
      // the array (or leave "[,"), so it is written as the literal.
      std::string text = ValueText(aMember.FValue);
      aOut += text.empty() ? std::string("null") : text;
    }
    break;
  case mrvJSONUndefined:
    break;
  }
}

std::string JSONMember(const ImrvObjectJSON &aObject, std::string_view aName) {
  const ImrvObjectJSON member = aObject ? aObject->GetNode(aName) : nullptr;
  return member ? member->Value() : std::string();
}

std::string JSONMember(const TmrvJSON &aDocument, std::string_view aName) {
  const ImrvObjectJSON member = aDocument.GetNode(aName);
  return member ? member->Value() : std::string();
}

std::string JSONText(const ImrvObjectJSON &aMember) {
  if (!aMember || aMember->JSONType() == mrvJSONNull)
    return {};
  if (aMember->JSONType() == mrvJSONString)
    return JSONUnescape(aMember->Value());
  return aMember->Value();
}

std::string JSONMemberText(const ImrvObjectJSON &aObject, std::string_view aName) {
  return aObject ? JSONText(aObject->GetNode(aName)) : std::string();
}
