// JSON document model: reader, writer and member operations.
#include "mrvJSON.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
// Store and reader.
//
// A read keeps a copy of the text and describes every member by a node of 8 bytes: where the
// member stands in the text and what it is. The members of one object or array are side by
// side in the node array, so that `Item` is an index and `Node` a scan over a few bytes each.
// A name, a string or a number is found again in the text when it is asked for, by the same
// scanning rules that read it. A member object is made only when a lookup hands one out.

namespace {

// `FOffset`: for a member of an object, its name's first byte (after the quote); for a member
// of an array, its value's first byte (a string's quote). `FInfo`: the kind in bits 0-2, bit 3
// set for a member of an object, bit 4 once a member object was made for it, bits 5-31 an
// index: of the object's or array's member range, or of the member object once made.
struct TJSONNode {
  std::uint32_t FOffset;
  std::uint32_t FInfo;
};

struct TJSONRange {
  std::uint32_t FFirst;
  std::uint32_t FCount;
};

constexpr std::uint32_t KindMask = 7;
constexpr std::uint32_t NamedBit = 8;
constexpr std::uint32_t HandedBit = 16;
constexpr std::uint32_t IndexShift = 5;
constexpr std::uint32_t MaxIndex = (1u << (32 - IndexShift)) - 1;

TmrvJSONtype KindOf(const TJSONNode &aNode) {
  return static_cast<TmrvJSONtype>(aNode.FInfo & KindMask);
}

std::uint32_t IndexOf(const TJSONNode &aNode) {
  return aNode.FInfo >> IndexShift;
}

// Whether `n` bytes at `a` and `b` are equal: the short names that lookups ask for compared
// eight bytes at a time without a call.
inline bool SameBytes(const char *a, const char *b, size_t n) {
  if (n > 16)
    return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    std::uint64_t x = 0, y = 0, u = 0, v = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    std::memcpy(&u, a + n - 8, 8);
    std::memcpy(&v, b + n - 8, 8);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  if (n >= 4) {
    std::uint32_t u = 0, v = 0, w = 0, z = 0;
    std::memcpy(&u, a, 4);
    std::memcpy(&v, b, 4);
    std::memcpy(&w, a + n - 4, 4);
    std::memcpy(&z, b + n - 4, 4);
    return ((u ^ v) | (w ^ z)) == 0;
  }
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return false;
  return true;
}

// Blanks are 9, 10, 12, 13 and 32; "#" runs to the line feed, which is then a blank.
inline const char *SkipBlanks(const char *p, const char *aEnd) {
  while (p < aEnd) {
    const char c = *p;
    if (static_cast<unsigned char>(c) > ' ' && c != '#')
      break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++p;
    } else if (c == '#') {
      const void *lf = std::memchr(p, '\n', static_cast<size_t>(aEnd - p));
      p = lf ? static_cast<const char *>(lf) : aEnd;
    } else {
      break;
    }
  }
  return p;
}

// The closing quote of a string whose text begins at `p`, or null when the string does not end.
// A backslash passes over the byte after it ("\u" over four more); the first quote not so
// passed ends the string, also right after an escaped backslash.
inline const char *QuotedEnd(const char *p, const char *aEnd) {
  for (;;) {
    bool found = false;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (aEnd - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      const int hits =
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (hits != 0) {
        p += __builtin_ctz(static_cast<unsigned>(hits));
        found = true;
        break;
      }
      p += 16;
    }
#endif
    if (!found) {
      while (p < aEnd && *p != '"' && *p != '\\')
        ++p;
      if (p >= aEnd)
        return nullptr;
    }
    if (*p == '"')
      return p;
    if (aEnd - p < 2)
      return nullptr;
    if (p[1] == 'u') {
      if (aEnd - (p + 2) < 4)
        return nullptr;
      p += 6;
    } else {
      p += 2;
    }
  }
}

// The end of a number at `p`: [+-] digits [. digits] [(e|E) [+-] digits]; null when it fails.
inline const char *NumberEnd(const char *p, const char *aEnd) {
  auto digits = [&]() {
    const char *s = p;
    while (p < aEnd && *p >= '0' && *p <= '9')
      ++p;
    return p > s;
  };
  if (p < aEnd && (*p == '+' || *p == '-'))
    ++p;
  if (!digits())
    return nullptr;
  if (p < aEnd && *p == '.') {
    ++p;
    if (!digits())
      return nullptr;
  }
  if (p < aEnd && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < aEnd && (*p == '+' || *p == '-'))
      ++p;
    if (!digits())
      return nullptr;
  }
  return p;
}

