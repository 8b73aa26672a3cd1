/*
 * Decides whether an address may be fetched: https from any host, plain http only when a SHA-256
 * vouches for the file or the host is this machine. A refusal goes through Report_Error, so it
 * also raises the run's error count.
 */
#include "vrp/address.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "vrp/install.h"

namespace vrp {

bool Is_Loopback_Host(const std::string& url) {
  size_t at = url.find("://");
  if (at == std::string::npos) return false;
  std::string host = url.substr(at + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  size_t user = host.find_last_of('@');
  if (user != std::string::npos) host.erase(0, user + 1);
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    host = host.substr(1, close - 1);
  } else {
    // An IPv6 host needs its brackets: a bare "::1" is cut at its first ':' to an empty host and
    // fails the tests below.
    host = host.substr(0, host.find(':'));
  }
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(v6, loop, 16) == 0;
  }
  return false;
}

bool Address_Allowed(const std::string& url, bool haveSha256) {
  bool http = strncasecmp(url.c_str(), "http://", 7) == 0;
  bool https = strncasecmp(url.c_str(), "https://", 8) == 0;
  bool clean = true;
  for (unsigned char c : url)
    if (c <= ' ' || c == 127) clean = false;
  if ((!http && !https) || !clean) {
    Report_Error("Refused address '" + url + "'");
    return false;
  }
  if (http && !haveSha256 && !Is_Loopback_Host(url)) {
    Report_Error("Refused address '" + url + "': plain http needs the SHA-256 in the index");
    return false;
  }
  return true;
}

}  // namespace vrp
