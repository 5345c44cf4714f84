#include "fake_platform.h"

namespace korvi {

FakePlatform::FakePlatform() {}

void FakePlatform::runMainQueue() {
  while (!mainQueue.empty()) {
    auto task = std::move(mainQueue.front());
    mainQueue.pop_front();
    task();
  }
}

void FakePlatform::fireTimer(size_t index) {
  Timer &timer = timers.at(index);
  if (timer.cancelled)
    return;
  if (timer.repeats && systemWouldNap && heldActivities.empty()) {
    ++lateFirings; // put off and bunched with later ones
    return;
  }
  if (!timer.repeats)
    timer.cancelled = true;
  auto action = timer.action; // the action may schedule more timers
  action();
}

std::vector<size_t> FakePlatform::pendingOneShots() const {
  std::vector<size_t> out;
  for (size_t index = 0; index < timers.size(); ++index)
    if (!timers[index].repeats && !timers[index].cancelled)
      out.push_back(index);
  return out;
}

void FakePlatform::answer(HttpResult result) {
  auto request = std::move(requests.front());
  requests.pop_front();
  request.completion(result);
}

void FakePlatform::deliverActivation(const Value &userInfo) {
  auto copy = observers;
  for (auto &[token, handler] : copy)
    handler(userInfo);
}

void FakePlatform::layTitleBarOutAgain() {
  for (auto &b : window->buttons)
    b.centre = 14;
  if (auto c = controller.lock())
    c->onTitleBarLaidOut();
}

void FakePlatform::screensChanged() {
  for (auto &b : window->buttons)
    b.centre = 14;
  if (auto c = controller.lock())
    c->onScreensChanged();
}

bool FakePlatform::clickOnPage() {
  const bool reaches = appActive || window->spec.firstClickReachesPage;
  appActive = true;
  return reaches;
}

ScreenAreas FakePlatform::screens() {
  ScreenAreas areas{mainVisible, windowVisible, primaryFrame, {}};
  if (mainVisible)
    areas.allVisible.push_back(*mainVisible);
  areas.allVisible.insert(areas.allVisible.end(), otherScreens.begin(), otherScreens.end());
  return areas;
}

// ---- the application and the main loop ----------------------------------------------------------

void FakePlatform::terminate() {
  log.push_back("terminate");
  // The real application runs the clean-up once and the process ends after it.
  if (terminateCalls++ == 0)
    if (auto c = controller.lock())
      c->onTerminating();
}

void FakePlatform::bringToFront() {
  log.push_back("bringToFront");
  ++activations;
  onScreen = true;
}

TimerRef FakePlatform::scheduleTimer(double seconds, bool repeats, std::function<void()> action) {
  log.push_back(repeats ? "scheduleRepeatingTimer" : "scheduleOneShotTimer");
  timers.push_back({seconds, repeats, std::move(action)});
  return timers.size();
}

void FakePlatform::cancelTimer(TimerRef timer) {
  if (timer >= 1 && timer <= timers.size())
    timers[timer - 1].cancelled = true;
}

void FakePlatform::runSoon(std::function<void()> task) {
  log.push_back("runSoon");
  mainQueue.push_back(std::move(task));
}

void FakePlatform::holdUserActivity(const std::string &reason) {
  log.push_back("holdUserActivity");
  if (heldActivities.empty())
    heldActivities.push_back(reason);
}

void FakePlatform::releaseUserActivity() {
  log.push_back("releaseUserActivity");
  heldActivities.clear();
}

// ---- activation requests and the health request -------------------------------------------------

void FakePlatform::postActivationRequest(const std::string &url) {
  log.push_back("postActivationRequest");
  postedActivations.push_back(url);
}

std::optional<ObserverToken>
FakePlatform::listenForActivationRequests(std::function<void(const Value &)> handler) {
  log.push_back("listenForActivationRequests");
  if (!sessionChannel)
    return std::nullopt;
  const ObserverToken t = nextToken++;
  observers[t] = std::move(handler);
  return t;
}

void FakePlatform::stopListening(ObserverToken token) {
  log.push_back("stopListening");
  removedObservers.push_back(token);
  observers.erase(token);
}

RequestRef FakePlatform::startRequest(const Url &url, std::function<void(HttpResult)> completion) {
  log.push_back("startRequest");
  const RequestRef ref = nextRequest++;
  requests.push_back({ref, url.text, std::move(completion)});
  return ref;
}

void FakePlatform::cancelRequest(RequestRef request) {
  cancelledRequests.push_back(request);
}

// ---- the window ---------------------------------------------------------------------------------

bool FakePlatform::openWindow(const WindowSpec &spec) {
  log.push_back("openWindow");
  window = std::make_unique<FakeWindow>();
  window->spec = spec;
  window->frame = {0, 0, spec.width, spec.height};
  window->cornerRadius = spec.cornerRadius;
  window->masksToBounds = true;
  window->buttons[static_cast<int>(TitleBarButton::Zoom)].hidden = true;
  backdrop = std::make_unique<FakeBackdrop>();
  backdrop->frame = {0, 0, spec.width, spec.height};
  web = std::make_unique<FakeWebView>();
  if (!savedFrame)
    return false;
  const bool resized = savedFrame->width != spec.width || savedFrame->height != spec.height;
  window->frame = *savedFrame;
  // The system tells the window's delegate of the new size at once, before the window is shown.
  if (resized)
    if (auto c = controller.lock())
      c->onResized();
  return true;
}

void FakePlatform::setWindowFrame(const Rect &frame) {
  log.push_back("setWindowFrame");
  if (!frame.isFinite())
    return;
  window->frame = frame;
  ++window->frameSets;
  savedFrame = frame; // kept under the autosave name from the moment the window opened
}

ButtonCentres FakePlatform::titleBarButtonCentres() {
  ButtonCentres out;
  if (!onScreen)
    return out;
  for (TitleBarButton kind : kTitleBarButtons)
    if (button(kind).exists && button(kind).superview)
      out[kind] = button(kind).centre;
  return out;
}

void FakePlatform::placeTitleBarButtons(const ButtonCentres &centres) {
  for (const auto &[kind, centre] : centres) {
    FakeButton &b = button(kind);
    if (!b.exists || !b.superview || b.centre == centre)
      continue;
    b.centre = centre;
    ++b.moves;
  }
}

void FakePlatform::showTitleBarButtons(bool shown) {
  button(TitleBarButton::Close).hidden = !shown;
  button(TitleBarButton::Miniaturize).hidden = !shown;
}

void FakePlatform::layOutBackdrop(const BackdropLayout &layout) {
  backdrop->frame = layout.frame;
  window->cornerRadius = layout.band ? 0 : window->spec.cornerRadius;
  window->masksToBounds = !layout.band;
}

void FakePlatform::loadPage(const Url &url, double timeoutSeconds) {
  log.push_back("loadPage");
  web->requests.push_back(url.text + " " + std::to_string(static_cast<int>(timeoutSeconds)));
}

void FakePlatform::showHtml(const std::string &html) {
  web->htmlLoads.push_back(html);
}

void FakePlatform::evaluateScript(const std::string &script) {
  web->scripts.push_back(script);
}

void FakePlatform::warpCursor(const Point &display) {
  warps.push_back(display);
}

// ---- the system ---------------------------------------------------------------------------------

bool FakePlatform::processExists(std::int32_t p) {
  log.push_back("kill0 " + std::to_string(p));
  return p == pid || livePids.count(p) > 0 || otherPrograms.count(p) > 0;
}

bool FakePlatform::runsThisProgram(std::int32_t p) {
  return p == pid || livePids.count(p) > 0;
}

std::optional<std::string> FakePlatform::readFile(const std::string &path, size_t maxBytes) {
  const auto found = files.find(path);
  if (found == files.end() || found->second.size() > maxBytes)
    return std::nullopt;
  return found->second;
}

bool FakePlatform::writeFileAtomically(const std::string &path, const std::string &text) {
  log.push_back("writeFile " + path);
  if (unwritable.count(path))
    return false;
  files[path] = text;
  if (afterWrite)
    afterWrite(path);
  return true;
}

void FakePlatform::removeFile(const std::string &path) {
  log.push_back("removeFile " + path);
  files.erase(path);
}

void FakePlatform::writeStandardError(std::string_view text) {
  standardError += text;
}

void FakePlatform::ignoreSignal(int signo) {
  log.push_back("ignoreSignal " + std::to_string(signo));
  ignoredSignals.push_back(signo);
}

SignalSourceRef FakePlatform::catchSignal(int signo, std::function<void()> handler) {
  log.push_back("catchSignal " + std::to_string(signo));
  signalHandlers[signo] = std::move(handler);
  return nextSource++;
}

} // namespace korvi