// Node lists of one read on this thread: the members of the objects and arrays still open,
// and those of every one closed, in the order they closed. Kept between reads (up to a bound)
// so that reading allocates only the store's exact arrays.
// A stack of nodes whose push is a store and a compare.
class TJSONNodeStack {
public:
  TJSONNodeStack() = default;
  TJSONNodeStack(const TJSONNodeStack &) = delete;
  TJSONNodeStack &operator=(const TJSONNodeStack &) = delete;
  ~TJSONNodeStack() { std::free(FData); }
  void Push(TJSONNode aNode) {
    if (FSize == FCapacity)
      Grow();
    FData[FSize++] = aNode;
  }
  size_t Size() const { return FSize; }
  const TJSONNode *Data() const { return FData; }
  void Resize(size_t aSize) { FSize = aSize; }
  void Release() {
    std::free(FData);
    FData = nullptr;
    FSize = FCapacity = 0;
  }

private:
  void Grow() {
    const size_t capacity = FCapacity ? FCapacity * 2 : 256;
    void *data = std::realloc(FData, capacity * sizeof(TJSONNode));
    if (data == nullptr)
      throw std::bad_alloc();
    FData = static_cast<TJSONNode *>(data);
    FCapacity = capacity;
  }
  TJSONNode *FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

// One bit per byte of a text, set where the byte is a quote or a backslash: a string's end is
// then found by counting zero bits, 64 bytes at a time, in place of a test per byte.
class TJSONQuoteBits {
public:
  TJSONQuoteBits() = default;
  TJSONQuoteBits(const TJSONQuoteBits &) = delete;
  TJSONQuoteBits &operator=(const TJSONQuoteBits &) = delete;
  ~TJSONQuoteBits() { std::free(FData); }

  /// Marks `aText`; the words past its end are zero.
  const std::uint64_t *Mark(const char *aText, size_t aSize) {
    const size_t words = (aSize + 63) / 64;
    if (words > FCapacity) {
      std::free(FData);
      FData = static_cast<std::uint64_t *>(std::malloc(words * sizeof(std::uint64_t)));
      if (FData == nullptr) {
        FCapacity = 0;
        throw std::bad_alloc();
      }
      FCapacity = words;
    }
    size_t i = 0;
    std::uint64_t *out = FData;
    for (; i + 64 <= aSize; i += 64)
      *out++ = Mask(aText + i);
    if (i < aSize)
      *out++ = TailMask(aText, i, aSize);
    FWords = words;
    return FData;
  }
  size_t Words() const { return FWords; }
  size_t Capacity() const { return FCapacity; }
  void Release() {
    std::free(FData);
    FData = nullptr;
    FCapacity = FWords = 0;
  }

private:
  static bool Marked(char c) { return c == '"' || c == '\\'; }

  /// The marks of the last, partial 64 bytes from `aAt` on, read without passing the end.
  static std::uint64_t TailMask(const char *aText, size_t aAt, size_t aSize) {
    std::uint64_t m = 0;
#ifdef __SSE2__
    if (aSize >= 16) {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      for (size_t at = aAt; at < aSize; at += 16) {
        // The last 16 bytes of the text, shifted so that the bytes before `at` fall off.
        const size_t from = at + 16 <= aSize ? at : aSize - 16;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(aText + from));
        auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        hits >>= at - from;
        m |= static_cast<std::uint64_t>(hits) << (at - aAt);
      }
      return m;
    }
#endif
    for (size_t at = aAt; at < aSize; ++at)
      m |= static_cast<std::uint64_t>(Marked(aText[at])) << (at - aAt);
    return m;
  }

  static std::uint64_t Mask(const char *p) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
      const auto hits = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
      m |= static_cast<std::uint64_t>(hits) << (16 * k);
    }
    return m;
#else
    std::uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
      m |= static_cast<std::uint64_t>(Marked(p[k])) << k;
    return m;
#endif
  }
  std::uint64_t *FData = nullptr;
  size_t FCapacity = 0;
  size_t FWords = 0;
};

struct TJSONScratch;
// This thread's scratch while it lives: a document destroyed as the thread ends finds none.
thread_local TJSONScratch *tScratch = nullptr;

struct TJSONScratch {
  TJSONScratch() { tScratch = this; }
  TJSONScratch(const TJSONScratch &) = delete;
  TJSONScratch &operator=(const TJSONScratch &) = delete;
  ~TJSONScratch() { tScratch = nullptr; }
  // A small store that its document gave up, emptied, for the next new document of this
  // thread: a document made per message then costs what a kept one does.
  std::shared_ptr<TmrvJSONStore> FParked;
  TJSONQuoteBits FQuotes;
  TJSONNodeStack FOpen;
  std::vector<TJSONNode> FClosed;
  std::vector<TJSONRange> FRanges;
};

TJSONScratch &Scratch() {
  thread_local TJSONScratch scratch;
  return scratch;
}

// Scratch of more nodes than this is given back after the read.
constexpr size_t MaxKeptScratch = size_t(1) << 21;

} // namespace

class TmrvJSONStore : public std::enable_shared_from_this<TmrvJSONStore> {
public:
  const char *Begin() const { return FText; }
  const char *End() const { return FText + FSize; }

  /// A store with room for `aBytes` of nodes, ranges and text in its own allocation, so that
  /// a document read once costs one allocation.
  static std::shared_ptr<TmrvJSONStore> Make(size_t aBytes);

  /// Takes the nodes the reader left in `aScratch` and a copy of `aText`, which it read.
  void Take(std::string_view aText, const TJSONScratch &aScratch);

  // User-provided: the slots below are not zeroed first.
  explicit TmrvJSONStore(size_t aRoom) : FRoom(aRoom) {}
  TmrvJSONStore(const TmrvJSONStore &) = delete;
  TmrvJSONStore &operator=(const TmrvJSONStore &) = delete;
  ~TmrvJSONStore() { Reset(); }

  /// Drops the member objects and documents made for lookups.
  void Reset() {
    FDocs.clear();
    FMembers.clear();
    for (std::uint32_t i = 0; i < FInlineUsed; ++i)
      Slot(i)->~TmrvObjectJSON();
    FInlineUsed = 0;
  }

