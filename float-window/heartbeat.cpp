#include "heartbeat.h"

#include "platform.h"

namespace korvi {

bool healthOk(const HttpResult &result) {
  return !result.transportError && result.isHttp && result.status == 200;
}

HeartbeatStep heartbeatStep(std::int64_t failures, bool ok) {
  if (ok)
    return {0, false};
  const std::int64_t next = failures + 1;
  return {next, next >= kFailuresToGiveUp};
}

HealthCheck::HealthCheck(Platform &platform)
    : platform(platform), self(std::make_shared<HealthCheck *>(this)) {}

HealthCheck::~HealthCheck() {
  if (pending) {
    platform.cancelRequest(pending->request);
    platform.cancelTimer(pending->deadline);
  }
}

void HealthCheck::start(const Url &url, std::function<void(const HealthVerdict &)> verdict) {
  if (pending)
    deadlineCame(pending->id);
  const std::uint64_t id = nextId++;
  std::weak_ptr<HealthCheck *> weak = self;
  // The deadline first: a platform that answers at once still finds the check complete.
  const std::uint64_t deadline = platform.scheduleTimer(kHealthTimeout, false, [weak, id] {
    if (auto check = weak.lock())
      (*check)->deadlineCame(id);
  });
  pending = Pending{id, 0, deadline, std::move(verdict)};
  const std::uint64_t request = platform.startRequest(url, [weak, id](HttpResult result) {
    if (auto check = weak.lock())
      (*check)->answered(id, result);
  });
  if (pending && pending->id == id)
    pending->request = request;
}

void HealthCheck::answered(std::uint64_t id, const HttpResult &result) {
  if (!pending || pending->id != id)
    return; // too late: the deadline has decided
  platform.cancelTimer(pending->deadline);
  auto verdict = std::move(pending->verdict);
  pending.reset();
  verdict(HealthVerdict{healthOk(result), false, result});
}

void HealthCheck::deadlineCame(std::uint64_t id) {
  if (!pending || pending->id != id)
    return;
  platform.cancelRequest(pending->request);
  auto verdict = std::move(pending->verdict);
  pending.reset();
  verdict(HealthVerdict{false, true, HttpResult{}});
}

} // namespace korvi
