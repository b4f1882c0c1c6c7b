// Outgoing write queues and outstanding pings of the WebSocket connections.
#pragma once

#include "mrvWebSocket_Classes_SyncObjs.h"
#include "mrvWebSocket_Frame.h"

#include <chrono>
#include <cstdint>
#include <string>

enum TwsStreaming { stmNone, stmFirst, stmContinue, stmLast, stmContinueAndLast };
enum TwsQueueMsgLevels { qmNone, qmLevel0, qmLevel1, qmLevel2 };

/// Queue level of one kind of write.
struct TmrvWSQueue {
  TwsQueueMsgLevels Level = qmNone;
};

/// Which writes are queued (and on which level) instead of sent at once.
struct TmrvWSQueueOptions {
  TmrvWSQueue Text, Binary, Ping;
  bool AnyQueued() const {
    return Text.Level != qmNone || Binary.Level != qmNone || Ping.Level != qmNone;
  }
};
using TmrvWSQueueClient_Options = TmrvWSQueueOptions;

/// One queued write.
struct TmrvQueueObject {
  int32_t Size = 0;
  TwsStreaming Streaming = stmNone;
  std::string Text;
  TOpcode OpCode = opText;
  std::string Stream; // own copy of binary data
};
using TmrvQueueList = TmrvThreadList<TmrvQueueObject>;

/// An outstanding ping.
struct TmrvPing {
  std::chrono::steady_clock::time_point Date;
  std::string Text;
};
using TmrvThreadListQueuePings = TmrvThreadList<TmrvPing>;
