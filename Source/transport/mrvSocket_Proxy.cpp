/*
 * Negotiates a tunnel through an HTTP or SOCKS proxy on a connected stream, so that the bytes sent
 * afterwards reach the target host. NegotiateProxy picks the dialogue and sets one deadline for
 * all its answers; the dialogues write through SendAll and read through ReadExact. Bytes after the
 * proxy's answer belong to the tunnel and cannot be put back into the layer, so each dialogue
 * takes exactly the length of the answer. A refusal, a malformed answer or a timeout ends in
 * TmrvSocketError.
 */
#include "mrvSocket_Proxy.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly aCount bytes, one receive at a time, never more than asked.
std::string ReadExact(TmrvIOLayer &aLayer, size_t aCount, Clock::time_point aDeadline) {
  std::string out;
  while (out.size() < aCount) {
    // Recomputed each round, so an answer that trickles in cannot extend the deadline. The cast
    // drops fractions: with 0.6 ms left this is 0 and counts as expired.
    int left = int(
        std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - Clock::now()).count());
    if (left <= 0)
      throw TmrvSocketError("Proxy: no answer in time");
    if (!aLayer.WaitReadable(left))
      continue;
    uint8_t buf[512];
    // Capped by what is still missing: for a 2-byte answer with 1 byte read, this asks for 1. A
    // result of 0 bytes just leads to another wait.
    size_t n = aLayer.Recv(buf, std::min(sizeof buf, aCount - out.size()));
    out.append(reinterpret_cast<char *>(buf), n);
  }
  return out;
}

void SendAll(TmrvIOLayer &aLayer, const std::string &aData) {
  aLayer.Send(reinterpret_cast<const uint8_t *>(aData.data()), aData.size());
}

std::string Base64(const std::string &aText) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 7-byte text needs 4 * 3 + 1 = 13; the call returns 12 and the
  // resize cuts the NUL off.
  std::string out(4 * ((aText.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(aText.data()), int(aText.size()));
  out.resize(size_t(n));
  return out;
}

// Tested before each further byte, so a head of exactly this size that ends in the empty line
// still passes.
constexpr size_t kMaxConnectAnswer = 16384;

bool IsConnectEstablished(std::string_view aStatus) {
  return aStatus.size() >= 12 && aStatus.starts_with("HTTP/") && aStatus.substr(8, 4) == " 200" &&
         (aStatus.size() == 12 || aStatus[12] == ' ');
}

void HttpConnect(TmrvIOLayer &aLayer, const std::string &aHost, int aPort, const std::string &aUser,
                 const std::string &aPassword, Clock::time_point aDeadline) {
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 443
  // becomes "[::1]:443".
  std::string target = (aHost.find(':') != std::string::npos ? "[" + aHost + "]" : aHost) + ":" +
                       std::to_string(aPort);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!aUser.empty())
    request += "Proxy-Authorization: Basic " + Base64(aUser + ":" + aPassword) + "\r\n";
  request += "\r\n";
  SendAll(aLayer, request);
  std::string head;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n")) {
    // An answer that never ends its head is no proxy talking; what followed a cut head
    // would otherwise reach the TLS layer as if the tunnel were open.
    if (head.size() >= kMaxConnectAnswer)
      throw TmrvSocketError("Proxy: answer too long");
    // The length of the head is unknown until its empty line arrives, so it is read byte by byte;
    // a larger read could swallow the first bytes of the tunnel.
    head += ReadExact(aLayer, 1, aDeadline);
  }
  std::string status = head.substr(0, head.find("\r\n"));
  // "HTTP/1.x 200 ..." is the only answer that opens the tunnel: exactly the code 200.
  if (!IsConnectEstablished(status))
    throw TmrvSocketError("Proxy: " + status.substr(0, 200));
}

void Socks4(TmrvIOLayer &aLayer, bool aRemoteResolve, const std::string &aHost, int aPort,
            const std::string &aUser, Clock::time_point aDeadline) {
  std::string request;
  request.push_back(4);
  request.push_back(1);
  // The port goes high byte first: 443 is sent as 1, 187.
  request.push_back(char(aPort >> 8));
  request.push_back(char(aPort & 0xFF));
  in_addr addr{};
  bool literal = inet_pton(AF_INET, aHost.c_str(), &addr) == 1;
  // Plain SOCKS4 carries only an IPv4 address, so a name is resolved here; with aRemoteResolve it
  // is left to the proxy.
  if (!literal && !aRemoteResolve) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(aHost.c_str(), nullptr, &hints, &res) != 0 || !res)
      throw TmrvSocketError("Proxy: cannot resolve " + aHost);
    // Copied before the list is freed. It is already in network byte order, as the request needs
    // it.
    addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    literal = true;
  }
  if (literal)
    request.append(reinterpret_cast<const char *>(&addr), 4);
  else
    request.append("\0\0\0\x01", 4);
  request += aUser;
  request.push_back('\0');
  if (!literal) {
    request += aHost;
    request.push_back('\0');
  }
  SendAll(aLayer, request);
  // The answer has a fixed size of 8 bytes. Only the code in the second one is checked, but all
  // must be consumed before the tunnel starts.
  std::string reply = ReadExact(aLayer, 8, aDeadline);
  if (uint8_t(reply[1]) != 0x5A)
    throw TmrvSocketError("Proxy: SOCKS4 request refused (" + std::to_string(uint8_t(reply[1])) +
                          ")");
}

