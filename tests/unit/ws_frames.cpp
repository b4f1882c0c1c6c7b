// Byte-exact tests of the frame reader and writer over an in-memory transport and a socket pair.
#include "mrvWebSocket_Classes_Indy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Takes ints so that zero bytes and values above 0x7F can be written plainly; a string literal
// turned into a std::string would end at its first zero.
std::string Bytes(std::initializer_list<int> aList) {
  std::string s;
  for (int b : aList)
    s.push_back(char(b));
  return s;
}

// A frame as a server would send it.
std::string ServerFrame(int aOpByte, const std::string &aPayload, bool aFin = true,
                        bool aMask = false, std::string aKey = "\x01\x02\x03\x04", int aRsv = 0) {
  std::string f;
  // FIN is the top bit, and aRsv is given already in place, such as 0x20 for RSV2. Nothing is
  // checked here, so tests can build frames that break the protocol, such as a ping without FIN or
  // opcode 3.
  f.push_back(char((aFin ? 0x80 : 0) | aRsv | aOpByte));
  uint8_t m = aMask ? 0x80 : 0;
  size_t n = aPayload.size();
  // The shortest length form that fits is used. 125 goes into the second byte itself, 126 becomes
  // 126, 0x00, 0x7E, and 65536 needs the marker 127 with eight bytes, high byte first.
  if (n < 126) {
    f.push_back(char(m | n));
  } else if (n <= 65535) {
    f.push_back(char(m | 126));
    f.push_back(char(n >> 8));
    f.push_back(char(n & 0xFF));
  } else {
    f.push_back(char(m | 127));
    for (int s = 56; s >= 0; s -= 8)
      f.push_back(char((uint64_t(n) >> s) & 0xFF));
  }
  std::string p = aPayload;
  // The key goes out only with a masked frame, so it may be empty otherwise. With masking it must
  // hold four bytes, since the index runs from 0 to 3.
  if (aMask) {
    f += aKey;
    for (size_t i = 0; i < p.size(); ++i)
      p[i] ^= aKey[i % 4];
  }
  return f + p;
}

// A frame as read back from what the client wrote.
struct TWireFrame {
  bool Fin;
  int Op;
  bool Masked;
  std::string Key;
  std::string Header;  // the raw header bytes, key excluded
  std::string Payload; // unmasked
};

// Expects whole frames one after another: header bytes are read by index without checking that
// they are there. Tests therefore call it once the writer has finished a frame.
std::vector<TWireFrame> ParseFrames(const std::string &aWire) {
  std::vector<TWireFrame> out;
  size_t i = 0;
  while (i < aWire.size()) {
    TWireFrame f;
    size_t start = i;
    // Stored as uint8_t so that the tests of the top bits and the lengths do not depend on whether
    // char is signed.
    uint8_t b0 = aWire[i++], b1 = aWire[i++];
    f.Fin = b0 & 0x80;
    f.Op = b0 & 0x0F;
    f.Masked = b1 & 0x80;
    uint64_t n = b1 & 0x7F;
    if (n == 126) {
      // High byte first: 0x00, 0x7E gives 126. The casts keep a byte such as 0xFF from being
      // widened to a negative number.
      n = (uint8_t(aWire[i]) << 8) | uint8_t(aWire[i + 1]);
      i += 2;
    } else if (n == 127) {
      n = 0;
      for (int k = 0; k < 8; ++k)
        n = (n << 8) | uint8_t(aWire[i++]);
    }
    // Cut before the key is read, because the key differs from frame to frame while the rest of
    // the header can be compared with fixed bytes.
    f.Header = aWire.substr(start, i - start);
    if (f.Masked) {
      f.Key = aWire.substr(i, 4);
      i += 4;
    }
    f.Payload = aWire.substr(i, n);
    i += n;
    // Masking is an XOR with the key repeated every four bytes, so applying it a second time
    // restores the payload.
    if (f.Masked)
      for (size_t k = 0; k < f.Payload.size(); ++k)
        f.Payload[k] ^= f.Key[k % 4];
    out.push_back(f);
  }
  return out;
}

// Makes SetEnabled public, so that a test can put the connection into its working state without
// going through a handshake.
class TTestConnection : public TmrvWSConnection_Indy {
public:
  using TmrvWSConnection::SetEnabled;
};

// One enabled client connection over an in-memory peer, recording what it raises.
struct TRig {
  std::shared_ptr<TmrvMemoryLayer::TShared> Peer;
  std::shared_ptr<TmrvIOHandler> IO;
  TTestConnection C;
  std::vector<std::string> Messages, Binaries;
  struct TFragment {
    std::string Data;
    TOpcode Op;
    bool Continuation;
  };
  std::vector<TFragment> Fragments;

