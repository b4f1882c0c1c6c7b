/*
 * Sets up OpenSSL's host check for a certificate, taking the address or the name path by whether
 * the host parses as an IP.
 */
#include "mrvTLS_HostName.h"

#include <openssl/x509v3.h>

#include <arpa/inet.h>

bool IsIPAddress(const std::string &aHost) {
  // Sixteen bytes hold either address form; the parsed result is discarded.
  unsigned char buf[16];
  return inet_pton(AF_INET, aHost.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, aHost.c_str(), buf) == 1;
}

void RequireHostInSubjectAltNames(X509_VERIFY_PARAM *aParam, const std::string &aHost) {
  if (IsIPAddress(aHost)) {
    X509_VERIFY_PARAM_set1_ip_asc(aParam, aHost.c_str());
    return;
  }
  X509_VERIFY_PARAM_set_hostflags(aParam, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                              X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  X509_VERIFY_PARAM_set1_host(aParam, aHost.c_str(), aHost.size());
}
