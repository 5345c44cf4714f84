#pragma once
// A platform and system that record what the controller asks of them and let a test drive timers,
// the main queue, HTTP answers, signals and activation requests by hand.
#include "app_delegate.h"
#include "platform.h"
#include "system.h"

#include <deque>
#include <map>
#include <set>

namespace korvi {

// Gives tests read access to the controller's fields.
struct AppDelegateProbe {
  static const AppDelegate &of(const std::shared_ptr<AppDelegate> &d) { return *d; }
  static std::int64_t failures(const AppDelegate &d) { return d.failures; }
  static const std::optional<Url> &pageURL(const AppDelegate &d) { return d.pageURL; }
  static const std::optional<Url> &healthURL(const AppDelegate &d) { return d.healthURL; }
  static const std::optional<std::string> &pidFile(const AppDelegate &d) { return d.pidFile; }
  static const std::map<WindowButton, double> &trafficBaseGap(const AppDelegate &d) {
    return d.trafficBaseGap;
  }
  static bool compactBar(const AppDelegate &d) { return d.compactBar; }
  static double backdropTop(const AppDelegate &d) { return d.backdropTop; }
  static const std::string &backdropEdge(const AppDelegate &d) { return d.backdropEdge; }
  static bool hasWindow(const AppDelegate &d) { return d.window != nullptr; }
  static bool hasHeartbeat(const AppDelegate &d) { return d.heartbeat.has_value(); }
  static bool hasObserver(const AppDelegate &d) { return d.activationObserver.has_value(); }
  static size_t signalSources(const AppDelegate &d) { return d.signalSources.size(); }
  static bool showingOfflinePage(const AppDelegate &d) { return d.showingOfflinePage; }
};

struct FakeButton {
  bool exists = true;
  bool superview = true;
  Rect frame; // in the title-bar view
  bool hidden = false;
  int frameSets = 0;
};

struct FakeWindow {
  Rect frame;
  std::string title;
  bool styled = false;
  std::string autosaveName;
  bool contentView = true;
  double cornerRadius = -1;
  bool masksToBounds = false;
  FakeButton buttons[3];
  int frameSets = 0;
};

struct FakeWebView {
  Rect frame;
  std::string handlerName;
  std::vector<std::string> requests; // "url timeout"
  std::vector<std::string> htmlLoads;
  std::vector<std::string> scripts;
};

struct FakeBackdrop {
  Rect frame;
};

class FakePlatform : public Platform, public System {
public:
  FakePlatform();

  // --- what a test sets up
  std::vector<std::string> argv{"KorviTimeFloat"};
  std::int64_t pid = 4242;
  std::set<std::int32_t> livePids;
  std::map<std::string, std::string> files;
  std::set<std::string> unwritable;
  bool sessionChannel = true;
  std::optional<Rect> mainVisible = Rect{0, 0, 1440, 900};
  std::optional<Rect> windowVisible; // the window's screen; nullopt falls back to the main screen
  std::optional<Rect> primaryFrame = Rect{0, 0, 1440, 900};
  std::optional<Rect> savedFrame;
  bool windowHasContentView = true;
  double titleBarHeight = 28; // the buttons' superview sits along the window's top edge
  // How far the buttons stand above their final place while the window is not on screen yet.
  double offScreenButtonShift = 0;
  // Runs right after a file is written, as another process that reads it at that moment would.
  std::function<void(const std::string &path)> afterWrite;

  // --- what the controller did
  std::vector<std::string> log; // call names in order
  std::string standardError;
  int terminateCalls = 0;
  std::weak_ptr<AppDelegate> appDelegate; // gets applicationWillTerminate on the first terminate
  std::vector<int> ignoredSignals;
  std::map<int, std::function<void()>> signalHandlers;
  struct Timer {
    double seconds;
    bool repeats;
    std::function<void()> action;
    bool cancelled = false;
  };
  std::vector<Timer> timers; // by id - 1
  std::deque<std::function<void()>> mainQueue;
  std::vector<std::string> postedActivations;
  std::map<ObserverToken, std::function<void(const Value &)>> observers;
  std::vector<ObserverToken> removedObservers;
  struct Request {
    RequestRef ref;
    std::string url;
    std::function<void(HttpResult)> completion;
  };
  std::deque<Request> requests; // started, not yet answered (cancelled ones included)
  std::vector<RequestRef> cancelledRequests;
  std::unique_ptr<FakeWindow> window;
  std::unique_ptr<FakeWebView> web;
  std::unique_ptr<FakeBackdrop> backdrop;
  std::weak_ptr<AppDelegate> windowDelegate;
  std::vector<Point> warps;
  int activations = 0;
  bool onScreen = false;

