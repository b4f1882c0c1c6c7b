// The WebSocket client against an independent peer (python3-websockets and hand-written answers).
#include "mrvSync.h"
#include "mrvWebSocket.h"
#include "mrvWebSocket_APIs.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// One run of the Python fixture server in a given mode. The constructor returns once the child has
// announced its port, so Port is usable as soon as the object exists.
struct TPeer {
  qdtest::TChildProcess Process;
  int Port = 0;
  explicit TPeer(const std::string &aMode) {
    Process.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py", aMode});
    // The child picks its port and prints it. If the line does not come within 20 s the
    // constructor throws, which ends the test there instead of letting it connect to port 0.
    auto line = Process.WaitForLine("PORT ", 20s);
    if (!line)
      throw std::runtime_error("peer did not start: " + aMode);
    // Skips the five characters of "PORT ": the line "PORT 40123" gives 40123.
    Port = std::stoi(line->substr(5));
  }
  std::string URL(const std::string &aScheme = "ws", const std::string &aPath = "/") const {
    return aScheme + "://127.0.0.1:" + std::to_string(Port) + aPath;
  }
};

// Records what a client raises, in order, with the raising thread.
struct TRecorder {
  // Guards the fields below. The handlers write them on whatever thread the client raises its
  // events, while the test thread waits for them.
  std::mutex Lock;
  std::condition_variable Signal;
  std::vector<std::string> Events;
  std::vector<std::string> Texts, Binaries;
  std::thread::id ConnectThread, DisconnectThread;
  int Connects = 0, Disconnects = 0, Exceptions = 0;
  // -1 means no disconnect has been seen yet. It differs from 0, the code expected for a loss that
  // carries no close code.
  int32_t LastCode = -1;

  // Takes Lock itself, and the mutex is not recursive, so a caller must have released it. That is
  // why the handlers below keep their own locked part in an inner block.
  void Add(const std::string &aEvent) {
    {
      std::lock_guard<std::mutex> l(Lock);
      Events.push_back(aEvent);
    }
    // Notifies after the block has released Lock, so a woken waiter can take it at once.
    Signal.notify_all();
    mrvSyncWake(); // a test thread pumping the UI queue looks again
  }
  // The handlers keep a pointer to this recorder, so it must outlive the client's events. The
  // tests declare the recorder before the client, which destroys the client first.
  void Bind(TmrvWSClient &aClient) {
    aClient.OnConnect = [this](TmrvWSConnection *) {
      {
        std::lock_guard<std::mutex> l(Lock);
        ConnectThread = std::this_thread::get_id();
        ++Connects;
      }
      Add("connect");
    };
    aClient.OnDisconnect = [this](TmrvWSConnection *, int32_t aCode) {
      {
        std::lock_guard<std::mutex> l(Lock);
        DisconnectThread = std::this_thread::get_id();
        ++Disconnects;
        LastCode = aCode;
      }
      Add("disconnect " + std::to_string(aCode));
    };
    // The text and its event are stored in two separate locked steps. A waiter that looks at Texts
    // alone can therefore find the text while "text" is still absent from Events.
    aClient.OnMessage = [this](TmrvWSConnection *, const std::string &aText) {
      {
        std::lock_guard<std::mutex> l(Lock);
        Texts.push_back(aText);
      }
      Add("text");
    };
    aClient.OnBinary = [this](TmrvWSConnection *, const TmrvMemoryStream &aData) {
      {
        std::lock_guard<std::mutex> l(Lock);
        Binaries.push_back(aData.Data);
      }
      Add("binary");
    };
    // An exception without a connection gets the prefix "stray", so a test can tell a failure to
    // open the socket from a failure on an existing connection.
    aClient.OnException = [this](TmrvWSConnection *aConnection, const std::exception &e) {
      {
        std::lock_guard<std::mutex> l(Lock);
        ++Exceptions;
      }
      Add(std::string(aConnection ? "exception " : "stray exception ") + e.what());
    };
    aClient.OnError = [this](TmrvWSConnection *, const std::string &aError) {
      Add("error " + aError);
    };
  }
  // Waits until aDone (read under Lock) holds, woken by each recorded event; with a UI queue
  // given, this thread serves it meanwhile (the events of the UI-thread modes run here).
  // False on time-out.
  bool WaitUntil(const std::function<bool()> &aDone, std::chrono::milliseconds aTimeout,
                 TmrvSyncQueue *aPump = nullptr) {
    // Used by the pumping path, where nothing holds Lock when the condition is looked at, so it
    // locks for itself.
    auto done = [&] {
      std::lock_guard<std::mutex> l(Lock);
      return aDone();
    };
    // With a queue the wait is spent in Pump, because in the UI-thread modes the handlers run when
    // this thread serves the queue. Sleeping on Signal instead would hold up the very event being
    // waited for.
    if (aPump)
      return aPump->Pump(int(aTimeout.count()), done);
    std::unique_lock<std::mutex> l(Lock);
    // Passes aDone itself, not the locking wrapper: wait_for evaluates the condition with Lock
    // already held, and locking it a second time would deadlock.
    return Signal.wait_for(l, aTimeout, aDone);
  }
  // Returns a copy made under Lock, so a test can compare it at leisure while the client's threads
  // may still be recording.
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> l(Lock);
    return Events;
  }
};

