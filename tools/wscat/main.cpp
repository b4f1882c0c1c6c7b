// qd-wscat: connect to a WebSocket URL, print each text message on its own line, send each line of
// standard input as a text message; --echo sends every message straight back.
#include "mrvSocket_Intercepts.h"
#include "mrvWebSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: qd-wscat [options] URL\n"
               "  -e, --echo            send every received message back (text as text, binary\n"
               "                        as binary) until the server closes\n"
               "  -t, --timeout MS      time allowed for the whole opening: connect, proxy, TLS\n"
               "                        and the upgrade (10000)\n"
               "  -w, --wait MS         after the end of input, wait this long after the last\n"
               "                        message before closing (1000)\n"
               "  -o, --origin TEXT     Origin line of the opening request\n"
               "  -p, --ping            print pongs and send a ping for each empty input line\n"
               "  -v, --verbose         report connect and close on standard error\n"
               "      --ca FILE         trust the certificates of FILE for wss (default: the\n"
               "                        system's trust store); the server is always verified\n"
               "      --proxy URL       http://[user:pass@]host:port, socks4://host:port,\n"
               "                        socks4a://host:port or socks5://[user:pass@]host:port\n"
               "      --log FILE        append the traffic to FILE (credentials masked)\n"
               "      --heartbeat SEC   ping every SEC seconds\n"
               "      --heartbeat-timeout SEC  close when pongs stop for SEC seconds\n"
               "      --watchdog SEC    reconnect every SEC seconds while disconnected; a lost\n"
               "                        connection then does not end the program\n"
               "      --compress        offer permessage-deflate (RFC 7692) compression\n"
               "URL schemes: ws, wss (TLS), tcp (plain stream).\n"
               "Exit status: 0 after a normal close, 1 on any failure (the error on stderr).\n");
}

// State shared by the main thread and the client's handlers. OutLock guards Error, Code and the
// output streams, while WaitLock guards Changes. The atomics can be read without either lock.
struct TState {
  std::mutex OutLock;
  std::atomic<bool> Closed{false};
  std::atomic<bool> Failed{false};
  std::atomic<int64_t> LastMessageMs{0};
  std::string Error;
  int32_t Code = 0;

  // The main thread sleeps until something it waits for happens: standard input, or a change
  // told by Wake (end of the connection, a message that restarts the quiet time).
  std::mutex WaitLock;
  std::condition_variable Changed;
  int WakePipe[2] = {-1, -1}; // wakes a poll on standard input
  uint64_t Changes = 0;       // under WaitLock
  // Signals both ways the main thread can sleep: the condition variable and the poll on standard
  // input. Changes grows under WaitLock, so a waiter that noted the count under the same lock
  // cannot miss the change. Callers store their own news, such as Closed or LastMessageMs, before
  // calling.
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(WaitLock);
      ++Changes;
    }
    Changed.notify_all();
    const char byte = 1;
    // The pipe does not block, so a full one drops the byte; that loses nothing, because a full
    // pipe already makes the poll return.
    if (WakePipe[1] >= 0)
      (void)!::write(WakePipe[1], &byte, 1);
  }
};

// Taken from the steady clock, so clock adjustments do not disturb the quiet time; only
// differences between two readings mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

