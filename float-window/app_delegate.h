#pragma once
// The window program's one controller. The backend calls the public methods the way AppKit calls a
// delegate's selectors; everything else goes through Platform (what AppKit and GTK do differently)
// and System (what POSIX gives both).
#include "command_line.h"
#include "heartbeat.h"
#include "layout.h"
#include "messages.h"
#include "platform.h"
#include "system.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvi {

inline constexpr const char *kActivateNotification = "com.korvi.timetracker.activate";
inline constexpr double kPageRequestTimeout = 60;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
  // init: the initial values of every field. The platform and the system outlive the controller.
  AppDelegate(Platform &platform, System &system);

  void applicationDidFinishLaunching();
  void windowDidResize();
  void windowDidBecomeKey();
  void userContentControllerDidReceiveScriptMessage(const ScriptMessage &message);
  void windowWillClose();
  bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
  void applicationWillTerminate();
  // The completion handler is called exactly once, before this returns.
  void
  webViewDidReceiveAuthenticationChallenge(WebViewRef webView, const AuthChallenge &challenge,
                                           const std::function<void(AuthDisposition)> &completionHandler);
  void webViewDidFailProvisionalNavigation(WebViewRef webView, LoadFailure failure);

private:
  friend struct AppDelegateProbe; // tests look at the fields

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

  WindowRef window = nullptr;
  WebViewRef web = nullptr;
  BackdropRef backdrop = nullptr;
  std::optional<Url> pageURL;
  std::optional<Url> healthURL;
  std::optional<std::string> pidFile;
  std::optional<TimerRef> heartbeat;
  std::int64_t failures = 0;
  std::optional<ObserverToken> activationObserver;
  std::vector<SignalSourceRef> signalSources;
  std::map<WindowButton, double> trafficBaseGap;
  bool compactBar = false;
  double backdropTop = 0.0;
  std::string backdropEdge = "top";
  // Beyond the fields above: the health check in flight with its deadline, and whether the web view
  // shows the offline page instead of `pageURL` (then a request for that same address loads it).
  HealthCheck healthCheck;
  bool showingOfflinePage = false;
};

} // namespace korvi