// Makes the test thread the UI thread by installing Queue as the sync object. The clients are
// locals of the test bodies, so they are gone before TearDown uninstalls the queue, and the queue
// itself goes last, with the fixture.
class WSClient : public ::testing::Test {
protected:
  void SetUp() override { mrvSetSync(&Queue); }
  void TearDown() override { mrvSetSync(nullptr); }
  TmrvSyncQueue Queue;
};

// Deterministic data of 26 consecutive characters starting at aBase. With 'a', index 7 gives (217
// + 1) % 26 = 10, which is 'k'. The i / 7 term stretches the repeat from 26 to 182 characters, so
// a displaced block is more likely to show up in a comparison.
std::string Pattern(size_t aSize, char aBase) {
  std::string s(aSize, '\0');
  for (size_t i = 0; i < aSize; ++i)
    s[i] = char(aBase + (i * 31 + i / 7) % 26);
  return s;
}

TEST_F(WSClient, ConnectsAndRaisesOnConnectOnTheModesThread) {
  TPeer peer("echo");
  // One peer serves the three modes in turn, each with a fresh client and recorder, so the counts
  // start from 0 each time.
  for (auto mode : {neNoSync, neAsynchronous, neSynchronous}) {
    TRecorder rec;
    TmrvWebSocketClient client;
    client.SetNotifyEvents(mode);
    rec.Bind(client);
    client.SetURL(peer.URL());
    ASSERT_TRUE(client.Connect(10000)) << int(mode);
    EXPECT_TRUE(client.Active());
    // The queue is passed in all three modes. neNoSync does not need it, but the other two deliver
    // their events through it to this thread, as the thread comparison below checks.
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.Connects == 1; }, 10s, &Queue)) << int(mode);
    if (mode == neNoSync)
      EXPECT_NE(rec.ConnectThread, std::this_thread::get_id());
    else
      EXPECT_EQ(rec.ConnectThread, std::this_thread::get_id());
    client.WriteData(std::string("hello"));
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.Texts.size() == 1; }, 10s, &Queue));
    EXPECT_EQ(rec.Texts[0], "hello");
    EXPECT_TRUE(client.Disconnect(10000));
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.Disconnects == 1; }, 10s, &Queue));
    EXPECT_EQ(rec.Exceptions, 0);
  }
}

