// A TCP relay on loopback that holds every chunk for a fixed time in each direction, so that a
// local peer looks as far away as a real exchange: 20 ms each way is a 40 ms round trip. The
// local kernel completes the TCP handshake at once, so a new connection's first bytes are held
// one round trip longer, which is what the handshake costs over a real network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace qdbench {

class TLoopbackRelay {
public:
  TLoopbackRelay(uint16_t aTargetPort, std::chrono::milliseconds aDelay)
      : FTargetPort(aTargetPort), FDelay(aDelay) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(FListen, 16) != 0)
      throw std::runtime_error("relay: cannot listen");
    socklen_t n = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &n);
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }

  ~TLoopbackRelay() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR); // wakes accept()
    FAccept.join();
    for (auto &pipe : FPipes)
      pipe->Stop();
    FPipes.clear(); // joins their threads
    ::close(FListen);
  }
  TLoopbackRelay(const TLoopbackRelay &) = delete;
  TLoopbackRelay &operator=(const TLoopbackRelay &) = delete;

  uint16_t Port() const { return FPort; }

private:
  static sockaddr_in Loopback(uint16_t aPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // One direction of one connection: a reader that stamps each chunk with its due time and a
  // writer that passes it on when due.
  class TPipe {
  public:
    TPipe(int aFrom, int aTo, std::chrono::milliseconds aDelay,
          std::chrono::milliseconds aFirstExtra)
        : FFrom(aFrom), FTo(aTo), FDelay(aDelay), FFirstExtra(aFirstExtra) {
      FReader = std::thread([this] { Read(); });
      FWriter = std::thread([this] { Write(); });
    }
    ~TPipe() {
      Stop();
      FReader.join();
      FWriter.join();
    }
    void Stop() {
      {
        std::lock_guard lock(FLock);
        FStopped = true;
      }
      FWake.notify_all();
      ::shutdown(FFrom, SHUT_RDWR);
      ::shutdown(FTo, SHUT_RDWR);
    }

  private:
    struct TChunk {
      std::chrono::steady_clock::time_point Due;
      std::string Bytes; // empty: end of stream
    };
    void Read() {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(FFrom, buffer, sizeof buffer);
        std::lock_guard lock(FLock);
        FChunks.push_back({std::chrono::steady_clock::now() + FDelay + FFirstExtra,
                           n > 0 ? std::string(buffer, size_t(n)) : std::string()});
        FFirstExtra = std::chrono::milliseconds(0);
        FWake.notify_all();
        if (n <= 0)
          return;
      }
    }
    void Write() {
      std::unique_lock lock(FLock);
      for (;;) {
        FWake.wait(lock, [this] { return FStopped || !FChunks.empty(); });
        if (FStopped)
          return;
        const auto due = FChunks.front().Due;
        if (FWake.wait_until(lock, due, [this] { return FStopped; }))
          return;
        TChunk chunk = std::move(FChunks.front());
        FChunks.pop_front();
        lock.unlock();
        if (chunk.Bytes.empty()) {
          ::shutdown(FTo, SHUT_WR);
          return;
        }
        for (size_t done = 0; done < chunk.Bytes.size();) {
          const ssize_t n =
              ::send(FTo, chunk.Bytes.data() + done, chunk.Bytes.size() - done, MSG_NOSIGNAL);
          if (n <= 0)
            return;
          done += size_t(n);
        }
        lock.lock();
      }
    }

    int FFrom, FTo;
    std::chrono::milliseconds FDelay, FFirstExtra;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TChunk> FChunks;
    bool FStopped = false;
    std::thread FReader, FWriter;
  };

  // Owns both sockets of one relayed connection and its two directions.
  class TConnection {
  public:
    TConnection(int aClient, int aServer, std::chrono::milliseconds aDelay)
        : FClient(aClient), FServer(aServer),
          FUp(std::make_unique<TPipe>(aClient, aServer, aDelay, 2 * aDelay)),
          FDown(std::make_unique<TPipe>(aServer, aClient, aDelay, std::chrono::milliseconds(0))) {}
    ~TConnection() {
      FUp.reset();
      FDown.reset();
      ::close(FClient);
      ::close(FServer);
    }
    void Stop() {
      FUp->Stop();
      FDown->Stop();
    }

  private:
    int FClient, FServer;
    std::unique_ptr<TPipe> FUp, FDown;
  };

  void AcceptLoop() {
    for (;;) {
      const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 || FStop) {
        if (client >= 0)
          ::close(client);
        return;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = Loopback(FTargetPort);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(client);
        if (server >= 0)
          ::close(server);
        continue;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      FPipes.push_back(std::make_unique<TConnection>(client, server, FDelay));
    }
  }

  uint16_t FTargetPort;
  std::chrono::milliseconds FDelay;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::list<std::unique_ptr<TConnection>> FPipes; // only the accept thread adds, until joined
  std::thread FAccept;
};

} // namespace qdbench