  explicit TRig(bool aClean = true) {
    // The shared state must be fetched before the layer is moved into the handler; afterwards this
    // pointer is empty. Peer then remains the test's way to feed input, take output and inject
    // failures.
    auto layer = std::make_unique<TmrvMemoryLayer>();
    Peer = layer->Shared();
    IO = std::make_shared<TmrvIOHandler>(std::move(layer));
    C.SetIOHandler(IO);
    C.SetEnabled(true);
    C.Masked = true;
    C.CleanDisconnect = aClean;
    C.FReadTimeOut = 0;
    // The handlers capture this, so a rig has to stay where it was built; a copy or a moved rig
    // would still record into the first one.
    C.OnMessage = [this](TmrvWSConnection *, const std::string &t) { Messages.push_back(t); };
    C.OnBinary = [this](TmrvWSConnection *, const TmrvMemoryStream &s) {
      Binaries.push_back(s.Data);
    };
    C.OnFragmented = [this](TmrvWSConnection *, const TmrvMemoryStream &s, TOpcode op, bool c) {
      Fragments.push_back({s.Data, op, c});
    };
  }
  // Feeds bytes and runs the read routine; returns the text of a raised error, else "".
  std::string Feed(const std::string &aBytes) {
    TmrvMemoryLayer::Feed(*Peer, aBytes);
    // Turning the exception into text lets a test compare success and failure in one expectation.
    // Messages raised before the error stay recorded in the rig.
    try {
      C.DoReadData(false);
    } catch (const std::exception &e) {
      return e.what();
    }
    return {};
  }
  // Takes the output away, so a second call shows just the frames written since the first.
  std::vector<TWireFrame> Written() { return ParseFrames(TmrvMemoryLayer::TakeOutput(*Peer)); }
  bool PeerShut() {
    // Shut belongs to the state shared with the transport and is read under its lock.
    std::lock_guard<std::mutex> lock(Peer->Lock);
    return Peer->Shut;
  }
};