TEST_F(WSClient, EchoesTextAndBinaryFromEmptyTo16MiB) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  // The sizes sit on both sides of the points where a WebSocket frame changes its length field:
  // 125 is the last that fits the short form, 126 to 65535 take two extra bytes, and 65536 and up
  // take eight.
  size_t sizes[] = {0, 1, 125, 126, 65535, 65536, 1 << 20, 16 << 20};
  for (size_t size : sizes) {
    std::string text = Pattern(size, 'a');
    client.WriteData(text);
    ASSERT_TRUE(rec.WaitUntil([&] { return !rec.Texts.empty(); }, 60s)) << size;
    EXPECT_TRUE(rec.Texts.back() == text) << size;
    // Emptied so that the next size's wait cannot be satisfied by this echo. The same holds for
    // Binaries below.
    rec.Texts.clear();
    TmrvMemoryStream data{Pattern(size, '\x01')};
    // The index is 0 for each size. A non-empty payload thus starts with 0xFF, a byte that never
    // occurs in UTF-8, so it cannot pass as text. For size 0 this just writes the string's
    // terminator over itself.
    data.Data[0 % (size ? size : 1)] = size ? '\xFF' : 0;
    if (size == 0)
      data.Data.clear();
    client.WriteData(data);
    ASSERT_TRUE(rec.WaitUntil([&] { return !rec.Binaries.empty(); }, 60s)) << size;
    EXPECT_TRUE(rec.Binaries.back() == data.Data) << size;
    rec.Binaries.clear();
  }
  EXPECT_EQ(rec.Exceptions, 0);
  client.Disconnect(10000);
}

TEST_F(WSClient, PingWithTimeoutIsAnswered) {
  TPeer peer("echo");
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  EXPECT_TRUE(client.Ping(5000, "are you there"));
  // An empty text becomes the local time, yyyymmddhhnnsszzz.
  EXPECT_TRUE(client.Ping(5000, ""));
  // Pong holds the payload the peer sent back, here the generated time: 4 + 2 + 2 + 2 + 2 + 2 + 3
  // = 17 digits.
  std::string pong = client.Connection()->Pong();
  EXPECT_EQ(pong.size(), 17u);
  EXPECT_EQ(pong.find_first_not_of("0123456789"), std::string::npos);
  client.Disconnect(10000);
}

TEST_F(WSClient, ServerCloseGivesOneDisconnectWithItsCode) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  // Taken while connected, because the client's Connection is null after the loss, and the close
  // reason is read from this handle afterwards.
  auto conn = client.Connection();
  // The echo peer treats this text as a command: it closes with code 4001 and the reason "see you"
  // instead of echoing.
  client.WriteData(std::string("close 4001 see you"));
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Disconnects >= 1; }, 10s));
  EXPECT_EQ(rec.LastCode, 4001);
  EXPECT_EQ(conn->CloseReason(), "see you");
  // Both the reader and the status callback see the loss; it is announced once.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.Disconnects, 1);
  EXPECT_EQ(client.Connection(), nullptr);
  EXPECT_FALSE(client.Active());
}

TEST_F(WSClient, DroppedPeerGivesExceptionThenOneDisconnect) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  // Another command: the peer drops the connection without a close frame. The client then has no
  // code to report, hence the exception first and the 0 in the disconnect.
  client.WriteData(std::string("drop"));
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Disconnects >= 1; }, 10s));
  // Leaves time for a second disconnect to turn up, so that the exact count of three events below
  // means something.
  std::this_thread::sleep_for(300ms);
  auto events = rec.Snapshot();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "connect");
  EXPECT_EQ(events[1], "exception Connection Closed Gracefully.");
  EXPECT_EQ(events[2], "disconnect 0");
}

// Happenings of every kind wait in one queue: a UI thread that gets to them late still sees
// them in the order they occurred, texts and binaries interleaved, the loss last.
TEST_F(WSClient, QueuedEventsOfEveryKindKeepTheirOrder) {
  TPeer peer("echo");
  for (auto mode : {neAsynchronous, neNoSync}) {
    TRecorder rec;
    TmrvWebSocketClient client;
    client.SetNotifyEvents(mode);
    rec.Bind(client);
    client.SetURL(peer.URL());
    ASSERT_TRUE(client.Connect(10000)) << int(mode);
    // Connect's event is served here on its own, so the later events are the ones left to pile up
    // in the queue.
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.Connects == 1; }, 10s, &Queue)) << int(mode);
    client.WriteData(std::string("t1"));
    client.WriteData(TmrvMemoryStream{"b1"});
    client.WriteData(std::string("t2"));
    client.WriteData(TmrvMemoryStream{"b2"});
    client.WriteData(std::string("t3"));
    // Sent last, so the loss follows the five echoes and has to be queued behind them.
    client.WriteData(std::string("drop"));
    // Nothing is pumped until the loss has been queued behind the echoes.
    ASSERT_TRUE(rec.WaitUntil(
        [&] { return client.State() == TmrvWSClient::TState::Closed && !client.Connecting(); },
        10s))
        << int(mode);
    // Now the queue is served, and the waiting events run in one go on this thread in the
    // neAsynchronous round. The neNoSync round must give the very same list.
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.Disconnects == 1; }, 10s, &Queue)) << int(mode);
    std::vector<std::string> expected = {"connect",
                                         "text",
                                         "binary",
                                         "text",
                                         "binary",
                                         "text",
                                         "exception Connection Closed Gracefully.",
                                         "disconnect 0"};
    EXPECT_EQ(rec.Snapshot(), expected) << int(mode);
    EXPECT_EQ(rec.Texts, (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(rec.Binaries, (std::vector<std::string>{"b1", "b2"}));
  }
}

