// Outgoing write queues and the pending-notification lists of the WebSocket components.
#pragma once

#include "mrvWebSocket_Classes_SyncObjs.h"
#include "mrvWebSocket_Frame.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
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
  std::chrono::system_clock::time_point Date;
  std::string Text;
};
using TmrvThreadListQueuePings = TmrvThreadList<TmrvPing>;

class TmrvWSConnection;

/// One pending notification; it keeps its connection allocated until it is freed.
struct TmrvWSNotifyObject {
  std::shared_ptr<TmrvWSConnection> Connection;
  int32_t Int = 0;
  std::exception_ptr RawException;
  std::string Stream;
  std::string Text;
  bool Continuation = false; // of a fragment
};

/// A lock-guarded list of pending notifications.
class TmrvWSObjectList : public TmrvThreadList<TmrvWSNotifyObject> {
public:
  void AddNotifyObject(const std::shared_ptr<TmrvWSConnection> &aConnection) {
    Add({aConnection, 0, nullptr, {}, {}, {}});
  }
  void AddNotifyObject(const std::shared_ptr<TmrvWSConnection> &aConnection,
                       const std::string &aText) {
    Add({aConnection, 0, nullptr, {}, aText, {}});
  }
  void AddNotifyObject(const std::shared_ptr<TmrvWSConnection> &aConnection, int32_t aInt) {
    Add({aConnection, aInt, nullptr, {}, {}, {}});
  }
  void AddNotifyData(const std::shared_ptr<TmrvWSConnection> &aConnection,
                     const std::string &aData) {
    Add({aConnection, 0, nullptr, aData, {}, {}});
  }
  void AddNotifyObject(const std::shared_ptr<TmrvWSConnection> &aConnection,
                       const std::string &aData, TOpcode aOpCode, bool aContinuation) {
    Add({aConnection, int32_t(aOpCode), nullptr, aData, {}, aContinuation});
  }
  void AddNotifyObject(const std::shared_ptr<TmrvWSConnection> &aConnection,
                       const std::string &aText, std::exception_ptr aE) {
    Add({aConnection, 0, aE, {}, aText, {}});
  }
};
