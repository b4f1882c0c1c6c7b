/*
 * Opens client WebSocket connections and hands what they receive to the component's dispatch
 * methods. SetURL splits an address into the settings from which BuildTransport assembles a
 * transport and its filter stack. Once the transport is up, TCPConnected builds a connection,
 * wires its callbacks, publishes it under FStateLock and starts it. The connection writes the
 * upgrade request, and DoReadHandshake later checks the answer from the input buffer and enables
 * the connection; plain TCP skips both steps. Calls such as WriteData and Ping fetch the current
 * connection, do nothing without one, and turn exceptions into ReportError.
 */
#include "mrvWebSocket_Client.h"

#include "mrvHTTP_API.h"
#include "mrvSocket_Intercepts.h"
#include "mrvSocket_Proxy.h"
#include "mrvSync.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "mrvBase_Helpers.h"
#include "mrvWebSocket_Helpers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// Wildcard mask ('*' any run, '?' one character), compared without regard to case.
bool MatchesMask(const std::string &aText, const std::string &aMask) {
  // Greedy matching with one point of return: the last '*' passed (star) and the text position it
  // has swallowed up to (mark). Text "abab" with mask "*ab" first matches "ab", finds the mask
  // used up with text left, goes back to let the star take one character more, and succeeds on the
  // second "ab".
  std::string t = LowerCase(aText), m = LowerCase(aMask);
  size_t ti = 0, mi = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (mi < m.size() && (m[mi] == '?' || m[mi] == t[ti])) {
      ++ti;
      ++mi;
    } else if (mi < m.size() && m[mi] == '*') {
      star = mi++;
      mark = ti;
    } else if (star != std::string::npos) {
      // Mismatch after a star: the star swallows one character more and the rest of the mask is
      // tried again from there. Only the latest star needs trying, so no recursion is needed.
      mi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  // The text is used up, so what is left of the mask may only be stars, which match an empty run:
  // "101" fits "*101*" this way.
  while (mi < m.size() && m[mi] == '*')
    ++mi;
  return mi == m.size();
}

} // namespace

// ==================================================================== handshake

TmrvWSHandShakeClient::TmrvWSHandShakeClient(const std::vector<std::string> &aLines) {
  // Header lines may come in any order, and those that fit no mask are ignored. Matching
  // disregards case, while the stored values keep the server's spelling.
  for (const auto &line : aLines) {
    if (MatchesMask(line, "HTTP/*")) {
      // Offset 9 skips the "HTTP/1.1 " in front of the status code, so "HTTP/1.1 101 Switching
      // Protocols" is tested from "101" on. The length check keeps substr in range; a shorter line
      // becomes an empty string, which fails the mask and raises.
      if (!MatchesMask(line.size() > 9 ? line.substr(9) : std::string(), "*101*"))
        throw TmrvException("Error Decoding Header: Switching Protocols [" + line + "]");
    } else if (MatchesMask(line, "Upgrade: *")) {
      if (!MatchesMask(line, "* websocket"))
        throw TmrvWSException("Error Decoding Header: Upgrade");
    } else if (MatchesMask(line, "Connection: *")) {
      if (!MatchesMask(line, "*Upgrade*"))
        throw TmrvWSException("Error Decoding Header: Upgrade");
    } else if (MatchesMask(line, "Sec-WebSocket-Accept: *")) {
      // 22 is the length of "Sec-WebSocket-Accept: " with its blank, which the mask has already
      // required; 24 and 26 below follow the same way. A header that occurs twice leaves its last
      // value.
      Accept = line.substr(22);
    } else if (MatchesMask(line, "Sec-WebSocket-Protocol: *")) {
      Protocols = line.substr(24);
    } else if (MatchesMask(line, "Sec-WebSocket-Extensions: *")) {
      Extensions = line.substr(26);
    }
  }
}

// The answer RFC 6455 demands: SHA-1 over the key followed by the protocol's fixed GUID, then
// Base64. The key goes in as the Base64 text that was sent, not as the 16 bytes behind it. The
// 20-byte digest gives 28 characters, which DoReadHandshake compares exactly.
std::string TmrvWSConnectionClient::AcceptKey(const std::string &aKey) {
  std::string text = aKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  return EncodeBase64(std::span<const uint8_t>(digest, len));
}