TEST(WSFrames, LengthFormsAtTheBoundaries) {
  struct TCase {
    size_t Size;
    std::string Header;
  } cases[] = {
      {125, Bytes({0x81, 0x80 | 125})},
      {126, Bytes({0x81, 0x80 | 126, 0x00, 0x7E})},
      {65535, Bytes({0x81, 0x80 | 126, 0xFF, 0xFF})},
      {65536, Bytes({0x81, 0x80 | 127, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  // The sizes stand on both sides of each change of form: 125 and 126, then 65535 and 65536. The
  // second header byte also carries 0x80, the mask bit.
  for (const auto &c : cases) {
    TRig rig;
    std::string text(c.Size, 'x');
    // A running alphabet instead of one repeated letter makes lost, doubled or shifted bytes show
    // in the comparison.
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = char('a' + i % 26);
    rig.C.WriteData(text, 0, stmNone);
    auto frames = rig.Written();
    ASSERT_EQ(frames.size(), 1u) << c.Size;
    EXPECT_EQ(frames[0].Header, c.Header) << c.Size;
    EXPECT_EQ(frames[0].Payload, text) << c.Size;
    // The count covers all that goes on the wire: header, four key bytes and payload. For 125
    // bytes that is 2 + 4 + 125 = 131.
    EXPECT_EQ(rig.C.SendBytes(), c.Header.size() + 4 + c.Size);
  }
}

TEST(WSFrames, EveryFrameHasAFreshMaskingKey) {
  TRig rig;
  rig.C.WriteData(std::string("same payload"), 0, stmNone);
  rig.C.WriteData(std::string("same payload"), 0, stmNone);
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].Masked && frames[1].Masked);
  // The payloads are equal, so a reused key would give two identical frames on the wire.
  EXPECT_NE(frames[0].Key, frames[1].Key);
  EXPECT_EQ(frames[0].Payload, "same payload");
  EXPECT_EQ(frames[1].Payload, "same payload");
}

TEST(WSFrames, SplitMessageFedByteByByteGivesOneMessage) {
  TRig rig;
  std::string wire = ServerFrame(0x1, "Hello, ", false) + ServerFrame(0x0, "frag", false, true) +
                     ServerFrame(0x0, "mented world", true);
  // Each call sees one more byte, so the reader has to keep a half-read header, key or payload
  // between calls and raise no error for it. The middle frame is masked and the others are not, so
  // masking is taken up frame by frame.
  for (char b : wire)
    ASSERT_EQ(rig.Feed(std::string(1, b)), "");
  ASSERT_EQ(rig.Messages.size(), 1u);
  EXPECT_EQ(rig.Messages[0], "Hello, fragmented world");
  EXPECT_TRUE(rig.Fragments.empty());
}

TEST(WSFrames, PingBetweenFragmentsIsAnsweredAndTheMessageStaysWhole) {
  TRig rig;
  // Holds a zero byte and a byte that is not valid UTF-8, since the pong must return the ping's
  // payload as raw bytes.
  std::string pingPayload = Bytes({0x00, 0xFF, 'p', 'i'});
  EXPECT_EQ(rig.Feed(ServerFrame(0x1, "first ", false) + ServerFrame(0x9, pingPayload) +
                     ServerFrame(0x0, "second", true)),
            "");
  // The ping is answered while the text message is still open. Its payload must stay out of the
  // collected message, which the last expectation checks.
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Op, 0xA);
  EXPECT_TRUE(frames[0].Fin);
  EXPECT_EQ(frames[0].Payload, pingPayload);
  ASSERT_EQ(rig.Messages.size(), 1u);
  EXPECT_EQ(rig.Messages[0], "first second");
}

TEST(WSFrames, OnlyFragmentedReportsFramesAndNoMessage) {
  TRig rig;
  rig.C.FragmentedMessages = frgOnlyFragmented;
  // The frame has FIN set, yet it comes through OnFragmented: in this mode even an unsplit message
  // is reported as a frame and OnMessage stays silent.
  EXPECT_EQ(rig.Feed(ServerFrame(0x1, "single")), "");
  ASSERT_EQ(rig.Fragments.size(), 1u);
  EXPECT_EQ(rig.Fragments[0].Data, "single");
  EXPECT_EQ(rig.Fragments[0].Op, opText);
  EXPECT_FALSE(rig.Fragments[0].Continuation);
  EXPECT_TRUE(rig.Messages.empty());
  // The message is over: a continuation frame now has nothing to continue.
  EXPECT_EQ(rig.Feed(ServerFrame(0x0, "stray")),
            "Unfragmented message after continuation frame with FIN");
}

TEST(WSFrames, AllReportsEachFrameThenTheWholeMessage) {
  TRig rig;
  rig.C.FragmentedMessages = frgAll;
  EXPECT_EQ(rig.Feed(ServerFrame(0x1, "one ", false) + ServerFrame(0x0, "two ", false) +
                     ServerFrame(0x0, "three")),
            "");
  ASSERT_EQ(rig.Fragments.size(), 3u);
  EXPECT_EQ(rig.Fragments[0].Data, "one ");
  EXPECT_EQ(rig.Fragments[1].Data, "two ");
  EXPECT_EQ(rig.Fragments[2].Data, "three");
  // The flag says that more frames follow, not that the opcode is a continuation. So it is true
  // for the first text frame and false for the last frame, whose opcode is 0.
  EXPECT_TRUE(rig.Fragments[0].Continuation);
  EXPECT_TRUE(rig.Fragments[1].Continuation);
  EXPECT_FALSE(rig.Fragments[2].Continuation);
  ASSERT_EQ(rig.Messages.size(), 1u);
  EXPECT_EQ(rig.Messages[0], "one two three");
}

TEST(WSFrames, BinaryMessageArrivesAsBytes) {
  TRig rig;
  std::string data = Bytes({0, 1, 2, 0xFF, 0x80});
  // The frame is sent masked, so the bytes also show that the reader removes the mask. The zero at
  // the start would cut the data short if it were handled as a C string.
  EXPECT_EQ(rig.Feed(ServerFrame(0x2, data, true, true)), "");
  ASSERT_EQ(rig.Binaries.size(), 1u);
  EXPECT_EQ(rig.Binaries[0], data);
}

TEST(WSFrames, CloseWithReasonIsStoredAndDropsTheSocket) {
  TRig rig(false);
  // The first two payload bytes are the code, high byte first: 0x03, 0xE8 is 1000. What follows
  // them is the reason.
  EXPECT_EQ(rig.Feed(ServerFrame(0x8, Bytes({0x03, 0xE8}) + "bye now")), "");
  EXPECT_EQ(rig.C.CloseCode(), 1000);
  EXPECT_EQ(rig.C.CloseReason(), "bye now");
  EXPECT_TRUE(rig.C.Disconnected());
  EXPECT_TRUE(rig.PeerShut());
  EXPECT_TRUE(rig.Written().empty()); // the client's defaults send no answering close
}

// Each malformed input fails with its text, and (clean disconnect on) the close code sent.
TEST(WSFrames, ProtocolErrorsFailWithTheirTextAndCode) {
  // The codes are written as bytes: 0x03ED is 1005, 0x03E7 is 999 and 0x1388 is 5000. Code is what
  // the client must send back, not what it received, and Validate switches the UTF-8 check on for
  // the cases that need it.
  struct TCase {
    std::string Name, Wire, Text;
    int Code;
    bool Validate;
  } cases[] = {
      {"close 1005", ServerFrame(0x8, Bytes({0x03, 0xED})), "Invalid close code", 1002, false},
      {"close 999", ServerFrame(0x8, Bytes({0x03, 0xE7})), "Invalid close code", 1002, false},
      {"close 5000", ServerFrame(0x8, Bytes({0x13, 0x88})), "Invalid close code", 1002, false},
      // A reason does not make a code valid that never travels on the wire.
      {"close 1005 with a reason", ServerFrame(0x8, Bytes({0x03, 0xED, 'b', 'y', 'e'})),
       "Invalid close code", 1002, false},
      {"close 1006 with a reason", ServerFrame(0x8, Bytes({0x03, 0xEE, 'b', 'y', 'e'})),
       "Invalid close code", 1002, false},
      {"close 1015 with a reason", ServerFrame(0x8, Bytes({0x03, 0xF7, 'b', 'y', 'e'})),
       "Invalid close code", 1002, false},
      {"close 999 with a reason", ServerFrame(0x8, Bytes({0x03, 0xE7, 'b', 'y', 'e'})),
       "Invalid close code", 1002, false},
      {"close 1 byte", ServerFrame(0x8, Bytes({0x03})), "Invalid Payload length for close code",
       1002, false},
      {"RSV2", ServerFrame(0x1, "x", true, false, "", 0x20),
       "Invalid value of RSV while no Extension Negotiated", 1002, false},
      {"ping of 126 bytes", ServerFrame(0x9, std::string(126, 'p')),
       "Control frames are only allowed to have payload up to and including 125 octets", 1002,
       false},
      {"fragmented ping", ServerFrame(0x9, "p", false), "Control Message must not be fragmented",
       1002, false},
      {"reserved opcode", ServerFrame(0x3, "x"), "Invalid Control OptCode", 1002, false},
      {"lonely continuation", ServerFrame(0x0, "x"),
       "Unfragmented message after continuation frame with FIN", 1002, false},
      {"text inside text", ServerFrame(0x1, "a", false) + ServerFrame(0x1, "b"),
       "OpCode error, received opText after Continuation not finished", 1002, false},
      {"binary inside text", ServerFrame(0x1, "a", false) + ServerFrame(0x2, "b"),
       "OpCode error, received opBinary after Continuation not finished", 1002, false},
      {"overlong UTF-8", ServerFrame(0x1, Bytes({0xC0, 0x80})), "Invalid UTF8 message", 1007, true},
      {"surrogate UTF-8", ServerFrame(0x1, Bytes({0xED, 0xA0, 0x80})), "Invalid UTF8 message", 1007,
       true},
      {"truncated UTF-8", ServerFrame(0x1, Bytes({'a', 0xE2, 0x82})), "Invalid UTF8 message", 1007,
       true},
      {"close reason UTF-8", ServerFrame(0x8, Bytes({0x03, 0xE8, 0xFF})), "Invalid UTF8 message",
       1007, true},
      {"2^31 bytes", Bytes({0x82, 127, 0, 0, 0, 0, 0x80, 0, 0, 0}),
       "Frame payload of 2147483648 bytes or more is not supported", 1009, false},
      {"2^63 bytes", Bytes({0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0}),
       "Frame payload of 2147483648 bytes or more is not supported", 1009, false},
  };
  for (const auto &c : cases) {
    // A new rig for each case, since an error ends the connection. Clean disconnect is on so that
    // a close frame is written before the socket is shut.
    TRig rig(true);
    // The malformed texts fail in different ways: C0 80 spells U+0000 in two bytes, ED A0 80 is
    // the surrogate U+D800, and E2 82 lacks the third byte of its sequence. A close reason is
    // checked as well.
    rig.C.ValidateUTF8 = c.Validate;
    // The two huge frames consist of a header alone. The error must come from the announced
    // length, without waiting for a payload or reserving room for it.
    EXPECT_EQ(rig.Feed(c.Wire), c.Text) << c.Name;
    EXPECT_TRUE(rig.C.Disconnected()) << c.Name;
    EXPECT_TRUE(rig.PeerShut()) << c.Name;
    auto frames = rig.Written();
    ASSERT_EQ(frames.size(), 1u) << c.Name;
    EXPECT_EQ(frames[0].Op, 0x8) << c.Name;
    // The close payload is the code alone, with no reason: 1002 goes out as 0x03, 0xEA.
    EXPECT_EQ(frames[0].Payload, Bytes({c.Code >> 8, c.Code & 0xFF})) << c.Name;
    EXPECT_TRUE(rig.Messages.empty()) << c.Name;
  }
}

TEST(WSFrames, MessagesPastTheSizeLimitCloseWith1009BeforeTheirPayloadIsKept) {
  struct TCase {
    std::string Name, Wire;
    int64_t Max;
    std::string Text;
  } cases[] = {
      {"2^31-1 bytes", Bytes({0x82, 127, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}), 0,
       "message larger than 64 MiB"},
      {"64 MiB + 1", Bytes({0x81, 127, 0, 0, 0, 0, 0x04, 0, 0, 0x01}), 0,
       "message larger than 64 MiB"},
      {"fragments past the limit",
       ServerFrame(0x1, std::string(400, 'a'), false) +
           ServerFrame(0x0, std::string(400, 'b'), false) +
           ServerFrame(0x0, std::string(400, 'c'), false),
       1000, "message larger than 1000 bytes"},
      {"short frame past the limit", ServerFrame(0x2, std::string(10, 'x')), 9,
       "message larger than 9 bytes"},
  };
  // In the first two cases the header is all that is sent, so the length in it must be enough to
  // refuse. The fragments add up: 400 and 800 bytes fit under 1000, and the third frame would make
  // 1200.
  for (const auto &c : cases) {
    TRig rig(true);
    // Zero in the table leaves the connection's own limit in force, the 64 MiB named in the
    // expected text.
    if (c.Max > 0)
      rig.C.MaxMessageSize = c.Max;
    EXPECT_EQ(rig.Feed(c.Wire), c.Text) << c.Name;
    EXPECT_TRUE(rig.C.Disconnected()) << c.Name;
    auto frames = rig.Written();
    ASSERT_EQ(frames.size(), 1u) << c.Name;
    EXPECT_EQ(frames[0].Op, 0x8) << c.Name;
    // 0x03, 0xF1 is 1009.
    EXPECT_EQ(frames[0].Payload, Bytes({0x03, 0xF1})) << c.Name;
    EXPECT_TRUE(rig.Messages.empty() && rig.Binaries.empty()) << c.Name;
  }
  // Up to the limit, messages pass.
  TRig rig(true);
  // 600 + 400 is exactly the limit, so the limit itself still passes and one byte more would not.
  rig.C.MaxMessageSize = 1000;
  EXPECT_EQ(rig.Feed(ServerFrame(0x1, std::string(600, 'a'), false) +
                     ServerFrame(0x0, std::string(400, 'b'))),
            "");
  ASSERT_EQ(rig.Messages.size(), 1u);
  EXPECT_EQ(rig.Messages[0], std::string(600, 'a') + std::string(400, 'b'));
}

TEST(WSFrames, ValidUTF8PassesWhenChecked) {
  TRig rig;
  rig.C.ValidateUTF8 = true;
  // Has sequences of two, three and four bytes, followed by plain ASCII, so the check must also
  // find its way back to single bytes.
  std::string text = "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 plain ascii tail";
  EXPECT_EQ(rig.Feed(ServerFrame(0x1, text)), "");
  ASSERT_EQ(rig.Messages.size(), 1u);
  EXPECT_EQ(rig.Messages[0], text);
}

TEST(WSFrames, PongMatchingSettlesThePingAndOlderOnes) {
  TRig rig;
  EXPECT_EQ(rig.Feed(ServerFrame(0xA, "nobody asked")), ""); // no ping outstanding: ignored
  EXPECT_FALSE(rig.C.Disconnected());
  // The pings are kept in the order they were sent. A pong for "b" settles "b" and the older "a",
  // so one ping, "c", is left.
  rig.C.Ping(std::string("a"));
  rig.C.Ping(std::string("b"));
  rig.C.Ping(std::string("c"));
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].Op, 0x9);
  EXPECT_EQ(frames[1].Payload, "b");
  EXPECT_EQ(rig.Feed(ServerFrame(0xA, "b")), "");
  EXPECT_EQ(rig.C.Pong(), "b");
  EXPECT_EQ(rig.C.OutstandingPings(), 1u);
  // With "c" still outstanding, a pong that matches no ping is an error. The same kind of stray
  // pong was ignored at the start, when nothing was outstanding.
  EXPECT_EQ(rig.Feed(ServerFrame(0xA, "zzz")), "Received Pong is different from Sent Ping");
  EXPECT_TRUE(rig.C.Disconnected());
  frames = rig.Written();
  ASSERT_EQ(frames.size(), 1u);
  // This failure closes with 1000, not with the 1002 that the malformed frames get.
  EXPECT_EQ(frames[0].Payload, Bytes({0x03, 0xE8}));
}

