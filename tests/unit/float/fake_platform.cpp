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
  for (auto &[token, block] : copy)
    block(userInfo);
}

double FakePlatform::buttonGap(WindowButton kind) {
  const Rect r = convertRectToWindow(nullptr, button(kind).frame);
  return window->frame.height - r.midY();
}

void FakePlatform::terminate() {
  log.push_back("terminate");
  // The real application runs the clean-up once and the process ends after it.
  if (terminateCalls++ == 0)
    if (auto d = appDelegate.lock())
      d->applicationWillTerminate();
}

void FakePlatform::activateIgnoringOtherApps() {
  log.push_back("activateIgnoringOtherApps");
  ++activations;
}

void FakePlatform::writeStandardError(std::string_view text) {
  standardError += text;
}

bool FakePlatform::processExists(std::int32_t p) {
  log.push_back("kill0 " + std::to_string(p));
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

void FakePlatform::ignoreSignal(int signo) {
  log.push_back("ignoreSignal " + std::to_string(signo));
  ignoredSignals.push_back(signo);
}

SignalSourceRef FakePlatform::catchSignal(int signo, std::function<void()> handler) {
  log.push_back("catchSignal " + std::to_string(signo));
  signalHandlers[signo] = std::move(handler);
  return nextSource++;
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

void FakePlatform::dispatchAsyncMain(std::function<void()> task) {
  log.push_back("dispatchAsyncMain");
  mainQueue.push_back(std::move(task));
}

void FakePlatform::postActivationRequest(const std::string &url) {
  log.push_back("postActivationRequest");
  postedActivations.push_back(url);
}

std::optional<ObserverToken> FakePlatform::addActivationObserver(std::function<void(const Value &)> block) {
  log.push_back("addActivationObserver");
  if (!sessionChannel)
    return std::nullopt;
  const ObserverToken t = nextToken++;
  observers[t] = std::move(block);
  return t;
}

void FakePlatform::removeActivationObserver(ObserverToken token) {
  log.push_back("removeActivationObserver");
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

WindowRef FakePlatform::createWindow(const Rect &contentRect) {
  log.push_back("createWindow");
  window = std::make_unique<FakeWindow>();
  window->frame = contentRect;
  window->contentView = windowHasContentView;
  // Where a titled window's buttons first sit: 14 points from the top to their centres.
  const double xs[] = {7, 27, 47};
  for (int i = 0; i < 3; ++i)
    window->buttons[i].frame = {xs[i], 6, 14, 16};
  return reinterpret_cast<WindowRef>(window.get());
}

void FakePlatform::setTitle(WindowRef, const std::string &title) {
  log.push_back("setTitle");
  window->title = title;
}

void FakePlatform::applyFloatingStyle(WindowRef) {
  log.push_back("applyFloatingStyle");
  window->styled = true;
}

void FakePlatform::setWindowDelegate(WindowRef, std::weak_ptr<AppDelegate> delegate) {
  log.push_back("setWindowDelegate");
  windowDelegate = delegate;
}

bool FakePlatform::setFrameUsingName(WindowRef, const std::string &name) {
  log.push_back("setFrameUsingName " + name);
  if (!savedFrame)
    return false;
  const bool resized = savedFrame->width != window->frame.width || savedFrame->height != window->frame.height;
  window->frame = *savedFrame;
  // AppKit tells the window's delegate of the new size at once, long before the window is shown.
  if (resized)
    if (auto delegate = windowDelegate.lock())
      delegate->windowDidResize();
  return true;
}

void FakePlatform::setFrameAutosaveName(WindowRef, const std::string &name) {
  log.push_back("setFrameAutosaveName " + name);
  window->autosaveName = name;
}

void FakePlatform::setWindowFrame(WindowRef, const Rect &frame) {
  log.push_back("setWindowFrame");
  window->frame = frame;
  ++window->frameSets;
}

void FakePlatform::setWindowFrameOrigin(WindowRef, const Point &origin) {
  log.push_back("setWindowFrameOrigin");
  window->frame.x = origin.x;
  window->frame.y = origin.y;
}

void FakePlatform::makeKeyAndOrderFront(WindowRef) {
  log.push_back("makeKeyAndOrderFront");
  onScreen = true;
}

Point FakePlatform::convertPointToScreen(WindowRef, const Point &p) {
  return {window->frame.x + p.x, window->frame.y + p.y};
}

void FakePlatform::setContentViewCorner(WindowRef, double radius, bool masksToBounds) {
  log.push_back("setContentViewCorner");
  window->cornerRadius = radius;
  window->masksToBounds = masksToBounds;
}

ButtonRef FakePlatform::standardWindowButton(WindowRef, WindowButton kind) {
  FakeButton &b = button(kind);
  return b.exists ? reinterpret_cast<ButtonRef>(&b) : nullptr;
}

bool FakePlatform::hasSuperview(ButtonRef b) {
  return asButton(b)->superview;
}
Rect FakePlatform::buttonFrame(ButtonRef b) {
  Rect frame = asButton(b)->frame;
  if (!onScreen)
    frame.y += offScreenButtonShift;
  return frame;
}

Rect FakePlatform::convertRectToWindow(ButtonRef, const Rect &r) {
  return {r.x, r.y + window->frame.height - titleBarHeight, r.width, r.height};
}

Rect FakePlatform::convertRectFromWindow(ButtonRef, const Rect &r) {
  return {r.x, r.y - (window->frame.height - titleBarHeight), r.width, r.height};
}

void FakePlatform::setButtonFrame(ButtonRef b, const Rect &frame) {
  asButton(b)->frame = frame;
  ++asButton(b)->frameSets;
}

void FakePlatform::setButtonHidden(ButtonRef b, bool hidden) {
  asButton(b)->hidden = hidden;
}

BackdropRef FakePlatform::createBackdrop(const Rect &frame) {
  log.push_back("createBackdrop");
  backdrop = std::make_unique<FakeBackdrop>();
  backdrop->frame = frame;
  return reinterpret_cast<BackdropRef>(backdrop.get());
}

void FakePlatform::setBackdropFrame(BackdropRef, const Rect &frame) {
  backdrop->frame = frame;
}

WebViewRef FakePlatform::createWebView(const Rect &frame, const std::string &name,
                                       std::weak_ptr<AppDelegate>) {
  log.push_back("createWebView");
  web = std::make_unique<FakeWebView>();
  web->frame = frame;
  web->handlerName = name;
  return reinterpret_cast<WebViewRef>(web.get());
}

void FakePlatform::loadRequest(WebViewRef, const Url &url, double timeoutSeconds) {
  log.push_back("loadRequest");
  web->requests.push_back(url.text + " " + std::to_string(static_cast<int>(timeoutSeconds)));
}

void FakePlatform::loadHTMLString(WebViewRef, const std::string &html) {
  web->htmlLoads.push_back(html);
}

void FakePlatform::evaluateJavaScript(WebViewRef, const std::string &script) {
  web->scripts.push_back(script);
}

void FakePlatform::warpCursor(const Point &display) {
  warps.push_back(display);
}

} // namespace korvi
