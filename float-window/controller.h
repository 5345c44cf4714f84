#pragma once
// The window program's one controller. A backend tells it what happened through the on... events
// below, on the main thread; everything it has done goes through Platform (what AppKit and GTK do
// differently) and System (what POSIX gives both).
#include "command_line.h"
#include "heartbeat.h"
#include "layout.h"
#include "messages.h"
#include "page_process.h"
#include "platform.h"
#include "system.h"
#include "trust.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvi {

inline constexpr const char *kActivateNotification = "com.korvi.timetracker.activate";
inline constexpr double kPageRequestTimeout = 60;

// How a load ended before its page was committed. A load the engine cancels because a newer one
// took its place is no failure of the page: the newer load decides what shows.
enum class LoadFailure { Cancelled, Other };

class Controller : public std::enable_shared_from_this<Controller> {
public:
  // The initial values of every field. The platform and the system outlive the controller.
  Controller(Platform &platform, System &system);

  // The application has started; `arguments` is its command line, program path first. Runs the
  // launch: signals, the command line, the pid file, the window and the heartbeat.
  void onLaunched(const std::vector<std::string> &arguments);
  // The window's size changed, whoever changed it.
  void onResized();
  // The window became the key window.
  void onBecameKey();
  // The system laid the title bar out again, its buttons back at its own places (AppKit does so after
  // a change of appearance, backing scale or screen, and after de-miniaturising).
  void onTitleBarLaidOut();
  // The screens changed: one added or removed, a resolution, an arrangement, a panel's size.
  void onScreensChanged();
  // A frame of the page posted a message; only the page the window was given is heard.
  void onPageMessage(const ScriptMessage &message);
  // The window is closing (its close button, or the system closing it).
  void onWindowClosing();
  // Whether the program ends once its last window has closed: always.
  bool quitsWithLastWindow() const { return true; }
  // The program is about to end, whatever the way out: the clean-up.
  void onTerminating();
  // A load asks whether to accept a server's credentials.
  AuthDisposition onAuthenticationChallenge(const AuthChallenge &challenge);
  // A load failed before its page was committed.
  void onLoadFailedBeforeCommit(LoadFailure failure);
  // The engine's process that ran the page has ended; the pane shows nothing now.
  void onPageProcessEnded();

private:
  friend struct ControllerProbe; // tests look at the fields

  void installSignalHandlers();
  void activate(const Value &userInfo);
  void buildWindow(const Args &args);
  void loadPage(const Url &url);
  void startHeartbeat();
  void ping();
  void heartbeatResult(bool ok);
  void shiftTrafficLights(bool compact);
  void layoutBackdrop();
  void moveCursor(double pageX, double pageY);
  Rect visibleArea();

  void handle(const ResizeMessage &message);
  void handle(const ProbeMessage &message);
  void handle(const CloseMessage &message);
  void handle(const DragMessage &message);
  void handle(const BackdropMessage &message);
  void handle(const CursorMessage &message);

  Platform &platform; // the seams to the OS, not state of their own
  System &system;

  bool windowOpen = false; // the window with its web view and backdrop: made together, once
  std::optional<Url> pageURL;
  std::optional<Url> healthURL;
  std::optional<std::string> pidFile;
  std::optional<TimerRef> heartbeat;
  std::int64_t failures = 0;
  std::optional<ObserverToken> activationObserver;
  std::vector<SignalSourceRef> signalSources;
  ButtonCentres trafficBaseGap; // measured once, when the buttons first stand on screen
  bool compactBar = false;
  double backdropTop = 0.0;
  BackdropEdge backdropEdge = BackdropEdge::Top;
  // Beyond the fields above: the health check in flight with its deadline, whether the web view
  // shows the offline page instead of `pageURL` (then a request for that same address loads it), and
  // the reloads after the page's process ended.
  HealthCheck healthCheck;
  bool showingOfflinePage = false;
  // Reloads after the page's process ended, and whether it ended again once they ran out.
  ReloadBudget reloads;
  bool reloadsSpent = false;
};

} // namespace korvi