// Here the TCP connection exists and the upgrade is what fails. So the exception comes with a
// connection and is followed by a disconnect, and no "connect" is ever raised.
TEST_F(WSClient, RefusedHandshakesFailWithTheirMessages) {
  struct TCase {
    std::string Mode, Message;
  } cases[] = {
      {"forbidden", "Error Decoding Header: Switching Protocols [HTTP/1.1 403 Forbidden]"},
      {"badaccept", "Handshake Error: Invalid Accept Key"},
      {"protocol", "Protocol not supported chat."},
  };
  for (const auto &c : cases) {
    // The mode is fixed when the server starts, so each case needs a peer of its own.
    TPeer peer(c.Mode);
    TRecorder rec;
    TmrvWebSocketClient client;
    client.SetNotifyEvents(neNoSync);
    rec.Bind(client);
    client.SetURL(peer.URL());
    EXPECT_FALSE(client.Connect(5000)) << c.Mode;
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.Disconnects == 1; }, 10s)) << c.Mode;
    auto events = rec.Snapshot();
    ASSERT_EQ(events.size(), 2u) << c.Mode;
    EXPECT_EQ(events[0], "exception " + c.Message);
    EXPECT_EQ(events[1], "disconnect 0");
  }
}

TEST_F(WSClient, ConnectGivesUpOnASilentServer) {
  // This server takes the connection but does not answer the upgrade request, which leaves the
  // client between connected and open.
  TPeer peer("silent");
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.SetURL(peer.URL());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Connect(300));
  auto took = std::chrono::steady_clock::now() - start;
  // Ten milliseconds below the requested 300, as slack for timer rounding. The upper bound is
  // generous because a loaded machine may be slow.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(client.Active()); // connected, the upgrade still pending
  EXPECT_FALSE(client.Connection()->Enabled());
  // With no time to wait the call reports false although a connection exists. The next call has 5
  // s, sees the end and returns true.
  EXPECT_FALSE(client.Disconnect(0));
  EXPECT_TRUE(client.Disconnect(5000));
  EXPECT_FALSE(client.Active());
}

