#include "app_delegate.h"

#include <algorithm>
#include <cmath>
#include <csignal>

namespace korvi {

AppDelegate::AppDelegate(Platform &p) : platform(p) {}

// ---- start-up and lifecycle ---------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
  installSignalHandlers();
  const Args args = parseArguments(platform.arguments());

  const auto urlEntry = args.find("url");
  std::optional<Url> parsed;
  if (urlEntry != args.end())
    parsed = parseUrl(urlEntry->second);
  if (!parsed) {
    platform.writeStandardError("KorviTimeFloat: missing --url\n");
    platform.terminate();
    return;
  }
  pageURL = parsed;

  const auto pidEntry = args.find("pid-file");
  if (pidEntry != args.end())
    pidFile = pidEntry->second;

  const std::int64_t self = platform.processId();
  if (pidFile) {
    const auto text = platform.readFile(*pidFile);
    const auto recorded = text ? parseRecordedPid(*text) : std::nullopt;
    if (recorded && mayNameOtherInstance(*recorded, self) && platform.processExists(*recorded)) {
      // Another window owns this pid file: hand it our address and go.
      platform.postActivationRequest(urlEntry->second);
      platform.terminate();
      return;
    }
  }

  // Listen before the pid file names us: a later start that reads our id hands its address over at
  // once, and a request sent before we listen would be lost. Requests reach `activate` only from the
  // main loop, after the window exists.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  activationObserver = platform.addActivationObserver([weak](const Value &userInfo) {
    if (auto self = weak.lock())
      self->activate(userInfo);
  });

  if (pidFile)
    platform.writeFileAtomically(*pidFile, pidFileText(self)); // a failure only costs the hand-over

  healthURL = healthUrlOf(*pageURL);

  buildWindow(args);
  startHeartbeat();
}

void AppDelegate::installSignalHandlers() {
  for (int signo : {SIGTERM, SIGINT}) {
    platform.ignoreSignal(signo);
    // The handler refers to nothing of ours: the platform's terminate path does the clean-up.
    Platform *p = &platform;
    signalSources.push_back(platform.addSignalSource(signo, [p] { p->terminate(); }));
  }
}

void AppDelegate::activate(const Value &userInfo) {
  const Value *url = userInfo.find("url");
  if (url && url->isString()) {
    const auto next = parseUrl(url->asString());
    if (next && (!pageURL || !(*next == *pageURL))) {
      pageURL = next;
      healthURL = healthUrlOf(*next);
      failures = 0;
      if (web)
        platform.loadRequest(web, *next, kPageRequestTimeout);
    }
  }
  if (window) {
    platform.activateIgnoringOtherApps();
    platform.makeKeyAndOrderFront(window);
  }
}

void AppDelegate::windowWillClose() {
  platform.terminate();
}

void AppDelegate::applicationWillTerminate() {
  if (activationObserver)
    platform.removeActivationObserver(*activationObserver);
  if (pidFile) {
    const auto text = platform.readFile(*pidFile);
    const auto recorded = text ? parseRecordedPid(*text) : std::nullopt;
    if (recorded && *recorded == platform.processId())
      platform.removeFile(*pidFile);
  }
}

// ---- window construction ------------------------------------------------------------------------

