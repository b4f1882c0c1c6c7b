// The TCP client transport: connect (with its filters), reader thread, disconnect and status.
#pragma once

#include "mrvTCP_Classes.h"
#include "mrvWebSocket_Classes_SyncObjs.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum TIdIPVersion { Id_IPv4, Id_IPv6 };
enum TIdStatus { hsResolving, hsConnecting, hsConnected, hsDisconnecting, hsDisconnected };
enum TmrvTCPMode { tcpmDefault };

class TmrvIdTCPClient;

/// The reader thread of a TCP client: blocks until data arrives (or the socket ends) and hands it
/// to its owner. Terminate wakes it, and so does the I/O handler's Wake (work for OnThread).
class TmrvTCPReadThread : public TmrvIdThread {
public:
  explicit TmrvTCPReadThread(TmrvIdTCPClient *aClient) : TmrvIdThread("TCPRead"), Client(aClient) {}
  ~TmrvTCPReadThread() override;
  std::atomic<bool> ReadSocket{false};
  TmrvIdTCPClient *Client;
  std::atomic<bool> Executed{false};
  TmrvTCPMode TCPMode = tcpmDefault;

protected:
  void Run() override;
  void Terminating() override;
};

/// A connected-stream client: resolves, connects within a time-out, stacks its filters on the
/// socket, raises the connected event in the connecting thread, then starts its reader thread.
///
/// Threads: Connect runs on one thread (the activating one); Abort, Disconnect, Connected,
/// IOHandler and TCPRead may be called from any thread meanwhile. The reader thread runs
/// OnThread, OnRead and OnReadException; the owner destroys the client from another thread.
class TmrvIdTCPClient {
public:
  /// Wraps the layer below in a filter (proxy tunnel, TLS, intercept); may negotiate and raise.
  using TLayerFactory = std::function<std::unique_ptr<TmrvIOLayer>(std::unique_ptr<TmrvIOLayer>)>;

  TmrvIdTCPClient() = default;
  ~TmrvIdTCPClient();
  TmrvIdTCPClient(const TmrvIdTCPClient &) = delete;
  TmrvIdTCPClient &operator=(const TmrvIdTCPClient &) = delete;

  std::string Host;
  int32_t Port = 0;
  bool UseNagle = false;
  TIdIPVersion IPVersion = Id_IPv4;
  int32_t ConnectTimeout = 0; // ms; 0 = the system's own
  int32_t ReadTimeout = -1;
  uint16_t BoundPortMin = 0, BoundPortMax = 0;
  int32_t LingerState = -1;
  std::vector<TLayerFactory> Filters;

  std::function<void()> OnConnected;
  std::function<void(TIdStatus)> OnStatus;
  std::function<void()> OnThread; // each reader cycle
  std::function<bool()> OnRead;   // data buffered; false when nobody reads it
  std::function<void(std::exception_ptr, const std::string &aMessage, bool aGraceful)>
      OnReadException;

  /// Connects; raises TmrvSocketError (or a filter's error) on failure, also when Abort was
  /// called before or during it.
  void Connect();
  /// Makes a Connect in progress (TCP connect, proxy or TLS negotiation) fail at once, and any
  /// later one; a connected socket is shut down. Callable from any thread.
  void Abort();
  /// Milliseconds left of ConnectTimeout since Connect began (0 when there is no time-out);
  /// raises "Connect timed out." once none is left. For the filters negotiating in Connect.
  int ConnectTimeLeft() const;
  /// Closes the socket; the status event follows in this thread when it was open.
  void Disconnect(bool aNotifyPeer = false);
  bool Connected() const;
  std::shared_ptr<TmrvIOHandler> IOHandler() const;
  TmrvTCPReadThread *TCPRead() const {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    return FReader.get();
  }
  /// Stops the reader thread and waits for it, unless called on the reader thread itself.
  void StopReader();
  void EnterCS() { FCS.Acquire(); }
  void LeaveCS() { FCS.Release(); }

private:
  int OpenSocket();
  /// Lets Abort reach the socket being connected (through a duplicate, so that its number is
  /// never reused while Abort may still use it); -1 ends that.
  void WatchSocket(int aSocket);
  void CheckAborted();
  int RemainingMs() const;
  std::chrono::steady_clock::time_point FConnectDeadline;
  int FWatchedSocket = -1; // under FHandlerLock
  bool FAborted = false;   // under FHandlerLock
  std::shared_ptr<TmrvIOHandler> FIOHandler;
  mutable std::mutex FHandlerLock;
  std::unique_ptr<TmrvTCPReadThread> FReader;
  TmrvCriticalSection FCS;
};

/// The WebSocket client's transport.
using TmrvWSCustomClient = TmrvIdTCPClient;