TEST(WSFrames, ZeroExtendedLengthCompletesAtOnce) {
  TRig rig;
  // The 126 form may carry a length of zero. No payload byte will arrive to finish that message,
  // so it must complete with its header, or "next" would be held up or misread.
  EXPECT_EQ(rig.Feed(Bytes({0x81, 126, 0, 0}) + ServerFrame(0x1, "next")), "");
  ASSERT_EQ(rig.Messages.size(), 2u);
  EXPECT_EQ(rig.Messages[0], "");
  EXPECT_EQ(rig.Messages[1], "next");
}

TEST(WSFrames, WriteDataWithASizeSendsFragments) {
  TRig rig;
  // 25 letters in pieces of 10 give 10, 10 and 5. The first frame alone names the type, and FIN is
  // set on the last alone.
  rig.C.WriteData(std::string("abcdefghijklmnopqrstuvwxy"), 10, stmNone);
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Op, 0x1);
  EXPECT_FALSE(frames[0].Fin);
  EXPECT_EQ(frames[0].Payload, "abcdefghij");
  EXPECT_EQ(frames[1].Op, 0x0);
  EXPECT_FALSE(frames[1].Fin);
  EXPECT_EQ(frames[1].Payload, "klmnopqrst");
  EXPECT_EQ(frames[2].Op, 0x0);
  EXPECT_TRUE(frames[2].Fin);
  EXPECT_EQ(frames[2].Payload, "uvwxy");
}

