// Receiving 1 000 000 ticker-sized text messages from a loopback server that sends pre-built
// frames as fast as it can: our client, a Boost.Beast client, and a plain socket reader that only
// counts bytes (the limit). Counters: messages per second and reader-thread CPU ns per message.
// The run ends with the median rate of each and our ratios to the other two.
#include "mrvWebSocket.h"

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// One run's message count, shared by server and readers. It has to stay a multiple of KBatch,
// because the server sends whole blocks: 1,000,000 / 10,000 gives exactly 100 of them, while a
// remainder would make it send more frames than the readers count.
constexpr size_t KMessages = 1000000;

// The payload is 406 bytes. Its length must stay between 126 and 65,535, the range that the frame
// header built in TFrameServer can express.
const std::string KTicker =
    R"({"type":"ticker","sequence":37475248783,"product_id":"BTC-USD","price":"42137.51",)"
    R"("open_24h":"41297.99","volume_24h":"13957.89064530","low_24h":"41034.01",)"
    R"("high_24h":"42531.00","volume_30d":"421753.62891003","best_bid":"42137.50",)"
    R"("best_bid_size":"0.04270000","best_ask":"42137.51","best_ask_size":"0.00152001",)"
    R"("side":"buy","time":"2022-01-17T16:05:25.381342Z","trade_id":271234571,)"
    R"("last_size":"0.00005286"})";

// CPU time of the calling thread only, so both readings of a pair must come from the same thread.
// Time spent blocked waiting for data does not count, unlike in the wall-clock rate.
double ThreadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// A one-connection server: answers the upgrade, then writes KMessages text frames in big blocks.
class TFrameServer {
public:
  TFrameServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(FListen, 4);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
    Port = ntohs(a.sin_port);
    std::string frame;
    // An unmasked server frame: 0x81 is a final text frame, 126 announces a 16-bit length, and the
    // length follows high byte first. For 406 bytes that is 1 and 150 (256 + 150), so header and
    // payload make 410 bytes.
    frame.push_back(char(0x81));
    frame.push_back(char(126));
    frame.push_back(char(KTicker.size() >> 8));
    frame.push_back(char(KTicker.size() & 0xFF));
    frame += KTicker;
    FrameSize = frame.size();
    // Joining 10,000 frames into one block of about 4.1 MB keeps the server's cost per message
    // tiny, so that the reader under test sets the pace.
    for (size_t i = 0; i < KBatch; ++i)
      FBlock += frame;
    // Started last, since Serve uses the listening socket and the block at once.
    FThread = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket wakes a blocked accept, which then fails and ends Serve;
  // only after that can the join return. A connection still being served delays it until that
  // client hangs up.
  ~TFrameServer() {
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FThread.join();
  }
  int Port = 0;
  size_t FrameSize = 0;

private:
  static constexpr size_t KBatch = 10000;
  // Serves one client at a time: read the request, answer it if it carries a key, send all the
  // blocks, wait for the hang-up, accept the next. A reader that kept its connection open would
  // hold up the following run.
  void Serve() {
    for (;;) {
      int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0)
        return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
          break;
        head.append(buf, size_t(n));
      }
      std::string response;
      size_t k = head.find("Sec-WebSocket-Key: ");
      if (k == std::string::npos)
        k = head.find("sec-websocket-key: ");
      if (k != std::string::npos) {
        std::string key = head.substr(k + 19, head.find("\r\n", k) - k - 19);
        // The accept value of RFC 6455: SHA-1 over the client's key and this fixed GUID, in
        // Base64. The 20-byte digest becomes 28 characters, and EVP_EncodeBlock adds the
        // terminating zero that the string concatenation relies on.
        std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[20];
        unsigned int dl = 0;
        EVP_Digest(text.data(), text.size(), digest, &dl, EVP_sha1(), nullptr);
        char b64[64];
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64), digest, 20);
        response = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                   b64 + "\r\n\r\n";
      }
      if (!response.empty())
        ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      // Frames follow the answer without a pause, so a client can receive the first ones together
      // with the end of the handshake.
      for (size_t sent = 0; sent < KMessages; sent += KBatch) {
        const char *p = FBlock.data();
        size_t left = FBlock.size();
        while (left > 0) {
          // send may take only part of the block, hence the inner loop. MSG_NOSIGNAL turns a
          // client's early hang-up into an error return instead of a SIGPIPE that would end the
          // process.
          ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
          if (n <= 0) {
            left = 0;
            // Ends the outer loop too, so no further block is tried on a broken connection.
            sent = KMessages;
            break;
          }
          p += n;
          left -= size_t(n);
        }
      }
      // Wait for the client to hang up.
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
    }
  }
  int FListen = -1;
  std::string FBlock;
  std::thread FThread;
};

// Built on first use and shared by all three benchmarks, so the block is prepared once and the
// port stays the same.
TFrameServer &Server() {
  static TFrameServer server;
  return server;
}

// Messages per second of every repetition, by reader.
std::map<std::string, std::vector<double>> &Rates() {
  static std::map<std::string, std::vector<double>> rates;
  return rates;
}

