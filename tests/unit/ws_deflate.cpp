// Compression extensions: byte-exact codec fixtures, negotiation, and the frame codec with
// permessage-deflate active over an in-memory transport.
#include "mrvWebSocket_Classes_Indy.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace {

// Taking ints lets callers list values above 127, which push_back narrows to the same bit pattern.
// Zero bytes survive too, because the string grows byte by byte and no terminator is ever searched
// for.
std::string Bytes(std::initializer_list<int> aList) {
  std::string s;
  for (int b : aList)
    s.push_back(char(b));
  return s;
}

// Used on both sides of a comparison so that a failure prints readable bytes. The loop variable is
// unsigned so the shift cannot sign-extend: 0xF2 indexes digits 15 and 2 and gives "f2 ".
std::string Hex(const std::string &aData) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : aData) {
    s += d[c >> 4];
    s += d[c & 15];
    s += ' ';
  }
  return s;
}

// Text with repeats both near and up to a few kilobytes back.
std::string Sample(size_t aSize, unsigned aSeed = 7) {
  // The generator is seeded explicitly, so equal arguments give equal text and a test can rebuild
  // what it expects. The repeat distance is the 3000-byte block: Sample(5000) is one whole block
  // plus its first 2000 bytes, while Sample(300) is just the start of a block.
  std::mt19937 rng(aSeed);
  std::string block(3000, '\0');
  for (auto &c : block)
    c = char('a' + rng() % 26);
  std::string s;
  while (s.size() < aSize)
    s += block.substr(0, std::min(block.size(), aSize - s.size()));
  return s;
}

// An extension set that negotiated permessage-deflate from aAnswer.
TmrvWSExtensions Negotiated(const std::string &aAnswer = "permessage-deflate") {
  TmrvWSExtensions x;
  // The flag has to be set before the answer is decoded, because an extension that was not offered
  // is not activated even when the answer names it.
  x.PerMessage_Deflate().Enabled = true;
  x.DecodeExtensions(aAnswer);
  return x;
}

// Inflates as an independent RFC 7692 reader does: restore 00 00 FF FF, raw inflate.
std::string PeerInflate(z_stream &aZs, const std::string &aData) {
  // The stream belongs to the caller, so its window carries over from one call to the next. That
  // is what lets a later message refer back into an earlier one, and it means messages must be
  // passed in the order they were written.
  std::string in = aData + Bytes({0x00, 0x00, 0xFF, 0xFF});
  std::string out;
  aZs.next_in = reinterpret_cast<Bytef *>(in.data());
  aZs.avail_in = uInt(in.size());
  char buf[65536];
  // A completely filled buffer may mean that more output is pending, so the loop runs again until
  // inflate leaves room. If the output ended exactly at the buffer's end, that extra round makes
  // no progress and returns Z_BUF_ERROR, which is why this code is tolerated.
  do {
    aZs.next_out = reinterpret_cast<Bytef *>(buf);
    aZs.avail_out = sizeof buf;
    int r = inflate(&aZs, Z_SYNC_FLUSH);
    if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END)
      throw std::runtime_error("peer inflate failed " + std::to_string(r));
    out.append(buf, sizeof buf - aZs.avail_out);
  } while (aZs.avail_out == 0);
  return out;
}

// The bytes follow from the deflate bit layout. A final block with fixed codes is the bits 1 and
// 01 followed by a seven-bit zero end code, ten bits in all, hence 03 00. A non-final stored block
// starts with three zero bits and padding, hence 00, and the marker restored by the reader
// supplies its length 0000 and complement FFFF.
TEST(WSDeflate, EmptyMessageIsTheEmptyFinalBlockBothWays) {
  // Where the peer decodes every message afresh, the empty message is the final block 03 00.
  auto x = Negotiated("permessage-deflate; client_no_context_takeover");
  std::string data;
  x.WriteStream(data);
  EXPECT_EQ(Hex(data), Hex(Bytes({0x03, 0x00})));
  // 0xC1 is FIN (0x80), RSV1 (0x40) and the text opcode (1). ReadStream depends on the header
  // given before it: RSV1 is what makes it inflate the data.
  x.DecodeHeader(0xC1);
  x.ReadStream(data);
  EXPECT_EQ(data, "");
  // Where the peer keeps its decoder, a final block would end it: the empty stored block's
  // header instead, and the next message still decodes in the same peer stream.
  auto k = Negotiated();
  z_stream peer{};
  ASSERT_EQ(inflateInit2(&peer, -15), Z_OK);
  std::string empty;
  k.WriteStream(empty);
  EXPECT_EQ(Hex(empty), Hex(Bytes({0x00})));
  EXPECT_EQ(PeerInflate(peer, empty), "");
  std::string hello = "Hello";
  k.WriteStream(hello);
  EXPECT_EQ(PeerInflate(peer, hello), "Hello");
  inflateEnd(&peer);
  k.DecodeHeader(0xC1);
  k.ReadStream(empty);
  EXPECT_EQ(empty, "");
}