TEST_F(WSClient, RefusedConnectionIsAnActivationFailure) {
  // The port outlives the peer, whose block ends before the client starts. Nobody is expected to
  // listen there any more, so the connect is refused rather than timed out.
  int port;
  {
    TPeer peer("silent");
    port = peer.Port;
  }
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL("ws://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_FALSE(client.Connect(1000));
  auto events = rec.Snapshot();
  // No connection came into being, so there is nothing to disconnect: the exception is the sole
  // event, unlike in a refused handshake, which gives two.
  ASSERT_EQ(events.size(), 1u);
  // Compares the prefix only, since the rest is the wording of the underlying error.
  EXPECT_EQ(events[0].rfind("stray exception ", 0), 0u) << events[0];
  EXPECT_FALSE(client.Active());
}

TEST_F(WSClient, OpeningRequestLinesInOrder) {
  TPeer peer("headers");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL(peer.URL("ws", "/feed/a?x=1"));
  client.Authentication().Enabled = true;
  // Leaves Basic as the form in use: the user and password set below are expected in the
  // Authorization line, while the GET line keeps the path exactly as given.
  client.Authentication().URL.Enabled = false;
  client.Authentication().Basic.Enabled = true;
  client.Authentication().User = "user";
  client.Authentication().Password = "pass";
  // The handler receives the request lines already built, and what it appends is expected after
  // the version line, at the end of the request.
  client.OnHandshake = [](TmrvWSConnection *, std::vector<std::string> &aHeaders) {
    aHeaders.push_back("X-Extra: 1");
  };
  ASSERT_TRUE(client.Connect(10000));
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Texts.size() == 1; }, 10s));
  std::vector<std::string> lines;
  std::string text = rec.Texts[0];
  // Splits at CRLF and drops empty lines. For "A\r\nB", the first turn stores "A" and moves pos to
  // 3; the second finds no CRLF, takes end as 4, stores "B" and sets pos to 6, past the size,
  // which ends the loop.
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos)
      end = text.size();
    if (end > pos)
      lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  // The key is not a constant the test could spell out, so it is read back from the connection and
  // compared with what the peer received.
  std::string key = client.Connection()->Key();
  std::vector<std::string> expected = {
      "GET /feed/a?x=1 HTTP/1.1",
      "Host: 127.0.0.1:" + std::to_string(peer.Port),
      "Upgrade: websocket",
      "Connection: Upgrade",
      "Sec-WebSocket-Key: " + key,
      "Origin: 127.0.0.1",
      "Authorization: Basic dXNlcjpwYXNz",
      "Sec-WebSocket-Version: 13",
      "X-Extra: 1",
  };
  EXPECT_EQ(lines, expected);
  // 24 characters ending in "==" is the Base64 form of 16 bytes: five full groups hold 15 bytes,
  // and the last byte takes two characters and two padding signs.
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(22), "==");
  client.Disconnect(5000);
}

TEST_F(WSClient, FrameInTheResponsePacketArrivesAfterConnect) {
  // This peer puts a text frame right behind its upgrade response. The reader must keep the bytes
  // that follow the header and still raise OnConnect before the text.
  TPeer peer("piggyback");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  // The text's event is listed just after its text is kept: wait for both.
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Texts.size() == 1 && rec.Events.size() >= 2; }, 10s));
  auto events = rec.Snapshot();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "connect");
  EXPECT_EQ(events[1], "text");
  EXPECT_EQ(rec.Texts[0], "early");
  client.Disconnect(5000);
}

TEST_F(WSClient, PlainTCPSchemeIsOpenAtOnce) {
  TPeer peer("tcpecho");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL(peer.URL("tcp"));
  // With the tcp scheme there is no upgrade to wait for, so the connection counts as open when
  // this call returns, and the count is checked without a wait.
  client.SetActive(true);
  ASSERT_EQ(rec.Connects, 1); // raised in the activating thread, before SetActive returned
  EXPECT_EQ(rec.ConnectThread, std::this_thread::get_id());
  client.WriteData(std::string("raw bytes"));
  ASSERT_TRUE(rec.WaitUntil([&] { return !rec.Texts.empty(); }, 10s));
  EXPECT_EQ(rec.Texts[0], "raw bytes");
  client.Disconnect(5000);
}

TEST_F(WSClient, QueuedTextsGoOutFromTheReaderThread) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  // Turns on queueing for texts, so that one written before the upgrade is complete is kept and
  // sent later.
  client.QueueOptions().Text.Level = qmLevel1;
  rec.Bind(client);
  client.SetURL(peer.URL());
  // Used instead of Connect, which would wait for the connection to be open and leave the next
  // write nothing to be queued for.
  client.SetActive(true);
  client.WriteData(std::string("queued before the upgrade"));
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Texts.size() == 1; }, 10s));
  EXPECT_EQ(rec.Texts[0], "queued before the upgrade");
  client.Disconnect(5000);
}

