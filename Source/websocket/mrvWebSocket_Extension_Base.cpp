/*
 * Packs and unpacks whole payloads as raw deflate, using a zlib stream that lives for one call.
 * What carries over between calls is the caller's plaintext history, passed in as a preset
 * dictionary, so both peers must build it from the same payloads in the same order. Compress and
 * Decompress read that history without updating it; AppendHistory does that with the plaintext.
 * Both codecs build their result in a separate string and swap it in last.
 */
#include "mrvWebSocket_Extension_Base.h"

#include "mrvBase_Classes.h"

#include <zlib.h>

#include <memory>

namespace mrvWSDeflate {
const uint8_t KTail[6] = {0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00};

namespace {
[[noreturn]] void ZLibError(int aCode) {
  throw TmrvWSException("ZLib Error (" + std::to_string(aCode) + ")");
}

// Feeds at most this much input per zlib call, so counts fit zlib's 32-bit fields.
constexpr size_t KStep = 524288;

struct TDeflateEnd {
  void operator()(z_stream *s) const { deflateEnd(s); }
};
struct TInflateEnd {
  void operator()(z_stream *s) const { inflateEnd(s); }
};

// Returns a reference to either aHistory or aScratch, so aScratch must outlive the result. A
// 40000-byte history is copied from offset 7232, keeping the newest bytes.
const std::string &DictionaryTail(const std::string &aHistory, std::string &aScratch) {
  if (aHistory.size() <= KHistorySize)
    return aHistory;
  aScratch.assign(aHistory, aHistory.size() - KHistorySize, KHistorySize);
  return aScratch;
}
} // namespace

void AppendHistory(std::string &aHistory, const std::string &aData) {
  if (aData.size() >= KHistorySize) {
    aHistory.assign(aData, aData.size() - KHistorySize, KHistorySize);
    return;
  }
  aHistory.append(aData);
  // The oldest bytes go first: 30000 held plus 5000 new makes 35000, so 2232 are erased from the
  // front.
  if (aHistory.size() > KHistorySize)
    aHistory.erase(0, aHistory.size() - KHistorySize);
}

void Compress(std::string &aData, int aLevel, int aWindowBits, int aMemLevel,
              const std::string *aDictionary) {
  z_stream zs{};
  // The negated window bits are how zlib is asked for raw deflate.
  int rc = deflateInit2(&zs, aLevel, Z_DEFLATED, -aWindowBits, aMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK)
    ZLibError(rc);
  // Taken only after a successful init, so every later throw still releases zlib's state; the
  // deleter ends the stream but does not free the stack object.
  std::unique_ptr<z_stream, TDeflateEnd> guard(&zs);
  if (aDictionary && !aDictionary->empty()) {
    std::string scratch;
    const std::string &dict = DictionaryTail(*aDictionary, scratch);
    rc = deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(dict.data()), uInt(dict.size()));
    if (rc != Z_OK)
      ZLibError(rc);
  }
  std::string out;
  // Sized for one input step only; run grows it when a larger payload fills it.
  out.resize(deflateBound(&zs, uLong(std::min(aData.size(), KStep))) + 64);
  size_t produced = 0;
  auto run = [&](int aFlush) {
    for (;;) {
      if (produced == out.size())
        out.resize(out.size() + KStep);
      zs.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
      zs.avail_out = uInt(std::min(out.size() - produced, KStep));
      uInt before = zs.avail_out;
      int r = deflate(&zs, aFlush);
      produced += before - zs.avail_out;
      if (r == Z_STREAM_END)
        return;
      // Z_BUF_ERROR is harmless here: it appears when the previous call exactly filled the output
      // and nothing is left to write.
      if (r != Z_OK && r != Z_BUF_ERROR)
        ZLibError(r);
      // Done once zlib left output space unused: all input and pending output are written.
      if (zs.avail_out != 0 && zs.avail_in == 0 && aFlush != Z_FINISH)
        return;
    }
  };
  // An empty payload gets no flush marker, only the empty final block 0x03 0x00.
  size_t pos = 0;
  while (pos < aData.size()) {
    size_t n = std::min(aData.size() - pos, KStep);
    zs.next_in = reinterpret_cast<Bytef *>(aData.data() + pos);
    zs.avail_in = uInt(n);
    run(Z_SYNC_FLUSH);
    pos += n;
  }
  zs.next_in = nullptr;
  zs.avail_in = 0;
  run(Z_FINISH);
  out.resize(produced);
  if (out.size() >= 7)
    out.resize(out.size() - 6);
  aData.swap(out);
}

void Decompress(std::string &aData, int aWindowBits, const std::string *aDictionary,
                uint64_t aMaxSize, std::vector<uint8_t> &aBuffer) {
  z_stream zs{};
  int rc = inflateInit2(&zs, -aWindowBits);
  if (rc != Z_OK)
    ZLibError(rc);
  std::unique_ptr<z_stream, TInflateEnd> guard(&zs);
  if (aDictionary && !aDictionary->empty()) {
    std::string scratch;
    const std::string &dict = DictionaryTail(*aDictionary, scratch);
    rc = inflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(dict.data()), uInt(dict.size()));
    if (rc != Z_OK)
      ZLibError(rc);
  }
  // The caller's buffer is reused between calls and resized only when its size differs, for
  // instance after it was cleared.
  if (aBuffer.size() != KHistorySize)
    aBuffer.resize(KHistorySize);
  aData.append(reinterpret_cast<const char *>(KTail), sizeof KTail);
  std::string out;
  size_t pos = 0;
  bool ended = false;
  while (!ended) {
    size_t n = std::min<size_t>(aData.size() - pos, 4096);
    zs.next_in = reinterpret_cast<Bytef *>(aData.data() + pos);
    zs.avail_in = uInt(n);
    bool progress = true;
    while (progress) {
      zs.next_out = aBuffer.data();
      zs.avail_out = uInt(aBuffer.size());
      int r = inflate(&zs, Z_NO_FLUSH);
      size_t made = aBuffer.size() - zs.avail_out;
      if (made > 0) {
        // Checked before appending, so out never exceeds the limit; the excess inflated is at most
        // one buffer.
        if (out.size() + made > aMaxSize)
          throw TmrvWSInflateLimit("ZLib Error (inflated message larger than " +
                                   std::to_string(aMaxSize) + " bytes)");
        out.append(reinterpret_cast<const char *>(aBuffer.data()), made);
      }
      if (r == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (r == Z_BUF_ERROR)
        break;
      if (r != Z_OK)
        ZLibError(r);
      // A full output buffer means inflate may still hold output, so it is called again even with
      // no input left.
      progress = zs.avail_in > 0 || zs.avail_out == 0;
    }
    size_t used = n - zs.avail_in;
    pos += used;
    // Stopping when no input was consumed keeps the outer loop from spinning forever.
    if (!ended && (pos >= aData.size() || used == 0))
      break;
  }
  // The restored tail ends every well-formed payload with a final block; missing it means the
  // payload was cut short, and payload bytes left after the end are not ours to drop silently.
  if (!ended)
    ZLibError(Z_DATA_ERROR);
  // Up to six leftover bytes are accepted because a payload may carry its own final block. For
  // example, 0x03 0x00 grows to 8 bytes with the tail and ends at pos 2, leaving exactly 6.
  if (aData.size() - pos > sizeof KTail)
    ZLibError(Z_DATA_ERROR);
  aData.swap(out);
}
} // namespace mrvWSDeflate
