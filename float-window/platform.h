#pragma once
// What the floating-window controller asks of the windowing system and web engine: only what AppKit
// and GTK do differently (what POSIX gives both is in system.h). Shaped after AppKit and WebKit, so
// that the Cocoa backend maps each call onto one or two messages. Every call is made on the main
// thread and every callback arrives there. Geometry is in AppKit points: screen origin at the
// lower-left corner of the primary screen, y growing upward; window and view rectangles likewise
// from their lower-left.
#include "address.h"
#include "geometry.h"
#include "heartbeat.h"
#include "trust.h"
#include "value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

class AppDelegate;

enum class WindowButton { Close = 0, Miniaturize = 1, Zoom = 2 };
inline constexpr WindowButton kWindowButtons[] = {WindowButton::Close, WindowButton::Miniaturize,
                                                  WindowButton::Zoom};

// The backend's own objects (NSWindow *, GtkWidget *, ...), opaque here. Null means "none".
struct NativeWindow;
struct NativeWebView;
struct NativeBackdrop;
struct NativeButton;
using WindowRef = NativeWindow *;
using WebViewRef = NativeWebView *;
using BackdropRef = NativeBackdrop *;
using ButtonRef = NativeButton *;

using TimerRef = std::uint64_t;
using ObserverToken = std::uint64_t;
using RequestRef = std::uint64_t;

// How a load ended before its page was committed. A load the engine cancels because a newer one
// took its place is no failure of the page: the newer load decides what shows.
enum class LoadFailure { Cancelled, Other };

// A message the page posted to a script-message handler.
struct ScriptMessage {
  std::string name;
  Value body;
};

class Platform {
public:
  virtual ~Platform() = default;

  // Application. terminate() runs the delegate's applicationWillTerminate() and ends the process
  // (or, in tests, records that it would); callers do not rely on it returning.
  virtual std::vector<std::string> arguments() = 0; // program path first
  virtual void terminate() = 0;
  virtual void activateIgnoringOtherApps() = 0;
  virtual void writeStandardError(std::string_view text) = 0;

  // Timers on the main run loop, and the main queue. A cancelled timer never fires again.
  virtual TimerRef scheduleTimer(double seconds, bool repeats, std::function<void()> action) = 0;
  virtual void cancelTimer(TimerRef timer) = 0;
  virtual void dispatchAsyncMain(std::function<void()> task) = 0;

  // Activation requests between instances of the same user. A request carries user info, an
  // object with the member "url". Observing fails (nullopt) when there is no channel to listen on.
  virtual void postActivationRequest(const std::string &url) = 0;
  virtual std::optional<ObserverToken>
  addActivationObserver(std::function<void(const Value &userInfo)> block) = 0;
  virtual void removeActivationObserver(ObserverToken token) = 0;

  // One GET with the system's certificate and redirect handling, never served from a cache. The
  // completion runs once, on the main thread, as soon as the final answer's head is in (its status
  // after redirects) or the exchange failed; the body is never read. No time limit of its own: the
  // caller cancels. After cancelRequest the completion never runs.
  virtual RequestRef startRequest(const Url &url, std::function<void(HttpResult)> completion) = 0;
  virtual void cancelRequest(RequestRef request) = 0;

  // Screens.
  virtual std::optional<Rect> mainScreenVisibleFrame() = 0;
  virtual std::optional<Rect> windowScreenVisibleFrame(WindowRef window) = 0;
  virtual std::optional<Rect> primaryScreenFrame() = 0; // first entry of the screen list

  // Window: a titled, closable, miniaturisable window with a full-size content view, not resizable
  // by its edges.
  virtual WindowRef createWindow(const Rect &contentRect) = 0;
  virtual void setTitle(WindowRef window, const std::string &title) = 0;
  // Hidden transparent title, not movable by its background, floating level, on every space and
  // beside full-screen windows, kept when closed, not opaque, clear background, shadow, no
  // animation.
  virtual void applyFloatingStyle(WindowRef window) = 0;
  virtual void setWindowDelegate(WindowRef window, std::weak_ptr<AppDelegate> delegate) = 0;
  virtual bool setFrameUsingName(WindowRef window, const std::string &name) = 0;
  virtual void setFrameAutosaveName(WindowRef window, const std::string &name) = 0;
  virtual Rect windowFrame(WindowRef window) = 0;
  virtual void setWindowFrame(WindowRef window, const Rect &frame) = 0; // display on, no animation
  virtual void setWindowFrameOrigin(WindowRef window, const Point &origin) = 0;
  virtual void makeKeyAndOrderFront(WindowRef window) = 0;
  // Whether the window is on screen (ordered in): what its title-bar buttons measure is final then.
  virtual bool isWindowOnScreen(WindowRef window) = 0;
  virtual Point convertPointToScreen(WindowRef window, const Point &inWindow) = 0;

  // Content view.
  virtual bool hasContentView(WindowRef window) = 0;
  virtual Rect contentViewBounds(WindowRef window) = 0;
  // Corner radius of the content view's layer and whether it clips its subviews.
  virtual void setContentViewCorner(WindowRef window, double radius, bool masksToBounds) = 0;

  // Standard title-bar buttons. Frames are in the superview's coordinates; the conversions go to
  // and from window coordinates.
  virtual ButtonRef standardWindowButton(WindowRef window, WindowButton kind) = 0;
  virtual bool hasSuperview(ButtonRef button) = 0;
  virtual Rect buttonFrame(ButtonRef button) = 0;
  virtual Rect convertRectToWindow(ButtonRef button, const Rect &inSuperview) = 0;
  virtual Rect convertRectFromWindow(ButtonRef button, const Rect &inWindow) = 0;
  virtual void setButtonFrame(ButtonRef button, const Rect &inSuperview) = 0;
  virtual void setButtonHidden(ButtonRef button, bool hidden) = 0;

  // Translucent backdrop (behind-window material, always active, no autoresizing, own corner
  // radius 16 with clipping).
  virtual BackdropRef createBackdrop(const Rect &frame) = 0;
  virtual void addBackdrop(WindowRef window, BackdropRef backdrop) = 0;
  virtual void setBackdropFrame(BackdropRef backdrop, const Rect &frame) = 0;

  // Web view: persistent data store, the named script-message handler, follows the content view's
  // size, draws no background of its own; the delegate receives navigation and script callbacks.
  virtual WebViewRef createWebView(const Rect &frame, const std::string &messageHandlerName,
                                   std::weak_ptr<AppDelegate> delegate) = 0;
  virtual void addWebView(WindowRef window, WebViewRef web) = 0;
  virtual void loadRequest(WebViewRef web, const Url &url, double timeoutSeconds) = 0;
  virtual void loadHTMLString(WebViewRef web, const std::string &html) = 0;
  virtual void evaluateJavaScript(WebViewRef web, const std::string &script) = 0;
  virtual Rect webViewFrame(WebViewRef web) = 0;

  // Cursor: warp to a point in display coordinates (origin top-left of the primary screen, y down)
  // and keep mouse and cursor associated.
  virtual void warpCursor(const Point &display) = 0;
};

} // namespace korvi