// Takes a copy, so sorting leaves the recorded order alone. Three repetitions give index 1, the
// middle one; an even count gives the upper of the two middle values, and an empty list gives 0.
double Median(std::vector<double> aValues) {
  if (aValues.empty())
    return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

// Records one repetition for the closing summary and for the benchmark's own output. For example,
// 0.5 s and 0.25e9 ns of CPU time give 2,000,000 messages per second and 250 ns per message.
void Report(benchmark::State &state, const char *aReader, double aSeconds, double aCpuNs) {
  Rates()[aReader].push_back(double(KMessages) / aSeconds);
  state.SetIterationTime(aSeconds);
  state.counters["msgs_per_s"] = double(KMessages) / aSeconds;
  state.counters["cpu_ns_per_msg"] = aCpuNs / double(KMessages);
  state.SetItemsProcessed(int64_t(KMessages));
}

void BM_MrvWebSocketClient(benchmark::State &state) {
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    size_t count = 0;
    double cpuStart = 0, cpuEnd = 0;
    bool ok = true;
    // Declared after the variables its handler captures, so it is destroyed before them.
    TmrvWebSocketClient client;
    client.SetNotifyEvents(neNoSync);
    client.SetURL("ws://127.0.0.1:" + std::to_string(Server().Port) + "/");
    // Set before Connect, because the server starts sending as soon as it has answered the
    // upgrade. Both CPU readings are taken inside the handler, since the clock belongs to the
    // thread that calls it; they span the first message to the last.
    client.OnMessage = [&](TmrvWSConnection *, const std::string &aText) {
      if (count == 0)
        cpuStart = ThreadCpuNs();
      // Only the length is compared, which keeps the check cheap next to the receiving being
      // measured.
      if (aText.size() != KTicker.size())
        ok = false;
      if (++count == KMessages) {
        cpuEnd = ThreadCpuNs();
        std::lock_guard<std::mutex> l(m);
        cv.notify_all();
      }
    };
    auto start = std::chrono::steady_clock::now();
    if (!client.Connect(10000)) {
      state.SkipWithError("connect failed");
      return;
    }
    {
      std::unique_lock<std::mutex> l(m);
      // Gives up after 120 seconds; the count check below then reports the run as failed.
      cv.wait_for(l, std::chrono::seconds(120), [&] { return count == KMessages; });
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    client.Disconnect(5000);
    if (count != KMessages || !ok) {
      state.SkipWithError("messages missing or damaged");
      return;
    }
    Report(state, "ours", seconds, cpuEnd - cpuStart);
  }
}

void BM_BeastClient(benchmark::State &state) {
  namespace beast = boost::beast;
  namespace ws = beast::websocket;
  using boost::asio::ip::tcp;
  for (auto _ : state) {
    boost::asio::io_context ioc;
    tcp::resolver resolver(ioc);
    ws::stream<tcp::socket> stream(ioc);
    auto start = std::chrono::steady_clock::now();
    boost::asio::connect(stream.next_layer(),
                         resolver.resolve("127.0.0.1", std::to_string(Server().Port)));
    stream.next_layer().set_option(tcp::no_delay(true));
    stream.handshake("127.0.0.1", "/");
    beast::flat_buffer buffer;
    double cpuStart = ThreadCpuNs();
    size_t count = 0;
    bool ok = true;
    for (; count < KMessages; ++count) {
      // read appends to the buffer, so without clearing it the size check would fail from the
      // second message on.
      buffer.clear();
      stream.read(buffer);
      if (buffer.size() != KTicker.size())
        ok = false;
      benchmark::DoNotOptimize(buffer.data().data());
    }
    double cpu = ThreadCpuNs() - cpuStart;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    beast::error_code ec;
    // Drops the TCP connection without a WebSocket closing handshake; the server only waits for
    // its read to end.
    stream.next_layer().close(ec);
    if (!ok) {
      state.SkipWithError("messages damaged");
      return;
    }
    Report(state, "Beast", seconds, cpu);
  }
}

void BM_PlainSocketReader(benchmark::State &state) {
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(Server().Port));
    auto start = std::chrono::steady_clock::now();
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      state.SkipWithError("connect failed");
      return;
    }
    // No key: the server skips the answer and sends the frames at once.
    const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request, sizeof request - 1, 0);
    double cpuStart = ThreadCpuNs();
    // With no answer sent, every byte received belongs to a frame: 1,000,000 × 410 = 410,000,000
    // bytes expected.
    size_t expected = KMessages * Server().FrameSize, got = 0;
    static char buf[256 * 1024];
    while (got < expected) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0)
        break;
      got += size_t(n);
    }
    double cpu = ThreadCpuNs() - cpuStart;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    if (got != expected) {
      state.SkipWithError("short read");
      return;
    }
    Report(state, "plain reader", seconds, cpu);
  }
}

} // namespace

// One iteration is a whole connection with all its messages, timed by the value handed to
// SetIterationTime. Three repetitions put three rates per reader into the median.
BENCHMARK(BM_MrvWebSocketClient)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeastClient)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSocketReader)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A reader left out by a benchmark filter, or one that failed each time, has no rates. Its
  // median is then 0, and the checks below skip the ratio instead of dividing by zero.
  const double ours = Median(Rates()["ours"]), plain = Median(Rates()["plain reader"]),
               beast = Median(Rates()["Beast"]);
  std::printf("\nmedian msgs/s: ours %.2f M, plain reader %.2f M, Beast %.2f M\n", ours / 1e6,
              plain / 1e6, beast / 1e6);
  if (ours > 0 && plain > 0)
    std::printf("ours / plain reader: %.2fx\n", ours / plain);
  if (ours > 0 && beast > 0)
    std::printf("ours / Beast: %.2fx\n", ours / beast);
  return 0;
}