void TmrvWSConnectionClient::DoInitialize(std::shared_ptr<TmrvIOHandler> aHandler) {
  FIOHandler = std::move(aHandler);
  // This class opens with the HTTP/1.1 upgrade only, so a connection marked for RFC 8441 is run as
  // RFC 6455 from here on.
  if (Transport() == trpRFC8441)
    SetTransport(trpRFC6455);
  // Plain TCP has no opening handshake: the connection counts as enabled at once, and OnEnabled is
  // raised inside this call, before DoInitialize returns.
  if (Transport() == trpTCP) {
    SetEnabled(true);
    if (OnEnabled)
      OnEnabled(this);
    return;
  }
  // With compression offered, frames may arrive deflated: the log holds the answer's head as
  // read, then each message as it reads once inflated (masked like the sent ones).
  if (FLogFile &&
      (FExtensions.PerMessage_Deflate().Enabled || FExtensions.DeflateFrame().Enabled)) {
    // Both switches are set before WriteRequest, so they are in force before the server has a
    // request to answer.
    FLogReceived = true;
    FLogFile->SetLogReceivedHeadOnly();
  }
  WriteRequest();
}

void TmrvWSConnectionClient::WriteRequest() {
  uint8_t raw[16];
  // RAND_bytes reports success with exactly 1; any other result stops the handshake instead of
  // sending a predictable key.
  if (RAND_bytes(raw, sizeof raw) != 1)
    throw TmrvWSException("Handshake Error: no random bytes for the key");
  // Kept in the member because DoReadHandshake needs the same text to compute the expected accept
  // value. 16 bytes become 24 Base64 characters.
  FKey = EncodeBase64(std::span<const uint8_t>(raw, sizeof raw));

  std::string host = FHost;
  if (host.find(':') != std::string::npos && host.front() != '[')
    host = "[" + host + "]"; // an IPv6 literal in a Host line needs its brackets
  // In this class HeadersResponse holds the lines sent to the server and HeadersRequest those of
  // its answer. Clearing it keeps lines of an earlier request out of this one.
  HeadersResponse.clear();
  HeadersResponse.push_back("GET " + FOptions.Parameters() + " HTTP/1.1");
  // Ports 80 and 443 stay out of the Host line, any other is appended: port 8080 gives "Host:
  // example.org:8080".
  if (FPort == 80 || FPort == 443)
    HeadersResponse.push_back("Host: " + host);
  else
    HeadersResponse.push_back("Host: " + host + ":" + std::to_string(FPort));
  HeadersResponse.push_back("Upgrade: websocket");
  HeadersResponse.push_back("Connection: Upgrade");
  HeadersResponse.push_back("Sec-WebSocket-Key: " + FKey);
  HeadersResponse.push_back("Origin: " + (FOptions.Origin.empty() ? host : FOptions.Origin));
  if (!Protocol.empty())
    HeadersResponse.push_back("Sec-WebSocket-Protocol: " + Protocol);
  if (FAuthentication.Enabled && FAuthentication.Basic.Enabled) {
    std::string cred = FAuthentication.User + ":" + FAuthentication.Password;
    HeadersResponse.push_back("Authorization: Basic " + EncodeBase64(cred));
  }
  if (FAuthentication.Enabled && FAuthentication.Token.Enabled)
    HeadersResponse.push_back("Authorization: " + FAuthentication.Token.AuthName + " " +
                              FAuthentication.Token.AuthToken);
  FExtensions.WriteHeader(HeadersResponse);
  HeadersResponse.push_back("Sec-WebSocket-Version: 13");
  // Raised once the list is complete and before anything is written, so lines the handler adds or
  // changes are part of the request.
  if (OnHandshake)
    OnHandshake(this, HeadersResponse);

  // The buffer opened here must be closed on both ways out, hence the catch that closes it and
  // passes the exception on.
  WriteBufferOpen();
  try {
    for (const auto &line : HeadersResponse)
      WriteLine(line);
    // The empty line ends the header block; without it the server would keep waiting for more
    // headers.
    WriteLine("");
    WriteBufferFlush();
  } catch (...) {
    WriteBufferClose();
    throw;
  }
  WriteBufferClose();
}

