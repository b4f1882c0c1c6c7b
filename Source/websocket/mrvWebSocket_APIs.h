// Bases of the API components that ride on a WebSocket client (the exchange feed derives from
// them).
#pragma once

#include "mrvWebSocket_Classes.h"

#include <string>

/// An API component: the raw-messages switch.
class TmrvWSAPI : public TmrvWSComponent_Base {
public:
  bool RawMessages = false;
  /// Receives each text message while RawMessages is set; nothing here.
  virtual void DoRawMessage(const std::string & /*aText*/) {}
};

/// An API component attached to a client: the client supplies its URL and its traffic, and
/// reaches the API only through ImrvWSAPI.
class TmrvWSAPI_client : public TmrvWSAPI, public ImrvWSAPI {
public:
  ~TmrvWSAPI_client() override;
  TmrvWSComponent_WSClient *Client() const { return FClient; }
  TmrvWSComponent_Base &Dispatcher() override { return *this; }
  bool RawMode() const override { return RawMessages; }
  void DoRawMessage(const std::string &aText) override { TmrvWSAPI::DoRawMessage(aText); }
  /// Attaches to (or, with nullptr, detaches from) a client, registering with it. Detaching
  /// waits for the client's calls into this API in progress on other threads; a derived API
  /// detaches at the start of its destructor, so that no call reaches its destroyed part.
  void SetClient(TmrvWSComponent_WSClient *aClient) override;
  /// Runs before the attached client activates.
  void DoBeforeConnect() override {}
  /// The URL the client connects to; empty leaves the client's own.
  std::string GetURL() override { return {}; }
  /// True when the API keeps the connection alive itself instead of the client's ping.
  bool DoHeartBeat() override { return false; }
  void DispatchConnect(const TmrvWSConnectionPtr &aConnection) override;
  void DispatchDisconnect(const TmrvWSConnectionPtr &aConnection) override;

protected:
  TmrvWSComponent_WSClient *FClient = nullptr;
};