void Socks5(TmrvIOLayer &aLayer, const std::string &aHost, int aPort, const std::string &aUser,
            const std::string &aPassword, Clock::time_point aDeadline) {
  bool auth = !aUser.empty();
  // Offers a single method, 2 (user name and password) or 0 (none), so the proxy can only confirm
  // it or refuse.
  SendAll(aLayer, auth ? std::string("\x05\x01\x02", 3) : std::string("\x05\x01\x00", 3));
  std::string choice = ReadExact(aLayer, 2, aDeadline);
  if (choice[0] != 5 || uint8_t(choice[1]) != (auth ? 2 : 0))
    throw TmrvSocketError("Proxy: SOCKS5 authentication method refused");
  if (auth) {
    // Each length travels in one byte, so 255 is the longest that can be expressed.
    if (aUser.size() > 255 || aPassword.size() > 255)
      throw TmrvSocketError("Proxy: SOCKS5 user name or password too long");
    std::string req;
    req.push_back(1);
    req.push_back(char(aUser.size()));
    req += aUser;
    req.push_back(char(aPassword.size()));
    req += aPassword;
    SendAll(aLayer, req);
    std::string status = ReadExact(aLayer, 2, aDeadline);
    if (status[1] != 0)
      throw TmrvSocketError("Proxy: SOCKS5 authentication failed");
  }
  std::string req("\x05\x01\x00", 3);
  unsigned char a6[16];
  in_addr a4{};
  // The address type follows from the text: 1 for IPv4, 4 for IPv6, else 3, a name the proxy
  // resolves itself.
  if (inet_pton(AF_INET, aHost.c_str(), &a4) == 1) {
    req.push_back(1);
    req.append(reinterpret_cast<const char *>(&a4), 4);
  } else if (inet_pton(AF_INET6, aHost.c_str(), a6) == 1) {
    req.push_back(4);
    req.append(reinterpret_cast<const char *>(a6), 16);
  } else {
    if (aHost.size() > 255)
      throw TmrvSocketError("Proxy: host name too long");
    req.push_back(3);
    req.push_back(char(aHost.size()));
    req += aHost;
  }
  req.push_back(char(aPort >> 8));
  req.push_back(char(aPort & 0xFF));
  SendAll(aLayer, req);
  std::string head = ReadExact(aLayer, 4, aDeadline);
  // Tested before the format check below, so that a refusal is reported with its code.
  if (head[1] != 0)
    throw TmrvSocketError("Proxy: SOCKS5 connect refused (" + std::to_string(uint8_t(head[1])) +
                          ")");
  // The bound address: IPv4, a name with its length byte first, or IPv6. Any other kind has
  // no length we could know, so the end of the answer (and the start of the tunnel) is lost.
  if (head[0] != 5 || (head[3] != 1 && head[3] != 3 && head[3] != 4))
    throw TmrvSocketError("Proxy: malformed SOCKS5 answer");
  size_t rest = head[3] == 1   ? 4
                : head[3] == 4 ? 16
                               : size_t(uint8_t(ReadExact(aLayer, 1, aDeadline)[0]));
  // The address and the 2-byte port are read only to be dropped. For IPv4 the whole answer is 4 +
  // 4 + 2 = 10 bytes; for a 9-character name it is 4 + 1 + 9 + 2 = 16.
  ReadExact(aLayer, rest + 2, aDeadline);
}

} // namespace

void NegotiateProxy(TmrvIOLayer &aLayer, TmrvProxyKind aKind, const std::string &aHost, int aPort,
                    const std::string &aUser, const std::string &aPassword, int aTimeoutMs) {
  // A timeout of 0 or less means 30 seconds. The deadline is for the whole dialogue, not for each
  // answer.
  auto deadline = Clock::now() + std::chrono::milliseconds(aTimeoutMs > 0 ? aTimeoutMs : 30000);
  try {
    switch (aKind) {
    case pkHTTP:
      HttpConnect(aLayer, aHost, aPort, aUser, aPassword, deadline);
      break;
    case pkSocks4:
    case pkSocks4A:
      Socks4(aLayer, aKind == pkSocks4A, aHost, aPort, aUser, deadline);
      break;
    case pkSocks5:
      Socks5(aLayer, aHost, aPort, aUser, aPassword, deadline);
      break;
    }
  } catch (const TmrvConnClosedGracefully &) {
    // Turned into an error, because a close at this stage is a failed connect and not the normal
    // end of a stream.
    throw TmrvSocketError("Proxy: the proxy closed the connection");
  }
}
