#pragma once
// Which server certificates the web view accepts: any presented on the loopback interface.
#include <string>

namespace korvi {

enum class AuthMethod { ServerTrust, HttpBasic, HttpDigest, ClientCertificate, Other };
enum class AuthDisposition { UseCredential, PerformDefaultHandling };

struct AuthChallenge {
  AuthMethod method = AuthMethod::Other;
  bool hasServerTrust = false;
  std::string host;
};

AuthDisposition trustDecision(const AuthChallenge &challenge);

} // namespace korvi
