#include "mrvWebSocket_Classes_Indy.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr int64_t KMaxPayload = int64_t(1) << 31;

// XORs aData with the 4-byte key, starting at key byte aOffset mod 4; eight bytes per step.
void ApplyMask(uint8_t *aData, size_t aSize, const uint8_t aKey[4]) {
  uint8_t pattern[8] = {aKey[0], aKey[1], aKey[2], aKey[3], aKey[0], aKey[1], aKey[2], aKey[3]};
  uint64_t key64;
  std::memcpy(&key64, pattern, 8);
  size_t i = 0;
  for (; i + 8 <= aSize; i += 8) {
    uint64_t word;
    std::memcpy(&word, aData + i, 8);
    word ^= key64;
    std::memcpy(aData + i, &word, 8);
  }
  for (; i < aSize; ++i)
    aData[i] ^= aKey[i & 3];
}
} // namespace

TmrvWSConnection_Base_Indy::TmrvWSConnection_Base_Indy() = default;

TmrvWSConnection_Base_Indy::~TmrvWSConnection_Base_Indy() {
  FQueuePingList.Clear();
}

TmrvWSMsg *TmrvWSConnection_Base_Indy::WSMessage() {
  if (!FWSMessage)
    FWSMessage = std::make_unique<TmrvWSMsg>();
  return FWSMessage.get();
}

TmrvWSMsg *TmrvWSConnection_Base_Indy::WSControlCode() {
  if (!FWSControlCode)
    FWSControlCode = std::make_unique<TmrvWSMsg>();
  return FWSControlCode.get();
}

// ---------------------------------------------------------------- writing

void TmrvWSConnection_Base_Indy::WriteFrame(const std::string &aText, TOpcode aOpCode, bool aMore) {
  WriteFrame(reinterpret_cast<const uint8_t *>(aText.data()), aText.size(), aOpCode, aMore);
}

void TmrvWSConnection_Base_Indy::WriteFrame(const uint8_t *aData, size_t aSize, TOpcode aOpCode,
                                            bool aMore) {
  bool control = IsControlOpcode(aOpCode);
  if (control || !FExtensions.CompressFrame(OpcodeToByte(aOpCode), aMore)) {
    WriteFrameRaw(aData, aSize, aOpCode, aMore, false);
    return;
  }
  // Compressed under the write lock: the peer's context follows the order on the wire.
  TWriteLock lock(*this);
  std::string transformed(reinterpret_cast<const char *>(aData), aSize);
  try {
    FExtensions.WriteStream(transformed);
  } catch (const std::exception &e) {
    throw TmrvWSException(std::string("Error writing message ") + e.what() + ".");
  }
  WriteFrameRaw(reinterpret_cast<const uint8_t *>(transformed.data()), transformed.size(), aOpCode,
                aMore, true);
}