TEST_F(WSClient, HeldMessagesAreReleasedInOrder) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  // Holds received messages back from the events. The connection's own events are not held:
  // "connect" still appears first in the list below.
  client.SetQueueMessages(true);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  client.WriteData(TmrvMemoryStream{"B1"});
  client.WriteData(std::string("t1"));
  client.WriteData(std::string("t2"));
  // The wait returns the next text to arrive: let the echoes of t1 and t2 come in first.
  auto conn = client.Connection();
  // A held message raises no event, so this one condition is looked at in 5 ms steps.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (conn->MsgReceived() != "t2" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(conn->MsgReceived(), "t2");
  // Returns the echo directly, yet the message is held like the others and is raised as the third
  // text on release.
  EXPECT_EQ(client.WriteAndWaitData("t3", 5000), "t3");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rec.Texts.empty());
  client.SetQueueMessages(false);
  // Taken without waiting, so the held messages must have been raised before
  // SetQueueMessages(false) returned.
  auto events = rec.Snapshot();
  // The order holds within a kind, not across kinds: B1 was sent first but is released after the
  // three texts.
  std::vector<std::string> expected = {"connect", "text", "text", "text", "binary"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(rec.Texts, (std::vector<std::string>{"t1", "t2", "t3"}));
  client.Disconnect(5000);
}

// Fragments held with the messages are released after them and emptied by QueueClear; none is
// kept for ever.
TEST_F(WSClient, HeldFragmentsAreReleasedAndCleared) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.Options().FragmentedMessages = frgAll;
  rec.Bind(client);
  // Bind does not set this handler. It records the size and whether more fragments follow, which
  // is enough to tell the frames apart.
  client.OnFragmented = [&](TmrvWSConnection *, const TmrvMemoryStream &aData, TOpcode,
                            bool aContinuation) {
    rec.Add("fragment " + std::to_string(aData.Size()) + (aContinuation ? " more" : " last"));
  };
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  auto conn = client.Connection();
  std::string text(2500, 'x');
  // The first pass releases what was held, the second clears it before releasing. The expected
  // list therefore holds the events of one pass, not two.
  for (bool clear : {false, true}) {
    client.SetQueueMessages(true);
    // Both passes send the same text, so without this reset the second wait would be satisfied at
    // once by the first pass's message.
    conn->SetMsgReceived({});
    client.WriteData("frag:" + text); // echoed in frames of 1000, 1000 and 500 bytes
    // MsgReceived is updated even while messages are held, so it shows the arrival that no event
    // announces.
    ASSERT_TRUE(rec.WaitUntil([&] { return conn->MsgReceived() == text; }, 10s));
    if (clear)
      client.QueueClear();
    client.SetQueueMessages(false);
  }
  // The peer ends the message with an empty final frame.
  std::vector<std::string> expected = {
      "connect",           "text",           "fragment 1000 more", "fragment 1000 more",
      "fragment 500 more", "fragment 0 last"};
  EXPECT_EQ(rec.Snapshot(), expected);
  client.Disconnect(5000);
}

TEST_F(WSClient, StartAndStopRunOnTheirOwnThreads) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neAsynchronous);
  rec.Bind(client);
  client.SetURL(peer.URL());
  // Start and Stop give no result to check, so success is read from the events. Those are queued
  // for this thread, and the waits must serve the queue to see them.
  client.Start();
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Connects == 1; }, 10s, &Queue));
  client.Stop();
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Disconnects == 1; }, 10s, &Queue));
  EXPECT_EQ(rec.DisconnectThread, std::this_thread::get_id());
}

TEST_F(WSClient, IdleClientIgnoresWritesAndPings) {
  // This client has neither a URL nor a connection. The calls must come back with their empty or
  // false results instead of waiting or throwing.
  TRecorder rec;
  TmrvWebSocketClient client;
  rec.Bind(client);
  client.WriteData(std::string("nobody"));
  client.Ping("");
  EXPECT_FALSE(client.Ping(100, "x"));
  EXPECT_EQ(client.WriteAndWaitData("x", 100), "");
  EXPECT_FALSE(client.Connect(0));
  EXPECT_FALSE(client.Disconnect(0));
  // The client is in its default event mode, so an event of Connect(0) may still sit in the queue.
  // Serving it first makes the count below cover it.
  Queue.ProcessPending();
  EXPECT_TRUE(rec.Snapshot().size() <= 1u); // at most the activation failure of Connect(0)
}

// A component that is not a WebSocket API. RegisterAPI accepts it at compile time, so the refusal
// has to come at run time.
class TNotAnAPI : public TmrvComponent_Base {};
class TEchoAPI : public TmrvWSAPI_client {
public:
  std::string GetURL() override { return URL; }
  std::string URL;
};

