#pragma once
// The window program's one controller. The backend calls the public methods the way AppKit calls a
// delegate's selectors; everything else goes through Platform.
#include "platform.h"
#include "rules.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvi {

inline constexpr const char *kActivateNotification = "com.korvi.timetracker.activate";

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
  // init: the initial values of every field. The platform outlives the controller.
  explicit AppDelegate(Platform &platform);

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
  void startHeartbeat();
  void ping();
  void heartbeatResult(bool ok);
  void shiftTrafficLights(bool compact);
  void layoutBackdrop();
  void moveCursor(double pageX, double pageY);
  Rect visibleArea();

  void handleResize(const Value &body);
  void handleProbe(const Value &body);
  void handleDrag(const Value &body);
  void handleBackdrop(const Value &body);
  void handleCursor(const Value &body);

  Platform &platform; // the seam to the OS, not state of its own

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
};

} // namespace korvi