TEST(WSDeflate, ReadsTheRfc7692Examples) {
  // The low bit of the first byte marks a final block, so f2 and f3 differ in nothing else. In the
  // stored case the length 05 00 is followed by its complement fa ff and then the five letters as
  // they are. In the last case a full marker sits in the middle, since a sender strips just the
  // one at the end.
  struct TCase {
    const char *What;
    std::string Payload;
  } cases[] = {
      {"compressed", Bytes({0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00})},
      {"final block", Bytes({0xf3, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00})},
      {"stored block", Bytes({0x00, 0x05, 0x00, 0xfa, 0xff, 0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x00})},
      {"two blocks",
       Bytes({0xf2, 0x48, 0x05, 0x00, 0x00, 0x00, 0xff, 0xff, 0xca, 0xc9, 0xc9, 0x07, 0x00})},
  };
  for (const auto &c : cases) {
    // A fresh set for each case keeps the window empty, so no payload can lean on text decoded by
    // the case before it.
    auto x = Negotiated();
    std::string data = c.Payload;
    x.DecodeHeader(0xC1);
    x.ReadStream(data);
    EXPECT_EQ(data, "Hello") << c.What;
  }
  // With context takeover the second "Hello" refers back to the first.
  auto x = Negotiated();
  std::string first = Bytes({0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00});
  // These bytes hold a literal H and then a copy of length 4 from distance 5. Five bytes before
  // the second character lies the "e" of the first message, so the copy yields "ello". It decodes
  // solely on a stream that has already read the first message.
  std::string second = Bytes({0xf2, 0x00, 0x11, 0x00, 0x00});
  x.DecodeHeader(0xC1);
  x.ReadStream(first);
  x.DecodeHeader(0xC1);
  x.ReadStream(second);
  EXPECT_EQ(second, "Hello");
}

// The writer is checked against fixed bytes and then against an independent zlib reader. The
// second "Hello" has to come out as the five-byte back reference, which shows that the compressor
// kept its history between two calls.
TEST(WSDeflate, WritesTheRfc7692BytesAndDropsTheSixByteTail) {
  auto x = Negotiated();
  std::string hello = "Hello";
  x.WriteStream(hello);
  EXPECT_EQ(Hex(hello), Hex(Bytes({0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00})));
  std::string again = "Hello";
  x.WriteStream(again);
  EXPECT_EQ(Hex(again), Hex(Bytes({0xf2, 0x00, 0x11, 0x00, 0x00})));

  // The raw stream would end with 00 00 ff ff 03 00; the output never carries the marker, and
  // an independent reader with its own running context restores every message.
  z_stream peer{};
  ASSERT_EQ(inflateInit2(&peer, -15), Z_OK);
  auto w = Negotiated();
  // The two equal sizes give the same text twice, because the size is also the seed, so the second
  // can be coded as a reference to the first. 70000 and 1048576 exceed the 65536-byte buffer in
  // PeerInflate and make it loop.
  for (size_t size : {1u, 5u, 300u, 300u, 70000u, 1u << 20}) {
    std::string plain = Sample(size, unsigned(size));
    std::string data = plain;
    w.WriteStream(data);
    ASSERT_GE(data.size(), 1u);
    // Short results need the guard: with fewer than four bytes the unsigned subtraction would wrap
    // and substr would throw.
    if (data.size() >= 4) {
      EXPECT_NE(data.substr(data.size() - 4), Bytes({0x00, 0x00, 0xFF, 0xFF})) << size;
    }
    EXPECT_EQ(PeerInflate(peer, data), plain) << size;
  }
  inflateEnd(&peer);
}

