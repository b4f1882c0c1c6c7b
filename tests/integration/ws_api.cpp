// An API component attached to a client: the reader thread calls into it for every message, and
// detaching it (or destroying it) must wait for such a call, never race it.
#include "mrvWebSocket.h"
#include "mrvWebSocket_APIs.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Counts what arrives; every call writes to members, so a call into a destroyed API is a
// use after free under AddressSanitizer and a race under ThreadSanitizer.
struct TFlow {
  std::mutex Lock;
  std::condition_variable Changed;
  int64_t Sent = 0, Received = 0;
  void Arrived() {
    {
      std::lock_guard<std::mutex> l(Lock);
      ++Received;
    }
    Changed.notify_all();
  }
};

class TCountingAPI : public TmrvWSAPI_client {
public:
  explicit TCountingAPI(TFlow &aFlow) : FFlow(aFlow) {}
  ~TCountingAPI() override { SetClient(nullptr); }
  void DispatchMessage(const TmrvWSConnectionPtr &, const std::string &aText) override {
    FTexts.push_back(aText);
    FCount.fetch_add(1);
    FFlow.Arrived();
  }
  int Count() const { return FCount.load(); }

private:
  TFlow &FFlow;
  std::vector<std::string> FTexts;
  std::atomic<int> FCount{0};
};

TEST(WSAPIAttachment, AnAPIDetachedWhileMessagesArriveIsNeverCalledAfterwards) {
  qdtest::TChildProcess peer;
  peer.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py", "echo"});
  auto line = peer.WaitForLine("PORT ", 20s);
  ASSERT_TRUE(line);
  TFlow flow;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync); // the reader thread calls into the API itself
  client.OnMessage = [&](TmrvWSConnection *, const std::string &) { flow.Arrived(); };
  client.SetURL("ws://127.0.0.1:" + line->substr(5) + "/");
  ASSERT_TRUE(client.Connect(10000));

  // Echoes keep coming all the time: at most 32 on their way.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      {
        std::unique_lock<std::mutex> l(flow.Lock);
        if (!flow.Changed.wait_for(l, 5s,
                                   [&] { return stop.load() || flow.Sent - flow.Received < 32; }))
          return; // the echoes stopped: the assertions below tell
        if (stop.load())
          return;
        ++flow.Sent;
      }
      client.WriteData("tick");
    }
  });

  int attachedRounds = 0;
  for (int round = 0; round < 40; ++round) {
    auto api = std::make_unique<TCountingAPI>(flow);
    api->SetClient(&client);
    {
      std::unique_lock<std::mutex> l(flow.Lock);
      flow.Changed.wait_for(l, 5s, [&] { return api->Count() > 0; });
    }
    attachedRounds += api->Count() > 0;
    api.reset(); // detaches: a message arriving now goes to the client's own OnMessage
    EXPECT_EQ(client.API(), nullptr);
  }
  {
    std::lock_guard<std::mutex> l(flow.Lock);
    stop.store(true);
  }
  flow.Changed.notify_all();
  writer.join();
  EXPECT_EQ(attachedRounds, 40);
  EXPECT_TRUE(client.Disconnect(5000));
}

} // namespace