// May run several times for one response: each call scans the buffered bytes from the start and
// consumes nothing until the empty line is there, so no parsing state is kept between calls.
void TmrvWSConnectionClient::DoReadHandshake() {
  TmrvIOHandler &io = *FIOHandler;
  const char *data = reinterpret_cast<const char *>(io.InputData());
  size_t size = io.InputBufferSize();
  // The response is taken once its empty line has arrived; until then the bytes wait.
  std::vector<std::string> lines;
  size_t pos = 0;
  bool complete = false;
  while (pos < size) {
    const void *nl = std::memchr(data + pos, '\n', size - pos);
    // A line without its newline is still incomplete, so the scan ends and complete stays false.
    if (!nl)
      break;
    size_t end = size_t(static_cast<const char *>(nl) - data);
    std::string line(data + pos, end - pos);
    // Lines end in CR LF; dropping the CR lets the empty line be recognised as empty, and a bare
    // LF is accepted too.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    pos = end + 1;
    if (line.empty()) {
      complete = true;
      break;
    }
    lines.push_back(std::move(line));
  }
  if (!complete) {
    // Bounds how much an unfinished header may pile up. The limit applies only while the empty
    // line is missing, since frames following a complete header may legitimately fill the buffer.
    if (size > 65536)
      throw TmrvWSException("Handshake Error: response header too large");
    return;
  }
  // pos stands just behind the empty line, so frames that arrived together with the response stay
  // buffered for the frame reader. The lines are copies and remain valid after the bytes are
  // consumed.
  io.Consume(pos);
  FRecBytes.fetch_add(pos);
  HeadersRequest = lines;
  FHandshake = std::make_unique<TmrvWSHandShakeClient>(HeadersRequest);
  if (FHandshake->Accept != AcceptKey(FKey))
    throw TmrvWSException("Handshake Error: Invalid Accept Key");
  // The server must pick one of the offered names. With "chat, superchat" offered and "superchat"
  // answered, the second entry matches once its blank is trimmed. An answer without a protocol
  // when one was offered fails, as does a protocol that was never offered. The <= in the loop lets
  // an empty offer still be compared once.
  if (!Protocol.empty() || !FHandshake->Protocols.empty()) {
    bool found = false;
    size_t start = 0;
    while (start <= Protocol.size() && !found) {
      size_t comma = Protocol.find(',', start);
      if (comma == std::string::npos)
        comma = Protocol.size();
      found = LowerCase(TrimBlanks(Protocol.substr(start, comma - start))) ==
              LowerCase(TrimBlanks(FHandshake->Protocols));
      start = comma + 1;
    }
    if (!found)
      throw TmrvWSException("Protocol not supported " + FHandshake->Protocols + ".");
  }
  // From here on Protocol holds the one agreed name instead of the offered list.
  Protocol = FHandshake->Protocols;
  // The agreed extensions must be in place before the connection is enabled, since incoming
  // payloads pass through them. OnEnabled comes last, so its handler finds protocol, extensions
  // and state settled.
  FExtensions.DecodeExtensions(FHandshake->Extensions);
  SetEnabled(true);
  if (OnEnabled)
    OnEnabled(this);
}

void TmrvWSConnectionClient::BeforeDisconnect() {
  // Both SendClose and DoDisconnect come through here, possibly on different threads. The atomic
  // exchange lets only the first caller raise the event.
  if (!FBeforeDisconnect.exchange(true) && OnBeforeDisconnect)
    OnBeforeDisconnect(this);
}

void TmrvWSConnectionClient::SendClose(int32_t aCode) {
  // Announced before the base class acts, so the handler runs ahead of the close frame.
  BeforeDisconnect();
  TmrvWSConnection_Indy::SendClose(aCode);
}

void TmrvWSConnectionClient::DoDisconnect(const std::string &aText, int32_t aCode) {
  BeforeDisconnect();
  TmrvWSConnection_Indy::DoDisconnect(aText, aCode);
}

// ==================================================================== client

// ---------------------------------------------------------------- URL

