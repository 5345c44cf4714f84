#pragma once
// The macOS backend: an NSWindow with a transparent title bar, an NSVisualEffectView backdrop, a
// WKWebView, an NSURLSession of our own for the health request, the distributed notification
// center for activation requests, libdispatch to watch the POSIX layer's signal pipe. Geometry
// needs no conversion: the controller already speaks AppKit points.
#import "cocoa.h"
#import "web_view.h"

#include "controller.h"
#include "platform.h"
#include "posix/posix_system.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

@class KorviTitleBarObserver;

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
  ~CocoaPlatform() override;

  void setController(std::weak_ptr<Controller> controller) { owner = std::move(controller); }

  void terminate() override;
  void bringToFront() override;
  TimerRef scheduleTimer(double seconds, bool repeats, std::function<void()> action) override;
  void cancelTimer(TimerRef timer) override;
  void runSoon(std::function<void()> task) override;
  void holdUserActivity(const std::string &reason) override;
  void releaseUserActivity() override;
  void postActivationRequest(const std::string &url) override;
  std::optional<ObserverToken>
  listenForActivationRequests(std::function<void(const Value &)> handler) override;
  void stopListening(ObserverToken token) override;
  RequestRef startRequest(const Url &url, std::function<void(HttpResult)> completion) override;
  void cancelRequest(RequestRef request) override;
  ScreenAreas screens() override;
  bool openWindow(const WindowSpec &spec) override;
  Rect windowFrame() override;
  void setWindowFrame(const Rect &frame) override;
  ButtonCentres titleBarButtonCentres() override;
  void placeTitleBarButtons(const ButtonCentres &centres) override;
  void showTitleBarButtons(bool shown) override;
  void layOutBackdrop(const BackdropLayout &layout) override;
  void loadPage(const Url &url, double timeoutSeconds) override;
  void showHtml(const std::string &html) override;
  void evaluateScript(const std::string &script) override;
  void warpCursor(const Point &display) override;

  // On the main queue: a health task reported.
  void requestReported(NSUInteger taskIdentifier, const HttpResult &result);

private:
  void makeWebView(const std::string &messageHandlerName);

  __weak DelegateObject delegateObject;
  std::weak_ptr<Controller> owner;
  NSWindow *window;
  NSVisualEffectView *backdrop;
  KorviWebView *web;
  id<NSObject> activity; // the user activity held, if any
  NSString *handlerName;
  KorviTitleBarObserver *titleBarObserver;
  double cornerRadius = 0;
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

// A message body or a notification's user info as a neutral value, through the shared builder and
// its limits, `firstKeys` looked up first (a body's decoder keys). Every NSNumber is a number,
// booleans included: WebKit hands both over as NSNumber.
Value valueOf(id object, std::span<const std::string_view> firstKeys = {});

std::string stdString(NSString *text);

// The trust rule's view of a challenge.
AuthChallenge authChallengeOf(NSURLAuthenticationChallenge *challenge);

} // namespace korvi