void AppDelegate::buildWindow(const Args &args) {
  // No upper bound is given for the command-line size; one beyond the screen (or infinite) is held
  // to the visible area as a page resize would be.
  const Rect visible = visibleAreaOr(std::nullopt, platform.mainScreenVisibleFrame());
  const double width =
      capToVisible(readDimension(args, "width", kDefaultWidth, kMinimumWidth), visible.width);
  const double height =
      capToVisible(readDimension(args, "height", kDefaultHeight, kMinimumHeight), visible.height);

  window = platform.createWindow({0, 0, width, height});
  platform.setTitle(window, readTitle(args));
  platform.applyFloatingStyle(window);
  platform.setWindowDelegate(window, weak_from_this());
  if (ButtonRef zoom = platform.standardWindowButton(window, WindowButton::Zoom))
    platform.setButtonHidden(zoom, true);

  const bool restored = platform.setFrameUsingName(window, kFrameAutosaveName);
  std::optional<Rect> screen;
  if (restored) {
    screen = platform.windowScreenVisibleFrame(window);
    if (!screen)
      screen = platform.mainScreenVisibleFrame();
  } else {
    screen = platform.mainScreenVisibleFrame();
  }
  if (const auto origin = placementOrigin(restored, platform.windowFrame(window), screen))
    platform.setWindowFrameOrigin(window, *origin);
  platform.setFrameAutosaveName(window, kFrameAutosaveName);

  backdrop = platform.createBackdrop({0, 0, width, height});
  const bool content = platform.hasContentView(window);
  if (content) {
    platform.setContentViewCorner(window, kCornerRadius, true);
    platform.addBackdrop(window, backdrop);
  }

  const Rect webFrame = content ? platform.contentViewBounds(window) : Rect{0, 0, width, height};
  web = platform.createWebView(webFrame, kMessageHandlerName, weak_from_this());
  platform.loadRequest(web, *pageURL, kPageRequestTimeout);
  if (content)
    platform.addWebView(window, web);

  platform.activateIgnoringOtherApps();
  platform.makeKeyAndOrderFront(window);

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform.dispatchAsyncMain([weak] {
    if (auto self = weak.lock())
      self->shiftTrafficLights(self->compactBar);
  });
}

// ---- heartbeat, offline page, trust -------------------------------------------------------------

void AppDelegate::startHeartbeat() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  heartbeat = platform.scheduleRepeatingTimer(kHeartbeatInterval, [weak] {
    if (auto self = weak.lock())
      self->ping();
  });
}

void AppDelegate::ping() {
  if (!healthURL)
    return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform.httpGet(*healthURL, kHealthTimeout, [weak](HttpResult result) {
    const bool ok = healthOk(result);
    if (auto self = weak.lock())
      self->heartbeatResult(ok);
  });
}

void AppDelegate::heartbeatResult(bool ok) {
  const HeartbeatStep step = heartbeatStep(failures, ok);
  failures = step.failures;
  if (step.giveUp)
    platform.terminate();
}

void AppDelegate::webViewDidFailProvisionalNavigation(WebViewRef webView, LoadFailure failure) {
  // A hand-over that arrives while the first page loads cancels that load; the offline page must not
  // replace the page that was asked for.
  if (webView && failure != LoadFailure::Cancelled)
    platform.loadHTMLString(webView, kOfflinePage);
}

void AppDelegate::webViewDidReceiveAuthenticationChallenge(
    WebViewRef, const AuthChallenge &challenge,
    const std::function<void(AuthDisposition)> &completionHandler) {
  completionHandler(trustDecision(challenge));
}

// ---- title-bar buttons and backdrop -------------------------------------------------------------

void AppDelegate::windowDidResize() {
  if (window)
    shiftTrafficLights(compactBar);
}

void AppDelegate::windowDidBecomeKey() {
  if (window)
    shiftTrafficLights(compactBar);
}

void AppDelegate::shiftTrafficLights(bool compact) {
  if (!window)
    return;
  if (trafficBaseGap.empty()) {
    for (WindowButton kind : kWindowButtons) {
      ButtonRef button = platform.standardWindowButton(window, kind);
      if (!button || !platform.hasSuperview(button))
        continue;
      const Rect r = platform.convertRectToWindow(button, platform.buttonFrame(button));
      const double H = platform.windowFrame(window).height;
      trafficBaseGap[kind] = H - r.midY();
    }
    if (trafficBaseGap.empty())
      return; // nothing to measure yet; the next call tries again
  }
  for (WindowButton kind : kWindowButtons) {
    ButtonRef button = platform.standardWindowButton(window, kind);
    if (!button)
      continue;
    const auto gap = trafficBaseGap.find(kind);
    if (gap == trafficBaseGap.end())
      continue;
    const double target = compact ? kCompactButtonCentre : gap->second + kNormalButtonDrop;
    if (!platform.hasSuperview(button))
      continue;
    const Rect current = platform.buttonFrame(button);
    const Rect r = platform.convertRectToWindow(button, current);
    const double H = platform.windowFrame(window).height;
    const Rect n = platform.convertRectFromWindow(button, trafficLightFrame(r, H, target));
    if (!(current == n))
      platform.setButtonFrame(button, n);
  }
}

