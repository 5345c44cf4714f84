#include "controller.h"

#include "offline_page.h"
#include "pid_file.h"

#include <cmath>
#include <csignal>
#include <variant>

namespace korvi {

Controller::Controller(Platform &platform, System &system)
    : platform(platform), system(system), healthCheck(platform) {}

// ---- start-up and lifecycle ---------------------------------------------------------------------

void Controller::onLaunched(const std::vector<std::string> &arguments) {
  installSignalHandlers();
  const Args args = parseArguments(arguments);

  const auto urlEntry = args.find("url");
  std::optional<Url> parsed;
  if (urlEntry != args.end())
    parsed = parseUrl(urlEntry->second);
  if (!parsed) {
    system.writeStandardError("KorviTimeFloat: missing --url\n");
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
    // A live process under the recorded id is another window only when it runs this program: after
    // a crash or a forced logout the id may since have gone to anything else, and handing our
    // address to that would keep the window from ever opening.
    if (recorded && mayNameOtherInstance(*recorded, self) && system.processExists(*recorded) &&
        system.runsThisProgram(*recorded)) {
      // Another window owns this pid file: hand it our address, as it was written, and go.
      platform.postActivationRequest(urlEntry->second);
      platform.terminate();
      return;
    }
  }

  // Listen before the pid file names us: a later start that reads our id hands its address over at
  // once, and a request sent before we listen would be lost. Requests reach `activate` only from the
  // main loop, after the window exists.
  std::weak_ptr<Controller> weak = weak_from_this();
  activationObserver = platform.listenForActivationRequests([weak](const Value &userInfo) {
    if (auto controller = weak.lock())
      controller->activate(userInfo);
  });

  if (pidFile)
    system.writeFileAtomically(*pidFile, pidFileText(self)); // a failure only costs the hand-over

  healthURL = healthUrlOf(*pageURL);

  buildWindow(args);
  startHeartbeat();
}

void Controller::installSignalHandlers() {
  for (int signo : {SIGTERM, SIGINT}) {
    system.ignoreSignal(signo);
    // The handler refers to nothing of ours: the platform's terminate path does the clean-up.
    Platform *application = &platform;
    signalSources.push_back(system.catchSignal(signo, [application] { application->terminate(); }));
  }
}

void Controller::activate(const Value &userInfo) {
  const Value *url = userInfo.find("url");
  if (url && url->isString()) {
    const auto next = parseUrl(url->asString());
    // While the offline page shows, the address it stands for is not shown: asking for it again is
    // how the user gets back once the service is up.
    if (next && (!pageURL || !(*next == *pageURL) || showingOfflinePage)) {
      pageURL = next;
      healthURL = healthUrlOf(*next);
      failures = 0;
      if (windowOpen)
        loadPage(*next);
    }
  }
  if (windowOpen)
    platform.bringToFront();
}

void Controller::onWindowClosing() {
  platform.terminate();
}

void Controller::onTerminating() {
  if (heartbeat)
    platform.releaseUserActivity();
  if (activationObserver)
    platform.stopListening(*activationObserver);
  if (pidFile) {
    const auto text = system.readFile(*pidFile, kPidFileMaxBytes);
    const auto recorded = text ? parseRecordedPid(*text) : std::nullopt;
    if (recorded && *recorded == system.processId())
      system.removeFile(*pidFile);
  }
}

// ---- window construction ------------------------------------------------------------------------

void Controller::buildWindow(const Args &args) {
  const double requestedWidth = readDimension(args, "width", kDefaultWidth, kMinimumWidth);
  const double requestedHeight = readDimension(args, "height", kDefaultHeight, kMinimumHeight);
  // A window without a saved frame goes to the main screen; its size is measured there first.
  const Rect mainArea = visibleAreaOr(std::nullopt, platform.screens().mainVisible);
  double width = capCommandLineSize(requestedWidth, mainArea.width, kMinimumWidth);
  double height = capCommandLineSize(requestedHeight, mainArea.height, kMinimumHeight);

  // The bar's start/stop button works with the first click, even while another program is active;
  // and it floats over every program's windows, also in Stage Manager.
  const bool restored = platform.openWindow(
      {width, height, readTitle(args), kFrameAutosaveName, kMessageHandlerName, kCornerRadius, true, true});
  windowOpen = true;

  const ScreenAreas screens = platform.screens();
  const std::optional<Rect> screen =
      restored && screens.windowVisible ? screens.windowVisible : screens.mainVisible;
  Rect frame = platform.windowFrame();
  if (restored) {
    // The saved place stays, the saved size does not: the frame is saved whenever it changes, also
    // while the page has made the window larger or smaller for a while (a panel open, the mini
    // bar), and the page starts in its normal layout without saying so. The page's own size
    // messages set it afterwards.
    const Rect area = visibleAreaOr(screen, std::nullopt);
    frame = restoredFrame(frame, capCommandLineSize(requestedWidth, area.width, kMinimumWidth),
                          capCommandLineSize(requestedHeight, area.height, kMinimumHeight), area);
  }
  // The on-screen check is made on the frame at the size it opens with.
  if (const auto origin = placementOrigin(restored, frame, screen))
    frame = {origin->x, origin->y, frame.width, frame.height};
  if (!(frame == platform.windowFrame()))
    platform.setWindowFrame(frame);

  // The backdrop starts with the command-line size, measured on the screen the window was placed
  // on.
  const Rect placedArea = visibleArea();
  width = capCommandLineSize(requestedWidth, placedArea.width, kMinimumWidth);
  height = capCommandLineSize(requestedHeight, placedArea.height, kMinimumHeight);
  platform.layOutBackdrop({{0, 0, width, height}, false});

  loadPage(*pageURL);
  platform.bringToFront();

  std::weak_ptr<Controller> weak = weak_from_this();
  platform.runSoon([weak] {
    if (auto controller = weak.lock())
      controller->shiftTrafficLights(controller->compactBar);
  });
}

void Controller::loadPage(const Url &url) {
  showingOfflinePage = false;
  platform.loadPage(url, kPageRequestTimeout);
}

// ---- heartbeat, offline page, trust -------------------------------------------------------------

void Controller::startHeartbeat() {
  // A program the system lets nap gets its timers late and bunched together: the checks would come
  // far apart, and three missed in a row end the window. Held until the program ends.
  platform.holdUserActivity(kHeartbeatActivityReason);
  std::weak_ptr<Controller> weak = weak_from_this();
  heartbeat = platform.scheduleTimer(kHeartbeatInterval, true, [weak] {
    if (auto controller = weak.lock())
      controller->ping();
  });
}

void Controller::ping() {
  if (!healthURL)
    return;
  std::weak_ptr<Controller> weak = weak_from_this();
  healthCheck.start(*healthURL, [weak](const HealthVerdict &verdict) {
    if (auto controller = weak.lock())
      controller->heartbeatResult(verdict.ok);
  });
}

void Controller::heartbeatResult(bool ok) {
  const HeartbeatStep step = heartbeatStep(failures, ok);
  failures = step.failures;
  if (step.giveUp)
    platform.terminate();
}

void Controller::onLoadFailedBeforeCommit(LoadFailure failure) {
  // A hand-over that arrives while the first page loads cancels that load; the offline page must not
  // replace the page that was asked for.
  if (!windowOpen || failure == LoadFailure::Cancelled)
    return;
  platform.showHtml(kOfflinePage);
  showingOfflinePage = true;
}

void Controller::onPageProcessEnded() {
  if (!windowOpen)
    return;
  if (!reloads.allow(system.monotonicSeconds())) {
    // Ending again and again: the offline page, once; should its process end too, it stays empty
    // until a reload is allowed again.
    if (!reloadsSpent)
      platform.showHtml(kOfflinePage);
    showingOfflinePage = true;
    reloadsSpent = true;
    return;
  }
  reloadsSpent = false;
  if (showingOfflinePage)
    platform.showHtml(kOfflinePage); // what was shown, shown again
  else
    loadPage(*pageURL);
}

AuthDisposition Controller::onAuthenticationChallenge(const AuthChallenge &challenge) {
  return trustDecision(challenge);
}

// ---- title-bar buttons and backdrop -------------------------------------------------------------

void Controller::onResized() {
  if (windowOpen)
    shiftTrafficLights(compactBar);
}

void Controller::onBecameKey() {
  if (windowOpen)
    shiftTrafficLights(compactBar);
}

void Controller::onTitleBarLaidOut() {
  if (windowOpen)
    shiftTrafficLights(compactBar);
}

void Controller::onScreensChanged() {
  if (!windowOpen)
    return;
  // A window left off every screen (its monitor unplugged, the resolution lowered) comes back to the
  // nearest one; a window still on a screen stays where the user put it.
  if (const auto moved = frameOnRemainingScreens(platform.windowFrame(), platform.screens().allVisible))
    platform.setWindowFrame(*moved);
  layoutBackdrop();
  shiftTrafficLights(compactBar);
}

void Controller::shiftTrafficLights(bool compact) {
  if (!windowOpen)
    return;
  if (trafficBaseGap.empty()) {
    // Measured once, when the buttons first stand on screen where the platform put them; until then
    // the answer is empty, and the next call tries again.
    trafficBaseGap = platform.titleBarButtonCentres();
    if (trafficBaseGap.empty())
      return;
  }
  // From the measured gap, not from where the buttons stand now: applied again and again, the
  // 4-point drop never adds up.
  ButtonCentres targets;
  for (const auto &[kind, gap] : trafficBaseGap)
    targets[kind] = compact ? kCompactButtonCentre : gap + kNormalButtonDrop;
  platform.placeTitleBarButtons(targets);
}

void Controller::layoutBackdrop() {
  if (!windowOpen)
    return;
  // The content fills the window, which has no border.
  const Rect frame = platform.windowFrame();
  platform.layOutBackdrop(backdropLayout({0, 0, frame.width, frame.height}, backdropTop, backdropEdge));
}

// ---- page messages ------------------------------------------------------------------------------

void Controller::onPageMessage(const ScriptMessage &message) {
  if (!pageURL || !isFromThePage(message, *pageURL))
    return;
  std::visit(
      [this](const auto &decoded) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(decoded)>, std::monostate>)
          handle(decoded);
      },
      decodePageMessage(message.name, message.body));
}