TEST(WSFrames, StreamingModesMapToFrames) {
  struct TCase {
    TwsStreaming Mode;
    int32_t Size;
    std::vector<std::pair<int, bool>> Frames; // opcode, FIN
  } cases[] = {
      {stmNone, 0, {{0x2, true}}},
      {stmFirst, 0, {{0x2, false}}},
      {stmContinue, 0, {{0x0, false}}},
      {stmLast, 0, {{0x0, true}}},
      {stmContinueAndLast, 0, {{0x0, true}}},
      {stmContinueAndLast, 4, {{0x0, false}, {0x0, false}, {0x0, true}}},
  };
  // Each mode gets its own rig because some of them leave a message open, which could affect the
  // next case.
  for (const auto &c : cases) {
    TRig rig;
    // Ten bytes in pieces of 4 give 4, 4 and 2. With stmContinueAndLast even the first piece is a
    // continuation, since the message was begun by an earlier call.
    rig.C.WriteData(TmrvMemoryStream{"0123456789"}, c.Size, c.Mode);
    auto frames = rig.Written();
    ASSERT_EQ(frames.size(), c.Frames.size()) << int(c.Mode);
    std::string joined;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].Op, c.Frames[i].first) << int(c.Mode);
      EXPECT_EQ(frames[i].Fin, c.Frames[i].second) << int(c.Mode);
      joined += frames[i].Payload;
    }
    EXPECT_EQ(joined, "0123456789");
  }
}

