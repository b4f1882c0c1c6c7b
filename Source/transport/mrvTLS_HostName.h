// The one rule by which every TLS client of the library (WebSocket and REST) matches the
// server's certificate to the host it connects to.
#pragma once

#include <string>

typedef struct X509_VERIFY_PARAM_st X509_VERIFY_PARAM;

/// True for an IPv4 or IPv6 address in text form (no brackets).
bool IsIPAddress(const std::string &aHost);

/// Makes the verification that `aParam` drives require `aHost` in the certificate's subject
/// alternative names: an IP address as an iPAddress entry, a name as a dNSName entry (a
/// wildcard only as a whole left-most label). The subject's common name never counts, even in
/// a certificate without alternative names, as browsers have had it since 2017.
void RequireHostInSubjectAltNames(X509_VERIFY_PARAM *aParam, const std::string &aHost);
