// The WebSocket client component as applications use it.
#pragma once

#include "mrvWebSocket_Client.h"

/// The exposed form of the client; it adds nothing.
using TmrvWebSocketClient = TmrvWSClient;