TEST(WSFrames, CloseSendsTheCodeAndKeepsTheSocket) {
  TRig rig;
  rig.C.Close(4000);
  auto frames = rig.Written();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Op, 0x8);
  EXPECT_TRUE(frames[0].Fin);
  // 4000 is 0x0FA0.
  EXPECT_EQ(frames[0].Payload, Bytes({0x0F, 0xA0}));
  EXPECT_TRUE(rig.C.Disconnected());
  // Disconnected() is already true while the transport is still open: Close begins the closing and
  // does not shut the socket.
  EXPECT_FALSE(rig.PeerShut());
  // Nothing more goes out once the close has begun.
  rig.C.WriteData(std::string("late"), 0, stmNone);
  EXPECT_TRUE(rig.Written().empty());
}

TEST(WSFrames, NothingIsSentBeforeTheUpgrade) {
  TRig rig;
  // Undoes what the rig's constructor did. The write is then dropped silently; an exception would
  // fail this test.
  rig.C.SetEnabled(false);
  rig.C.WriteData(std::string("early"), 0, stmNone);
  EXPECT_TRUE(rig.Written().empty());
}

TEST(WSFrames, QueuedWritesWaitAndAreDroppedOnDisconnect) {
  TRig rig;
  // With a queue level set for text, WriteData stores the message instead of writing it, until
  // someone collects it with TakeQueue.
  rig.C.QueueOptions.Text.Level = qmLevel1;
  rig.C.WriteData(std::string("queued"), 0, stmNone);
  EXPECT_TRUE(rig.Written().empty());
  auto items = rig.C.TakeQueue(qmLevel1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Text, "queued");
  rig.C.WriteData(std::string("dropped"), 0, stmNone);
  // "dropped" is still waiting at this point, so the empty queue afterwards shows that Disconnect
  // discards it.
  rig.C.Disconnect();
  EXPECT_TRUE(rig.C.TakeQueue(qmLevel1).empty());
}