void TmrvWSConnection_Base_Indy::WriteFrameRaw(const uint8_t *aData, size_t aSize, TOpcode aOpCode,
                                               bool aMore, bool aCompressed) {
  bool control = IsControlOpcode(aOpCode);
  TWriteLock lock(*this);
  // With the log's readable form (always for a text carrying credentials) the raw frame bytes
  // stay out of the log.
  std::string readable;
  bool logReadable = false;
  if (FLogFile && !FLogQuiet) {
    if (aOpCode == opText || aOpCode == opContinuation) {
      readable.assign(reinterpret_cast<const char *>(aData), aSize);
      logReadable = MaskCredentials(readable) || FLogFile->UnMaskFrames();
    } else if (FLogFile->UnMaskFrames()) {
      readable.assign(reinterpret_cast<const char *>(aData), aSize);
      logReadable = true;
    }
    if (logReadable)
      FLogFile->SetLogSent(false);
  }
  struct TRestore {
    TmrvWSIdLogFileClient *Log;
    bool Active;
    ~TRestore() {
      if (Active)
        Log->SetLogSent(true);
    }
  } restore{FLogFile, logReadable};
  try {
    if (control && aSize > 125)
      throw TmrvWSException("control frame payload larger than 125 bytes");
    FFrameBuffer.clear();
    uint8_t b0 = OpcodeToByte(aOpCode) | (aMore ? 0x00 : 0x80);
    if (!control && aCompressed)
      b0 = FExtensions.EncodeHeader(b0);
    uint8_t header[KMaxFrameHeaderSize];
    FFrameBuffer.append(reinterpret_cast<const char *>(header),
                        WriteFrameHeader(header, b0, Masked, aSize));
    size_t payloadAt;
    if (Masked) {
      // A fresh key from the cryptographic generator for every frame.
      uint8_t key[4];
      if (RAND_bytes(key, 4) != 1)
        throw TmrvWSException("no random bytes for the masking key");
      FFrameBuffer.append(reinterpret_cast<const char *>(key), 4);
      payloadAt = FFrameBuffer.size();
      FFrameBuffer.append(reinterpret_cast<const char *>(aData), aSize);
      ApplyMask(reinterpret_cast<uint8_t *>(FFrameBuffer.data()) + payloadAt, aSize, key);
    } else {
      FFrameBuffer.append(reinterpret_cast<const char *>(aData), aSize);
    }
    WriteRaw(reinterpret_cast<const uint8_t *>(FFrameBuffer.data()), FFrameBuffer.size());
    if (FFrameBuffer.capacity() > (1u << 20))
      std::string().swap(FFrameBuffer);
  } catch (const std::exception &e) {
    throw TmrvWSException(std::string("Error writing message ") + e.what() + ".");
  }
  if (logReadable)
    FLogFile->LogFrame(OpcodeName(aOpCode), readable);
}