void TmrvWSClient::SetURL(const std::string &aURL) {
  std::string rest = aURL, scheme;
  size_t p = rest.find("://");
  if (p != std::string::npos) {
    scheme = rest.substr(0, p);
    rest = rest.substr(p + 3);
  }
  size_t hash = rest.find('#');
  if (hash != std::string::npos)
    rest = rest.substr(0, hash);
  std::string query;
  size_t q = rest.find('?');
  if (q != std::string::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string path;
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    path = rest.substr(slash);
    rest = rest.substr(0, slash);
  }
  // User information in front of the last '@' is dropped; it does not reach FAuthentication.
  size_t at = rest.rfind('@');
  if (at != std::string::npos)
    rest = rest.substr(at + 1);
  std::string host = rest, port;
  // A bracketed IPv6 literal has colons of its own, so the port is looked for only behind the ']':
  // "[::1]:9000" gives host "::1" and port "9000". Host is stored without brackets; WriteRequest
  // and RequestSession add them again.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      port = rest.substr(close + 2);
  } else {
    size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
  }
  Host = host;
  // Only the exact lower-case schemes select TLS.
  bool secure = scheme == "wss" || scheme == "tcps";
  TLS = secure;
  // Without a port, "wss" and "tcps" give 443 and everything else 80, an address without a scheme
  // included.
  Port = port.empty() ? (secure ? 443 : 80) : StrToInt(port);
  // Only "tcp" and "tcps" switch the WebSocket protocol off, which makes TCPConnected choose plain
  // TCP unless RFC8441 is set. Other schemes, or none, switch it on.
  FSpecifications.RFC6455 = secure ? scheme != "tcps" : scheme != "tcp";
  FOptions.SetParameters(path);
  // The query goes back behind the path because Parameters() is what WriteRequest puts in the GET
  // line.
  if (!query.empty())
    FOptions.SetParameters(FOptions.Parameters() + "?" + query);
}

// ---------------------------------------------------------------- activation

void TmrvWSClient::PrepareTLS() {
  if (!TLS) {
    FHandlerSSL.reset();
    return;
  }
  // The entry is added to the stored options and stays there for later activations, so the search
  // prevents a duplicate each time.
  if (FSpecifications.RFC8441 &&
      std::find(FTLSOptions.ALPNProtocols.begin(), FTLSOptions.ALPNProtocols.end(), "h2") ==
          FTLSOptions.ALPNProtocols.end())
    FTLSOptions.ALPNProtocols.push_back("h2");
  // CreateTLSHandler builds a handler only when given a null pointer. Without this reset the
  // handler of an earlier activation would be kept, along with its old options.
  FHandlerSSL.reset();
  CreateTLSHandler(sslClient, FHandlerSSL);
}

void TmrvWSClient::CreateTLSHandler(TwsSSLHandler aType,
                                    std::shared_ptr<TmrvTLSHandler> &aHandler) {
  // The application may supply its own handler here. It then keeps its own options and callbacks:
  // the block below is skipped, OnSSLAfterCreateHandler included, and only the host and the
  // handshake time-out are set on it.
  if (OnSSLGetHandler)
    OnSSLGetHandler(this, aType, aHandler);
  if (!aHandler) {
    if (FTLSOptions.IOHandler == iohSChannel)
      throw TmrvWSException("TLS handler not supported: iohSChannel");
    // OpenSSL is linked in: the interface version and library folder settings have no effect.
    aHandler = std::make_shared<TmrvTLSHandler>();
    // Indexed by FTLSOptions.Version, so the order of the entries must follow that setting's
    // values, which must lie between 0 and 4.
    static const int versions[] = {0, TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION};
    aHandler->Version = versions[FTLSOptions.Version];
    aHandler->ALPNProtocols = FTLSOptions.ALPNProtocols;
    aHandler->RootCertFile = FTLSOptions.RootCertFile;
    aHandler->CertFile = FTLSOptions.CertFile;
    aHandler->KeyFile = FTLSOptions.KeyFile;
    aHandler->VerifyCertificate = FTLSOptions.VerifyCertificate;
    aHandler->VerifyDepth = FTLSOptions.VerifyDepth;
    // The callbacks capture this component, so it must outlive every use of the handler.
    aHandler->OnPassword = [this] {
      std::string pw;
      TLSPassword(pw);
      return pw;
    };
    aHandler->OnVerifyPeer = [this](const TmrvX509Info &c, bool ok, int depth, int error) {
      return VerifyPeer(c, ok, depth, error);
    };
    if (OnSSLAfterCreateHandler)
      OnSSLAfterCreateHandler(this, aType, aHandler.get());
  }
  // The certificate must name the server connected to, also through a proxy.
  aHandler->Host = Host;
  if (FOpeningTimeout > 0)
    aHandler->HandshakeTimeout = FOpeningTimeout;
}

