/*
 * Answers a server-trust challenge that carries trust for a loopback host with its credential; any
 * other challenge gets default handling.
 */
#include "trust.h"

namespace korvi {

AuthDisposition trustDecision(const AuthChallenge &challenge) {
  if (challenge.method != AuthMethod::ServerTrust || !challenge.hasServerTrust)
    return AuthDisposition::PerformDefaultHandling;
  for (const char *loopback : {"127.0.0.1", "localhost", "::1"})
    if (challenge.host == loopback)
      return AuthDisposition::UseCredential;
  return AuthDisposition::PerformDefaultHandling;
}

} // namespace korvi