TEST(WSDeflate, WindowBitsOutsideEightToFifteenAreRefused) {
  TmrvWSExtensions x;
  auto &pmd = x.PerMessage_Deflate();
  for (int bits : {8, 9, 15}) {
    EXPECT_NO_THROW(pmd.SetClientMaxWindowBits(bits));
    EXPECT_NO_THROW(pmd.SetServerMaxWindowBits(bits));
    EXPECT_NO_THROW(x.DeflateFrame().SetWindowBits(bits));
  }
  for (int bits : {16, 7, 0, -1}) {
    std::string expected = "Invalid Value for WindowBits " + std::to_string(bits);
    // All three setters must share one range check and one message, so they are run through the
    // same try block. ADD_FAILURE records a setter that accepted the value and lets the remaining
    // ones run.
    for (auto set : std::vector<std::function<void()>>{
             [&] { pmd.SetClientMaxWindowBits(bits); }, [&] { pmd.SetServerMaxWindowBits(bits); },
             [&] { x.DeflateFrame().SetWindowBits(bits); }}) {
      try {
        set();
        ADD_FAILURE() << bits;
      } catch (const TmrvWSException &e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
  // The same check guards the server's answer, and a value that is no number is refused.
  try {
    // The value is checked while the answer is being decoded, so the exception leaves Negotiated
    // itself and no extension set is returned.
    Negotiated("permessage-deflate; client_max_window_bits=16");
    ADD_FAILURE();
  } catch (const TmrvWSException &e) {
    EXPECT_EQ(std::string(e.what()), "Invalid Value for WindowBits 16");
  }
  EXPECT_THROW(Negotiated("permessage-deflate; server_max_window_bits=ten"), TmrvConvertError);
}

TEST(WSDeflate, OfferLines) {
  // The defaults are written differently for the two sides: 15 for the client still sends the bare
  // parameter name, while 15 for the server leaves its parameter out. The order is fixed, with ";
  // " before the first parameter and a plain ";" before the later ones.
  struct TCase {
    int Client, Server;
    bool ClientNoContext, ServerNoContext;
    const char *Line;
  } cases[] = {
      {15, 15, false, false,
       "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits"},
      {10, 15, false, false,
       "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=10"},
      {15, 10, true, true,
       "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits;"
       "client_no_context_takeover;server_max_window_bits=10;server_no_context_takeover"},
  };
  for (const auto &c : cases) {
    TmrvWSExtensions x;
    auto &pmd = x.PerMessage_Deflate();
    pmd.Enabled = true;
    pmd.SetClientMaxWindowBits(c.Client);
    pmd.SetServerMaxWindowBits(c.Server);
    pmd.ClientNoContextTakeOver = c.ClientNoContext;
    pmd.ServerNoContextTakeOver = c.ServerNoContext;
    std::vector<std::string> lines;
    x.WriteHeader(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.Line);
  }
  TmrvWSExtensions none;
  std::vector<std::string> lines;
  none.WriteHeader(lines);
  EXPECT_TRUE(lines.empty());
  // Each offered extension gets a header line of its own, and permessage-deflate comes first
  // although the other one was enabled first here.
  none.DeflateFrame().Enabled = true;
  none.PerMessage_Deflate().Enabled = true;
  none.WriteHeader(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits",
                       "Sec-WebSocket-Extensions: x-webkit-deflate-frame"}));
}

TEST(WSDeflate, NegotiationActivatesOneExtensionAtMost) {
  // Both extensions are offered in every case. When the answer names both, permessage-deflate wins
  // whichever comes first, and unknown names are passed over without an error.
  struct TCase {
    const char *Answer;
    std::vector<std::string> Active;
  } cases[] = {
      {"", {}},
      {"x-unknown; foo=1", {}},
      {"permessage-deflate", {"permessage-deflate"}},
      {"x-webkit-deflate-frame", {"x-webkit-deflate-frame"}},
      {"x-webkit-deflate-frame, permessage-deflate", {"permessage-deflate"}},
      {"permessage-deflate, x-webkit-deflate-frame", {"permessage-deflate"}},
  };
  for (const auto &c : cases) {
    TmrvWSExtensions x;
    x.PerMessage_Deflate().Enabled = true;
    x.DeflateFrame().Enabled = true;
    x.DecodeExtensions(c.Answer);
    EXPECT_EQ(x.List(), c.Active) << c.Answer;
    EXPECT_EQ(x.ExtensionNegotiated(), !c.Active.empty()) << c.Answer;
  }
  // Parameters of the answer, in either spelling of the server's window.
  for (const char *answer :
       {"permessage-deflate; server_no_context_takeover; client_no_context_takeover; "
        "server_max_window_bits=10; client_max_window_bits=11",
        "PerMessage-Deflate;server_no_context_takeover;client_no_context_takeover;"
        "serv_max_window_bits = 10;client_max_window_bits=11"}) {
    auto x = Negotiated(answer);
    const auto &p = x.PerMessage_Deflate();
    EXPECT_TRUE(p.ServerNoContextTakeOver && p.ClientNoContextTakeOver) << answer;
    EXPECT_EQ(p.ServerMaxWindowBits(), 10) << answer;
    EXPECT_EQ(p.ClientMaxWindowBits(), 11) << answer;
  }
  // Not offered, not taken.
  TmrvWSExtensions off;
  off.DecodeExtensions("permessage-deflate");
  EXPECT_FALSE(off.ExtensionNegotiated());
}

TEST(WSDeflate, NoContextTakeoverAndSmallWindowsKeepThePeerReadable) {
  // client_no_context_takeover: every message compresses alone, so equal messages give equal
  // bytes; a 10-bit window never refers further back than 1024 bytes.
  auto x = Negotiated("permessage-deflate; client_no_context_takeover");
  // Two equal texts are needed here. With a kept window the second could shrink to a reference to
  // the first, so equal output shows that the history was dropped in between.
  std::string a = Sample(300), b = Sample(300);
  x.WriteStream(a);
  x.WriteStream(b);
  EXPECT_EQ(a, b);

  auto w = Negotiated("permessage-deflate; client_max_window_bits=10");
  z_stream peer{};
  // This reader keeps 2^10 = 1024 bytes of history between calls, so a reference reaching further
  // back into the previous message could not be resolved. The sample repeats at a distance of
  // 3000, well outside that window.
  ASSERT_EQ(inflateInit2(&peer, -10), Z_OK);
  for (int i = 0; i < 3; ++i) {
    std::string plain = Sample(20000, unsigned(i));
    std::string data = plain;
    w.WriteStream(data);
    EXPECT_EQ(PeerInflate(peer, data), plain);
  }
  inflateEnd(&peer);
}

// A copy is a new offer with the same settings: the enabled flag and the 12 window bits carry
// over, but nothing is active until the copy decodes an answer of its own.
TEST(WSDeflate, CopyingTakesSettingsNotState) {
  auto x = Negotiated("permessage-deflate; client_max_window_bits=12");
  std::string first = "Hello";
  x.WriteStream(first);
  TmrvWSExtensions copy = x;
  EXPECT_FALSE(copy.ExtensionNegotiated());
  EXPECT_TRUE(copy.PerMessage_Deflate().Enabled);
  EXPECT_EQ(copy.PerMessage_Deflate().ClientMaxWindowBits(), 12);
  copy.DecodeExtensions("permessage-deflate");
  std::string again = "Hello";
  copy.WriteStream(again);
  // This is the encoding of a first message. Had the copy shared the compressor's history, the
  // shorter f2 00 11 00 00 would appear instead.
  EXPECT_EQ(Hex(again), Hex(Bytes({0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00})));
}

TEST(WSDeflate, CorruptOrTruncatedPayloadsFail) {
  // The first payload opens with three set bits, a final block of the reserved type 3. The second
  // breaks off inside the word. The third holds a complete final block followed by seven more
  // bytes. All of them must end in the same error text.
  for (const std::string &bad : {Bytes({0xff, 0xff, 0xff}), Bytes({0xf2, 0x48, 0xcd}),
                                 Bytes({0xf3, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x41, 0x42, 0x43,
                                        0x44, 0x45, 0x46, 0x47})}) {
    auto x = Negotiated();
    std::string data = bad;
    x.DecodeHeader(0xC1);
    try {
      x.ReadStream(data);
      ADD_FAILURE() << Hex(bad);
    } catch (const TmrvWSException &e) {
      EXPECT_EQ(std::string(e.what()), "Error Deflating Frame.");
    }
  }
  // An uncompressed message passes unchanged.
  auto x = Negotiated();
  std::string plain = "plain";
  // 0x81 is 0xC1 without RSV1. Compression is decided for each message by that bit, so an active
  // extension must still hand this payload back as it came.
  x.DecodeHeader(0x81);
  x.ReadStream(plain);
  EXPECT_EQ(plain, "plain");
}

// ------------------------------------------------------------ through the frame codec

class TTestConnection : public TmrvWSConnection_Indy {
public:
  using TmrvWSConnection::SetEnabled;
};

// The whole first byte is kept so that FIN, RSV1 and opcode can be compared in one go. The payload
// is already unmasked.
struct TFrame {
  uint8_t B0;
  std::string Payload;
};

// Expects whole frames, as the writer leaves them: past the two-byte check, the extended length
// and key are read without looking at what remains. The casts to uint8_t keep length bytes above
// 127 from being sign-extended.
std::vector<TFrame> Frames(const std::string &aWire) {
  std::vector<TFrame> out;
  size_t i = 0;
  while (i + 2 <= aWire.size()) {
    uint8_t b0 = aWire[i++], b1 = aWire[i++];
    uint64_t n = b1 & 0x7F;
    if (n == 126) {
      n = (uint8_t(aWire[i]) << 8) | uint8_t(aWire[i + 1]);
      i += 2;
    } else if (n == 127) {
      n = 0;
      for (int k = 0; k < 8; ++k)
        n = (n << 8) | uint8_t(aWire[i++]);
    }
    std::string key;
    if (b1 & 0x80) {
      key = aWire.substr(i, 4);
      i += 4;
    }
    std::string p = aWire.substr(i, n);
    i += n;
    // An empty key stands for an unmasked frame and must stop the loop, since there would be no
    // key byte to index.
    for (size_t k = 0; k < p.size() && !key.empty(); ++k)
      p[k] ^= key[k % 4];
    out.push_back({b0, p});
  }
  return out;
}

// The caller passes the complete first byte, so RSV1 can be set freely. Lengths are big-endian:
// 300 is 0x012C and becomes 126, 1, 44. The mask bit stays clear, as it does for frames from a
// server.
std::string ServerFrame(uint8_t aB0, const std::string &aPayload) {
  std::string f(1, char(aB0));
  size_t n = aPayload.size();
  if (n < 126) {
    f.push_back(char(n));
  } else if (n <= 65535) {
    f += Bytes({126, int(n >> 8), int(n & 0xFF)});
  } else {
    f.push_back(char(127));
    for (int s = 56; s >= 0; s -= 8)
      f.push_back(char((uint64_t(n) >> s) & 0xFF));
  }
  return f + aPayload;
}

// What a peer sends: the message compressed alone, without the 4-byte marker.
std::string PeerDeflate(const std::string &aPlain) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The 16 extra bytes leave room for the flush marker, so a single deflate call can finish the
  // message. The resize below then removes the unused space and the four marker bytes together.
  std::string out(deflateBound(&zs, uLong(aPlain.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(aPlain.data()));
  zs.avail_in = uInt(aPlain.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out - 4);
  deflateEnd(&zs);
  return out;
}

struct TRig {
  std::shared_ptr<TmrvMemoryLayer::TShared> Peer;
  TTestConnection C;
  std::vector<std::string> Messages;
  std::vector<std::pair<std::string, bool>> Fragments;
  explicit TRig(const std::string &aAnswer = "permessage-deflate") {
    auto layer = std::make_unique<TmrvMemoryLayer>();
    // The shared state has to be fetched before the layer is moved into the handler. It remains
    // the test's way to feed input and to collect output.
    Peer = layer->Shared();
    C.SetIOHandler(std::make_shared<TmrvIOHandler>(std::move(layer)));
    TmrvWSExtensions x;
    x.PerMessage_Deflate().Enabled = true;
    // The connection receives settings here and negotiates on its own set in the next line.
    // Decoding the answer on the local x would not activate anything in the connection.
    C.SetExtensions(x);
    C.Extensions().DecodeExtensions(aAnswer);
    C.SetEnabled(true);
    C.Masked = true;
    C.FReadTimeOut = 0;
    C.OnMessage = [this](TmrvWSConnection *, const std::string &t) { Messages.push_back(t); };
    C.OnFragmented = [this](TmrvWSConnection *, const TmrvMemoryStream &s, TOpcode, bool c) {
      Fragments.push_back({s.Data, c});
    };
  }
  std::string Feed(const std::string &aBytes) {
    TmrvMemoryLayer::Feed(*Peer, aBytes);
    try {
      C.DoReadData(false);
    } catch (const std::exception &e) {
      return e.what();
    }
    return {};
  }
  // Output is taken, not just looked at, so a later call returns what was written since the
  // previous one.
  std::vector<TFrame> Written() { return Frames(TmrvMemoryLayer::TakeOutput(*Peer)); }
};

TEST(WSDeflateConnection, FragmentedMessageIsCompressedOnceWithRsv1OnTheFirstFrame) {
  TRig rig;
  std::string text = Sample(5000);
  rig.C.WriteData(text, 100, stmNone);
  auto frames = rig.Written();
  ASSERT_GE(frames.size(), 2u);
  std::string joined;
  for (size_t i = 0; i < frames.size(); ++i) {
    // The first frame is 0x41 (RSV1 and text), the middle ones are 0x00 and the last is 0x80. RSV1
    // speaks for the whole message, so it must not be repeated on continuation frames.
    uint8_t expected = (i == 0 ? 0x41 : 0x00) | (i + 1 == frames.size() ? 0x80 : 0x00);
    EXPECT_EQ(frames[i].B0, expected) << i;
    joined += frames[i].Payload;
  }
  z_stream peer{};
  ASSERT_EQ(inflateInit2(&peer, -15), Z_OK);
  EXPECT_EQ(PeerInflate(peer, joined), text);
  inflateEnd(&peer);
  // Frames written one call at a time cannot be compressed as one: they go out plain.
  rig.C.WriteData(std::string("abc"), 0, stmFirst);
  rig.C.WriteData(std::string("def"), 0, stmLast);
  frames = rig.Written();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].B0, 0x01);
  EXPECT_EQ(frames[1].B0, 0x80);
  EXPECT_EQ(frames[0].Payload + frames[1].Payload, "abcdef");
}