  // --- driving
  void runMainQueue();
  void fireTimer(size_t index = 0); // by order of scheduling; a cancelled timer does nothing
  // The one-shot timers still waiting, newest last.
  std::vector<size_t> pendingOneShots() const;
  // Answers the oldest request started, cancelled or not: a backend's late completion.
  void answer(HttpResult result);
  void deliverActivation(const Value &userInfo);
  FakeButton &button(WindowButton kind) { return window->buttons[static_cast<int>(kind)]; }
  // A button's centre as a distance below the window's top.
  double buttonGap(WindowButton kind);

  // --- Platform
  std::vector<std::string> arguments() override { return argv; }
  void terminate() override;
  void activateIgnoringOtherApps() override;
  void writeStandardError(std::string_view text) override;
  std::int64_t processId() override { return pid; }
  bool processExists(std::int32_t p) override;
  std::optional<std::string> readFile(const std::string &path, size_t maxBytes) override;
  bool writeFileAtomically(const std::string &path, const std::string &text) override;
  void removeFile(const std::string &path) override;
  void ignoreSignal(int signo) override;
  SignalSourceRef catchSignal(int signo, std::function<void()> handler) override;
  TimerRef scheduleTimer(double seconds, bool repeats, std::function<void()> action) override;
  void cancelTimer(TimerRef timer) override;
  void dispatchAsyncMain(std::function<void()> task) override;
  void postActivationRequest(const std::string &url) override;
  std::optional<ObserverToken> addActivationObserver(std::function<void(const Value &)> block) override;
  void removeActivationObserver(ObserverToken token) override;
  RequestRef startRequest(const Url &url, std::function<void(HttpResult)> completion) override;
  void cancelRequest(RequestRef request) override;
  std::optional<Rect> mainScreenVisibleFrame() override { return mainVisible; }
  std::optional<Rect> windowScreenVisibleFrame(WindowRef) override { return windowVisible; }
  std::optional<Rect> primaryScreenFrame() override { return primaryFrame; }
  WindowRef createWindow(const Rect &contentRect) override;
  void setTitle(WindowRef, const std::string &title) override;
  void applyFloatingStyle(WindowRef) override;
  void setWindowDelegate(WindowRef, std::weak_ptr<AppDelegate> delegate) override;
  bool setFrameUsingName(WindowRef, const std::string &name) override;
  void setFrameAutosaveName(WindowRef, const std::string &name) override;
  Rect windowFrame(WindowRef) override { return window->frame; }
  void setWindowFrame(WindowRef, const Rect &frame) override;
  void setWindowFrameOrigin(WindowRef, const Point &origin) override;
  void makeKeyAndOrderFront(WindowRef) override;
  bool isWindowOnScreen(WindowRef) override { return onScreen; }
  Point convertPointToScreen(WindowRef, const Point &p) override;
  bool hasContentView(WindowRef) override { return window->contentView; }
  Rect contentViewBounds(WindowRef) override { return {0, 0, window->frame.width, window->frame.height}; }
  void setContentViewCorner(WindowRef, double radius, bool masksToBounds) override;
  ButtonRef standardWindowButton(WindowRef, WindowButton kind) override;
  bool hasSuperview(ButtonRef button) override;
  Rect buttonFrame(ButtonRef button) override;
  Rect convertRectToWindow(ButtonRef, const Rect &r) override;
  Rect convertRectFromWindow(ButtonRef, const Rect &r) override;
  void setButtonFrame(ButtonRef button, const Rect &frame) override;
  void setButtonHidden(ButtonRef button, bool hidden) override;
  BackdropRef createBackdrop(const Rect &frame) override;
  void addBackdrop(WindowRef, BackdropRef) override { log.push_back("addBackdrop"); }
  void setBackdropFrame(BackdropRef, const Rect &frame) override;
  WebViewRef createWebView(const Rect &frame, const std::string &name, std::weak_ptr<AppDelegate>) override;
  void addWebView(WindowRef, WebViewRef) override { log.push_back("addWebView"); }
  void loadRequest(WebViewRef, const Url &url, double timeoutSeconds) override;
  void loadHTMLString(WebViewRef, const std::string &html) override;
  void evaluateJavaScript(WebViewRef, const std::string &script) override;
  Rect webViewFrame(WebViewRef) override { return {0, 0, window->frame.width, window->frame.height}; }
  void warpCursor(const Point &display) override;

private:
  FakeButton *asButton(ButtonRef b) { return reinterpret_cast<FakeButton *>(b); }
  ObserverToken nextToken = 1;
  SignalSourceRef nextSource = 1;
  RequestRef nextRequest = 1;
};

} // namespace korvi