TEST_F(WSClient, RegisterAPIChecksTheClassAndTakesTheURL) {
  TmrvWebSocketClient client;
  TNotAnAPI other;
  try {
    client.RegisterAPI(&other);
    FAIL();
  } catch (const TmrvException &e) {
    // The message spells out the class with its namespace, so moving or renaming TNotAnAPI changes
    // the expected text.
    EXPECT_STREQ(e.what(), "Error API: (anonymous namespace)::TNotAnAPI not supported.");
  }
  TEchoAPI api;
  api.URL = "wss://feed.example:8443/x?y=1";
  // Registering alone, with no connection made, takes the API's URL apart: wss sets TLS, 8443
  // replaces the default port, and path and query together become the parameters.
  client.RegisterAPI(&api);
  EXPECT_EQ(api.Client(), &client);
  EXPECT_EQ(client.Host, "feed.example");
  EXPECT_EQ(client.Port, 8443);
  EXPECT_TRUE(client.TLS);
  EXPECT_EQ(client.Options().Parameters(), "/x?y=1");
}

TEST_F(WSClient, AttachedAPIReceivesTheTraffic) {
  TPeer peer("echo");
  TRecorder own, routed;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  own.Bind(client);
  TEchoAPI api;
  api.OnConnect = [&](TmrvWSConnection *) { routed.Add("connect"); };
  api.OnMessage = [&](TmrvWSConnection *, const std::string &t) { routed.Add("text " + t); };
  api.OnDisconnect = [&](TmrvWSConnection *, int32_t c) {
    routed.Add("disconnect " + std::to_string(c));
  };
  // From here on the events go to the API in place of the client's own handlers, which is why the
  // recorder bound above must stay empty.
  api.SetClient(&client);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  client.WriteData(std::string("to the api"));
  ASSERT_TRUE(routed.WaitUntil([&] { return routed.Events.size() >= 2; }, 10s));
  client.Disconnect(5000);
  ASSERT_TRUE(routed.WaitUntil([&] { return routed.Events.size() >= 3; }, 10s));
  EXPECT_EQ(routed.Snapshot(),
            (std::vector<std::string>{"connect", "text to the api", "disconnect 0"}));
  EXPECT_TRUE(own.Snapshot().empty());
  // Detaches while both objects still exist. The API was declared after the client and is
  // destroyed before it.
  api.SetClient(nullptr);
}

// Voluntary context switches of all the process's threads so far: each wake of a sleeping
// thread counts one.
long WakeCount() {
  long sum = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this open. Its file then yields no lines and adds
    // nothing to the sum.
    std::ifstream status(task.path() / "status");
    std::string line;
    // The name must start the line, so "nonvoluntary_ctxt_switches:" is not counted as well. It is
    // 24 characters long, which is where the number begins.
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        sum += std::stol(line.substr(24));
  }
  return sum;
}

