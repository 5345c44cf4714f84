#pragma once
// The Linux backend: GTK 3 windows, a WebKitGTK web view, libsoup for the health request, GIO for
// D-Bus and signals. It plays AppKit's part for the controller and converts between AppKit points
// (y up from the primary screen's bottom) and GDK coordinates (y down from the top) at its edge.
#include "app_delegate.h"
#include "platform.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

namespace korvi {

class GtkPlatform;

struct GtkButtonState {
  GtkPlatform *platform = nullptr;
  WindowButton kind = WindowButton::Close;
  GtkWidget *widget = nullptr;
  Rect frame; // in the title-bar strip: lower-left origin, kTitleBarHeight high, along the window top
  bool hidden = false;
  bool hover = false;
};

struct GtkWindowState {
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
  gint64 ownChangeAt = 0;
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
  bool timedOut = false; // the running load was stopped by our time-out
};

class GtkPlatform : public Platform {
public:
  GtkPlatform(std::vector<std::string> argv);
  ~GtkPlatform() override;

  void setApplicationDelegate(std::weak_ptr<AppDelegate> delegate) { appDelegate = std::move(delegate); }
  // Delivers applicationDidFinishLaunching, then serves events until terminate().
  int run();

  std::vector<std::string> arguments() override { return argv; }
  void terminate() override;
  void activateIgnoringOtherApps() override {}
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

  // Used by the signal handlers of this backend.
  std::shared_ptr<AppDelegate> delegate() { return appDelegate.lock(); }
  void windowGeometryChanged(GtkWindowState *w, int x, int y, int width, int height);
  void windowAllocated(GtkWindowState *w, int width, int height);
  void scheduleFrameSave(GtkWindowState *w);
  void saveFrame(GtkWindowState *w);
  void applyShape(GtkWindowState *w);

private:
  double primaryBottom(); // GDK y of the primary screen's bottom edge: AppKit's y = 0
  Rect toAppKit(const GdkRectangle &r);
  void applyFrame(GtkWindowState *w);
  void placeButton(GtkButtonState *b);
  std::string settingsPath();

  std::vector<std::string> argv;
  std::weak_ptr<AppDelegate> appDelegate;
  GMainLoop *loop = nullptr;
  bool terminating = false;
  GDBusConnection *bus = nullptr;
  SoupSession *soup = nullptr;
  std::vector<std::unique_ptr<GtkWindowState>> windows;
  std::vector<std::unique_ptr<GtkBackdropState>> backdrops;
  std::vector<std::unique_ptr<GtkWebState>> webs;
};

} // namespace korvi
