/*
 * Runs a TCP client whose incoming bytes are handled on a thread of its own. Connect opens a
 * socket, passes it through the filters into an I/O handler and then starts a reader; a pass of
 * Run fetches that handler, waits briefly for data and lets OnRead consume the buffer. The handler
 * pointer is shared between threads and is read and replaced under FHandlerLock. A lost connection
 * terminates the reader, and the next Connect makes a new one.
 */
#include "mrvTCP_Client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

void TmrvTCPReadThread::Run() {
  Executed.store(true);
  TmrvIdTCPClient *client = Client;
  try {
    if (client->OnThread)
      client->OnThread();
    // Connect sets ReadSocket after Start, so an early pass just sleeps.
    if (!ReadSocket.load()) {
      SleepFor(1);
      return;
    }
    auto io = client->IOHandler();
    if (!io) {
      Terminate();
      return;
    }
    if (!Terminated() && io->InputBufferIsEmpty())
      io->CheckForDataOnSource(10);
    if (!Terminated() && !io->InputBufferIsEmpty()) {
      size_t before = io->InputBufferSize();
      bool consumer = client->OnRead ? client->OnRead() : false;
      // With 300 bytes buffered, a consumer that leaves 180 skips this branch and the next pass
      // goes straight to OnRead; one that leaves 300 waits for more.
      if (!Terminated() && io->InputBufferSize() >= before) {
        // Nothing was taken: a partial response waits for more bytes; bytes nobody will read
        // are dropped so the loop does not spin on them.
        if (consumer)
          io->CheckForDataOnSource(10);
        else
          io->InputBufferClear();
      }
    }
  } catch (const TmrvClosedSocket &) {
    // This side closed the socket: whoever closed it has already dispatched the loss.
    Terminate();
  } catch (const TmrvConnClosedGracefully &e) {
    Terminate();
    if (client->OnReadException)
      client->OnReadException(std::current_exception(), e.what(), true);
  } catch (const std::exception &e) {
    Terminate();
    if (client->OnReadException)
      client->OnReadException(std::current_exception(), e.what(), false);
  }
}

TmrvIdTCPClient::~TmrvIdTCPClient() {
  if (auto io = IOHandler()) {
    // The callback is removed first so that closing here does not reach OnStatus while the client
    // is being destroyed.
    io->SetOnClosed(nullptr);
    io->Close();
  }
  StopReader();
}

std::shared_ptr<TmrvIOHandler> TmrvIdTCPClient::IOHandler() const {
  // The copied shared_ptr keeps the handler alive for the caller even when Connect installs
  // another meanwhile.
  std::lock_guard<std::mutex> lock(FHandlerLock);
  return FIOHandler;
}

bool TmrvIdTCPClient::Connected() const {
  auto io = IOHandler();
  return io && io->Connected();
}

void TmrvIdTCPClient::StopReader() {
  if (!FReader)
    return;
  FReader->Terminate();
  TmrvIdThread::FreeThread(FReader);
}

int TmrvIdTCPClient::OpenSocket() {
  addrinfo hints{};
  hints.ai_family = IPVersion == Id_IPv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  std::string port = std::to_string(Port);
  std::string host = Host;
  // getaddrinfo takes an IPv6 literal without brackets, so "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 || !res)
    throw TmrvSocketError("Cannot resolve " + Host + ": " + gai_strerror(rc));
  std::string lastError = "no address";
  for (addrinfo *ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    if (BoundPortMin > 0) {
      bool bound = false;
      // A maximum below the minimum narrows the range to one port: 5000 and 0 try just 5000. The
      // 32-bit counter can pass 65535, where a 16-bit one would wrap and never end the loop.
      uint16_t hi = BoundPortMax >= BoundPortMin ? BoundPortMax : BoundPortMin;
      for (uint32_t p = BoundPortMin; p <= hi && !bound; ++p) {
        sockaddr_storage local{};
        socklen_t len;
        if (ai->ai_family == AF_INET6) {
          auto *a = reinterpret_cast<sockaddr_in6 *>(&local);
          a->sin6_family = AF_INET6;
          a->sin6_port = htons(uint16_t(p));
          a->sin6_addr = in6addr_any;
          len = sizeof(sockaddr_in6);
        } else {
          auto *a = reinterpret_cast<sockaddr_in *>(&local);
          a->sin_family = AF_INET;
          a->sin_port = htons(uint16_t(p));
          a->sin_addr.s_addr = htonl(INADDR_ANY);
          len = sizeof(sockaddr_in);
        }
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&local), len) == 0;
      }
      if (!bound) {
        lastError = "no free local port in the bound range";
        ::close(fd);
        continue;
      }
    }
    // Non-blocking mode lets poll limit the wait. The limit holds per address, so three silent
    // addresses at 5000 ms take 15 seconds.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int waited;
      do
        waited = ::poll(&p, 1, ConnectTimeout > 0 ? ConnectTimeout : -1);
      while (waited < 0 && errno == EINTR);
      if (waited == 0) {
        ::close(fd);
        lastError = "Connect timed out.";
        continue;
      }
      // POLLOUT also reports a failed connect, so SO_ERROR decides, and its code goes to errno for
      // the message below.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      errno = err;
    }
    if (r != 0) {
      lastError = errno == ECONNREFUSED ? "Socket Error # 111\nConnection refused."
                                        : std::string(std::strerror(errno));
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, flags);
    int one = 1;
    if (!UseNagle)
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (LingerState >= 0) {
      linger l{1, LingerState};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::freeaddrinfo(res);
    return fd;
  }
  ::freeaddrinfo(res);
  throw TmrvSocketError(lastError);
}

void TmrvIdTCPClient::Connect() {
  StopReader();
  int fd = OpenSocket();
  std::unique_ptr<TmrvIOLayer> layer = std::make_unique<TmrvSocketLayer>(fd);
  // Each filter receives the layer returned by the one before it, so their order matters.
  for (auto &filter : Filters)
    layer = filter(std::move(layer));
  auto io = std::make_shared<TmrvIOHandler>(std::move(layer));
  io->SetOnClosed([this] {
    if (OnStatus)
      OnStatus(hsDisconnected);
  });
  {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    // Without this, a late close of the old handler would report hsDisconnected for the new
    // connection.
    if (FIOHandler)
      FIOHandler->SetOnClosed(nullptr);
    FIOHandler = io;
  }
  // OnConnected runs before the new reader exists, so no reader competes for bytes it exchanges
  // here.
  if (OnConnected)
    OnConnected();
  FReader = std::make_unique<TmrvTCPReadThread>(this);
  FReader->Start();
  FReader->ReadSocket.store(true);
}

void TmrvIdTCPClient::Disconnect(bool /*aNotifyPeer*/) {
  if (FReader && !FReader->Terminated())
    FReader->Terminate();
  if (auto io = IOHandler()) {
    io->Close();
    io->InputBufferClear();
  }
  // A callback on the reader thread may call Disconnect; waiting there would be the thread waiting
  // for itself.
  if (FReader && !FReader->IsCurrentThread())
    FReader->WaitFor();
}
