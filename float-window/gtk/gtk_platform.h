#pragma once
// The Linux backend: GTK 3 windows, a WebKitGTK web view, libsoup for the health request, GIO for
// D-Bus. It plays AppKit's part for the controller and converts between AppKit points (origin at the
// primary monitor's lower-left corner, y up) and X root coordinates (origin top-left, y down) at its
// edge, in x and y alike.
#include "app_delegate.h"
#include "platform.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvi {

class GtkPlatform;
class PosixSystem;

// A rectangle in X root coordinates, whole pixels: what the X server reports and is asked for.
struct RootRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const RootRect &, const RootRect &) = default;
};

struct GtkButtonState {
  GtkPlatform *platform = nullptr;
  WindowButton kind = WindowButton::Close;
  GtkWidget *widget = nullptr;
  Rect frame; // in the title-bar strip: lower-left origin, kTitleBarHeight high, along the window top
  bool hidden = false;
  bool hover = false;
};

struct GtkWindowState {
  GtkPlatform *platform = nullptr;
  GtkWidget *window = nullptr;
  GtkWidget *overlay = nullptr;
  GtkWidget *content = nullptr; // paints the backdrop
  Rect frame;                   // AppKit screen coordinates
  std::string autosaveName;
  double cornerRadius = 16;
  bool masksToBounds = true;
  std::weak_ptr<AppDelegate> delegate;
  GtkButtonState buttons[3];
  int allocatedWidth = -1;
  int allocatedHeight = -1;
  // Our own moves and resizes that the X server has not confirmed yet, oldest first, and where the
  // window stood before the first of them: a configure event that matches them is their echo.
  std::deque<RootRect> requested;
  RootRect beforeRequests;
  std::optional<RootRect> lastConfigured;
  guint saveSource = 0;
};

struct GtkBackdropState {
  GtkWindowState *window = nullptr;
  Rect frame; // content view coordinates, lower-left origin
};

struct GtkWebState {
  GtkPlatform *platform = nullptr;
  GtkWidget *view = nullptr;
  WebKitWebContext *context = nullptr;
  std::weak_ptr<AppDelegate> delegate;
  guint timeoutSource = 0;
  bool timedOut = false;        // the running load was stopped by our time-out
  bool awaitingCommit = false;  // a page we asked for has not committed yet
  std::string requestedAddress; // that page's address
};

class GtkPlatform : public Platform {
public:
  GtkPlatform(std::vector<std::string> argv, PosixSystem &system);
  ~GtkPlatform() override;

  void setApplicationDelegate(std::weak_ptr<AppDelegate> delegate) { appDelegate = std::move(delegate); }
  // Delivers applicationDidFinishLaunching, then serves events until terminate().
  int run();

  std::vector<std::string> arguments() override { return argv; }
  void terminate() override;
  void activateIgnoringOtherApps() override {}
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
  Point convertPointToScreen(WindowRef window, const Point &p) override;
  bool hasContentView(WindowRef window) override;
  Rect contentViewBounds(WindowRef window) override;
  void setContentViewCorner(WindowRef window, double radius, bool masksToBounds) override;
  ButtonRef standardWindowButton(WindowRef window, WindowButton kind) override;
  bool hasSuperview(ButtonRef button) override;
  Rect buttonFrame(ButtonRef button) override;
  Rect convertRectToWindow(ButtonRef button, const Rect &r) override;
  Rect convertRectFromWindow(ButtonRef button, const Rect &r) override;
  void setButtonFrame(ButtonRef button, const Rect &frame) override;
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

  // Used by this backend's signal handlers.
  std::shared_ptr<AppDelegate> delegate() { return appDelegate.lock(); }
  void windowConfigured(GtkWindowState *windowState, const RootRect &observed);
  void windowAllocated(GtkWindowState *windowState, int width, int height);
  void saveFrame(GtkWindowState *windowState);
  void applyShape(GtkWindowState *windowState);

  // AppKit screen coordinates and X root coordinates, both ways.
  Rect toAppKit(const RootRect &rect);
  RootRect toRoot(const Rect &frame);

private:
  std::optional<Rect> visibleFrameOf(GdkMonitor *monitor); // its work area, in AppKit coordinates
  void applyFrame(GtkWindowState *windowState);
  void scheduleFrameSave(GtkWindowState *windowState);
  void placeButton(GtkButtonState *b);
  std::string settingsPath();

  std::vector<std::string> argv;
  std::weak_ptr<AppDelegate> appDelegate;
  GMainLoop *loop = nullptr;
  bool terminating = false;
  guint signalWatch = 0;
  GDBusConnection *bus = nullptr;
  SoupSession *soup = nullptr;
  struct PendingRequest;
  std::map<RequestRef, PendingRequest *> requests;
  RequestRef nextRequest = 1;
  std::vector<std::unique_ptr<GtkWindowState>> windows;
  std::vector<std::unique_ptr<GtkBackdropState>> backdrops;
  std::vector<std::unique_ptr<GtkWebState>> webs;
};

} // namespace korvi