// A quiet connection costs no wake-ups: the reader sleeps on its socket until bytes come (a
// reader waiting in 10 ms slices woke about 100 times a second), yet a message is read at once
// and a disconnect ends the reader at once.
TEST_F(WSClient, AQuietConnectionSleepsAndStillAnswersAtOnce) {
  TPeer peer("echo");
  TRecorder rec;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  rec.Bind(client);
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  const long before = WakeCount();
  std::this_thread::sleep_for(1s); // the quiet spell being measured, not a synchronisation
  const long wakes = WakeCount() - before;
  // The count covers the whole process, including this thread's own sleep, so it cannot be 0. A
  // limit of 30 still lies far below the 100 or so of a reader that polls every 10 ms.
  EXPECT_LT(wakes, 30);
  RecordProperty("WakesPerQuietSecond", int(wakes));
  const auto start = std::chrono::steady_clock::now();
  client.WriteData(std::string("after the quiet"));
  ASSERT_TRUE(rec.WaitUntil([&] { return rec.Texts.size() == 1; }, 10s));
  EXPECT_EQ(rec.Texts[0], "after the quiet");
  EXPECT_TRUE(client.Disconnect(5000));
  // One second covers the echo and the disconnect together, so neither may depend on a long
  // polling interval.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The command-line client in echo mode, driven by a peer that checks every echo.
TEST_F(WSClient, CommandLineClientEchoesEveryKind) {
  TPeer peer("echocheck");
  qdtest::TChildProcess tool;
  tool.Start({std::string(QD_BINARY_DIR) + "/tools/wscat/qd-wscat", "--echo", peer.URL()});
  auto result = peer.Process.WaitForLine("RESULT ", 60s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "RESULT ok");
  // The peer closes with 1000: the tool ends by itself with status 0.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child to be collected by Stop, which returns its status. With
    // WNOHANG a running child leaves si_pid at the 0 set above, so the loop goes on.
    waitid(P_PID, id_t(tool.Pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    if (info.si_pid != 0 || std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(20ms);
  }
  int status = tool.Stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Waits for the program to end by itself; its wait status, or -1 when it did not within aTimeout
// (it is stopped then).
int ExitStatus(qdtest::TChildProcess &aTool, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    siginfo_t info{};
    waitid(P_PID, id_t(aTool.Pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    if (info.si_pid != 0)
      return aTool.Stop();
    if (std::chrono::steady_clock::now() >= deadline) {
      aTool.Stop();
      // As a wait status, -1 does not count as a normal exit, so a caller's WIFEXITED check fails
      // after a time-out.
      return -1;
    }
    // No output line is expected to start with this byte, so the call serves as a 20 ms pause that
    // also drains the pipe. A child blocked on a full pipe would never end.
    aTool.WaitForLine("\x01", 20ms); // reads its output meanwhile
  }
}

// Lines of standard input go out as messages and the echoes are printed; once the input has
// ended and no message came for the wait time (-w), the tool closes and ends with status 0.
TEST_F(WSClient, CommandLineClientSendsItsInputAndEndsAfterTheQuietWait) {
  TPeer peer("echo");
  qdtest::TChildProcess tool;
  tool.Start({std::string(QD_BINARY_DIR) + "/tools/wscat/qd-wscat", "-w", "300", peer.URL()}, {},
             true);
  ASSERT_TRUE(tool.WriteLine("one"));
  ASSERT_TRUE(tool.WaitForLine("one", 10s));
  // Started before the last message is sent, so the 300 ms of quiet lie wholly inside the measured
  // time and the lower bound holds.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tool.WriteLine("two"));
  ASSERT_TRUE(tool.WaitForLine("two", 10s));
  // The end of input is what lets the quiet wait finish the tool; while input is open, silence
  // alone is not meant to end it.
  tool.CloseInput();
  const int status = ExitStatus(tool, 10s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // An exact comparison: the tool may print the two echoes and nothing else, on connecting or on
  // closing.
  EXPECT_EQ(tool.Output(), "one\ntwo\n");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

// With --watchdog a connection the server drops comes back, and the tool goes on.
TEST_F(WSClient, CommandLineClientReconnectsWithItsWatchDog) {
  TPeer peer("echo");
  qdtest::TChildProcess tool;
  tool.Start({std::string(QD_BINARY_DIR) + "/tools/wscat/qd-wscat", "--watchdog", "1", peer.URL()},
             {}, true);
  ASSERT_TRUE(tool.WriteLine("first"));
  ASSERT_TRUE(tool.WaitForLine("first", 10s));
  ASSERT_TRUE(tool.WriteLine("drop")); // the peer vanishes without a close frame
  // The second opening request reaches the peer after the watchdog's interval.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // Counts the opening requests in all the peer has printed so far. The first connection accounts
  // for one, so a count of 2 shows a reconnection.
  auto requests = [&] {
    const std::string out = peer.Process.Output();
    size_t n = 0;
    for (size_t at = out.find("REQUEST "); at != std::string::npos;
         at = out.find("REQUEST ", at + 1))
      ++n;
    return n;
  };
  while (requests() < 2 && std::chrono::steady_clock::now() < deadline)
    peer.Process.WaitForLine("\x01", 50ms); // reads the peer's output meanwhile
  // Exactly two: the watchdog must have reconnected, and must not have opened further connections
  // besides.
  ASSERT_EQ(requests(), 2u) << peer.Process.Output();
  ASSERT_TRUE(tool.WriteLine("second"));
  EXPECT_TRUE(tool.WaitForLine("second", 10s)) << tool.Output();
  tool.CloseInput();
  const int status = ExitStatus(tool, 10s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
