#include "app_delegate.h"

#include "offline_page.h"
#include "pid_file.h"

#include <cmath>
#include <csignal>
#include <variant>

namespace korvi {

AppDelegate::AppDelegate(Platform &platform, System &system)
    : platform(platform), system(system), healthCheck(platform) {}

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

  const std::int64_t self = system.processId();
  if (pidFile) {
    const auto text = system.readFile(*pidFile, kPidFileMaxBytes);
    const auto recorded = text ? parseRecordedPid(*text) : std::nullopt;
    if (recorded && mayNameOtherInstance(*recorded, self) && system.processExists(*recorded)) {
      // Another window owns this pid file: hand it our address, as it was written, and go.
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
    if (auto controller = weak.lock())
      controller->activate(userInfo);
  });

  if (pidFile)
    system.writeFileAtomically(*pidFile, pidFileText(self)); // a failure only costs the hand-over

  healthURL = healthUrlOf(*pageURL);

  buildWindow(args);
  startHeartbeat();
}

void AppDelegate::installSignalHandlers() {
  for (int signo : {SIGTERM, SIGINT}) {
    system.ignoreSignal(signo);
    // The handler refers to nothing of ours: the platform's terminate path does the clean-up.
    Platform *application = &platform;
    signalSources.push_back(system.catchSignal(signo, [application] { application->terminate(); }));
  }
}

void AppDelegate::activate(const Value &userInfo) {
  const Value *url = userInfo.find("url");
  if (url && url->isString()) {
    const auto next = parseUrl(url->asString());
    // While the offline page shows, the address it stands for is not shown: asking for it again is
    // how the user gets back once the service is up.
    if (next && (!pageURL || !(*next == *pageURL) || showingOfflinePage)) {
      pageURL = next;
      healthURL = healthUrlOf(*next);
      failures = 0;
      if (web)
        loadPage(*next);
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
    const auto text = system.readFile(*pidFile, kPidFileMaxBytes);
    const auto recorded = text ? parseRecordedPid(*text) : std::nullopt;
    if (recorded && *recorded == system.processId())
      system.removeFile(*pidFile);
  }
}

// ---- window construction ------------------------------------------------------------------------

void AppDelegate::buildWindow(const Args &args) {
  const double requestedWidth = readDimension(args, "width", kDefaultWidth, kMinimumWidth);
  const double requestedHeight = readDimension(args, "height", kDefaultHeight, kMinimumHeight);
  // A window without a saved frame goes to the main screen; its size is measured there first.
  const Rect mainArea = visibleAreaOr(std::nullopt, platform.mainScreenVisibleFrame());
  double width = capCommandLineSize(requestedWidth, mainArea.width, kMinimumWidth);
  double height = capCommandLineSize(requestedHeight, mainArea.height, kMinimumHeight);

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

  // The command-line size, measured on the screen the window was placed on.
  const Rect placedArea = visibleArea();
  width = capCommandLineSize(requestedWidth, placedArea.width, kMinimumWidth);
  height = capCommandLineSize(requestedHeight, placedArea.height, kMinimumHeight);
  backdrop = platform.createBackdrop({0, 0, width, height});
  const bool content = platform.hasContentView(window);
  if (content) {
    platform.setContentViewCorner(window, kCornerRadius, true);
    platform.addBackdrop(window, backdrop);
  }

  const Rect webFrame = content ? platform.contentViewBounds(window) : Rect{0, 0, width, height};
  web = platform.createWebView(webFrame, kMessageHandlerName, weak_from_this());
  loadPage(*pageURL);
  if (content)
    platform.addWebView(window, web);

  platform.activateIgnoringOtherApps();
  platform.makeKeyAndOrderFront(window);

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform.dispatchAsyncMain([weak] {
    if (auto controller = weak.lock())
      controller->shiftTrafficLights(controller->compactBar);
  });
}

void AppDelegate::loadPage(const Url &url) {
  showingOfflinePage = false;
  platform.loadRequest(web, url, kPageRequestTimeout);
}

// ---- heartbeat, offline page, trust -------------------------------------------------------------

void AppDelegate::startHeartbeat() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  heartbeat = platform.scheduleTimer(kHeartbeatInterval, true, [weak] {
    if (auto controller = weak.lock())
      controller->ping();
  });
}

