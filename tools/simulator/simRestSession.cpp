// REST over HTTPS: the session's TLS handshake, request reading, reply and shutdown.
#include "simNet.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <cctype>

namespace qdsim {

// The error_code overload does not throw when the peer has already gone.
std::string RemoteOf(const tcp::socket &aSocket) {
  beast::error_code ec;
  const tcp::endpoint ep = aSocket.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string();
}

// FRemote is declared before FStream and so is set first; once the socket has been moved into the
// stream, its address could not be read from it.
THttpSession::THttpSession(tcp::socket &&aSocket, TContext &aCtx, bool)
    : FRemote(RemoteOf(aSocket)), FStream(std::move(aSocket), aCtx.Tls), FCtx(aCtx),
      FDelay(aCtx.Io) {}

THttpSession::~THttpSession() = default;

// The session must already be owned by a shared_ptr. Each pending handler holds one, so a handler
// that starts nothing new lets the session be destroyed and its socket closed.
void THttpSession::Run() {
  beast::get_lowest_layer(FStream).expires_after(10s);
  FStream.async_handshake(ssl::stream_base::server,
                          [self = shared_from_this()](beast::error_code ec) {
                            if (!ec)
                              self->Read();
                          });
}

void THttpSession::Read() {
  // A parser takes one message, so each request needs a new one. FBuffer is kept, as it may
  // already hold the start of the next request.
  FParser.emplace();
  FParser->body_limit(1024 * 1024);
  beast::get_lowest_layer(FStream).expires_after(120s);
  http::async_read(FStream, FBuffer, *FParser,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void THttpSession::OnRead(beast::error_code ec) {
  // Tested first because end_of_stream belongs to the same error category as the parse errors
  // below. Other errors, such as a timeout, end the session without a reply.
  if (ec == http::error::end_of_stream)
    return Shutdown();
  if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
    return RefuseMalformed(ec.message());
  if (ec)
    return;
  const auto &req = FParser->get();
  TRestRequest request;
  request.Method = std::string(req.method_string());
  request.Target = std::string(req.target());
  request.Body = req.body();
  request.Remote = FRemote;
  for (const auto &field : req) {
    std::string name(field.name_string());
    for (char &c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lower case is what the lookups in the REST code expect. If a name is repeated, its last
    // value stays.
    request.Headers[name] = std::string(field.value());
  }
  const TReply reply = FCtx.Rest.Handle(request);
  FResponse = std::make_shared<http::response<http::string_body>>(
      static_cast<http::status>(reply.Status), req.version());
  FResponse->set(http::field::server, "qd-exchange-sim");
  FResponse->set(http::field::content_type,
                 reply.ContentType.empty() ? "application/json; charset=utf-8" : reply.ContentType);
  // Set after the defaults, so a header of the reply can replace them.
  for (const auto &[name, value] : reply.Headers)
    FResponse->set(name, value);
  FResponse->keep_alive(req.keep_alive());
  FResponse->body() = reply.Body;
  // Must follow the body, whose size it turns into Content-Length.
  FResponse->prepare_payload();
  // The request has been carried out by now; the delay holds back just the answer.
  if (FCtx.RestDelayMs > 0) {
    FDelay.expires_after(std::chrono::milliseconds(FCtx.RestDelayMs));
    FDelay.async_wait([self = shared_from_this()](beast::error_code) { self->Write(); });
  } else {
    Write();
  }
}

void THttpSession::RefuseMalformed(const std::string &aWhy) {
  Log({{"event", "rest"}, {"remote", FRemote}, {"status", 400}, {"error", aWhy}});
  // 11 means HTTP/1.1, set here because a malformed request may have no usable version.
  FResponse = std::make_shared<http::response<http::string_body>>(http::status::bad_request, 11);
  FResponse->set(http::field::server, "qd-exchange-sim");
  FResponse->set(http::field::content_type, "application/json; charset=utf-8");
  FResponse->keep_alive(false);
  FResponse->body() = R"({"message":"Bad Request"})";
  FResponse->prepare_payload();
  Write();
}

void THttpSession::Write() {
  beast::get_lowest_layer(FStream).expires_after(30s);
  // async_write keeps a reference to the message, so FResponse must stay unchanged until the
  // handler runs. The next read starts there.
  http::async_write(FStream, *FResponse, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec)
      return;
    if (!self->FResponse->keep_alive())
      return self->Shutdown();
    self->Read();
  });
}

void THttpSession::Shutdown() {
  beast::get_lowest_layer(FStream).expires_after(5s);
  // The empty handler still has a purpose: it keeps the session alive until the TLS shutdown ends
  // or the 5 s run out.
  FStream.async_shutdown([self = shared_from_this()](beast::error_code) {});
}

} // namespace qdsim
