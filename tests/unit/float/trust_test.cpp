// Which server certificates the web view accepts.
#include "trust.h"

#include <gtest/gtest.h>

using namespace korvi;

TEST(Trust, Table) {
  struct Case {
    AuthChallenge challenge;
    AuthDisposition expected;
  };
  const auto use = AuthDisposition::UseCredential;
  const auto def = AuthDisposition::PerformDefaultHandling;
  // Each challenge lists its method, whether it carries a trust, and its host.
  const Case cases[] = {
      {{AuthMethod::ServerTrust, true, "127.0.0.1"}, use},
      {{AuthMethod::ServerTrust, true, "localhost"}, use},
      {{AuthMethod::ServerTrust, true, "::1"}, use},
      {{AuthMethod::ServerTrust, true, "LOCALHOST"}, def},
      {{AuthMethod::ServerTrust, true, "Localhost"}, def},
      {{AuthMethod::ServerTrust, true, "127.0.0.2"}, def},
      {{AuthMethod::ServerTrust, true, "[::1]"}, def},
      {{AuthMethod::ServerTrust, true, "localhost."}, def},
      {{AuthMethod::ServerTrust, true, "example.com"}, def},
      {{AuthMethod::ServerTrust, false, "127.0.0.1"}, def}, // no trust to accept
      {{AuthMethod::HttpBasic, true, "127.0.0.1"}, def},
      {{AuthMethod::HttpDigest, false, "localhost"}, def},
      {{AuthMethod::ClientCertificate, false, "::1"}, def},
  };
  // The host is streamed so a failure names its row.
  for (const auto &c : cases)
    EXPECT_EQ(trustDecision(c.challenge), c.expected) << c.challenge.host;
}