void AppDelegate::ping() {
  if (!healthURL)
    return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  healthCheck.start(*healthURL, [weak](const HealthVerdict &verdict) {
    if (auto controller = weak.lock())
      controller->heartbeatResult(verdict.ok);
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
  if (!webView || failure == LoadFailure::Cancelled)
    return;
  platform.loadHTMLString(webView, kOfflinePage);
  if (webView == web)
    showingOfflinePage = true;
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
    // Measured only once the window is on screen: a restored frame resizes the window before it is
    // shown, when the buttons do not yet stand where the platform finally puts them.
    if (!platform.isWindowOnScreen(window))
      return;
    for (WindowButton kind : kWindowButtons) {
      ButtonRef button = platform.standardWindowButton(window, kind);
      if (!button || !platform.hasSuperview(button))
        continue;
      const Rect inWindow = platform.convertRectToWindow(button, platform.buttonFrame(button));
      const double windowHeight = platform.windowFrame(window).height;
      trafficBaseGap[kind] = windowHeight - inWindow.midY();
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
    const Rect inWindow = platform.convertRectToWindow(button, current);
    const double windowHeight = platform.windowFrame(window).height;
    const Rect placed =
        platform.convertRectFromWindow(button, trafficLightFrame(inWindow, windowHeight, target));
    if (!(current == placed))
      platform.setButtonFrame(button, placed);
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
  std::visit(
      [this](const auto &decoded) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(decoded)>, std::monostate>)
          handle(decoded);
      },
      decodePageMessage(message.name, message.body));
}

Rect AppDelegate::visibleArea() {
  return visibleAreaOr(window ? platform.windowScreenVisibleFrame(window) : std::nullopt,
                       platform.mainScreenVisibleFrame());
}

void AppDelegate::handle(const ResizeMessage &message) {
  compactBar = message.compact;
  if (!window)
    return;
  const auto frame = resizedFrame(platform.windowFrame(window), visibleArea(), message.width, message.height,
                                  message.anchor);
  if (!frame)
    return;
  platform.setWindowFrame(window, *frame);
  layoutBackdrop();
  const bool hidden = compactBar && message.anchor == Anchor::Bottom;
  for (WindowButton kind : {WindowButton::Close, WindowButton::Miniaturize})
    if (ButtonRef button = platform.standardWindowButton(window, kind))
      platform.setButtonHidden(button, hidden);
  shiftTrafficLights(compactBar);
}

void AppDelegate::handle(const ProbeMessage &message) {
  if (!window || !web)
    return;
  const char *answer = probeAnswer(platform.windowFrame(window), visibleArea(), message.height);
  platform.evaluateJavaScript(web, probeScript(answer));
}

void AppDelegate::handle(const CloseMessage &) {
  platform.terminate();
}

void AppDelegate::handle(const DragMessage &message) {
  if (!window)
    return;
  if (const auto origin = draggedOrigin(platform.windowFrame(window), message.dx, message.dy))
    platform.setWindowFrameOrigin(window, *origin);
}

void AppDelegate::handle(const BackdropMessage &message) {
  backdropTop = message.height;
  backdropEdge = message.bottomEdge ? "bottom" : "top";
  layoutBackdrop();
}

void AppDelegate::handle(const CursorMessage &message) {
  moveCursor(message.x, message.y);
}

void AppDelegate::moveCursor(double pageX, double pageY) {
  if (!web || !window || !platform.hasContentView(window))
    return;
  const Rect webFrame = platform.webViewFrame(web);
  const Point inWindow{webFrame.minX() + pageX, webFrame.maxY() - pageY};
  const Point onScreen = platform.convertPointToScreen(window, inWindow);
  const auto primary = platform.primaryScreenFrame();
  const double primaryHeight = primary ? primary->height : platform.contentViewBounds(window).height;
  const Point display = displayPoint(onScreen, primaryHeight);
  // A point the page computed from NaN or an overflow has no place on any display.
  if (!std::isfinite(display.x) || !std::isfinite(display.y))
    return;
  platform.warpCursor(display);
}

} // namespace korvi