  /// The member object made as number `aIndex`.
  TmrvObjectJSON *Slot(std::uint32_t aIndex) {
    if (aIndex < InlineMembers)
      return std::launder(reinterpret_cast<TmrvObjectJSON *>(FFirstSlots->FSlot[aIndex]));
    return FMembers[aIndex - InlineMembers].get();
  }

  /// Small enough to keep for the next read of the same document.
  bool Small() const { return FRoom + FBytes <= 65536; }

  std::string_view NodeName(const TJSONNode &aNode) const {
    if ((aNode.FInfo & NamedBit) == 0)
      return {};
    const char *s = Begin() + aNode.FOffset;
    return std::string_view(s, static_cast<size_t>(QuotedEnd(s, End()) - s));
  }

  /// Whether the node's name is `aName`.
  bool NameIs(const TJSONNode &aNode, std::string_view aName) const {
    if ((aNode.FInfo & NamedBit) == 0)
      return aName.empty();
    // A name equal to `aName` has its closing quote right after it; the converse holds when
    // `aName` has no backslash or quote that could have escaped or ended the name earlier.
    const char *s = Begin() + aNode.FOffset;
    const size_t n = aName.size();
    if (static_cast<size_t>(End() - s) <= n || s[n] != '"' || !SameBytes(s, aName.data(), n))
      return false;
    for (const char c : aName)
      if (c == '"' || c == '\\')
        return NodeName(aNode) == aName;
    return true;
  }

  /// The value of a scalar node as the document keeps it.
  std::string_view NodeValue(const TJSONNode &aNode) const {
    return NodeValue(aNode, NodeName(aNode));
  }
  /// The same when the node's name (a view of the text) is known.
  std::string_view NodeValue(const TJSONNode &aNode, std::string_view aName) const {
    const char *p = Begin() + aNode.FOffset;
    if (aNode.FInfo & NamedBit) {
      p = aName.data() + aName.size() + 1; // past the closing quote
      if (*p != ':') // compact text has the colon right there, and the value after it
        p = SkipBlanks(p, End());
      ++p;
      if (static_cast<unsigned char>(*p) <= ' ' || *p == '#')
        p = SkipBlanks(p, End());
    }
    switch (KindOf(aNode)) {
    case mrvJSONString:
      return std::string_view(p + 1, static_cast<size_t>(QuotedEnd(p + 1, End()) - (p + 1)));
    case mrvJSONNumber:
      return std::string_view(p, static_cast<size_t>(NumberEnd(p, End()) - p));
    case mrvJSONBoolean:
      return (*p | 0x20) == 't' ? "true" : "false";
    case mrvJSONNull:
      return "null";
    default:
      return {};
    }
  }

  /// The member object of node `aIndex`, made now if it was not yet; `aNameEnd`, when known,
  /// is where the node's name ends in the text.
  TmrvObjectJSON *Member(std::uint32_t aIndex, const char *aNameEnd = nullptr);

  // One block holds the nodes, the ranges and the kept text, in this order: the room behind
  // the store, or a block of its own when a later text does not fit there.
  struct TFree {
    void operator()(std::byte *p) const { ::operator delete(p); }
  };
  std::byte *Room() { return reinterpret_cast<std::byte *>(this) + sizeof(TmrvJSONStore); }
  size_t FRoom;
  std::unique_ptr<std::byte, TFree> FBlock;
  size_t FBytes = 0;
  TJSONNode *FNodes = nullptr;
  TJSONRange *FRanges = nullptr;
  const char *FText = nullptr;
  size_t FSize = 0;
  std::vector<std::unique_ptr<TmrvJSON>> FDocs;

  /// A new member object and its number.
  TmrvObjectJSON &NewSlot(std::uint32_t &aIndex) {
    if (FInlineUsed < InlineMembers) {
      if (!FFirstSlots)
        FFirstSlots.reset(new TSlots); // not zeroed: each slot is built when used
      aIndex = FInlineUsed;
      return *new (FFirstSlots->FSlot[FInlineUsed++]) TmrvObjectJSON; // nor zeroed first
    }
    aIndex = InlineMembers + static_cast<std::uint32_t>(FMembers.size());
    FMembers.push_back(std::unique_ptr<TmrvObjectJSON>(new TmrvObjectJSON));
    return *FMembers.back();
  }

private:
  // The first member objects share one block, made at the first lookup and kept with the
  // store for its next read: a feed message asks for a few. Kept apart from the store, so
  // that a document only read stays one small allocation.
  static constexpr std::uint32_t InlineMembers = 4;
  struct TSlots {
    alignas(TmrvObjectJSON) unsigned char FSlot[InlineMembers][sizeof(TmrvObjectJSON)];
  };
  std::unique_ptr<TSlots> FFirstSlots;
  std::uint32_t FInlineUsed = 0;
  std::vector<std::unique_ptr<TmrvObjectJSON>> FMembers; // those beyond
};

// One pass over the bytes with a pointer, handed from step to step (each returns the position
// after what it read, or null when it failed). Every failure ends the whole read (each
// enclosing step fails with it), so a failing step need not restore the position.
class TmrvJSONReader {
public:
  TmrvJSONReader(const char *aBegin, const char *aEnd, TJSONScratch &aScratch)
      : FBase(aBegin), FEnd(aEnd),
        FQuotes(aScratch.FQuotes.Mark(aBegin, static_cast<size_t>(aEnd - aBegin))),
        FWords(aScratch.FQuotes.Words()), FMarks(FWords ? FQuotes[0] : 0), FOpen(aScratch.FOpen),
        FClosed(aScratch.FClosed), FRanges(aScratch.FRanges) {}

