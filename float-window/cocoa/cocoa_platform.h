#pragma once
// The macOS backend: AppKit windows and views, a WKWebView, an NSURLSession of our own for the
// health request, the distributed notification center for activation requests, libdispatch to
// watch the POSIX layer's signal pipe. Geometry needs no conversion here: the controller already
// speaks AppKit points.
#import "cocoa.h"

#include "app_delegate.h"
#include "platform.h"
#include "posix/posix_system.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// "com.korvi.timetracker.activate", made by the entry point before anything else runs.
extern NSString *activateNotification;

namespace korvi {

// What AppKit and WebKit call back: the application object's delegate, which hands every callback
// to the controller.
using DelegateObject =
    id<NSApplicationDelegate, NSWindowDelegate, WKNavigationDelegate, WKScriptMessageHandler>;

class CocoaPlatform final : public Platform {
public:
  CocoaPlatform(DelegateObject delegateObject, PosixSystem &system);

  std::vector<std::string> arguments() override;
  void terminate() override;
  void activateIgnoringOtherApps() override;
  void writeStandardError(std::string_view text) override;
  TimerRef scheduleTimer(double seconds, bool repeats, std::function<void()> action) override;
  void cancelTimer(TimerRef timer) override;
  void dispatchAsyncMain(std::function<void()> task) override;
  void postActivationRequest(const std::string &url) override;
  std::optional<ObserverToken> addActivationObserver(std::function<void(const Value &)> block) override;
  void removeActivationObserver(ObserverToken token) override;
  RequestRef startRequest(const Url &url, std::function<void(HttpResult)> completion) override;
  void cancelRequest(RequestRef request) override;
  std::optional<Rect> mainScreenVisibleFrame() override;
  std::optional<Rect> windowScreenVisibleFrame(WindowRef window) override;
  std::optional<Rect> primaryScreenFrame() override;
  WindowRef createWindow(const Rect &contentRect) override;
  void setTitle(WindowRef window, const std::string &title) override;
  void applyFloatingStyle(WindowRef window) override;
  void setWindowDelegate(WindowRef window, std::weak_ptr<AppDelegate> delegate) override;
  bool setFrameUsingName(WindowRef window, const std::string &name) override;
  void setFrameAutosaveName(WindowRef window, const std::string &name) override;
  Rect windowFrame(WindowRef window) override;
  void setWindowFrame(WindowRef window, const Rect &frame) override;
  void setWindowFrameOrigin(WindowRef window, const Point &origin) override;
  void makeKeyAndOrderFront(WindowRef window) override;
  bool isWindowOnScreen(WindowRef window) override;
  Point convertPointToScreen(WindowRef window, const Point &inWindow) override;
  bool hasContentView(WindowRef window) override;
  Rect contentViewBounds(WindowRef window) override;
  void setContentViewCorner(WindowRef window, double radius, bool masksToBounds) override;
  ButtonRef standardWindowButton(WindowRef window, WindowButton kind) override;
  bool hasSuperview(ButtonRef button) override;
  Rect buttonFrame(ButtonRef button) override;
  Rect convertRectToWindow(ButtonRef button, const Rect &inSuperview) override;
  Rect convertRectFromWindow(ButtonRef button, const Rect &inWindow) override;
  void setButtonFrame(ButtonRef button, const Rect &inSuperview) override;
  void setButtonHidden(ButtonRef button, bool hidden) override;
  BackdropRef createBackdrop(const Rect &frame) override;
  void addBackdrop(WindowRef window, BackdropRef backdrop) override;
  void setBackdropFrame(BackdropRef backdrop, const Rect &frame) override;
  WebViewRef createWebView(const Rect &frame, const std::string &messageHandlerName,
                           std::weak_ptr<AppDelegate> delegate) override;
  void addWebView(WindowRef window, WebViewRef web) override;
  void loadRequest(WebViewRef web, const Url &url, double timeoutSeconds) override;
  void loadHTMLString(WebViewRef web, const std::string &html) override;
  void evaluateJavaScript(WebViewRef web, const std::string &script) override;
  Rect webViewFrame(WebViewRef web) override;
  void warpCursor(const Point &display) override;

  // On the main queue: a health task reported.
  void requestReported(NSUInteger taskIdentifier, const HttpResult &result);

private:
  __weak DelegateObject delegateObject;
  std::weak_ptr<AppDelegate> navigationDelegate; // told of loads that cannot even start
  // The controller holds plain references; these keep the objects alive for the life of the process.
  NSMutableArray *views;
  NSMutableDictionary *timers;
  NSMutableDictionary *observers;
  TimerRef nextTimer = 1;
  ObserverToken nextObserver = 1;
  dispatch_source_t signalWatch;
  NSURLSession *healthSession;
  NSMutableDictionary *healthTasks; // task identifier -> task, while it runs
  std::map<NSUInteger, std::function<void(HttpResult)>> healthCompletions;
  NSUInteger nextRefusedRequest = 0;
};

// ---- conversions at the Objective-C edge --------------------------------------------------------

WebViewRef webViewRef(WKWebView *web);

// A message body or a notification's user info as a neutral value, through the shared builder and
// its limits. Every NSNumber is a number, booleans included: WebKit hands both over as NSNumber.
Value valueOf(id object);

std::string stdString(NSString *text);

// The trust rule's view of a challenge.
AuthChallenge authChallengeOf(NSURLAuthenticationChallenge *challenge);

} // namespace korvi
