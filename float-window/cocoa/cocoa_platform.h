#pragma once
// The macOS backend: AppKit windows and views, a WKWebView, NSURLSession for the health request,
// the distributed notification center for activation requests, libdispatch for signals. Geometry
// needs no conversion here: the controller already speaks AppKit points.
#import "cocoa.h"

#include "app_delegate.h"
#include "platform.h"

#include <cstdint>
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
  explicit CocoaPlatform(DelegateObject delegateObject);

  std::vector<std::string> arguments() override;
  void terminate() override;
  void activateIgnoringOtherApps() override;
  void writeStandardError(std::string_view text) override;
  std::int64_t processId() override;
  bool processExists(std::int32_t pid) override;
  std::optional<std::string> readFile(const std::string &path) override;
  bool writeFileAtomically(const std::string &path, const std::string &text) override;
  void removeFile(const std::string &path) override;
  void ignoreSignal(int signo) override;
  SignalSourceRef addSignalSource(int signo, std::function<void()> handler) override;
  TimerRef scheduleRepeatingTimer(double seconds, std::function<void()> action) override;
  void dispatchAsyncMain(std::function<void()> task) override;
  void postActivationRequest(const std::string &url) override;
  std::optional<ObserverToken> addActivationObserver(std::function<void(const Value &)> block) override;
  void removeActivationObserver(ObserverToken token) override;
  void httpGet(const Url &url, double timeoutSeconds, std::function<void(HttpResult)> completion) override;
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

private:
  __weak DelegateObject delegateObject;
  std::weak_ptr<AppDelegate> navigationDelegate; // told of loads that cannot even start
  // The controller holds plain references; these keep the objects alive for the life of the process.
  NSMutableArray *views;
  NSMutableArray *timers;
  NSMutableArray *signalSources;
  NSMutableDictionary *observers;
  ObserverToken nextObserver = 1;
};

// ---- conversions at the Objective-C edge --------------------------------------------------------

WebViewRef webViewRef(WKWebView *web);

// A message body or a notification's user info as a neutral value. Every NSNumber is a number,
// booleans included: WebKit hands both over as NSNumber.
Value valueOf(id object);

std::string stdString(NSString *text);

// The trust rule's view of a challenge.
AuthChallenge authChallengeOf(NSURLAuthenticationChallenge *challenge);

} // namespace korvi