TEST(WSDeflateConnection, CompressedFragmentedMessageIsInflatedAfterReassembly) {
  std::string text = Sample(4000);
  std::string packed = PeerDeflate(text);
  size_t cut = packed.size() / 2;
  std::string wire =
      ServerFrame(0x41, packed.substr(0, cut)) + ServerFrame(0x80, packed.substr(cut));
  for (auto mode : {frgOnlyBuffer, frgOnlyFragmented, frgAll}) {
    TRig rig;
    rig.C.FragmentedMessages = mode;
    EXPECT_EQ(rig.Feed(wire), "") << int(mode);
    if (mode != frgOnlyFragmented) {
      ASSERT_EQ(rig.Messages.size(), 1u) << int(mode);
      EXPECT_EQ(rig.Messages[0], text);
    }
    if (mode != frgOnlyBuffer) {
      // Two frames arrive but a single fragment is reported, holding the full text with the
      // continuation flag off. Without compression, each frame is reported separately.
      ASSERT_EQ(rig.Fragments.size(), 1u) << int(mode);
      EXPECT_EQ(rig.Fragments[0].first, text);
      EXPECT_FALSE(rig.Fragments[0].second);
    }
  }
}

TEST(WSDeflateConnection, DeflateFrameCompressesEachFrameAndReadsThemBack) {
  // What one side writes in frames of 700 bytes, the other reads back as one message.
  TRig writer("x-webkit-deflate-frame"), reader("x-webkit-deflate-frame");
  // The rig's constructor offers permessage-deflate alone, so both connections need new settings
  // and a second negotiation before they can use the other extension.
  for (auto *rig : {&writer, &reader}) {
    TmrvWSExtensions x;
    x.DeflateFrame().Enabled = true;
    rig->C.SetExtensions(x);
    rig->C.Extensions().DecodeExtensions("x-webkit-deflate-frame");
    ASSERT_EQ(rig->C.Extensions().List(), std::vector<std::string>{"x-webkit-deflate-frame"});
  }
  for (int round = 0; round < 2; ++round) {
    std::string text = Sample(5000, unsigned(round));
    writer.C.WriteData(text, 700, stmNone);
    auto frames = writer.Written();
    // The text is cut before it is compressed: 5000 bytes in steps of 700 give seven full frames
    // and one of 100. Here each frame is compressed by itself, so each must carry RSV1.
    ASSERT_EQ(frames.size(), 8u);
    std::string wire;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(frames[i].B0 & 0x40) << i;
      wire += ServerFrame(frames[i].B0, frames[i].Payload);
    }
    EXPECT_EQ(reader.Feed(wire), "");
    ASSERT_EQ(reader.Messages.size(), size_t(round + 1));
    EXPECT_TRUE(reader.Messages.back() == text);
  }
}

