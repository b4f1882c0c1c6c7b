// Proxy tunnels negotiated on a connected stream before anything else: HTTP CONNECT and SOCKS.
#pragma once

#include "mrvTCP_Classes.h"

#include <string>

/// Which tunnel to negotiate.
enum TmrvProxyKind { pkHTTP, pkSocks4, pkSocks4A, pkSocks5 };

/// Asks the proxy at the other end of aLayer for a tunnel to aHost:aPort, with Basic credentials
/// (HTTP) or user name and password (SOCKS 5; the user id for SOCKS 4) when aUser is not empty.
/// Reads no byte beyond the proxy's answer. Raises TmrvSocketError when the proxy refuses.
void NegotiateProxy(TmrvIOLayer &aLayer, TmrvProxyKind aKind, const std::string &aHost, int aPort,
                    const std::string &aUser, const std::string &aPassword, int aTimeoutMs);
