#pragma once
// A platform and system that record what the controller asks of them and let a test drive timers,
// the main queue, HTTP answers, signals and activation requests by hand. The window keeps its frame
// saved under the autosave name as the seam promises, so what the next run restores can be read.
#include "controller.h"
#include "platform.h"
#include "system.h"

#include <deque>
#include <map>
#include <set>

namespace korvi {

// Gives tests read access to the controller's fields.
struct ControllerProbe {
  static std::int64_t failures(const Controller &c) { return c.failures; }
  static const std::optional<Url> &pageURL(const Controller &c) { return c.pageURL; }
  static const std::optional<Url> &healthURL(const Controller &c) { return c.healthURL; }
  static const std::optional<std::string> &pidFile(const Controller &c) { return c.pidFile; }
  static const ButtonCentres &trafficBaseGap(const Controller &c) { return c.trafficBaseGap; }
  static bool compactBar(const Controller &c) { return c.compactBar; }
  static double backdropTop(const Controller &c) { return c.backdropTop; }
  static BackdropEdge backdropEdge(const Controller &c) { return c.backdropEdge; }
  static bool hasWindow(const Controller &c) { return c.windowOpen; }
  static bool hasHeartbeat(const Controller &c) { return c.heartbeat.has_value(); }
  static bool hasObserver(const Controller &c) { return c.activationObserver.has_value(); }
  static size_t signalSources(const Controller &c) { return c.signalSources.size(); }
  static bool showingOfflinePage(const Controller &c) { return c.showingOfflinePage; }
};

struct FakeButton {
  bool exists = true;
  bool superview = true; // in the title bar; a button outside it is not measured or moved
  double centre = 14;    // below the window's top edge, where a titled window first has it
  bool hidden = false;
  int moves = 0;
};

struct FakeWindow {
  WindowSpec spec;
  Rect frame;
  double cornerRadius = -1;
  bool masksToBounds = false;
  FakeButton buttons[3];
  int frameSets = 0;
};

struct FakeWebView {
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
  std::set<std::int32_t> livePids;      // other processes that run this program
  std::set<std::int32_t> otherPrograms; // live processes of other programs
  std::map<std::string, std::string> files;
  std::set<std::string> unwritable;
  bool sessionChannel = true;
  double now = 1000; // the monotonic clock, moved by the test
  std::optional<Rect> mainVisible = Rect{0, 0, 1440, 900};
  std::optional<Rect> windowVisible; // the window's screen; nullopt falls back to the main screen
  std::optional<Rect> primaryFrame = Rect{0, 0, 1440, 900};
  std::vector<Rect> otherScreens; // the visible areas of the screens besides the main one
  bool appActive = true;          // another program is the active one when false
  // The system would let the program nap (App Nap: not frontmost, nothing audible, its windows
  // occluded): then, unless a user activity is held, its repeating timers fire late, not on time.
  bool systemWouldNap = false;
  // The frame kept under the autosave name: what an earlier run left, and what this one saves.
  std::optional<Rect> savedFrame;
  // Runs right after a file is written, as another process that reads it at that moment would.
  std::function<void(const std::string &path)> afterWrite;

  // --- what the controller did
  std::vector<std::string> log; // call names in order
  std::string standardError;
  int terminateCalls = 0;
  std::weak_ptr<Controller> controller; // hears what the window reports, and onTerminating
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
  std::vector<Point> warps;
  std::vector<std::string> heldActivities; // the reason of each hold, while held
  int lateFirings = 0;                     // timer firings the nap put off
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
  // As AppKit after a change of appearance, backing scale or screen, or after de-miniaturising: the
  // title bar is laid out again with every button at its first place, and the backend's observer
  // reports it once that layout pass is over.
  void layTitleBarOutAgain();
  // As AppKit when a screen is added or removed or its resolution or arrangement changes: the screens
  // are as the test has set them now; AppKit lays the window's title bar out again (every button at
  // its first place) and posts the screen-parameters notification, which reaches the controller.
  void screensChanged();
  // A click on the page. As AppKit documents: while another program is active, the click brings the
  // window forward and reaches the view only when the view accepts the first mouse-down. Whether it
  // reached the page.
  bool clickOnPage();
  FakeButton &button(TitleBarButton kind) { return window->buttons[static_cast<int>(kind)]; }

  // --- Platform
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
  Rect windowFrame() override { return window->frame; }
  void setWindowFrame(const Rect &frame) override;
  ButtonCentres titleBarButtonCentres() override;
  void placeTitleBarButtons(const ButtonCentres &centres) override;
  void showTitleBarButtons(bool shown) override;
  void layOutBackdrop(const BackdropLayout &layout) override;
  void loadPage(const Url &url, double timeoutSeconds) override;
  void showHtml(const std::string &html) override;
  void evaluateScript(const std::string &script) override;
  void warpCursor(const Point &display) override;

  // --- System
  std::int64_t processId() override { return pid; }
  bool processExists(std::int32_t p) override;
  bool runsThisProgram(std::int32_t p) override;
  std::optional<std::string> readFile(const std::string &path, size_t maxBytes) override;
  bool writeFileAtomically(const std::string &path, const std::string &text) override;
  void removeFile(const std::string &path) override;
  double monotonicSeconds() override { return now; }
  void writeStandardError(std::string_view text) override;
  void ignoreSignal(int signo) override;
  SignalSourceRef catchSignal(int signo, std::function<void()> handler) override;

private:
  ObserverToken nextToken = 1;
  SignalSourceRef nextSource = 1;
  RequestRef nextRequest = 1;
};

} // namespace korvi