Rect Controller::visibleArea() {
  const ScreenAreas screens = platform.screens();
  return visibleAreaOr(windowOpen ? screens.windowVisible : std::nullopt, screens.mainVisible);
}

void Controller::handle(const ResizeMessage &message) {
  compactBar = message.compact;
  if (!windowOpen)
    return;
  const auto frame =
      resizedFrame(platform.windowFrame(), visibleArea(), message.width, message.height, message.anchor);
  if (!frame)
    return;
  platform.setWindowFrame(*frame);
  layoutBackdrop();
  platform.showTitleBarButtons(!(compactBar && message.anchor == Anchor::Bottom));
  shiftTrafficLights(compactBar);
}

void Controller::handle(const ProbeMessage &message) {
  if (!windowOpen)
    return;
  platform.evaluateScript(probeScript(probeAnswer(platform.windowFrame(), visibleArea(), message.height)));
}

void Controller::handle(const CloseMessage &) {
  platform.terminate();
}

void Controller::handle(const DragMessage &message) {
  if (!windowOpen)
    return;
  const Rect frame = platform.windowFrame();
  if (const auto origin = draggedOrigin(frame, message.dx, message.dy))
    platform.setWindowFrame({origin->x, origin->y, frame.width, frame.height});
}

void Controller::handle(const BackdropMessage &message) {
  backdropTop = message.height;
  backdropEdge = message.bottomEdge ? BackdropEdge::Bottom : BackdropEdge::Top;
  layoutBackdrop();
}

void Controller::handle(const CursorMessage &message) {
  moveCursor(message.x, message.y);
}

void Controller::moveCursor(double pageX, double pageY) {
  if (!windowOpen)
    return;
  // The web view fills the content, which fills the window: in window coordinates the page's
  // top-left corner is (0, height), and window coordinates start at the frame's origin.
  const Rect frame = platform.windowFrame();
  const Point inWindow{0 + pageX, frame.height - pageY};
  const Point onScreen{frame.x + inWindow.x, frame.y + inWindow.y};
  const auto primary = platform.screens().primaryFrame;
  const Point display = displayPoint(onScreen, primary ? primary->height : frame.height);
  // A point the page computed from NaN or an overflow has no place on any display.
  if (!std::isfinite(display.x) || !std::isfinite(display.y))
    return;
  platform.warpCursor(display);
}

} // namespace korvi
