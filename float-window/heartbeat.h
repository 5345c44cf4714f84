#pragma once
// The service heartbeat: what counts as a healthy answer, the count of failures, and one check with
// its 2-second limit. The limit is ours, not the HTTP client's: a backend only starts and cancels a
// request and reports its final status.
#include "address.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvi {

class Platform;

inline constexpr double kHeartbeatInterval = 5.0;
// Why the program holds a user activity while the heartbeat runs: what the system shows for it.
inline constexpr const char *kHeartbeatActivityReason = "Checking the time tracker's service every 5 seconds";
inline constexpr double kHealthTimeout = 2.0;
inline constexpr std::int64_t kFailuresToGiveUp = 3;

struct HttpResult {
  bool transportError = true; // refused, TLS failure, cancelled
  bool isHttp = false;        // an HTTP answer arrived
  int status = 0;             // final status after redirects
};

bool healthOk(const HttpResult &result);

struct HeartbeatStep {
  std::int64_t failures;
  bool giveUp;
};
HeartbeatStep heartbeatStep(std::int64_t failures, bool ok);

struct HealthVerdict {
  bool ok = false;
  bool deadlinePassed = false; // no answer within kHealthTimeout: the request was cancelled
  HttpResult answer;           // when an answer came first
};

// One health check at a time: the request and a one-shot deadline start together, and whichever
// comes first decides. At the deadline the request is cancelled and the check fails; an answer that
// comes later is ignored.
class HealthCheck {
public:
  explicit HealthCheck(Platform &platform);
  ~HealthCheck();
  HealthCheck(const HealthCheck &) = delete;
  HealthCheck &operator=(const HealthCheck &) = delete;

  // `verdict` runs once, on the main thread. A check still running is first decided as if its
  // deadline had come.
  void start(const Url &url, std::function<void(const HealthVerdict &)> verdict);
  bool running() const { return pending.has_value(); }

private:
  struct Pending {
    std::uint64_t id;
    std::uint64_t request;
    std::uint64_t deadline;
    std::function<void(const HealthVerdict &)> verdict;
  };
  void answered(std::uint64_t id, const HttpResult &result);
  void deadlineCame(std::uint64_t id);

  Platform &platform;
  std::optional<Pending> pending;
  std::uint64_t nextId = 1;
  std::shared_ptr<HealthCheck *> self; // callbacks hold it weakly: nothing runs after destruction
};

} // namespace korvi