// Parses the options, sets up the client and its handlers, connects, then alternates between
// sending input and waiting for the end. Handlers are assigned before Connect so that failures
// during the opening are recorded too. Bad usage returns 2, and a failed opening or a recorded
// error returns 1.
int main(int argc, char **argv) {
  bool echo = false, verbose = false, pings = false, compress = false;
  int timeout = 10000, wait = 1000;
  std::string url, origin, ca, proxy, log;
  int heartbeat = 0, heartbeatTimeout = 0, watchdog = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value after the current option and moves i past it, so the loop does not read it
    // as an option or URL. An option standing last ends the program with status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-e" || a == "--echo")
      echo = true;
    else if (a == "-v" || a == "--verbose")
      verbose = true;
    else if (a == "-p" || a == "--ping")
      pings = true;
    else if (a == "-t" || a == "--timeout")
      timeout = std::atoi(next().c_str());
    else if (a == "-w" || a == "--wait")
      wait = std::atoi(next().c_str());
    else if (a == "-o" || a == "--origin")
      origin = next();
    else if (a == "--ca")
      ca = next();
    else if (a == "--proxy")
      proxy = next();
    else if (a == "--log")
      log = next();
    else if (a == "--heartbeat")
      heartbeat = std::atoi(next().c_str());
    else if (a == "--heartbeat-timeout")
      heartbeatTimeout = std::atoi(next().c_str());
    else if (a == "--watchdog")
      watchdog = std::atoi(next().c_str());
    else if (a == "--compress")
      compress = true;
    else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      Usage();
      return 2;
    } else
      url = a;
  }
  if (url.empty()) {
    Usage();
    return 2;
  }

  TState state;
  // Non-blocking on both ends: the drain loop further down stops when the pipe is empty, and a
  // handler calling Wake never waits for the reader.
  if (::pipe2(state.WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("qd-wscat: pipe");
    return 1;
  }
  TmrvWebSocketClient client;
  // Everything runs on the reader thread; output is serialised here.
  client.SetNotifyEvents(neNoSync);
  try {
    client.SetURL(url);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "qd-wscat: %s\n", e.what());
    return 1;
  }
  client.Options().Origin = origin;
  client.ConnectTimeout = timeout;
  client.TLSOptions().RootCertFile = ca;
  if (!log.empty()) {
    client.LogFile().Enabled = true;
    client.LogFile().FileName = log;
  }
  // The timeout is passed on only together with an interval; --heartbeat-timeout alone changes
  // nothing.
  if (heartbeat > 0) {
    client.HeartBeat().Enabled = true;
    client.HeartBeat().Interval = heartbeat;
    client.HeartBeat().Timeout = heartbeatTimeout;
  }
  if (compress)
    client.Extensions().PerMessage_Deflate().Enabled = true;
  if (watchdog > 0) {
    client.WatchDog().Enabled = true;
    client.WatchDog().Interval = watchdog;
  }
  if (!proxy.empty()) {
    // scheme://[user:password@]host:port
    auto &p = client.Proxy();
    p.Enabled = true;
    std::string rest = proxy;
    size_t sep = rest.find("://");
    std::string scheme = sep == std::string::npos ? "http" : rest.substr(0, sep);
    if (sep != std::string::npos)
      rest = rest.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/')
      rest.pop_back();
    // The last @ ends the credentials, so a password may contain one.
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
      std::string cred = rest.substr(0, at);
      rest = rest.substr(at + 1);
      // The first colon separates user from password, so later colons stay in the password.
      // Without a colon the whole text is the user name and the password is empty.
      size_t colon = cred.find(':');
      p.Username = cred.substr(0, colon);
      p.Password = colon == std::string::npos ? "" : cred.substr(colon + 1);
    }
    // Without a colon the whole rest is the host, and the client's preset port stays in force.
    size_t colon = rest.rfind(':');
    p.Host = rest.substr(0, colon);
    if (colon != std::string::npos)
      p.Port = std::atoi(rest.substr(colon + 1).c_str());
    if (scheme == "socks5")
      p.ProxyType = pxySocks5;
    else if (scheme == "socks4")
      p.ProxyType = pxySocks4;
    else if (scheme == "socks4a")
      p.ProxyType = pxySocks4A;
    else if (scheme == "http")
      p.ProxyType = pxyHTTP;
    else {
      std::fprintf(stderr, "qd-wscat: unknown proxy scheme %s\n", scheme.c_str());
      return 2;
    }
  }
  client.OnConnect = [&](TmrvWSConnection *) {
    if (verbose)
      std::fprintf(stderr, "connected to %s\n", url.c_str());
  };
  // What goes to standard output may end up in a terminal log or a pipe: credentials masked.
  auto masked = [](std::string aText) {
    MaskCredentials(aText);
    return aText;
  };
  client.OnMessage = [&](TmrvWSConnection *, const std::string &aText) {
    // The time is stored before the wake, so the main thread, once awake, computes the remaining
    // quiet time from this message.
    state.LastMessageMs.store(NowMs());
    state.Wake();
    // The echo sends the text as received; masking applies only to the copy that is printed.
    if (echo) {
      client.WriteData(aText);
      return;
    }
    const std::string text = masked(aText);
    std::lock_guard<std::mutex> lock(state.OutLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  client.OnBinary = [&](TmrvWSConnection *, const TmrvMemoryStream &aData) {
    state.LastMessageMs.store(NowMs());
    state.Wake();
    if (echo) {
      client.WriteData(aData);
      return;
    }
    std::lock_guard<std::mutex> lock(state.OutLock);
    std::fprintf(stdout, "[binary %zu bytes]\n", aData.Size());
    std::fflush(stdout);
  };
  client.OnDisconnect = [&](TmrvWSConnection *, int32_t aCode) {
    {
      // The lock is confined to this block, so Wake takes WaitLock without OutLock being held.
      std::lock_guard<std::mutex> lock(state.OutLock);
      state.Code = aCode;
      if (verbose)
        std::fprintf(stderr, "disconnected (%d)\n", aCode);
    }
    // With the watchdog a loss is repaired, not the end.
    if (watchdog <= 0) {
      // Closed is set before the wake because both the main loop and its wait condition test it.
      state.Closed.store(true);
      state.Wake();
    }
  };
  std::atomic<bool> opened{false};
  // Shared by OnException and OnError. Without the watchdog, or before the first opening has
  // succeeded, the error is recorded and leads to exit status 1. After that, with the watchdog on,
  // it is only printed and the program goes on.
  auto fail = [&](const std::string &aText) {
    std::lock_guard<std::mutex> lock(state.OutLock);
    if (watchdog > 0 && opened.load()) {
      // Reported as it happens; the watchdog tries again.
      std::fprintf(stderr, "qd-wscat: %s\n", masked(aText).c_str());
      return;
    }
    // The first error is kept for the final report; later ones do not replace it.
    if (state.Error.empty())
      state.Error = aText;
    state.Failed.store(true);
  };
  client.OnException = [&](TmrvWSConnection *, const std::exception &e) { fail(e.what()); };
  client.OnError = [&](TmrvWSConnection *, const std::string &aError) { fail(aError); };

  if (!client.Connect(timeout)) {
    // Called before OutLock is taken, because the disconnect handler needs that lock itself.
    client.Disconnect(1000);
    std::lock_guard<std::mutex> lock(state.OutLock);
    std::fprintf(stderr, "qd-wscat: %s\n",
                 state.Error.empty() ? "connection not opened in time" : state.Error.c_str());
    return 1;
  }
  opened.store(true);

  // Echo mode never reads standard input and goes straight to the waiting part of the loop.
  bool inputOpen = !echo;
  int64_t inputEndedMs = 0;
  std::string pending;
  while (!state.Closed.load()) {
    if (inputOpen) {
      // Standard input, or a wake (the connection ended).
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {state.WakePipe[0], POLLIN, 0}};
      // Sleeps without a limit. An interrupted poll goes round again and tests Closed on the way.
      if (::poll(p, 2, -1) <= 0)
        continue;
      if (p[1].revents) {
        char drain[64];
        // Emptied completely, as a leftover byte would make the next poll return at once.
        while (::read(state.WakePipe[0], drain, sizeof drain) > 0) {
        }
      }
      if (!p[0].revents)
        continue;
      char buf[65536];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // End of input and a read error are treated alike. A last line without a newline is still
      // sent, and the quiet time starts counting here.
      if (n <= 0) {
        inputOpen = false;
        inputEndedMs = NowMs();
        if (!pending.empty())
          client.WriteData(pending);
        pending.clear();
      } else {
        pending.append(buf, size_t(n));
        size_t nl;
        // A read can end in the middle of a line: after "ab\ncd" the message "ab" goes out and
        // "cd" waits in pending for more input. A carriage return before the newline is dropped.
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, nl);
          if (!line.empty() && line.back() == '\r')
            line.pop_back();
          pending.erase(0, nl + 1);
          if (pings && line.empty()) {
            // The ping finishes before OutLock is taken, so messages arriving meanwhile can still
            // be printed.
            bool ok = client.Ping(5000, "");
            std::lock_guard<std::mutex> lock(state.OutLock);
            std::fprintf(stderr, ok ? "pong\n" : "no pong\n");
          } else {
            client.WriteData(line);
          }
        }
      }
      continue;
    }
    // Input ended: echo runs until the server closes; otherwise the program closes once no
    // message has come for the wait time.
    std::unique_lock<std::mutex> lock(state.WaitLock);
    // Noted under WaitLock, which Wake also needs, so no change can slip in between this reading
    // and the sleep. A message that came earlier has already stored its time, which is read below.
    const uint64_t seen = state.Changes;
    auto changed = [&] { return state.Closed.load() || state.Changes != seen; };
    if (echo) {
      // Each echoed message also ends this wait; the loop then tests Closed and sleeps again.
      state.Changed.wait(lock, changed);
      continue;
    }
    // The later of the two moments counts. With input ended at 5000, a last message at 5400, a
    // wait of 1000 and the time now 5900, 500 ms are left. Before any message LastMessageMs is 0,
    // so the end of input decides.
    const int64_t quietSince = std::max(inputEndedMs, state.LastMessageMs.load());
    const int64_t left = quietSince + wait - NowMs();
    if (left <= 0)
      break;
    // Waking early or timing out both lead back to the top, where the time left is worked out
    // afresh; a new message thus extends the run.
    state.Changed.wait_for(lock, std::chrono::milliseconds(left), changed);
  }
  bool serverClosed = state.Closed.load();
  // Skipped when the connection has already ended. Like the failed opening, it comes before
  // OutLock is taken, since the disconnect handler locks it.
  if (!serverClosed)
    client.Disconnect(5000);
  std::lock_guard<std::mutex> lock(state.OutLock);
  // An error recorded at any point gives status 1, even if the connection closed afterwards.
  if (state.Failed.load()) {
    std::fprintf(stderr, "qd-wscat: %s\n", state.Error.c_str());
    return 1;
  }
  return 0;
}