void TmrvWSConnection_Base_Indy::WriteFragments(const std::string &aData, TOpcode aOpCode,
                                                bool aContinuationOnly, int32_t aSize) {
  size_t chunk = size_t(aSize);
  if (!aContinuationOnly && FExtensions.CompressMessage()) {
    // Permessage-deflate: the whole message is compressed once and the compressed bytes are
    // cut into frames; only the first carries RSV1. The lock is held across all of them so
    // that no other message's compressed frame can come between.
    TWriteLock lock(*this);
    std::string packed = aData;
    try {
      FExtensions.WriteStream(packed);
    } catch (const std::exception &e) {
      throw TmrvWSException(std::string("Error writing message ") + e.what() + ".");
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(packed.data());
    size_t total = packed.size(), pos = 0;
    bool first = true;
    do {
      size_t n = std::min(chunk, total - pos);
      bool last = pos + n >= total;
      WriteFrameRaw(p + pos, n, first ? aOpCode : opContinuation, !last, first);
      pos += n;
      first = false;
    } while (pos < total);
    return;
  }
  const uint8_t *p = reinterpret_cast<const uint8_t *>(aData.data());
  size_t total = aData.size(), pos = 0;
  bool first = true;
  do {
    size_t n = std::min(chunk, total - pos);
    TOpcode op = (first && !aContinuationOnly) ? aOpCode : opContinuation;
    bool last = pos + n >= total;
    WriteFrame(p + pos, n, op, !last);
    pos += n;
    first = false;
  } while (pos < total);
}

void TmrvWSConnection_Base_Indy::SendText(const std::string &aText, int32_t aSize,
                                          TwsStreaming aStreaming) {
  // Nothing goes out before the upgrade completed or after the close began.
  if (!Enabled() || Disconnected())
    return;
  if (Transport() == trpTCP) {
    TWriteLock lock(*this);
    WriteRaw(reinterpret_cast<const uint8_t *>(aText.data()), aText.size());
    return;
  }
  // A text carrying credentials is logged once, whole and masked, before compression and
  // fragmentation cut it up; none of its frames reaches the log in any form.
  std::string masked;
  if (FLogFile) {
    masked = aText;
    if (MaskCredentials(masked)) {
      TWriteLock lock(*this);
      FLogQuiet = true;
      FLogFile->SetLogSent(false);
      struct TRestore {
        TmrvWSConnection_Base_Indy *Self;
        ~TRestore() {
          Self->FLogQuiet = false;
          Self->FLogFile->SetLogSent(true);
        }
      } restore{this};
      SendFrames(aText, opText, aSize, aStreaming);
      FLogFile->LogFrame(OpcodeName(opText), masked);
      return;
    }
  }
  SendFrames(aText, opText, aSize, aStreaming);
}

void TmrvWSConnection_Base_Indy::SendFrames(const std::string &aData, TOpcode aOpCode,
                                            int32_t aSize, TwsStreaming aStreaming) {
  bool split = aSize > 0 && size_t(aSize) < aData.size();
  switch (aStreaming) {
  case stmNone:
    if (split)
      WriteFragments(aData, aOpCode, false, aSize);
    else
      WriteFrame(aData, aOpCode, false);
    break;
  case stmFirst:
    WriteFrame(aData, aOpCode, true);
    break;
  case stmContinue:
    WriteFrame(aData, opContinuation, true);
    break;
  case stmLast:
    WriteFrame(aData, opContinuation, false);
    break;
  case stmContinueAndLast:
    if (split)
      WriteFragments(aData, aOpCode, true, aSize);
    else
      WriteFrame(aData, opContinuation, false);
    break;
  }
}

void TmrvWSConnection_Base_Indy::SendStream(const TmrvMemoryStream &aStream, int32_t aSize,
                                            TwsStreaming aStreaming) {
  if (!Enabled() || Disconnected())
    return;
  SendFrames(aStream.Data, opBinary, aSize, aStreaming);
}

TmrvWSConnection_Base_Indy::TWriteLock::~TWriteLock() {
  FOwner.FCS.Release();
  if (!FOwner.FControlsWaiting.load())
    return;
  try {
    FOwner.FlushControls();
  } catch (...) {
    // A control frame that cannot be written: the connection's reader or heartbeat finds out.
  }
}

void TmrvWSConnection_Base_Indy::FlushControls() {
  // A holder of the lock sends what is queued when it lets the lock go: looking again after
  // each release catches a frame queued while this thread held it.
  while (FControlsWaiting.load()) {
    if (!FCS.TryAcquire())
      return;
    struct TRelease {
      TmrvCriticalSection &Lock;
      ~TRelease() { Lock.Release(); }
    } release{FCS};
    WriteControls();
  }
}

void TmrvWSConnection_Base_Indy::WriteControls() {
  std::string pong;
  bool answer;
  std::vector<std::string> pings;
  {
    std::lock_guard<std::mutex> lock(FControlLock);
    answer = FPongWaiting;
    FPongWaiting = false;
    pong.swap(FPongText);
    pings.swap(FPingsWaiting);
    FControlsWaiting.store(false);
  }
  // Nothing follows a close frame.
  if (Disconnected())
    return;
  if (answer)
    WriteFrameRaw(reinterpret_cast<const uint8_t *>(pong.data()), pong.size(), opPong, false,
                  false);
  for (const std::string &ping : pings)
    WriteFrameRaw(reinterpret_cast<const uint8_t *>(ping.data()), ping.size(), opPing, false,
                  false);
}

void TmrvWSConnection_Base_Indy::LogReceived(TOpcode aOpCode, const std::string &aPayload) {
  if (!FLogFile || !FLogReceived)
    return;
  // Text as it reads (the log masks credentials); binary bytes only when frames are unmasked.
  if (aOpCode == opBinary && !FLogFile->UnMaskFrames())
    FLogFile->LogReceived(OpcodeName(aOpCode), std::to_string(aPayload.size()) + " bytes");
  else
    FLogFile->LogReceived(OpcodeName(aOpCode), aPayload);
}

void TmrvWSConnection_Base_Indy::RecordPing(const std::string &aText) {
  const auto sent = std::chrono::steady_clock::now();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(sent.time_since_epoch()).count();
  {
    // With the list: a pong settling the pings before this one cannot clear its time.
    auto locked = FQueuePingList.Locked();
    locked->push_back({sent, aText});
    int64_t zero = 0;
    FFirstPing.compare_exchange_strong(zero, now);
    FLastPing.store(now);
  }
}

void TmrvWSConnection_Base_Indy::SendPing(const std::string &aText) {
  if (Disconnected())
    return;
  if (aText.size() > 125)
    throw TmrvWSException("Error writing message control frame payload larger than 125 bytes.");
  RecordPing(aText);
  {
    std::lock_guard<std::mutex> lock(FControlLock);
    FPingsWaiting.push_back(aText);
    FControlsWaiting.store(true);
  }
  FlushControls();
}

void TmrvWSConnection_Base_Indy::PostPing(const std::string &aText) {
  if (Disconnected())
    return;
  if (aText.size() > 125)
    throw TmrvWSException("Error writing message control frame payload larger than 125 bytes.");
  RecordPing(aText);
  {
    std::lock_guard<std::mutex> lock(FControlLock);
    FPingsWaiting.push_back(aText);
    FControlsWaiting.store(true);
  }
  if (FIOHandler)
    FIOHandler->Wake();
}

void TmrvWSConnection_Base_Indy::SendClose(int32_t aCode) {
  SetDisconnected();
  InputBufferClear();
  uint8_t payload[2] = {uint8_t((aCode >> 8) & 0xFF), uint8_t(aCode & 0xFF)};
  WriteFrame(payload, 2, opClose, false);
}

// ---------------------------------------------------------------- closing

void TmrvWSConnection_Base_Indy::InputBufferClear() {
  if (FIOHandler)
    FIOHandler->InputBufferClear();
}

void TmrvWSConnection_Base_Indy::Disconnect(int32_t aCode) {
  SetDisconnected();
  DoDisconnect({}, aCode);
}

void TmrvWSConnection_Base_Indy::DoDisconnect(const std::string &aText, int32_t aCode) {
  if (FDoDisconnect.load() || (!Disconnected() && !TransportAttached()))
    return;
  if (FDoDisconnect.exchange(true))
    return;
  SetDisconnected();
  try {
    if (CleanDisconnect) {
      try {
        SendClose(aCode);
      } catch (...) {
      }
    }
    DisconnectPeer();
  } catch (const TmrvConnClosedGracefully &) {
    if (RaiseDisconnectExceptions)
      throw;
  }
  if (!aText.empty() && RaiseDisconnectExceptions)
    throw TmrvWSException(aText);
}

void TmrvWSConnection_Base_Indy::Fail(const std::string &aText, int32_t aCode) {
  if (FDoDisconnect.load())
    return;
  FCloseCode.store(aCode);
  if (aCode == ccMessageTooBig && OnMessageTooBig) {
    // Said before the loss is reported, so that whoever learns of the loss knows its reason.
    OnMessageTooBig(this, aText);
    DoDisconnect({}, aCode);
    return;
  }
  DoDisconnect(aText, aCode);
}

void TmrvWSConnection_Base_Indy::DisconnectPeer() {
  if (!FIOHandler)
    return;
  SetDisconnected();
  try {
    FIOHandler->WriteBufferClear();
    FIOHandler->InputBufferClear();
    FIOHandler->Close();
  } catch (const TmrvConnClosedGracefully &) {
    if (RaiseDisconnectExceptions)
      throw;
  }
}

void TmrvWSConnection_Base_Indy::AbortConnection() {
  if (FDoDisconnect.load() || Disconnected()) {
    SetDisconnected();
    return;
  }
  if (FDoDisconnect.exchange(true)) {
    SetDisconnected();
    return;
  }
  SetDisconnected();
  try {
    DisconnectPeer();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- reading

void TmrvWSConnection_Base_Indy::DoReadData(bool aMaskRequired) {
  if (!Enabled()) {
    DoReadHandshake();
    return;
  }
  if (!FIOHandler)
    return;
  TmrvIOHandler &io = *FIOHandler;
  TReading reading(this);
  // Whatever way the routine ends, the batch read so far is closed.
  struct TBatchEnd {
    TmrvWSConnection_Base_Indy &Owner;
    ~TBatchEnd() { Owner.EndReadBatch(); }
  } batchEnd{*this};
  if (Transport() == trpTCP) {
    // A plain stream: every buffered block is one text message.
    size_t n = io.InputBufferSize();
    if (n == 0)
      return;
    std::string block(reinterpret_cast<const char *>(io.InputData()), n);
    io.Consume(n);
    AddRecBytes(n);
    const std::string &text = KeepMsgReceived(block);
    if (OnMessage)
      OnMessage(this, text);
    return;
  }
  while (TransportAttached() && !Disconnected() &&
         !FMustDisconnect.load(std::memory_order_relaxed)) {
    if (io.InputBufferIsEmpty()) {
      // What was buffered is read: the batch ends before the wait for more.
      EndReadBatch();
      // Returns once the buffer stays empty; the reader thread notices a closed socket itself.
      try {
        if (!io.CheckForDataOnSource(FReadTimeOut))
          return;
      } catch (const TmrvConnClosedGracefully &) {
        return;
      } catch (const TmrvClosedSocket &) {
        return;
      }
      continue;
    }
    DoReadFrame(aMaskRequired);
  }
}

void TmrvWSConnection_Base_Indy::EndReadBatch() noexcept {
  try {
    PublishMsgReceived();
    if (OnReadBatchEnd)
      OnReadBatchEnd();
  } catch (...) {
    // Ending a batch only lets go of what it held; nothing in it may stop the reader.
  }
}

void TmrvWSConnection_Base_Indy::ResetFrame(TmrvWSMsg *aMsg) {
  aMsg->FState = rsHeader;
  aMsg->FPayLoadLength = 0;
  aMsg->ClearReadBuffer();
}

void TmrvWSConnection_Base_Indy::ReadHeader(bool aMaskRequired) {
  TmrvIOHandler &io = *FIOHandler;
  if (FHeaderRead == 0) {
    // The usual case: the whole header is buffered and is parsed where it lies.
    TwsFrameHeader header;
    const size_t avail = io.InputBufferSize();
    const uint8_t *at = io.InputData();
    const size_t size = ParseFrameHeader(at, avail, header);
    if (size != 0) {
      const uint8_t first = at[0];
      io.Consume(size);
      AddRecBytes(size);
      StartFrame(header, first, aMaskRequired);
      return;
    }
  }
  // The header may arrive in pieces: its bytes wait here until FrameHeaderSize are there.
  const size_t want = FHeaderRead < 2 ? 2 : FrameHeaderSize(FHeader, FHeaderRead);
  const size_t n = std::min(io.InputBufferSize(), want - FHeaderRead);
  std::memcpy(FHeader + FHeaderRead, io.InputData(), n);
  io.Consume(n);
  AddRecBytes(n);
  FHeaderRead += n;
  TwsFrameHeader header;
  if (ParseFrameHeader(FHeader, FHeaderRead, header) == 0)
    return;
  FHeaderRead = 0;
  StartFrame(header, FHeader[0], aMaskRequired);
}

void TmrvWSConnection_Base_Indy::StartFrame(const TwsFrameHeader &aHeader, uint8_t aFirstByte,
                                            bool aMaskRequired) {
  if (FCloseCode.load(std::memory_order_relaxed) != 0)
    FCloseCode.store(0);
  FWSMSG->FContinuation = false;
  // The record the frame belongs to: the message being gathered, or the control record.
  TmrvWSMsg *target = nullptr;
  switch (aHeader.Opcode) {
  case opContinuation:
    target = WSMessage();
    target->FContinuation = true;
    if (target->FOpCode == opNone) {
      FWSMSG = target;
      return Fail("Unfragmented message after continuation frame with FIN", ccProtocolError);
    }
    // Deflate-frame compresses every frame alone: the flush marker its sender dropped joins the
    // frames into one stream that inflates as a whole.
    if (FExtensions.JoinsFrames())
      target->FStream.Data.append(reinterpret_cast<const char *>(mrvWSDeflate::KTail), 4);
    break;
  case opText:
  case opBinary:
    target = WSMessage();
    if (target->FFragmented && target->FOpCode != opNone) {
      FWSMSG = target;
      return Fail(aHeader.Opcode == opText
                      ? "OpCode error, received opText after Continuation not finished"
                      : "OpCode error, received opBinary after Continuation not finished",
                  ccProtocolError);
    }
    target->FOpCode = aHeader.Opcode;
    target->ClearStream();
    break;
  case opClose:
  case opPing:
  case opPong:
    target = WSControlCode();
    target->Clear();
    target->FOpCode = aHeader.Opcode;
    break;
  default:
    return Fail("Invalid Control OptCode", ccProtocolError);
  }
  FWSMSG = target;
  TmrvWSMsg *m = target;
  m->FFragmented = !aHeader.Fin;
  // RSV bits mean something only under a negotiated extension, on any kind of frame.
  if (aHeader.Rsv != 0 && !FExtensions.Negotiated())
    return Fail("Invalid value of RSV while no Extension Negotiated", ccProtocolError);
  if (aHeader.Opcode == opText || aHeader.Opcode == opBinary)
    FExtensions.DecodeHeader(aFirstByte);
  if (IsControlOpcode(m->FOpCode) && !aHeader.Fin)
    return Fail("Control Message must not be fragmented", ccProtocolError);
  FFrameStart = m->FStream.Data.size();

  m->FReadMasked = aHeader.Masked;
  if (!m->FReadMasked && aMaskRequired)
    return Fail("Message is not masked", ccProtocolError);
  if (aHeader.LengthField < 126) {
    m->FPayLoad = pa7bits;
  } else {
    if (IsControlOpcode(m->FOpCode))
      return Fail("Control frames are only allowed to have payload up to and including 125 octets",
                  ccProtocolError);
    m->FPayLoad = aHeader.LengthField == 126 ? pa16bits : pa64bits;
    if (aHeader.PayloadLength >= uint64_t(KMaxPayload))
      return Fail("Frame payload of 2147483648 bytes or more is not supported", ccMessageTooBig);
  }
  m->FPayLoadLength = int64_t(aHeader.PayloadLength);
  if (!MessageSizeAllowed(m))
    return;
  if (m->FReadMasked)
    std::memcpy(m->Mask, aHeader.Mask, 4);
  if (m->FPayLoadLength > 0) {
    m->FState = rsPayload;
    return;
  }
  // An empty payload completes the frame at once.
  if (m->FReadMasked && m->FOpCode == opClose)
    DoDisconnect({}, ccNormal);
  else
    DoFrameComplete();
}

void TmrvWSConnection_Base_Indy::DoReadFrame(bool aMaskRequired) {
  TmrvIOHandler &io = *FIOHandler;
  if (!FWSMSG)
    FWSMSG = WSMessage();
  TmrvWSMsg *m = FWSMSG;
  if (m->FState == rsHeader)
    return ReadHeader(aMaskRequired);
  // The payload, in chunks of at most FReadBufferSize.
  size_t avail = io.InputBufferSize();
  size_t remaining = size_t(m->FPayLoadLength);
  size_t n = std::min({avail, remaining, size_t(FReadBufferSize)});
  const uint8_t *p = io.InputData();
  if (n < remaining) {
    // Data frames go straight into the message; only a close frame's payload waits apart.
    (m->FOpCode == opClose ? m->FReadBuffer : m->FStream.Data)
        .append(reinterpret_cast<const char *>(p), n);
    io.Consume(n);
    AddRecBytes(n);
    m->FPayLoadLength -= int64_t(n);
    return;
  }
  FinishPayload(m, p, n);
}

bool TmrvWSConnection_Base_Indy::MessageSizeAllowed(TmrvWSMsg *aMsg) {
  // Checked on the frame's header, before a byte of its payload is kept: neither one huge frame
  // nor endless fragments can take the memory.
  if (IsControlOpcode(aMsg->FOpCode) || MaxMessageSize <= 0)
    return true;
  const int64_t total = int64_t(aMsg->FStream.Data.size()) + aMsg->FPayLoadLength;
  if (total <= MaxMessageSize) {
    // A large frame is read into its final place in one allocation.
    if (aMsg->FPayLoadLength >= 65536 && aMsg->FStream.Data.capacity() < size_t(total))
      aMsg->FStream.Data.reserve(size_t(total));
    return true;
  }
  Fail("message larger than " + SizeText(uint64_t(MaxMessageSize)), ccMessageTooBig);
  return false;
}

void TmrvWSConnection_Base_Indy::FinishPayload(TmrvWSMsg *aMsg, const uint8_t *aTail,
                                               size_t aTailSize) {
  TmrvIOHandler &io = *FIOHandler;
  if (aMsg->FOpCode != opClose) {
    std::string &stream = aMsg->FStream.Data;
    size_t at = FFrameStart; // the frame's earlier chunks are in the stream already
    stream.append(reinterpret_cast<const char *>(aTail), aTailSize);
    io.Consume(aTailSize);
    AddRecBytes(aTailSize);
    if (aMsg->FReadMasked)
      ApplyMask(reinterpret_cast<uint8_t *>(stream.data()) + at, stream.size() - at, aMsg->Mask);
    aMsg->FPayLoadLength = int64_t(stream.size() - at);
    aMsg->ClearReadBuffer();
  } else {
    std::string payload;
    payload.swap(aMsg->FReadBuffer);
    payload.append(reinterpret_cast<const char *>(aTail), aTailSize);
    io.Consume(aTailSize);
    AddRecBytes(aTailSize);
    if (aMsg->FReadMasked)
      ApplyMask(reinterpret_cast<uint8_t *>(payload.data()), payload.size(), aMsg->Mask);
    aMsg->FPayLoadLength = int64_t(payload.size());
    if (payload.size() == 1)
      return Fail("Invalid Payload length for close code", ccProtocolError);
    if (payload.size() >= 2) {
      int32_t code = (uint8_t(payload[0]) << 8) | uint8_t(payload[1]);
      FCloseCode.store(code);
      // Checked with a reason as without one: 1005, 1006 and 1015 never travel on the wire.
      if (!CloseCodeAccepted(code))
        return Fail("Invalid close code", ccProtocolError);
      if (payload.size() == 2) {
        DoDisconnect({}, ccNormal);
      } else {
        TmrvMemoryStream reason;
        reason.Data = payload.substr(2);
        try {
          const std::string &text = ReadText(reason);
          std::lock_guard<std::mutex> lock(FTextLock);
          FCloseReason = text;
        } catch (const TmrvWSException &e) {
          return Fail(e.what(), ccInvalidPayload);
        }
      }
    }
  }
  if (TransportAttached())
    DoFrameComplete();
}

void TmrvWSConnection_Base_Indy::DoFrameComplete() {
  TmrvWSMsg *m = FWSMSG;
  if (!m)
    return;
  if (IsControlOpcode(m->FOpCode)) {
    DoDeliverMessage();
    return;
  }
  if (m->FFragmented) {
    if (FragmentedMessages == frgOnlyBuffer)
      ResetFrame(m);
    else
      DoDeliverFragment();
    return;
  }
  switch (FragmentedMessages) {
  case frgOnlyBuffer:
    DoDeliverMessage();
    break;
  case frgOnlyFragmented:
    DoDeliverFragment();
    // The message is complete: a stray continuation frame now fails as it should.
    if (FWSMSG == m) {
      m->Clear();
      FWSMSG = nullptr;
    }
    break;
  case frgAll:
    DoDeliverFragment();
    DoDeliverMessage();
    break;
  }
}

bool TmrvWSConnection_Base_Indy::Inflate(std::string &aData) {
  try {
    FExtensions.ReadStream(aData);
    return true;
  } catch (const TmrvWSInflateLimit &e) {
    Fail(e.what(), ccMessageTooBig);
  } catch (const std::exception &e) {
    Fail(e.what(), ccInvalidPayload);
  }
  return false;
}

void TmrvWSConnection_Base_Indy::DoDeliverFragment() {
  TmrvWSMsg *m = FWSMSG;
  if (FExtensions.MessageCompressed()) {
    // A compressed message can only be inflated whole: its frames are gathered and reported
    // once, as one final piece.
    if (m->FFragmented) {
      ResetFrame(m);
      return;
    }
    if (!Inflate(m->FStream.Data))
      return;
    FFrameStart = 0;
  }
  if (FragmentedMessages == frgOnlyFragmented) {
    if (!Inflate(m->FStream.Data))
      return;
    LogReceived(m->FFragmented || m->FContinuation ? opContinuation : m->FOpCode, m->FStream.Data);
    if (OnFragmented)
      OnFragmented(this, m->FStream, m->FOpCode, m->FFragmented);
    ResetFrame(m);
    m->ClearStream();
    return;
  }
  // frgAll: hand over this frame's payload; the buffered message stays intact.
  FFragment.Data.assign(m->FStream.Data, FFrameStart, std::string::npos);
  if (!Inflate(FFragment.Data))
    return;
  if (OnFragmented)
    OnFragmented(this, FFragment, m->FOpCode, m->FFragmented);
  ResetFrame(m);
}

const std::string &TmrvWSConnection_Base_Indy::ReadText(const TmrvMemoryStream &aStream) {
  const std::string &bytes = aStream.Data;
  if (ValidateUTF8 && !bytes.empty() &&
      !IsValidUTF8(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()))
    throw TmrvWSException("Invalid UTF8 message");
  return bytes;
}

void TmrvWSConnection_Base_Indy::DoDeliverMessage() {
  TmrvWSMsg *m = FWSMSG;
  if (!m)
    return;
  switch (m->FOpCode) {
  case opText: {
    if (!Inflate(m->FStream.Data))
      return;
    const std::string *text;
    try {
      text = &ReadText(m->FStream);
    } catch (const TmrvWSException &e) {
      return Fail(e.what(), ccInvalidPayload);
    }
    LogReceived(opText, *text);
    // The message's buffer becomes the last text received (swapped, not copied); the handler
    // reads it there.
    const std::string &kept = KeepMsgReceived(m->FStream.Data);
    if (OnMessage)
      OnMessage(this, kept);
    break;
  }
  case opBinary:
    if (!Inflate(m->FStream.Data))
      return;
    LogReceived(opBinary, m->FStream.Data);
    if (OnBinary)
      OnBinary(this, m->FStream);
    break;
  case opClose:
    LogReceived(opClose, std::to_string(CloseCode()) + " " + CloseReason());
    DoDisconnect({}, ccNormal);
    break;
  case opPing:
    LogReceived(opPing, m->FStream.Data);
    // Queued, never waited for: while another thread holds the write lock (blocked, perhaps,
    // by a peer that does not read), the reader goes on reading, and that thread sends the
    // answer when it lets the lock go.
    if (!Disconnected()) {
      {
        std::lock_guard<std::mutex> lock(FControlLock);
        FPongWaiting = true;
        FPongText = m->FStream.Data;
        FControlsWaiting.store(true);
      }
      FlushControls();
    }
    break;
  case opPong: {
    LogReceived(opPong, m->FStream.Data);
    FLastPong.store(NowMs());
    bool mismatch = false;
    {
      auto locked = FQueuePingList.Locked();
      auto &list = *locked;
      if (list.empty())
        break;
      const std::string &text = m->FStream.Data;
      auto it =
          std::find_if(list.begin(), list.end(), [&](const TmrvPing &p) { return p.Text == text; });
      if (it != list.end()) {
        // Pings are answered in order: the matched one and any older ones are settled, and the
        // oldest still unanswered (if any) is the one the heartbeat time-out now measures.
        list.erase(list.begin(), it + 1);
        FFirstPing.store(list.empty() ? 0
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                                            list.front().Date.time_since_epoch())
                                            .count());
        std::lock_guard<std::mutex> lock(FTextLock);
        FPong = text;
        FPongArrived.notify_all();
      } else {
        mismatch = true;
      }
    }
    if (mismatch)
      return Fail("Received Pong is different from Sent Ping", ccNormal);
    break;
  }
  default:
    break;
  }
  if (FWSMSG == m) {
    m->Clear();
    if (m->FStream.Data.capacity() > (4u << 20))
      std::string().swap(m->FStream.Data);
    FWSMSG = nullptr;
  }
}