  /// The range the top-level members will have: they stay open, and the store takes them
  /// right after the closed ones.
  TJSONRange TopRange() const {
    return {static_cast<std::uint32_t>(FClosed.size()), static_cast<std::uint32_t>(FOpen.Size())};
  }

  const char *ReadObject(const char *p) {
    const char *const end = FEnd;
    p = SkipBlanks(p, end);
    if (p >= end || *p != '{')
      return nullptr;
    ++p;
    ++FDepth;
    for (;;) {
      p = SkipBlanks(p, end);
      if (p >= end)
        return nullptr;
      if (*p == '}') {
        --FDepth;
        return p + 1;
      }
      if (*p != '"')
        return nullptr;
      const char *name = p + 1;
      const char *close = QuotedEnd(name);
      if (close == nullptr)
        return nullptr;
      p = close + 1;
      if (p >= end || *p != ':') {
        p = SkipBlanks(p, end);
        if (p >= end || *p != ':')
          return nullptr;
      }
      p = SkipBlanks(p + 1, end);
      if (p < end && *p == '"') { // most values are strings: read here, not in ReadValue
        close = QuotedEnd(p + 1);
        if (close == nullptr)
          return nullptr;
        Push(Offset(name), mrvJSONString | NamedBit);
        p = close + 1;
      } else {
        p = ReadValue(p, NamedBit, Offset(name));
        if (p == nullptr)
          return nullptr;
      }
      if (p < end && *p == ',') {
        ++p;
      } else {
        p = SkipBlanks(p, end);
        if (p < end && *p == ',')
          ++p;
      }
    }
  }

  const char *ReadArray(const char *p) {
    const char *const end = FEnd;
    p = SkipBlanks(p, end);
    if (p >= end || *p != '[')
      return nullptr;
    ++p;
    ++FDepth;
    for (;;) {
      p = SkipBlanks(p, end);
      if (p >= end)
        return nullptr;
      if (*p == ']') {
        --FDepth;
        return p + 1;
      }
      p = ReadValue(p, 0, 0);
      if (p == nullptr)
        return nullptr;
      p = SkipBlanks(p, end);
      if (p < end && *p == ',')
        ++p;
    }
  }

private:
  std::uint32_t Offset(const char *p) const { return static_cast<std::uint32_t>(p - FBase); }

  /// The first mark not yet passed, or `NoMark` when none is left.
  size_t NextMark() {
    while (FMarks == 0) {
      if (FWord + 1 >= FWords)
        return NoMark;
      FMarks = FQuotes[++FWord];
    }
    return FWord * 64 + static_cast<size_t>(__builtin_ctzll(FMarks));
  }
  /// Passes the mark `NextMark` gave.
  void PassMark() { FMarks &= FMarks - 1; }
  /// The first mark at or after `aAt`; the marks before it are passed.
  size_t MarkFrom(size_t aAt) {
    size_t mark;
    while ((mark = NextMark()) < aAt)
      PassMark();
    return mark;
  }

  /// `QuotedEnd` by the marks of quotes and backslashes. The reader only moves forward, so
  /// the marks are taken in order: the next one is the opening quote, and the one after it
  /// the end of the string, found without waiting on the position the parse reached.
  const char *QuotedEnd(const char *p) {
    size_t mark = MarkFrom(static_cast<size_t>(p - FBase));
    for (;;) {
      if (mark == NoMark)
        return nullptr;
      const char *q = FBase + mark;
      PassMark();
      if (*q == '"')
        return q;
      if (FEnd - q < 2)
        return nullptr;
      if (q[1] == 'u') {
        if (FEnd - (q + 2) < 4)
          return nullptr;
        mark = MarkFrom(mark + 6);
      } else {
        mark = MarkFrom(mark + 2);
      }
    }
  }

  void Push(std::uint32_t aOffset, std::uint32_t aInfo) { FOpen.Push({aOffset, aInfo}); }

  /// Moves the members still open from `aMark` on to the closed ones, as one range; false
  /// when there would be more ranges than a node can name.
  bool Close(size_t aMark, std::uint32_t &aRange) {
    if (FRanges.size() >= MaxIndex)
      return false;
    const TJSONRange range{static_cast<std::uint32_t>(FClosed.size()),
                           static_cast<std::uint32_t>(FOpen.Size() - aMark)};
    FClosed.insert(FClosed.end(), FOpen.Data() + aMark, FOpen.Data() + FOpen.Size());
    FOpen.Resize(aMark);
    aRange = static_cast<std::uint32_t>(FRanges.size());
    FRanges.push_back(range);
    return true;
  }

  // "true", "false" or "null" in any case; what follows is not looked at.
  const char *ReadLiteral(const char *p, std::uint32_t aOffset, std::uint32_t aInfo,
                          std::string_view aWord) {
    const size_t n = aWord.size();
    if (static_cast<size_t>(FEnd - p) < n)
      return nullptr;
    for (size_t i = 0; i < n; ++i)
      if ((p[i] | 0x20) != aWord[i]) // setting bit 5 lower-cases a letter
        return nullptr;
    Push(aOffset, aInfo);
    return p + n;
  }

