#pragma once
// The Linux backend: a GTK 3 window without server-side decoration that draws its own title-bar
// buttons and backdrop pane, a WebKitGTK web view, libsoup for the health request, GIO for D-Bus.
// It converts between AppKit points (origin at the primary monitor's lower-left corner, y up) and X
// root coordinates (origin top-left, y down) at its edge, in x and y alike.
#include "controller.h"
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

// One of the title-bar buttons we draw: a circle at a fixed x, its centre `centre` below the
// window's top edge.
struct GtkTitleBarButton {
  GtkPlatform *platform = nullptr;
  TitleBarButton kind = TitleBarButton::Close;
  GtkWidget *widget = nullptr;
  double x = 0;
  double centre = 14; // where a titled window has them at first
  bool hidden = false;
  bool hover = false;
};

struct GtkWindowState {
  GtkPlatform *platform = nullptr;
  GtkWidget *window = nullptr;
  GtkWidget *overlay = nullptr;
  GtkWidget *content = nullptr; // paints the backdrop
  Rect frame;                   // AppKit screen coordinates
  // Whether the window's place can be learnt at all: not on Wayland, where only the compositor
  // knows it (and the frame's origin is only what we asked for).
  bool placeKnown = true;
  std::string autosaveName;
  double windowCornerRadius = 16; // as the window was opened with
  double cornerRadius = 16;       // the content's now: 0 while the backdrop is a band
  bool masksToBounds = true;
  Rect backdrop; // content coordinates, lower-left origin
  GtkTitleBarButton buttons[3];
  int allocatedWidth = -1;
  int allocatedHeight = -1;
  // Our own moves and resizes that the X server has not confirmed yet, oldest first, and where the
  // window stood before the first of them: a configure event that matches them is their echo.
  std::deque<RootRect> requested;
  RootRect beforeRequests;
  std::optional<RootRect> lastConfigured;
  guint saveSource = 0;
};

struct GtkWebState {
  GtkPlatform *platform = nullptr;
  GtkWidget *view = nullptr;
  WebKitWebContext *context = nullptr;
  guint timeoutSource = 0;
  bool timedOut = false;        // the running load was stopped by our time-out
  bool awaitingCommit = false;  // a page we asked for has not committed yet
  std::string requestedAddress; // that page's address
};

class GtkPlatform final : public Platform {
public:
  explicit GtkPlatform(PosixSystem &system);
  ~GtkPlatform() override;

  void setController(std::weak_ptr<Controller> controller) { owner = std::move(controller); }
  // Delivers onLaunched with `arguments`, then serves events until terminate().
  int run(const std::vector<std::string> &arguments);

  void terminate() override;
  void bringToFront() override;
  TimerRef scheduleTimer(double seconds, bool repeats, std::function<void()> action) override;
  void cancelTimer(TimerRef timer) override;
  void runSoon(std::function<void()> task) override;
  // Linux lets no program nap: GLib's timers run on time.
  void holdUserActivity(const std::string &) override {}
  void releaseUserActivity() override {}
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

  // Used by this backend's signal handlers.
  std::shared_ptr<Controller> controller() { return owner.lock(); }
  void windowConfigured(const RootRect &observed);
  void windowAllocated(int width, int height);
  // The monitors changed (GDK's monitors-changed): the window's frame read again where it stands,
  // then the controller hears of it.
  void screensChanged();
  void saveFrame();
  void applyShape();
  GtkWindowState *windowState() { return window.get(); }

  // AppKit screen coordinates and X root coordinates, both ways.
  Rect toAppKit(const RootRect &rect);
  RootRect toRoot(const Rect &frame);

private:
  std::optional<Rect> visibleFrameOf(GdkMonitor *monitor); // its work area, in AppKit coordinates
  void watchScreens();
  void createWindow(const WindowSpec &spec);
  bool restoreFrame(const std::string &name);
  void createWebView(const std::string &messageHandlerName);
  void applyFrame();
  void scheduleFrameSave();
  void placeButton(GtkTitleBarButton &button);
  std::string settingsPath();

  std::weak_ptr<Controller> owner;
  GMainLoop *loop = nullptr;
  bool terminating = false;
  guint signalWatch = 0;
  GDBusConnection *bus = nullptr;
  gulong screensWatch = 0; // on the default GdkScreen
  SoupSession *soup = nullptr;
  struct PendingRequest;
  std::map<RequestRef, PendingRequest *> requests;
  RequestRef nextRequest = 1;
  std::unique_ptr<GtkWindowState> window;
  std::unique_ptr<GtkWebState> web;
};

} // namespace korvi