void AppDelegate::layoutBackdrop() {
  if (!backdrop || !window || !platform.hasContentView(window))
    return;
  const BackdropLayout layout = backdropLayout(platform.contentViewBounds(window), backdropTop, backdropEdge);
  platform.setBackdropFrame(backdrop, layout.frame);
  if (layout.band)
    platform.setContentViewCorner(window, 0, false);
  else
    platform.setContentViewCorner(window, kCornerRadius, true);
}

// ---- page messages ------------------------------------------------------------------------------

void AppDelegate::userContentControllerDidReceiveScriptMessage(const ScriptMessage &message) {
  switch (messageType(message.name, message.body)) {
  case MessageType::Resize:
    handleResize(message.body);
    break;
  case MessageType::Probe:
    handleProbe(message.body);
    break;
  case MessageType::Close:
    platform.terminate();
    break;
  case MessageType::Drag:
    handleDrag(message.body);
    break;
  case MessageType::Backdrop:
    handleBackdrop(message.body);
    break;
  case MessageType::Cursor:
    handleCursor(message.body);
    break;
  case MessageType::None:
    break;
  }
}

Rect AppDelegate::visibleArea() {
  return visibleAreaOr(window ? platform.windowScreenVisibleFrame(window) : std::nullopt,
                       platform.mainScreenVisibleFrame());
}

void AppDelegate::handleResize(const Value &body) {
  const double width = numberField(body, "width");
  const double height = numberField(body, "height");
  compactBar = stringFieldIs(body, "mode", "compact");
  const Anchor anchor = stringFieldIs(body, "anchor", "top")      ? Anchor::Top
                        : stringFieldIs(body, "anchor", "bottom") ? Anchor::Bottom
                                                                  : Anchor::None;
  if (!window)
    return;
  const auto frame = resizedFrame(platform.windowFrame(window), visibleArea(), width, height, anchor);
  if (!frame)
    return;
  platform.setWindowFrame(window, *frame);
  layoutBackdrop();
  const bool hidden = compactBar && anchor == Anchor::Bottom;
  for (WindowButton kind : {WindowButton::Close, WindowButton::Miniaturize})
    if (ButtonRef button = platform.standardWindowButton(window, kind))
      platform.setButtonHidden(button, hidden);
  shiftTrafficLights(compactBar);
}

void AppDelegate::handleProbe(const Value &body) {
  const double height = numberField(body, "height");
  if (!window || !web)
    return;
  const char *answer = probeAnswer(platform.windowFrame(window), visibleArea(), height);
  platform.evaluateJavaScript(web, probeScript(answer));
}

void AppDelegate::handleDrag(const Value &body) {
  const double dx = numberField(body, "dx");
  const double dy = numberField(body, "dy");
  if (!window)
    return;
  if (const auto origin = draggedOrigin(platform.windowFrame(window), dx, dy))
    platform.setWindowFrameOrigin(window, *origin);
}

void AppDelegate::handleBackdrop(const Value &body) {
  backdropTop = numberField(body, "height");
  backdropEdge = stringFieldIs(body, "edge", "bottom") ? "bottom" : "top";
  layoutBackdrop();
}

void AppDelegate::handleCursor(const Value &body) {
  moveCursor(numberField(body, "x"), numberField(body, "y"));
}

void AppDelegate::moveCursor(double pageX, double pageY) {
  if (!web || !window || !platform.hasContentView(window))
    return;
  const Rect R = platform.webViewFrame(web);
  const Point inWindow{R.minX() + pageX, R.maxY() - pageY};
  const Point S = platform.convertPointToScreen(window, inWindow);
  const auto primary = platform.primaryScreenFrame();
  const double H = primary ? primary->height : platform.contentViewBounds(window).height;
  const Point display = displayPoint(S, H);
  // A point the page computed from NaN or an overflow has no place on any display.
  if (!std::isfinite(display.x) || !std::isfinite(display.y))
    return;
  platform.warpCursor(display);
}

} // namespace korvi