  const char *ReadContainer(const char *p, std::uint32_t aOffset, std::uint32_t aNamed,
                            bool aArray) {
    if (FDepth >= MaxJSONDepth)
      return nullptr;
    const size_t mark = FOpen.Size();
    const char *after = aArray ? ReadArray(p) : ReadObject(p);
    // Kept also when the child failed: the document keeps what was complete.
    std::uint32_t range = 0;
    if (!Close(mark, range))
      return nullptr;
    Push(aOffset, (aArray ? mrvJSONList : mrvJSONObject) | aNamed | (range << IndexShift));
    return after;
  }

  const char *ReadValue(const char *p, std::uint32_t aNamed, std::uint32_t aNameOffset) {
    p = SkipBlanks(p, FEnd);
    if (p >= FEnd)
      return nullptr;
    const std::uint32_t offset = aNamed ? aNameOffset : Offset(p);
    switch (*p) {
    case '"': {
      const char *close = QuotedEnd(p + 1);
      if (close == nullptr)
        return nullptr;
      Push(offset, mrvJSONString | aNamed);
      return close + 1;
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
      const char *after = NumberEnd(p, FEnd);
      if (after == nullptr)
        return nullptr;
      Push(offset, mrvJSONNumber | aNamed);
      return after;
    }
    case 't':
    case 'T':
      return ReadLiteral(p, offset, mrvJSONBoolean | aNamed, "true");
    case 'f':
    case 'F':
      return ReadLiteral(p, offset, mrvJSONBoolean | aNamed, "false");
    case 'n':
    case 'N':
      return ReadLiteral(p, offset, mrvJSONNull | aNamed, "null");
    case '[':
      return ReadContainer(p, offset, aNamed, true);
    case '{':
      return ReadContainer(p, offset, aNamed, false);
    default:
      return nullptr;
    }
  }

  const char *FBase;
  const char *FEnd;
  const std::uint64_t *FQuotes;
  size_t FWords;
  static constexpr size_t NoMark = ~size_t(0);
  size_t FWord = 0;         // the word of the next mark
  std::uint64_t FMarks = 0; // its marks not yet passed
  TJSONNodeStack &FOpen;
  std::vector<TJSONNode> &FClosed;
  std::vector<TJSONRange> &FRanges;
  int FDepth = 0;
};

namespace {

// An allocator that asks for `FExtra` bytes more than the object: the store's room.
template <typename T> struct TJSONRoomAllocator {
  using value_type = T;
  explicit TJSONRoomAllocator(size_t aExtra) : FExtra(aExtra) {}
  template <typename U>
  TJSONRoomAllocator(const TJSONRoomAllocator<U> &aOther) : FExtra(aOther.FExtra) {}
  T *allocate(size_t aCount) {
    return static_cast<T *>(::operator new(aCount * sizeof(T) + FExtra));
  }
  void deallocate(T *p, size_t) { ::operator delete(p); }
  template <typename U> bool operator==(const TJSONRoomAllocator<U> &aOther) const {
    return FExtra == aOther.FExtra;
  }
  size_t FExtra;
};

struct TJSONParse {
  bool FOk;
  TJSONRange FTop; // the top-level members
  size_t FBytes;   // of nodes, ranges and text, as a store keeps them
};

// Reads the caller's text in place into the scratch of this thread.
TJSONParse ParseJSON(std::string_view aText, bool aArray, TJSONScratch &aScratch);

} // namespace

std::shared_ptr<TmrvJSONStore> TmrvJSONStore::Make(size_t aBytes) {
  // The room follows the store: the store is the last member of the block that
  // allocate_shared makes, and its size is a multiple of its alignment, which nodes share.
  static_assert(sizeof(TmrvJSONStore) % alignof(TJSONNode) == 0);
  return std::allocate_shared<TmrvJSONStore>(TJSONRoomAllocator<TmrvJSONStore>(aBytes), aBytes);
}

void TmrvJSONStore::Take(std::string_view aText, const TJSONScratch &aScratch) {
  const size_t closedBytes = aScratch.FClosed.size() * sizeof(TJSONNode);
  const size_t nodeBytes = closedBytes + aScratch.FOpen.Size() * sizeof(TJSONNode);
  const size_t rangeBytes = aScratch.FRanges.size() * sizeof(TJSONRange);
  const size_t bytes = nodeBytes + rangeBytes + aText.size();
  std::byte *block = Room();
  if (bytes > FRoom) {
    if (bytes > FBytes || (FBytes > 65536 && bytes < FBytes / 2)) {
      FBlock.reset(static_cast<std::byte *>(::operator new(bytes)));
      FBytes = bytes;
    }
    block = FBlock.get();
  }
  if (closedBytes)
    std::memcpy(block, aScratch.FClosed.data(), closedBytes);
  if (nodeBytes > closedBytes) // the top-level members
    std::memcpy(block + closedBytes, aScratch.FOpen.Data(), nodeBytes - closedBytes);
  if (rangeBytes)
    std::memcpy(block + nodeBytes, aScratch.FRanges.data(), rangeBytes);
  if (!aText.empty())
    std::memcpy(block + nodeBytes + rangeBytes, aText.data(), aText.size());
  FNodes = reinterpret_cast<TJSONNode *>(block);
  FRanges = reinterpret_cast<TJSONRange *>(block + nodeBytes);
  FText = reinterpret_cast<const char *>(block + nodeBytes + rangeBytes);
  FSize = aText.size();
}