TEST(WSFrames, WriteFailureRaisesTheWrappedText) {
  TRig rig;
  // Zero makes the very first write fail.
  rig.Peer->FailWritesAfter = 0;
  try {
    rig.C.WriteData(std::string("x"), 0, stmNone);
    // Reached if WriteData returns normally; without it a missing exception would go unnoticed.
    FAIL() << "no exception";
  } catch (const TmrvWSException &e) {
    EXPECT_STREQ(e.what(), "Error writing message Injected write failure.");
  }
  EXPECT_FALSE(rig.C.Disconnected()); // the writer does not close the connection
}

// Over a real socket pair: a large masked message arrives in uneven pieces from another thread,
// and a 65536-byte frame written by the connection reads back intact.
TEST(WSFrames, SocketPairCarriesLargeFramesBothWays) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto io = std::make_shared<TmrvIOHandler>(std::make_unique<TmrvSocketLayer>(fds[0]));
  TTestConnection c;
  c.SetIOHandler(io);
  c.SetEnabled(true);
  c.Masked = true;
  std::vector<std::string> messages;
  c.OnMessage = [&](TmrvWSConnection *, const std::string &t) { messages.push_back(t); };

  std::string big(200000, 'q');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = char('A' + (i * 7) % 26);
  // 70000 and 130000 bytes both need the eight-byte length form. The key holds a zero byte, so its
  // length is given explicitly; otherwise the string would end after two bytes.
  std::string wire =
      ServerFrame(0x1, big.substr(0, 70000), false, true, std::string("\x9a\x12\x00\xfe", 4)) +
      ServerFrame(0x0, big.substr(70000), true, false);
  // Writing needs its own thread: the message may be larger than the socket's buffer, and a write
  // that waits for room would never return if the same thread had to do the reading.
  std::thread writer([&] {
    size_t pos = 0, step = 1;
    while (pos < wire.size()) {
      size_t n = std::min(step, wire.size() - pos);
      ASSERT_EQ(::write(fds[1], wire.data() + pos, n), ssize_t(n));
      pos += n;
      step = step * 3 + 1; // 1, 4, 13, 40, ... uneven pieces
    }
  });
  // Ends the loop if the message never completes, so that lost data shows as a failed expectation.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string error;
  try {
    while (messages.empty() && std::chrono::steady_clock::now() < deadline) {
      // Waits on the socket only when nothing is buffered: bytes already fetched would not make it
      // readable again.
      if (io->InputBufferIsEmpty())
        io->CheckForDataOnSource(10);
      c.DoReadData(false);
    }
  } catch (const std::exception &e) {
    // The error is kept and judged after the join. Leaving the test with the thread still joinable
    // would end the whole program.
    error = e.what();
  }
  writer.join();
  EXPECT_EQ(error, "");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], big);
  // Counts wire bytes, headers and key included: 10 + 4 + 70000 for the first frame and 10 +
  // 130000 for the second, 200024 in all.
  EXPECT_EQ(c.RecBytes(), wire.size());

  std::string out(65536, 'z');
  std::thread reader([&] {
    std::string got;
    char buf[8192];
    // 14 is the ten-byte header plus the four-byte key. A read may return any part of the frame,
    // so the loop collects until all 65550 bytes are there.
    while (got.size() < 65536 + 14) {
      ssize_t n = ::read(fds[1], buf, sizeof buf);
      if (n <= 0)
        break;
      got.append(buf, size_t(n));
    }
    auto frames = ParseFrames(got);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Header, Bytes({0x82, 0x80 | 127, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(frames[0].Payload, out);
  });
  // The reader is already running here, so a frame larger than the socket's buffer cannot block
  // this write for good.
  c.WriteData(TmrvMemoryStream{out}, 0, stmNone);
  reader.join();
  ::close(fds[1]);
}

} // namespace