TEST(WSDeflateConnection, NothingNegotiatedMeansPlainFramesAndRsvRefused) {
  TRig rig("x-something-else");
  EXPECT_FALSE(rig.C.Extensions().ExtensionNegotiated());
  rig.C.WriteData(std::string("plain text"), 0, stmNone);
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].B0, 0x81);
  EXPECT_EQ(frames[0].Payload, "plain text");
  EXPECT_EQ(rig.Feed(ServerFrame(0xC1, PeerDeflate("x"))),
            "Invalid value of RSV while no Extension Negotiated");
}

TEST(WSDeflateConnection, EightBitWindowSendsUncompressed) {
  TRig rig("permessage-deflate; client_max_window_bits=8");
  // Eight bits is an accepted setting, but zlib does not offer a true 256-byte window for raw
  // deflate. The message goes out without RSV1, which keeps it readable for a peer that allows no
  // larger window.
  rig.C.WriteData(std::string("hello hello hello"), 0, stmNone);
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].B0, 0x81);
  EXPECT_EQ(frames[0].Payload, "hello hello hello");
}

TEST(WSDeflateConnection, CorruptPayloadFailsWith1007) {
  TRig rig;
  EXPECT_EQ(rig.Feed(ServerFrame(0xC1, Bytes({0xff, 0xff, 0xff}))), "Error Deflating Frame.");
  EXPECT_TRUE(rig.C.Disconnected());
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].B0, 0x88);
  // 0x03EF is 3 * 256 + 239 = 1007, the code for data that does not match its type. The close
  // frame goes out before the connection counts as ended, and no message is delivered.
  EXPECT_EQ(frames[0].Payload, Bytes({0x03, 0xEF}));
  EXPECT_TRUE(rig.Messages.empty());
}