namespace {

TJSONParse ParseJSON(std::string_view aText, bool aArray, TJSONScratch &aScratch) {
  aScratch.FOpen.Resize(0);
  aScratch.FClosed.clear();
  aScratch.FRanges.clear();
  const char *begin = aText.data();
  TmrvJSONReader reader(begin, begin + aText.size(), aScratch);
  const bool ok = (aArray ? reader.ReadArray(begin) : reader.ReadObject(begin)) != nullptr;
  const TJSONRange top = reader.TopRange();
  return {ok, top,
          (aScratch.FClosed.size() + aScratch.FOpen.Size()) * sizeof(TJSONNode) +
              aScratch.FRanges.size() * sizeof(TJSONRange) + aText.size()};
}

// Scratch grown past this by a large text is given back after the read.
void TrimScratch(TJSONScratch &aScratch) {
  // The marks take a bit per byte of text, the nodes 8 bytes per member: bounded alike.
  if (aScratch.FClosed.capacity() > MaxKeptScratch ||
      aScratch.FQuotes.Capacity() * 64 > MaxKeptScratch * 8) {
    aScratch.FQuotes.Release();
    aScratch.FOpen.Release();
    aScratch.FClosed = std::vector<TJSONNode>();
    aScratch.FRanges = std::vector<TJSONRange>();
  }
}

} // namespace

TmrvObjectJSON *TmrvJSONStore::Member(std::uint32_t aIndex, const char *aNameEnd) {
  TJSONNode &node = FNodes[aIndex];
  if (node.FInfo & HandedBit)
    return Slot(IndexOf(node));
  std::uint32_t slot = 0;
  TmrvObjectJSON &member = NewSlot(slot);
  const TmrvJSONtype kind = KindOf(node);
  member.FStore = this;
  member.FJSONType = kind;
  member.FNameIsView = true;
  const std::string_view name =
      aNameEnd ? std::string_view(Begin() + node.FOffset,
                                  static_cast<size_t>(aNameEnd - (Begin() + node.FOffset)))
               : NodeName(node);
  member.FNameView = name;
  if (kind == mrvJSONObject || kind == mrvJSONList) {
    const TJSONRange range = FRanges[IndexOf(node)];
    auto doc = std::unique_ptr<TmrvJSON>(new TmrvJSON);
    doc->FStore = doc->FHome = this;
    doc->FInStore = true;
    doc->FFirst = range.FFirst;
    doc->FCount = range.FCount;
    member.FChild = doc.get();
    FDocs.push_back(std::move(doc));
  } else {
    member.FValueIsView = true;
    member.FValueView = NodeValue(node, name);
  }
  // A store holds fewer nodes than 2^32 and no text of 4 GB makes 2^27 member objects
  // of some 150 bytes each fit in memory.
  node.FInfo = (node.FInfo & (KindMask | NamedBit)) | HandedBit | (slot << IndexShift);
  return &member;
}

