/*
 * Opens a TCP connection, stacks the filters on its socket and runs a reader thread that hands
 * incoming data to the owner's callbacks. Connect goes through OpenSocket, then each filter,
 * publishes the finished handler, raises OnConnected and starts the reader last. While the socket
 * is being set up, Abort reaches it through a duplicate descriptor; later it closes the handler.
 * FHandlerLock guards the handler, the reader pointer, the duplicate and the abort flag, and the
 * callbacks run outside it.
 */
#include "mrvTCP_Client.h"

#include "mrvBase_Helpers.h"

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

TmrvTCPReadThread::~TmrvTCPReadThread() {
  // Ended here, while this class's Terminating still wakes a wait on the socket.
  Terminate();
  WaitFor();
}

void TmrvTCPReadThread::Terminating() {
  // The reader may be blocked in a wait without limit and would not look at Terminated until
  // woken.
  if (auto io = Client->IOHandler())
    io->Wake();
}

void TmrvTCPReadThread::Run() {
  Executed.store(true);
  TmrvIdTCPClient *client = Client;
  try {
    if (client->OnThread)
      client->OnThread();
    if (!ReadSocket.load()) {
      SleepFor(-1); // until terminated
      return;
    }
    // This shared reference keeps the handler alive through the cycle, even if the client's
    // pointer is replaced meanwhile.
    auto io = client->IOHandler();
    if (!io) {
      Terminate();
      return;
    }
    // Blocks until bytes arrive, the socket ends (closed by either side) or a Wake: no slices.
    if (!Terminated() && io->InputBufferIsEmpty())
      io->CheckForDataOnSource(-1);
    if (!Terminated() && !io->InputBufferIsEmpty()) {
      // The size tells whether OnRead took anything. With 300 bytes before and 200 after, the next
      // cycle calls OnRead again without waiting; with 300 still there, it needs more input first.
      size_t before = io->InputBufferSize();
      bool consumer = client->OnRead ? client->OnRead() : false;
      if (!Terminated() && io->InputBufferSize() >= before) {
        // Nothing was taken: a partial response waits for more bytes; bytes nobody will read
        // are dropped so the loop does not spin on them.
        if (consumer)
          io->CheckForDataOnSource(-1);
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
    // Removed before Close, so that closing raises no status event from a client being destroyed.
    // Close then ends the reader's wait before StopReader joins it.
    io->SetOnClosed(nullptr);
    io->Close();
  }
  StopReader();
  WatchSocket(-1);
}

void TmrvIdTCPClient::WatchSocket(int aSocket) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  if (FWatchedSocket >= 0)
    ::close(FWatchedSocket);
  FWatchedSocket = aSocket >= 0 ? ::fcntl(aSocket, F_DUPFD_CLOEXEC, 0) : -1;
  // An Abort that came before this duplicate existed had nothing to shut down, so it is applied
  // here.
  if (FAborted && FWatchedSocket >= 0)
    ::shutdown(FWatchedSocket, SHUT_RDWR);
}

void TmrvIdTCPClient::CheckAborted() {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  if (FAborted)
    throw TmrvSocketError("Connect aborted.");
}

// Fractions of a millisecond are cut off, so 0.6 ms left counts as 0. Meaningful only with a
// positive ConnectTimeout, because otherwise the deadline is the moment Connect began.
int TmrvIdTCPClient::RemainingMs() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  FConnectDeadline - std::chrono::steady_clock::now())
                  .count();
  return left > 0 ? int(left) : 0;
}

int TmrvIdTCPClient::ConnectTimeLeft() const {
  if (ConnectTimeout <= 0)
    return 0;
  int left = RemainingMs();
  if (left <= 0)
    throw TmrvSocketError("Connect timed out.");
  return left;
}

void TmrvIdTCPClient::Abort() {
  std::shared_ptr<TmrvIOHandler> io;
  {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    FAborted = true;
    // Shutting a connecting socket down wakes its poll with an error; one in a proxy or TLS
    // negotiation reads its end at once.
    if (FWatchedSocket >= 0)
      ::shutdown(FWatchedSocket, SHUT_RDWR);
    io = FIOHandler;
  }
  // Closed after the lock is released: Close can run OnStatus in this thread, and a handler that
  // asks for Connected would lock the same mutex again.
  if (io)
    io->Close();
}

std::shared_ptr<TmrvIOHandler> TmrvIdTCPClient::IOHandler() const {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  return FIOHandler;
}

bool TmrvIdTCPClient::Connected() const {
  auto io = IOHandler();
  return io && io->Connected();
}