bool TmrvWSClient::VerifyPeer(const TmrvX509Info &aCertificate, bool aOk, int32_t aDepth,
                              int32_t aError) {
  // The library's own verdict is the default and stands when no handler is assigned; a handler can
  // overturn it in either direction.
  bool accept = aOk;
  if (OnSSLVerifyPeer)
    OnSSLVerifyPeer(this, aCertificate, aOk, aDepth, aError, accept);
  return accept;
}

// Prepares a transport without connecting it. The filters run later, in the order they are pushed,
// each wrapping the layer below; they therefore work on copies of the settings, and a property
// changed meanwhile does not affect them.
std::shared_ptr<TmrvWSCustomClient> TmrvWSClient::BuildTransport() {
  auto transport = std::make_shared<TmrvWSCustomClient>();
  PrepareTLS();
  // With a proxy the socket connects to the proxy, while the real target is passed to
  // NegotiateProxy in the first filter.
  transport->Host = FProxy.Enabled ? FProxy.Host : Host;
  transport->Port = FProxy.Enabled ? FProxy.Port : Port;
  transport->UseNagle = UseNagle;
  transport->IPVersion = IPVersion;
  transport->ConnectTimeout = FOpeningTimeout;
  transport->ReadTimeout = ReadTimeout;
  transport->BoundPortMin = BoundPortMin;
  transport->BoundPortMax = BoundPortMax;
  transport->LingerState = LingerState;
  // The opening's bound (ConnectTimeout, or what is left of Connect's own time-out) covers the
  // whole opening: TCP connect, proxy tunnel and TLS handshake share one deadline.
  // (The filters belong to the transport, so its pointer is valid whenever they run.)
  TmrvWSCustomClient *tcp = transport.get();
  auto remaining = [tcp]() -> int { return tcp->ConnectTimeLeft(); };
  // The stack: socket -> proxy tunnel -> TLS -> throughput limiter -> traffic log.
  if (FProxy.Enabled) {
    TmrvProxyKind kind = FProxy.ProxyType == pxySocks4    ? pkSocks4
                         : FProxy.ProxyType == pxySocks4A ? pkSocks4A
                         : FProxy.ProxyType == pxySocks5  ? pkSocks5
                                                          : pkHTTP;
    std::string host = Host, user = FProxy.Username, password = FProxy.Password;
    int port = Port;
    transport->Filters.push_back([=](std::unique_ptr<TmrvIOLayer> aLower) {
      NegotiateProxy(*aLower, kind, host, port, user, password, remaining());
      return aLower;
    });
  }
  if (FHandlerSSL) {
    // The shared pointer copied into the filter keeps this handler alive even if PrepareTLS resets
    // the member.
    auto handler = FHandlerSSL;
    transport->Filters.push_back([handler, remaining](std::unique_ptr<TmrvIOLayer> aLower) {
      // Narrows the handshake to what the connect and the proxy have left of the deadline. A value
      // of 0 or less leaves the time-out set earlier.
      if (int left = remaining(); left > 0)
        handler->HandshakeTimeout = left;
      return handler->Wrap(std::move(aLower));
    });
  }
  // Sitting above TLS, the limiter counts the bytes before encryption.
  if (FThrottle.Enabled) {
    int32_t bps = FThrottle.BitsPerSec;
    transport->Filters.push_back([bps](std::unique_ptr<TmrvIOLayer> aLower) {
      return std::unique_ptr<TmrvIOLayer>(
          std::make_unique<TmrvThrottleLayer>(std::move(aLower), bps));
    });
  }
  // Must stay the last filter: above TLS it sees readable bytes, and TCPConnected finds it by
  // casting the outermost layer, which would give null if another layer lay on top.
  if (FLogFile.Enabled && !FLogFile.FileName.empty()) {
    std::string name = FLogFile.FileName;
    bool unmask = FLogFile.UnMaskFrames;
    transport->Filters.push_back([name, unmask](std::unique_ptr<TmrvIOLayer> aLower) {
      return std::unique_ptr<TmrvIOLayer>(
          std::make_unique<TmrvWSIdLogFileClient>(std::move(aLower), name, unmask));
    });
  }
  transport->OnConnected = [this] { TCPConnected(); };
  // A transport's events concern its own connection only, never that of a later activation.
  transport->OnStatus = [this, tcp](TIdStatus s) { TCPStatus(s, tcp); };
  // These callbacks hold a raw pointer at most: a shared pointer to the transport stored in its
  // own events would keep it alive forever.
  transport->OnThread = [this] { OnReaderCycle(); };
  transport->OnRead = [this, tcp] { return OnReaderData(tcp); };
  transport->OnReadException = [this, tcp](std::exception_ptr e, const std::string &m, bool g) {
    OnReaderException(e, m, g, tcp);
  };
  return transport;
}