namespace {

// Whether `aHandle` shares its owner with the store.
bool OwnedBy(const std::shared_ptr<const void> &aHandle, const TmrvJSONStore &aStore) {
  const std::weak_ptr<const TmrvJSONStore> self = aStore.weak_from_this();
  return !aHandle.owner_before(self) && !self.owner_before(aHandle);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TmrvObjectJSON

TmrvJSON &TmrvObjectJSON::MakeChild() {
  if (TmrvJSON *child = Child())
    return *child;
  FJSONObject = std::make_shared<TmrvJSON>();
  if (FJSONType != mrvJSONList)
    FJSONType = mrvJSONObject;
  return *FJSONObject;
}

ImrvJSON TmrvObjectJSON::JSONObject() {
  MakeChild();
  return ChildJSON();
}

ImrvJSON TmrvObjectJSON::ChildJSON() const {
  if (FChild)
    return ImrvJSON(FStore->shared_from_this(), FChild);
  return FJSONObject;
}

void TmrvObjectJSON::SetJSONObject(ImrvJSON aObject) {
  if (FStore && aObject && OwnedBy(aObject, *FStore)) {
    // A document of this member's own store: held by the store already.
    FChild = aObject.get();
    FJSONObject.reset();
    return;
  }
  FJSONObject = std::move(aObject);
  FChild = nullptr;
}

const TmrvJSONValue &TmrvObjectJSON::RawValue() const {
  if (FValueIsView) {
    FValue = std::string(FValueView);
    FValueIsView = false;
  }
  return FValue;
}

ImrvObjectJSON TmrvObjectJSON::GetNode(std::string_view aName) const {
  const TmrvJSON *child = Child();
  return child ? child->GetNode(aName) : nullptr;
}

void TmrvObjectJSON::SetNode(std::string_view aName, ImrvObjectJSON aMember) {
  MakeChild().SetNode(aName, std::move(aMember));
}

ImrvObjectJSON TmrvObjectJSON::GetItem(int aIndex) const {
  if (aIndex < 0)
    throw TmrvJSONListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  const TmrvJSON *child = Child();
  return child ? child->GetItem(aIndex) : nullptr;
}

void TmrvObjectJSON::SetItem(int aIndex, ImrvObjectJSON aMember) {
  MakeChild().SetItem(aIndex, std::move(aMember));
}

std::string TmrvObjectJSON::Value() {
  switch (FJSONType) {
  case mrvJSONObject:
    return MakeChild().Text();
  case mrvJSONList: {
    TmrvJSON &child = MakeChild();
    child.SetIsArray(true);
    return child.Text();
  }
  default:
    return FValueIsView ? std::string(FValueView) : ValueText(FValue);
  }
}

int TmrvObjectJSON::Count() const {
  const TmrvJSON *child = Child();
  return child ? child->Count() : 0;
}

// ---------------------------------------------------------------------------------------------
// TmrvJSON

TmrvJSON::~TmrvJSON() {
  Clear(); // an unshared small store is then the spare one
  if (FSpare && tScratch != nullptr && !tScratch->FParked)
    tScratch->FParked = std::move(FSpare);
}

int TmrvJSON::Count() const {
  return FInStore ? static_cast<int>(FCount) : static_cast<int>(FData.size());
}

ImrvObjectJSON TmrvJSON::Keep(ImrvObjectJSON aMember) const {
  if (FHome && aMember && OwnedBy(aMember, *FHome))
    return ImrvObjectJSON(ImrvObjectJSON(), aMember.get());
  return aMember;
}

ImrvObjectJSON TmrvJSON::Handout(const ImrvObjectJSON &aMember) const {
  if (FHome && aMember && aMember.use_count() == 0)
    return ImrvObjectJSON(FHome->shared_from_this(), aMember.get());
  return aMember;
}

ImrvObjectJSON TmrvJSON::NodeHandle(std::uint32_t aIndex, const char *aNameEnd) const {
  TmrvObjectJSON *member = FStore->Member(aIndex, aNameEnd);
  if (FOwnStore.get() == FStore)
    return ImrvObjectJSON(FOwnStore, member);
  return ImrvObjectJSON(FStore->shared_from_this(), member);
}

void TmrvJSON::MakeList() {
  if (!FInStore)
    return;
  FData.clear();
  FData.reserve(FCount);
  for (std::uint32_t i = 0; i < FCount; ++i)
    FData.push_back(Keep(NodeHandle(FFirst + i)));
  FInStore = false;
}

ImrvObjectJSON TmrvJSON::GetNode(std::string_view aName) const {
  if (FInStore) {
    // Feed messages have a score of members: a linear scan beats any index built per message.
    const TJSONNode *nodes = FStore->FNodes + FFirst;
    for (std::uint32_t i = 0; i < FCount; ++i) {
      const TJSONNode &node = nodes[i];
      const bool match = (node.FInfo & HandedBit) ? FStore->Slot(IndexOf(node))->NameView() == aName
                                                  : FStore->NameIs(node, aName);
      if (match) // a name that matched ends where `aName` does
        return NodeHandle(FFirst + i, (node.FInfo & NamedBit)
                                          ? FStore->Begin() + node.FOffset + aName.size()
                                          : nullptr);
    }
    return nullptr;
  }
  for (const auto &member : FData)
    if (member->NameView() == aName)
      return Handout(member);
  return nullptr;
}

void TmrvJSON::SetNode(std::string_view aName, ImrvObjectJSON aMember) {
  if (!aMember)
    return; // a null member would leave a hole that every later walk trips over
  MakeList();
  for (auto &member : FData)
    if (member->NameView() == aName) {
      member = Keep(std::move(aMember));
      return;
    }
}

ImrvObjectJSON TmrvJSON::GetItem(int aIndex) const {
  if (aIndex < 0)
    throw TmrvJSONListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  if (aIndex >= Count())
    return nullptr;
  if (FInStore)
    return NodeHandle(FFirst + static_cast<std::uint32_t>(aIndex));
  return Handout(FData[static_cast<size_t>(aIndex)]);
}

void TmrvJSON::SetItem(int aIndex, ImrvObjectJSON aMember) {
  if (aIndex < 0)
    throw TmrvJSONListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  if (!aMember || aIndex >= Count())
    return;
  MakeList();
  FData[static_cast<size_t>(aIndex)] = Keep(std::move(aMember));
}

ImrvObjectJSON TmrvJSON::AddMember(std::string_view aName, TmrvJSONtype aType,
                                   TmrvJSONValue aValue) {
  if (ImrvObjectJSON existing = GetNode(aName)) {
    existing->SetValue(std::move(aValue));
    return existing;
  }
  MakeList();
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

void TmrvJSON::Clear() {
  FData.clear();
  FInStore = false;
  FFirst = FCount = 0;
  FStore = FHome;
  if (FOwnStore) {
    // The feed reads every message into one document: a store that no caller holds on to is
    // kept, emptied, for the next read, so that reading a same-sized message allocates nothing.
    if (FOwnStore.use_count() == 1 && FOwnStore->Small()) {
      FOwnStore->Reset();
      FSpare = std::move(FOwnStore);
    }
    FOwnStore.reset();
  }
}

bool TmrvJSON::Read(std::string_view aText) {
  Clear();
  FIsArray = false;
  std::shared_ptr<TmrvJSONStore> store = std::move(FSpare);
  FSpare.reset();
  if (aText.size() > std::numeric_limits<std::uint32_t>::max())
    return false; // offsets into the text are 32-bit
  FIsArray = !aText.empty() && aText.front() == '[';
  TJSONScratch &scratch = Scratch();
  const TJSONParse parse = ParseJSON(aText, FIsArray, scratch);
  if (!store && scratch.FParked && parse.FBytes <= 65536)
    store = std::move(scratch.FParked);
  if (!store)
    store = TmrvJSONStore::Make(parse.FBytes);
  store->Take(aText, scratch);
  TrimScratch(scratch);
  const bool ok = parse.FOk;
  FFirst = parse.FTop.FFirst;
  FCount = parse.FTop.FCount;
  FOwnStore = std::move(store);
  FStore = FOwnStore.get();
  FInStore = true;
  return ok;
}

std::string TmrvJSON::Text() const {
  std::string out;
  out.reserve(64 + static_cast<size_t>(Count()) * 32);
  WriteText(out);
  return out;
}

void TmrvJSON::WriteText(std::string &aOut) const {
  if (Count() == 0) {
    aOut += FIsArray ? "[]" : "{}";
    return;
  }
  aOut += FIsArray ? '[' : '{';
  WriteMembers(aOut, *this, FIsArray);
  aOut += FIsArray ? ']' : '}';
}

void TmrvJSON::WriteMembers(std::string &aOut, const TmrvJSON &aDocument, bool aValueOnly) const {
  if (aDocument.FInStore) {
    WriteNodes(aOut, *aDocument.FStore, aDocument.FFirst, aDocument.FCount, aValueOnly);
    return;
  }
  const size_t n = aDocument.FData.size();
  for (size_t i = 0; i < n; ++i) {
    WriteMember(aOut, *aDocument.FData[i], aValueOnly);
    // A member that wrote nothing must not leave two commas in a row.
    if (i + 1 < n && aOut.back() != ',')
      aOut += ',';
  }
}

// Nodes no lookup has handed out are written straight from the text, as `WriteMember` would
// write the member made of them; those handed out may have changed and go through it.
void TmrvJSON::WriteNodes(std::string &aOut, const TmrvJSONStore &aStore, std::uint32_t aFirst,
                          std::uint32_t aCount, bool aValueOnly) const {
  for (std::uint32_t i = 0; i < aCount; ++i) {
    const TJSONNode node = aStore.FNodes[aFirst + i];
    if (node.FInfo & HandedBit) {
      WriteMember(aOut, *const_cast<TmrvJSONStore &>(aStore).Slot(IndexOf(node)), aValueOnly);
    } else {
      if (!aValueOnly) {
        aOut += '"';
        aOut += aStore.NodeName(node);
        aOut += "\":";
      }
      switch (KindOf(node)) {
      case mrvJSONObject: {
        const TJSONRange range = aStore.FRanges[IndexOf(node)];
        if (range.FCount == 0) {
          aOut += "{}";
        } else {
          aOut += '{';
          WriteNodes(aOut, aStore, range.FFirst, range.FCount, false);
          aOut += '}';
        }
        break;
      }
      case mrvJSONList: {
        const TJSONRange range = aStore.FRanges[IndexOf(node)];
        aOut += '[';
        WriteNodes(aOut, aStore, range.FFirst, range.FCount, true);
        aOut += ']';
        break;
      }
      case mrvJSONString:
        aOut += '"';
        aOut += aStore.NodeValue(node);
        aOut += '"';
        break;
      default: // numbers as written, literals in lower case
        aOut += aStore.NodeValue(node);
        break;
      }
    }
    // A member that wrote nothing must not leave two commas in a row.
    if (i + 1 < aCount && aOut.back() != ',')
      aOut += ',';
  }
}

void TmrvJSON::WriteMember(std::string &aOut, const TmrvObjectJSON &aMember,
                           bool aValueOnly) const {
  auto prefix = [&]() {
    if (aValueOnly)
      return;
    aOut += '"';
    aOut += aMember.NameView();
    aOut += "\":";
  };
  switch (aMember.FJSONType) {
  case mrvJSONObject: {
    prefix();
    const size_t mark = aOut.size();
    if (const TmrvJSON *child = aMember.Child())
      child->WriteText(aOut);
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
    if (const TmrvJSON *child = aMember.Child())
      WriteMembers(aOut, *child, true);
    aOut += ']';
    break;
  case mrvJSONString: {
    prefix();
    const std::string *text =
        aMember.FValueIsView ? nullptr : std::get_if<std::string>(&aMember.FValue);
    const std::string converted =
        text || aMember.FValueIsView ? std::string() : ValueText(aMember.FValue);
    const std::string_view value = aMember.FValueIsView ? aMember.FValueView
                                   : text               ? std::string_view(*text)
                                                        : std::string_view(converted);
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
    const double *d = aMember.FValueIsView ? nullptr : std::get_if<double>(&aMember.FValue);
    if (d && !std::isfinite(*d)) {
      aOut += "null"; // JSON has no spelling for NaN or infinity
      break;
    }
    const size_t mark = aOut.size();
    if (aMember.FValueIsView)
      aOut += aMember.FValueView;
    else if (const std::string *text = std::get_if<std::string>(&aMember.FValue))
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
    if (aMember.FValueIsView)
      aOut += aMember.FValueView;
    else
      aOut += ValueText(aMember.FValue);
    break;
  case mrvJSONNull:
    if (!aValueOnly) {
      prefix();
      aOut += "null";
    } else {
      // A null added by the program stores empty text; written bare it would vanish from
      // the array (or leave "[,"), so it is written as the literal.
      const std::string text =
          aMember.FValueIsView ? std::string(aMember.FValueView) : ValueText(aMember.FValue);
      aOut += text.empty() ? std::string("null") : text;
    }
    break;
  case mrvJSONUndefined:
    break;
  }
}

bool ReadJSONShaped(const std::string &aText, char aOpen, TmrvJSON &aDocument) {
  const size_t first = aText.find_first_not_of(" \t\r\n");
  return first != std::string::npos && aText[first] == aOpen && aDocument.Read(aText.substr(first));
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