void TmrvIdTCPClient::StopReader() {
  std::unique_ptr<TmrvTCPReadThread> reader;
  {
    // The lock covers only the swap. The reader takes it too, in IOHandler, so joining while
    // holding it could deadlock.
    std::lock_guard<std::mutex> lock(FHandlerLock);
    reader.swap(FReader);
  }
  if (!reader)
    return;
  // Never on the reader thread itself: the client is not destroyed there (its owner retires a
  // transport until another thread frees it), and Connect does not run there.
  reader->Terminate();
  reader->WaitFor();
}

// Tries the resolved addresses in turn and returns the first socket that connects, which the
// caller then owns. If none does, the error of the last attempt is raised.
int TmrvIdTCPClient::OpenSocket() {
  addrinfo hints{};
  hints.ai_family = IPVersion == Id_IPv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  std::string port = std::to_string(Port);
  std::string host = Host;
  // The resolver takes IPv6 literals without brackets: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 || !res)
    throw TmrvSocketError("Cannot resolve " + Host + ": " + gai_strerror(rc));
  std::string lastError = "no address";
  for (addrinfo *ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = SystemErrorText(errno);
      continue;
    }
    WatchSocket(fd);
    if (BoundPortMin > 0) {
      bool bound = false;
      // A maximum below the minimum means a single port: 5000 and 0 try just 5000.
      uint16_t hi = BoundPortMax >= BoundPortMin ? BoundPortMax : BoundPortMin;
      // The counter is wider than a port, since a 16-bit one would wrap from 65535 to 0 and never
      // pass the upper limit.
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
    // Non-blocking for the connect alone, so that the poll below can bound it; the old flags are
    // restored on success.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int waited;
      // The remaining time is computed again after a signal. The deadline is shared by all
      // addresses: if the first uses 3000 of 5000 ms, the next has 2000.
      do
        waited = ConnectTimeout > 0 && RemainingMs() == 0
                     ? 0
                     : ::poll(&p, 1, ConnectTimeout > 0 ? RemainingMs() : -1);
      while (waited < 0 && errno == EINTR);
      if (waited == 0) {
        ::close(fd);
        lastError = "Connect timed out.";
        continue;
      }
      // A failed connect also ends the poll, so the real outcome is read from SO_ERROR and put in
      // errno for the common failure branch.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      errno = err;
    }
    if (r != 0) {
      lastError = SystemErrorText(errno);
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, flags);
    int one = 1;
    if (!UseNagle)
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Negative keeps the system's default; 0 makes the close reset the connection and drop unsent
    // data.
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
  // The old reader looks up the handler in each cycle, so left running it could read the new
  // connection beside its successor.
  StopReader();
  CheckAborted();
  FConnectDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeout);
  std::unique_ptr<TmrvIOLayer> layer;
  try {
    int fd = OpenSocket();
    layer = std::make_unique<TmrvSocketLayer>(fd);
    for (auto &filter : Filters) {
      CheckAborted();
      layer = filter(std::move(layer));
    }
    CheckAborted();
  } catch (...) {
    WatchSocket(-1);
    throw;
  }
  auto io = std::make_shared<TmrvIOHandler>(std::move(layer));
  io->SetOnClosed([this] {
    if (OnStatus)
      OnStatus(hsDisconnected);
  });
  {
    // The duplicate stays watched until the handler is stored, so Abort finds one or the other at
    // every moment.
    std::lock_guard<std::mutex> lock(FHandlerLock);
    // A late close of the replaced handler must not report the new connection as lost.
    if (FIOHandler)
      FIOHandler->SetOnClosed(nullptr);
    FIOHandler = io;
  }
  // From here Abort closes the handler instead; the duplicate is no longer needed.
  WatchSocket(-1);
  if (OnConnected)
    OnConnected();
  auto reader = std::make_unique<TmrvTCPReadThread>(this);
  // Set before Start, because Run tests it at once and would otherwise sleep until terminated.
  reader->ReadSocket.store(true);
  reader->Start();
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FReader = std::move(reader);
}

void TmrvIdTCPClient::Disconnect(bool /*aNotifyPeer*/) {
  TmrvTCPReadThread *reader = TCPRead();
  if (reader)
    reader->Terminate();
  if (auto io = IOHandler()) {
    io->Close();
    io->InputBufferClear();
  }
  // A reader callback may call this, and the thread must not wait for itself.
  if (reader && !reader->IsCurrentThread())
    reader->WaitFor();
}
