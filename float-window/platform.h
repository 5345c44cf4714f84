#pragma once
// What the controller asks of the windowing system and the web engine, said as what it wants done;
// how AppKit (cocoa/) or GTK and WebKitGTK (gtk/) do it is the backend's business. What POSIX gives
// both is in system.h. A process has one window with one web view in it, so no call names a window.
// Every call is made on the main thread, and what a backend reports arrives there as one of the
// controller's events (controller.h). Geometry is in AppKit points: the screen's origin is the
// lower-left corner of the primary screen, y grows upward; a window's frame likewise.
#include "address.h"
#include "geometry.h"
#include "heartbeat.h"
#include "layout.h"
#include "value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvi {

using TimerRef = std::uint64_t;
using ObserverToken = std::uint64_t;
using RequestRef = std::uint64_t;

enum class TitleBarButton { Close = 0, Miniaturize = 1, Zoom = 2 };
inline constexpr TitleBarButton kTitleBarButtons[] = {TitleBarButton::Close, TitleBarButton::Miniaturize,
                                                      TitleBarButton::Zoom};

// For each title-bar button, how far its vertical centre lies below the top edge of the window's
// frame.
using ButtonCentres = std::map<TitleBarButton, double>;

// Everything the window is made with.
struct WindowSpec {
  double width = 0; // content size; the window has no border, so its frame has this size too
  double height = 0;
  std::string title;
  std::string frameAutosaveName;  // where the frame is kept between runs
  std::string messageHandlerName; // the name the page posts its messages to
  double cornerRadius = 0;        // of the content and the backdrop
  // A click on the page while another program is active reaches the page at once (its start/stop
  // button works with that click), besides bringing the window forward.
  bool firstClickReachesPage = false;
  // Above every program's windows, also where the system shows windows grouped by program (macOS's
  // Stage Manager strips): part of no program's group.
  bool overEveryApplication = false;
};

// The screens as the rules need them; each is none when there is no such screen.
struct ScreenAreas {
  std::optional<Rect> mainVisible;   // the main screen less menu bar, Dock and panels
  std::optional<Rect> windowVisible; // the same for the screen the window is on
  std::optional<Rect> primaryFrame;  // the whole primary screen: display coordinates start at its top left
  std::vector<Rect> allVisible;      // every screen's visible area, the main screen's first
};

class Platform {
public:
  virtual ~Platform() = default;

  // ---- the application

  // Runs the controller's onTerminating, then the process ends (in tests: records that it would).
  // Callers do not rely on it returning; a second call does nothing.
  virtual void terminate() = 0;
  // The program becomes the active one and its window key and frontmost, even while the user works
  // in another program. Nothing before the window is open.
  virtual void bringToFront() = 0;

  // ---- the main loop

  // `action` runs on the main loop after `seconds`, and again every `seconds` when it repeats. A
  // cancelled timer never runs again; cancelling one that has run (or an unknown one) does nothing.
  // A one-shot timer is forgotten once it has run.
  virtual TimerRef scheduleTimer(double seconds, bool repeats, std::function<void()> action) = 0;
  virtual void cancelTimer(TimerRef timer) = 0;
  // `task` runs on the main loop once what runs now has returned.
  virtual void runSoon(std::function<void()> task) = 0;

  // Until releaseUserActivity, the system keeps the program's timers on time even where it would let
  // it nap (macOS's App Nap), as for work the user started; idle sleep of the system stays allowed.
  // A second hold while one is held does nothing.
  virtual void holdUserActivity(const std::string &reason) = 0;
  // Ends the hold; without one it does nothing.
  virtual void releaseUserActivity() = 0;

  // ---- activation requests between instances of the same user

  // Every instance listening hears `url` as user info {"url": url}, the sender too if it listens.
  virtual void postActivationRequest(const std::string &url) = 0;
  // From now on every request reaches `handler` on the main loop, with its user info as a value.
  // Once this returns, a request posted by anyone is heard. None when there is nothing to listen on.
  virtual std::optional<ObserverToken>
  listenForActivationRequests(std::function<void(const Value &)> handler) = 0;
  virtual void stopListening(ObserverToken token) = 0;

  // ---- the health request

  // One GET with the system's redirect handling and the web view's certificate rule (any certificate
  // a loopback host presents, trust.h), never served from a cache.
  // `completion` runs once, on the main loop, as soon as the final answer's head is in or the
  // exchange failed; the body is never read. No time limit of its own: the caller cancels. After
  // cancelRequest the completion never runs.
  virtual RequestRef startRequest(const Url &url, std::function<void(HttpResult)> completion) = 0;
  virtual void cancelRequest(RequestRef request) = 0;

  // ---- screens

  virtual ScreenAreas screens() = 0;

  // ---- the window

  // Makes the window, hidden: titled with `spec.title` (not shown), a transparent title bar, the
  // close and miniaturise buttons (the zoom button hidden), no resizing by its edges, above normal
  // windows on every workspace, a shadow, no animation. The content has the corner radius with
  // clipping. The backdrop has the size asked for, at the content's origin (as layOutBackdrop with
  // that frame, not as a band). The web view fills the content above the backdrop, draws no
  // background, keeps cookies and page storage between runs, and hands what the page posts to
  // `spec.messageHandlerName` to the controller.
  // The frame: the one saved under `spec.frameAutosaveName` by an earlier run, origin and size,
  // else the size asked for at the origin. From now on every change of the frame is saved under
  // that name, so that the place the controller gives the window next is the one the next run
  // restores. Returns whether a saved frame was applied. Called once.
  virtual bool openWindow(const WindowSpec &spec) = 0;
  virtual Rect windowFrame() = 0;
  // The window takes `frame` at once, without animation. A frame that is not finite is ignored.
  virtual void setWindowFrame(const Rect &frame) = 0;

  // Where the buttons stand now; none of them until the window is on screen (before that they do
  // not stand where they finally will). A button the window lacks is missing from the answer.
  virtual ButtonCentres titleBarButtonCentres() = 0;
  // Moves each named button up or down so that its centre lies that far below the top edge; its
  // horizontal place and size stay. A button already there is left alone.
  virtual void placeTitleBarButtons(const ButtonCentres &centres) = 0;
  // Shows or hides the close and miniaturise buttons; the zoom button stays hidden.
  virtual void showTitleBarButtons(bool shown) = 0;

  // The backdrop takes `layout.frame` (content coordinates, origin lower left); as a band, the
  // content's corners are square and unclipped, otherwise they have the window's corner radius and
  // clip what lies inside. The backdrop keeps its own rounded corners either way.
  virtual void layOutBackdrop(const BackdropLayout &layout) = 0;

  // ---- the page

  // Starts loading `url`. A load that has not committed after `timeoutSeconds` fails as a load that
  // failed before commit; every failure before commit reaches onLoadFailedBeforeCommit.
  virtual void loadPage(const Url &url, double timeoutSeconds) = 0;
  // Shows `html` with no base address (so it shares no origin with any page).
  virtual void showHtml(const std::string &html) = 0;
  // Runs `script` in the page's main frame; its result is not awaited.
  virtual void evaluateScript(const std::string &script) = 0;

  // ---- the pointer

  // Moves the pointer to a point in display coordinates (origin at the top left of the primary
  // screen, y down), mouse and pointer kept together.
  virtual void warpCursor(const Point &display) = 0;
};

} // namespace korvi