TEST(WSDeflateConnection, DecompressionBombFailsWith1009AtTheLimit) {
  // 4 GiB of zeros in about 4 MB: a block of 1 MiB of zeros that refers only to the zeros
  // before it, repeated after a first block of 32 KiB of zeros.
  auto zeroBlock = [](size_t aSize, bool aDictionary) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(aSize, '\0'), out(aSize, '\0');
    // The preset zeros let the very first match of the block refer backwards. The block is valid
    // just where 32768 zeros have already been output, which is why the bomb starts with a block
    // of that size.
    if (aDictionary)
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(zeros.data()), 32768);
    zs.next_in = reinterpret_cast<Bytef *>(zeros.data());
    zs.avail_in = uInt(aSize);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_SYNC_FLUSH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
  };
  std::string bomb = zeroBlock(32768, false), block = zeroBlock(1 << 20, true);
  bomb.reserve(bomb.size() + 4096 * block.size());
  for (int i = 0; i < 4096; ++i)
    bomb += block;
  // Each block ends in a flush marker and so on a byte boundary, which is what allows plain
  // joining. The marker of the last one is removed, as a sender would do.
  bomb.resize(bomb.size() - 4);
  ASSERT_LT(bomb.size(), 8u << 20);

  TRig rig;
  EXPECT_EQ(rig.C.Extensions().MaxInflatedSize(), uint64_t(64) << 20);
  EXPECT_EQ(rig.Feed(ServerFrame(0xC2, bomb)),
            "Error Deflating Frame: message larger than 64 MiB.");
  EXPECT_TRUE(rig.C.Disconnected());
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Payload, Bytes({0x03, 0xF1}));

  // A smaller limit, copied to each connection, applies the same way.
  TRig small;
  TmrvWSExtensions x;
  x.PerMessage_Deflate().Enabled = true;
  x.SetMaxInflatedSize(1000);
  small.C.SetExtensions(x);
  small.C.Extensions().DecodeExtensions("permessage-deflate");
  // The limit is inclusive: 1000 bytes pass and 1001 fail. The error text states the configured
  // limit, in MiB for the default and in bytes here.
  EXPECT_EQ(small.Feed(ServerFrame(0xC1, PeerDeflate(std::string(1000, 'a')))), "");
  EXPECT_EQ(small.Feed(ServerFrame(0xC1, PeerDeflate(std::string(1001, 'a')))),
            "Error Deflating Frame: message larger than 1000 bytes.");
  ASSERT_EQ(small.Messages.size(), 1u);
}

} // namespace