void TmrvWSClient::TCPConnected() {
  if (IsDestroying())
    return;
  std::shared_ptr<TmrvWSConnectionClient> conn;
  try {
    auto io = FTCPClient->IOHandler();
    // -1 stands for no usable socket, and the socket options below are then skipped.
    int fd = io && io->Layer() ? io->Layer()->Handle() : -1;
    if (WriteTimeout > 0 && fd >= 0) {
      // Milliseconds split into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
      timeval tv{WriteTimeout / 1000, (WriteTimeout % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    if (FTCPKeepAlive.Enabled && fd >= 0) {
      // The socket options take whole seconds and refuse 0, so milliseconds are rounded down but
      // never below 1: 1500 gives 1, and so does 300.
      int one = 1, idle = std::max(1, FTCPKeepAlive.Time / 1000),
          intvl = std::max(1, FTCPKeepAlive.Interval / 1000);
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    }
    conn = std::make_shared<TmrvWSConnectionClient>();
    // RFC8441 takes precedence over RFC6455, and plain TCP is what remains when both are off.
    if (Specifications().RFC8441)
      conn->SetTransport(trpRFC8441);
    else if (FSpecifications.RFC6455)
      conn->SetTransport(trpRFC6455);
    else
      conn->SetTransport(trpTCP);
    conn->SetExtensions(FExtensions);
    // RFC 6455 requires a client to mask every frame it sends.
    conn->Masked = true;
    conn->Protocol = Protocol();
    conn->SetHostPort(FTCPClient->Host, FTCPClient->Port);
    conn->FOptions = FOptions;
    conn->ValidateUTF8 = FOptions.ValidateUTF8;
    conn->CleanDisconnect = FOptions.CleanDisconnect;
    conn->RaiseDisconnectExceptions = FOptions.RaiseDisconnectExceptions;
    conn->FragmentedMessages = FOptions.FragmentedMessages;
    conn->QueueOptions = FQueueOptions;
    conn->MaxMessageSize = MaxMessageSize;
    conn->FAuthentication = FAuthentication;
    // Null when no log layer was added.
    conn->FLogFile = io ? dynamic_cast<TmrvWSIdLogFileClient *>(io->Layer()) : nullptr;
    conn->OnHandshake = [this](TmrvWSConnectionClient *c, std::vector<std::string> &h) {
      ConnectionHandshake(c, h);
    };
    conn->OnMessage = [this](TmrvWSConnection *c, const std::string &t) {
      OnClientMessageEvent(c, t);
    };
    conn->OnBinary = [this](TmrvWSConnection *c, const TmrvMemoryStream &d) {
      OnClientBinaryEvent(c, d);
    };
    conn->OnFragmented = [this](TmrvWSConnection *c, const TmrvMemoryStream &d, TOpcode o, bool k) {
      OnClientFragmentedEvent(c, d, o, k);
    };
    conn->OnMessageTooBig = [this](TmrvWSConnection *c, const std::string &t) {
      DispatchError(c->shared_from_this(), t);
    };
    conn->OnReadBatchEnd = [this] { EndReadBatch(); };
    conn->OnEnabled = [this](TmrvWSConnectionClient *c) { ConnectionEnabled(c); };
    conn->OnBeforeDisconnect = [this](TmrvWSConnectionClient *c) { ConnectionClosing(c); };
    {
      // Published only after all callbacks are set, so other threads never get a half-wired
      // connection, and before DoInitialize, which may raise OnHandshake or OnEnabled within the
      // call. The lock is released first, so those handlers do not run under it.
      std::lock_guard<std::mutex> lock(FStateLock);
      FWSConnection = conn;
    }
    conn->DoInitialize(io);
    ArmHeartBeat();
  } catch (const std::exception &e) {
    // conn is still null if the failure came before it was created.
    ReportError(conn, e.what());
  }
}

void TmrvWSClient::ConnectionHandshake(TmrvWSConnectionClient *aConnection,
                                       std::vector<std::string> &aHeaders) {
  if (IsDestroying())
    return;
  // A handler's exception ends here and goes to ReportError, so it does not unwind into
  // WriteRequest, which can still send the request.
  try {
    DispatchHandshake(aConnection, aHeaders);
  } catch (const std::exception &e) {
    ReportError(aConnection->shared_from_this(), e.what());
  }
}

void TmrvWSClient::HandlerFailed(const TmrvWSConnectionPtr &aConnection,
                                 const std::string &aError) {
  // What a handler raises is the application's fault, not the connection's: it is reported and
  // the connection stays open (only protocol and transport errors close it).
  try {
    // current_exception needs an exception being handled, so this method must be called from
    // within a catch block, as DispatchReceived does. Whatever the error handler itself raises is
    // swallowed, to keep it out of the read routine.
    DispatchException(aConnection, aError, std::current_exception());
  } catch (...) {
  }
}

// Common path of the three receive events: nothing is dispatched once destruction has begun, and a
// std::exception from a handler goes to HandlerFailed instead of reaching the frame reader.
template <class TDispatch>
void TmrvWSClient::DispatchReceived(TmrvWSConnection *aConnection, TDispatch aDispatch) {
  if (IsDestroying())
    return;
  // On the reader thread the read batch holds the reference to the connection.
  TmrvWSConnectionPtr own;
  // held points either to the batch's reference or to own, which is declared outside so that it
  // lives through the dispatch and the catch. Taking a new reference only when needed saves a
  // count change per message.
  const TmrvWSConnectionPtr *held = ReadBatchConnection(aConnection);
  if (!held)
    held = &(own = aConnection->shared_from_this());
  try {
    aDispatch(*held);
  } catch (const std::exception &e) {
    HandlerFailed(*held, e.what());
  }
}

void TmrvWSClient::OnClientMessageEvent(TmrvWSConnection *aConnection, const std::string &aText) {
  // The connection has kept the text as the last one received.
  DispatchReceived(aConnection,
                   [&](const TmrvWSConnectionPtr &aConn) { DispatchMessage(aConn, aText); });
}

void TmrvWSClient::OnClientBinaryEvent(TmrvWSConnection *aConnection,
                                       const TmrvMemoryStream &aData) {
  DispatchReceived(aConnection,
                   [&](const TmrvWSConnectionPtr &aConn) { DispatchBinary(aConn, aData); });
}

void TmrvWSClient::OnClientFragmentedEvent(TmrvWSConnection *aConnection,
                                           const TmrvMemoryStream &aData, TOpcode aOpCode,
                                           bool aContinuation) {
  DispatchReceived(aConnection, [&](const TmrvWSConnectionPtr &aConn) {
    DispatchFragmented(aConn, aData, aOpCode, aContinuation);
  });
}

// ---------------------------------------------------------------- writes

void TmrvWSClient::WriteData(const std::string &aText, int32_t aSize, TwsStreaming aStreaming) {
  // Without a connection the write is dropped without an error. The local reference keeps the
  // connection alive for the call and for the error report, even if another thread replaces it.
  auto conn = Connection();
  if (!conn)
    return;
  try {
    conn->WriteData(aText, aSize, aStreaming);
  } catch (const std::exception &e) {
    ReportError(conn, e.what());
  }
}

void TmrvWSClient::WriteData(const TmrvMemoryStream &aStream, int32_t aSize,
                             TwsStreaming aStreaming) {
  auto conn = Connection();
  if (!conn)
    return;
  try {
    conn->WriteData(aStream, aSize, aStreaming);
  } catch (const std::exception &e) {
    ReportError(conn, e.what());
  }
}

std::string TmrvWSClient::WriteAndWaitData(const std::string &aText, int32_t aTimeout) {
  // An empty result is also what a missing connection or a reported error gives, so the caller
  // cannot tell these from an empty reply.
  auto conn = Connection();
  if (!conn)
    return {};
  try {
    return conn->WriteAndWaitData(aText, aTimeout);
  } catch (const std::exception &e) {
    ReportError(conn, e.what());
    return {};
  }
}

std::string TmrvWSClient::PingText(const std::string &aText) {
  // An empty argument is replaced by the local time as text, so both Ping forms still send a
  // payload.
  if (!aText.empty())
    return aText;
  return FormatLocalTimestamp(NowLocal(), true);
}

void TmrvWSClient::Ping(const std::string &aText) {
  auto conn = Connection();
  if (!conn)
    return;
  try {
    conn->Ping(PingText(aText));
  } catch (const std::exception &e) {
    ReportError(conn, e.what());
  }
}

bool TmrvWSClient::Ping(int32_t aTimeout, const std::string &aText) {
  auto conn = Connection();
  if (!conn)
    return false;
  try {
    // The qualified name calls TmrvWSConnection's own version with a time-out directly, without
    // virtual dispatch. False also covers a missing connection and a reported error.
    return conn->TmrvWSConnection::Ping(PingText(aText), aTimeout);
  } catch (const std::exception &e) {
    ReportError(conn, e.what());
    return false;
  }
}

// ---------------------------------------------------------------- API

void TmrvWSClient::RegisterAPI(TmrvComponent_Base *aObject) {
  // Must come first: it raises for an unsuitable object, which is why the result of the cast below
  // is used without a null check.
  TmrvWSComponent::RegisterAPI(aObject); // raises for anything but an API client component
  auto *api = dynamic_cast<ImrvWSAPI *>(aObject);
  api->SetClient(this);
  api->Dispatcher().SetNotifyEvents(NotifyEvents());
  AttachAPI(api); // only now, set up, does the reader see it
  // An API with an address of its own replaces host, port, TLS and request parameters set earlier
  // on the client.
  if (!api->GetURL().empty())
    SetURL(api->GetURL());
}

void TmrvWSClient::UnRegisterAPI(TmrvComponent_Base *aObject) {
  TmrvWSComponent::UnRegisterAPI(aObject);
}

// ---------------------------------------------------------------- session

bool TmrvWSClient::RequestSession() {
  // The library's own HTTP client: server verified, time-outs bounded, user and password
  // encoded as the path segments they are.
  std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  std::string url = std::string(TLS ? "https://" : "http://") + host + ":" + std::to_string(Port) +
                    "/mrv/req/auth/session/" + PercentEncode(FAuthentication.User) + "/" +
                    PercentEncode(FAuthentication.Password);
  TmrvIdHTTP http;
  http.TLSOptions().RootCertFile = FTLSOptions.RootCertFile;
  if (FOpeningTimeout > 0)
    http.SetConnectTimeout(FOpeningTimeout);
  http.SetRequestTimeout(10000);
  std::string body;
  try {
    body = http.Get(url);
  } catch (const std::exception &e) {
    throw TmrvWSException(std::string("Session request failed: ") + e.what());
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines are kept, unlike in the handshake, because the fields are told apart by position
  // alone. A last line without a newline counts too: "a\r\nb\r\nc" gives three lines.
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    if (nl == std::string::npos)
      nl = body.size();
    std::string line = body.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
    start = nl + 1;
  }
  // Three lines are needed: ID, extensions and protocols, in that order. With fewer, the stored
  // session stays as it was.
  if (lines.size() <= 2)
    return false;
  FAuthentication.Session.ID = lines[0];
  FAuthentication.Session.Extensions = lines[1];
  FAuthentication.Session.Protocols = lines[2];
  // An empty first line means no session was granted, though the three fields have been
  // overwritten by then.
  return !FAuthentication.Session.ID.empty();
}