namespace {

// The header functions on their own: every length form and flag, parsed and written back.
struct THeaderCase {
  const char *Name;
  std::string Bytes;
  // Length of the whole header, with the key if there is one: 2, 4 or 10 bytes, plus 4 when
  // masked.
  size_t Size;
  bool Fin;
  // The bits as they stand in the first byte, not shifted down: 0xC1 gives 0x40.
  uint8_t Rsv;
  TOpcode Opcode;
  bool Masked;
  uint64_t Length;
};

TEST(WSFrameHeader, ParsesEveryFormAndWritesItBackTheSame) {
  const THeaderCase cases[] = {
      {"empty text", Bytes({0x81, 0x00}), 2, true, 0, opText, false, 0},
      {"seven-bit length", Bytes({0x82, 125}), 2, true, 0, opBinary, false, 125},
      {"sixteen-bit length", Bytes({0x01, 126, 0x00, 0x7E}), 4, false, 0, opText, false, 126},
      {"sixteen-bit maximum", Bytes({0x80, 126, 0xFF, 0xFF}), 4, true, 0, opContinuation, false,
       65535},
      {"sixty-four-bit length", Bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}), 10, true, 0, opBinary,
       false, 65536},
      {"masked ping", Bytes({0x89, 0x85, 1, 2, 3, 4}), 6, true, 0, opPing, true, 5},
      {"masked, longest header",
       Bytes({0xC1, 0xFF, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 9, 8, 7, 6}), 14, true, 0x40, opText,
       true, 0x7FFFFFFF},
      {"reserved opcode", Bytes({0x83, 0x00}), 2, true, 0, opNone, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const auto *data = reinterpret_cast<const uint8_t *>(c.Bytes.data());
    TwsFrameHeader h;
    // Every shorter prefix asks for more, untouched.
    for (size_t n = 0; n < c.Size; ++n)
      EXPECT_EQ(ParseFrameHeader(data, n, h), 0u);
    EXPECT_EQ(FrameHeaderSize(data, c.Bytes.size()), c.Size);
    // Asserted, because the fields of h mean nothing unless the header was parsed.
    ASSERT_EQ(ParseFrameHeader(data, c.Bytes.size(), h), c.Size);
    EXPECT_EQ(h.Size, c.Size);
    EXPECT_EQ(h.Fin, c.Fin);
    EXPECT_EQ(h.Rsv, c.Rsv);
    EXPECT_EQ(h.Opcode, c.Opcode);
    // Keeps the raw four bits even where Opcode is opNone: 0x83 gives 3, so the reserved value is
    // not lost.
    EXPECT_EQ(h.OpcodeByte, uint8_t(c.Bytes[0]) & 0x0F);
    EXPECT_EQ(h.Masked, c.Masked);
    EXPECT_EQ(h.PayloadLength, c.Length);
    if (c.Masked) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.Mask), 4), c.Bytes.substr(c.Size - 4));
    }
    uint8_t out[KMaxFrameHeaderSize];
    // Takes the first byte ready made and writes the mask bit but not the key, which the caller
    // has to add. The longest case therefore gives 10 bytes back, not 14.
    size_t written = WriteFrameHeader(out, uint8_t(c.Bytes[0]), c.Masked, c.Length);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), written),
              c.Bytes.substr(0, c.Size - (c.Masked ? 4 : 0)));
  }
}

TEST(WSFrameHeader, OneOpcodeTableServesBothDirections) {
  for (TOpcode op : {opContinuation, opText, opBinary, opClose, opPing, opPong})
    EXPECT_EQ(ByteToOpcode(OpcodeToByte(op)), op) << OpcodeName(op);
  for (uint8_t b : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF})
    EXPECT_EQ(ByteToOpcode(b), opNone) << int(b);
  // opNone has no byte of its own. It is written as 0xF, one of the values that read back as
  // opNone.
  EXPECT_EQ(OpcodeToByte(opNone), 0xF);
  EXPECT_EQ(OpcodeName(opClose), "close");
  EXPECT_EQ(OpcodeName(opNone), "none");
  EXPECT_TRUE(CloseCodeAccepted(ccNormal));
  EXPECT_TRUE(CloseCodeAccepted(ccInternalError));
  // 4999 is accepted and 2999 refused, so codes below the private ranges pass only if they are
  // defined ones; 1004 is refused too.
  EXPECT_TRUE(CloseCodeAccepted(4999));
  EXPECT_FALSE(CloseCodeAccepted(ccNoStatus));
  EXPECT_FALSE(CloseCodeAccepted(ccAbnormal));
  EXPECT_FALSE(CloseCodeAccepted(1004));
  EXPECT_FALSE(CloseCodeAccepted(2999));
}

} // namespace
