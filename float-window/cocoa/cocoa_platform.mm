#import "cocoa_platform.h"
#import "activation_observer.h"
#import "delegate.h"
#import "health_session.h"
#import "title_bar_observer.h"
#import "window_style.h"

#include "value_builder.h"

#include <cstdio>

namespace korvi {

namespace {

NSRect nsRect(const Rect &r) {
  return NSMakeRect(r.x, r.y, r.width, r.height);
}
Rect rectOf(NSRect r) {
  return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

NSString *nsString(std::string_view text) {
  NSString *s = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
  return s ? s : @"";
}

NSURL *nsURL(const Url &url) {
  return [NSURL URLWithString:nsString(url.text)];
}

// An Objective-C value (what WebKit and the notification center hand over) as the shared builder
// reads it.
struct ObjectSource {
  using Handle = id;
  SourceKind kindOf(id object) {
    if (!object || [object isKindOfClass:[NSNull class]])
      return SourceKind::Null;
    if ([object isKindOfClass:[NSNumber class]])
      return SourceKind::Number;
    if ([object isKindOfClass:[NSString class]])
      return SourceKind::String;
    if ([object isKindOfClass:[NSArray class]])
      return SourceKind::Array;
    if ([object isKindOfClass:[NSDictionary class]])
      return SourceKind::Object;
    return SourceKind::Other; // dates and other kinds the page cannot mean as a field
  }
  bool boolean(id object) { return [(NSNumber *)object boolValue]; }
  double number(id object) { return [(NSNumber *)object doubleValue]; }
  std::optional<std::string> string(id object, size_t maxBytes) {
    NSString *text = object;
    // Every UTF-16 unit takes at least one byte, so this bounds the conversion; the UTF-8 length
    // alone does not (AppKit answers 0 for a string it cannot convert, such as one holding a lone
    // surrogate).
    if (text.length > maxBytes)
      return std::nullopt;
    std::string bytes = stdString(text);
    if (bytes.size() > maxBytes)
      return std::nullopt;
    return bytes;
  }
  template <class Each> void items(id object, size_t max, Each each) {
    size_t taken = 0;
    for (id item in (NSArray *)object) {
      if (taken++ >= max || !each(item))
        return;
    }
  }
  template <class Each> void members(id object, size_t max, Each each) {
    NSDictionary *dictionary = object;
    size_t taken = 0;
    for (id key in dictionary) {
      if (taken++ >= max)
        return;
      if (![key isKindOfClass:[NSString class]])
        continue; // a page's object has string keys only
      if (!each(stdString((NSString *)key), dictionary[key]))
        return;
    }
  }
  template <class Each> void member(id object, std::string_view key, Each each) {
    NSDictionary *dictionary = object;
    if (id found = dictionary[nsString(key)])
      each(found);
  }
};

} // namespace

Value valueOf(id object, std::span<const std::string_view> firstKeys) {
  ObjectSource source;
  return buildValue(source, object, ValueLimits{}, firstKeys);
}

std::string stdString(NSString *text) {
  NSData *bytes = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
  return bytes ? std::string(static_cast<const char *>(bytes.bytes), bytes.length) : std::string();
}

AuthChallenge authChallengeOf(NSURLAuthenticationChallenge *challenge) {
  NSURLProtectionSpace *space = challenge.protectionSpace;
  NSString *method = space.authenticationMethod;
  AuthChallenge out;
  if ([method isEqualToString:NSURLAuthenticationMethodServerTrust])
    out.method = AuthMethod::ServerTrust;
  else if ([method isEqualToString:NSURLAuthenticationMethodHTTPBasic])
    out.method = AuthMethod::HttpBasic;
  else if ([method isEqualToString:NSURLAuthenticationMethodHTTPDigest])
    out.method = AuthMethod::HttpDigest;
  else if ([method isEqualToString:NSURLAuthenticationMethodClientCertificate])
    out.method = AuthMethod::ClientCertificate;
  out.hasServerTrust = space.serverTrust != nullptr;
  out.host = space.host ? stdString(space.host) : std::string();
  return out;
}

CocoaPlatform::CocoaPlatform(DelegateObject object, PosixSystem &system)
    : delegateObject(object), timers([NSMutableDictionary dictionary]),
      observers([NSMutableDictionary dictionary]), healthTasks([NSMutableDictionary dictionary]) {
  // The POSIX layer's signal pipe, watched on the main queue: its handlers run on the main thread.
  if (system.signalFd() >= 0) {
    signalWatch = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(system.signalFd()),
                                         0, dispatch_get_main_queue());
    PosixSystem *posix = &system;
    dispatch_source_set_event_handler(signalWatch, ^{
      posix->deliverCaughtSignals();
    });
    dispatch_resume(signalWatch);
  }
  CocoaPlatform *platform = this; // lives as long as the application's delegate, the whole process
  healthSession = korviHealthSession(^(NSUInteger taskIdentifier, HttpResult result) {
    dispatch_async(dispatch_get_main_queue(), ^{
      platform->requestReported(taskIdentifier, result);
    });
  });
}

CocoaPlatform::~CocoaPlatform() {
  // What holds this platform, the controller or the delegate from elsewhere lets go of them.
  if (signalWatch)
    dispatch_source_cancel(signalWatch);
  [healthSession invalidateAndCancel]; // a session keeps its delegate until then
  [titleBarObserver stopObserving];
  [web.configuration.userContentController removeScriptMessageHandlerForName:handlerName];
}

// ---- application --------------------------------------------------------------------------------

void CocoaPlatform::terminate() {
  [[NSApplication sharedApplication] terminate:nil];
}

void CocoaPlatform::bringToFront() {
  if (!window)
    return;
  NSApplication *app = [NSApplication sharedApplication];
  // From macOS 14 activateIgnoringOtherApps: no longer brings a program forward; activate does. Only
  // the macOS 14 SDK declares it: a build with the 13 SDK has the older call alone, and a build with
  // 14 or later calls activate only where the system has it.
#if defined(__MAC_OS_X_VERSION_MAX_ALLOWED) && __MAC_OS_X_VERSION_MAX_ALLOWED >= 140000
  if (@available(macOS 14.0, *))
    [app activate];
  else
    [app activateIgnoringOtherApps:YES];
#else
  [app activateIgnoringOtherApps:YES];
#endif
  [window makeKeyAndOrderFront:nil];
}

// ---- timers and the main queue -----------------------------------------------------------------

TimerRef CocoaPlatform::scheduleTimer(double seconds, bool repeats, std::function<void()> action) {
  // The action holds the controller weakly; the block holds nothing else but the table, from which
  // a one-shot timer goes once it has fired (a health check's deadline is one, every 5 s).
  const TimerRef ref = nextTimer++;
  NSMutableDictionary *table = timers;
  NSTimer *timer = [NSTimer scheduledTimerWithTimeInterval:seconds
                                                   repeats:repeats ? YES : NO
                                                     block:^(NSTimer *) {
                                                       if (!repeats)
                                                         [table removeObjectForKey:@(ref)];
                                                       action();
                                                     }];
  timers[@(ref)] = timer;
  return ref;
}

void CocoaPlatform::cancelTimer(TimerRef ref) {
  NSTimer *timer = timers[@(ref)];
  [timer invalidate];
  [timers removeObjectForKey:@(ref)];
}

void CocoaPlatform::runSoon(std::function<void()> task) {
  dispatch_async(dispatch_get_main_queue(), ^{
    task();
  });
}

// ---- activation requests ------------------------------------------------------------------------

void CocoaPlatform::postActivationRequest(const std::string &url) {
  [[NSDistributedNotificationCenter defaultCenter] postNotificationName:activateNotification
                                                                 object:nil
                                                               userInfo:@{@"url" : nsString(url)}];
}

std::optional<ObserverToken>
CocoaPlatform::listenForActivationRequests(std::function<void(const Value &)> handler) {
  KorviActivationObserver *observer = [[KorviActivationObserver alloc] initWithBlock:^(NSNotification *note) {
    handler(valueOf(note.userInfo));
  }];
  [observer observe:activateNotification];
  const ObserverToken token = nextObserver++;
  observers[@(token)] = observer;
  return token;
}

void CocoaPlatform::stopListening(ObserverToken token) {
  KorviActivationObserver *observer = observers[@(token)];
  [observer stopObserving];
  [observers removeObjectForKey:@(token)];
}

// ---- health request -----------------------------------------------------------------------------

RequestRef CocoaPlatform::startRequest(const Url &url, std::function<void(HttpResult)> completion) {
  NSURL *address = nsURL(url);
  if (!address) {
    // An address NSURL refuses fails like a refused connection, later, on the main queue, under an
    // identifier no task of the session uses, so that a cancel reaches it like any other.
    const NSUInteger identifier = NSUIntegerMax - 1 - nextRefusedRequest++;
    healthCompletions[identifier] = std::move(completion);
    runSoon([this, identifier] { requestReported(identifier, HttpResult{}); });
    return static_cast<RequestRef>(identifier) + 1;
  }
  NSURLRequest *request = [NSURLRequest requestWithURL:address
                                           cachePolicy:NSURLRequestReloadIgnoringLocalCacheData
                                       timeoutInterval:kHealthTimeout];
  NSURLSessionDataTask *task = [healthSession dataTaskWithRequest:request];
  const NSUInteger identifier = task.taskIdentifier;
  healthTasks[@(identifier)] = task;
  healthCompletions[identifier] = std::move(completion);
  [task resume];
  return static_cast<RequestRef>(identifier) + 1; // never 0
}

void CocoaPlatform::cancelRequest(RequestRef ref) {
  const NSUInteger identifier = static_cast<NSUInteger>(ref - 1);
  healthCompletions.erase(identifier); // whatever the task still reports is dropped
  NSURLSessionDataTask *task = healthTasks[@(identifier)];
  [task cancel];
  [healthTasks removeObjectForKey:@(identifier)];
}

void CocoaPlatform::requestReported(NSUInteger taskIdentifier, const HttpResult &result) {
  const auto found = healthCompletions.find(taskIdentifier);
  if (found == healthCompletions.end())
    return; // cancelled, or its head was reported already
  auto completion = std::move(found->second);
  healthCompletions.erase(found);
  [healthTasks removeObjectForKey:@(taskIdentifier)];
  completion(result);
}

// ---- the user activity that keeps the heartbeat on time -----------------------------------------

void CocoaPlatform::holdUserActivity(const std::string &reason) {
  if (activity)
    return;
  // As for work the user started: no App Nap, so the timers keep their rhythm; the Mac may still
  // sleep when idle.
  activity =
      [[NSProcessInfo processInfo] beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep
                                                     reason:nsString(reason)];
}

void CocoaPlatform::releaseUserActivity() {
  if (!activity)
    return;
  [[NSProcessInfo processInfo] endActivity:activity];
  activity = nil;
}

// ---- screens ------------------------------------------------------------------------------------

ScreenAreas CocoaPlatform::screens() {
  ScreenAreas areas;
  if (NSScreen *main = [NSScreen mainScreen])
    areas.mainVisible = rectOf(main.visibleFrame);
  if (NSScreen *own = window.screen)
    areas.windowVisible = rectOf(own.visibleFrame);
  if (NSScreen *primary = [NSScreen screens].firstObject)
    areas.primaryFrame = rectOf(primary.frame);
  if (areas.mainVisible)
    areas.allVisible.push_back(*areas.mainVisible);
  for (NSScreen *screen in [NSScreen screens])
    if (screen != [NSScreen mainScreen])
      areas.allVisible.push_back(rectOf(screen.visibleFrame));
  return areas;
}

// ---- window -------------------------------------------------------------------------------------

bool CocoaPlatform::openWindow(const WindowSpec &spec) {
  cornerRadius = spec.cornerRadius;
  window = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, spec.width, spec.height)
                                       styleMask:cocoa::kWindowStyle
                                         backing:cocoa::kBacking
                                           defer:NO];
  window.title = nsString(spec.title);
  window.titleVisibility = cocoa::kTitleVisibility;
  window.titlebarAppearsTransparent = YES;
  window.movableByWindowBackground = NO;
  window.level = cocoa::kWindowLevel;
  NSWindowCollectionBehavior behaviour =
      cocoa::kCollectionBehavior; // every Space, beside full-screen windows
  // Out of Stage Manager's strips, over every program's windows (macOS 13 and later). The bit is
  // AppKit's on every system that has it; an SDK before 13 only lacks its name, so a build with the
  // 12 SDK sets it too where it runs on 13 or later. An SDK that names it proves the value.
  if (spec.overEveryApplication)
    if (@available(macOS 13.0, *)) {
#if defined(__MAC_OS_X_VERSION_MAX_ALLOWED) && __MAC_OS_X_VERSION_MAX_ALLOWED >= 130000
      static_assert(cocoa::kJoinAllApplications == NSWindowCollectionBehaviorCanJoinAllApplications);
#endif
      behaviour |= cocoa::kJoinAllApplications;
    }
  window.collectionBehavior = behaviour;
  window.releasedWhenClosed = NO; // we keep using it; closing ends the program anyway
  window.opaque = NO;
  window.backgroundColor = [NSColor clearColor];
  window.hasShadow = YES;
  window.animationBehavior = cocoa::kAnimation;
  window.delegate = delegateObject;
  [window standardWindowButton:NSWindowZoomButton].hidden = YES;

  // The frame of the last run, then the name that keeps it from now on: whatever the controller
  // does with the frame next is saved.
  // For a window that cannot be resized AppKit restores no size unless forced. Naming the frame
  // reloads the saved one (AppKit documents this), so the name comes right after the restore and
  // before the controller places the window: the place it gets is then saved, not undone.
  NSString *name = nsString(spec.frameAutosaveName);
  const bool restored = [window setFrameUsingName:name force:YES];
  [window setFrameAutosaveName:name];

  backdrop = [[NSVisualEffectView alloc] initWithFrame:NSMakeRect(0, 0, spec.width, spec.height)];
  backdrop.material = cocoa::kBackdropMaterial;
  backdrop.blendingMode = cocoa::kBackdropBlending;
  backdrop.state = cocoa::kBackdropState;               // stays vibrant when the window is not key
  backdrop.autoresizingMask = cocoa::kBackdropResizing; // layOutBackdrop places it
  backdrop.wantsLayer = YES;
  backdrop.layer.cornerRadius = spec.cornerRadius;
  backdrop.layer.masksToBounds = YES;

  NSView *content = window.contentView;
  content.wantsLayer = YES;
  content.layer.cornerRadius = spec.cornerRadius;
  content.layer.masksToBounds = YES;
  [content addSubview:backdrop];
  makeWebView(spec.messageHandlerName);
  [content addSubview:web]; // above the backdrop
  std::weak_ptr<Controller> weak = owner;
  titleBarObserver = [[KorviTitleBarObserver alloc] initWithWindow:window
                                                           laidOut:^{
                                                             if (auto controller = weak.lock())
                                                               controller->onTitleBarLaidOut();
                                                           }];
  return restored;
}

void CocoaPlatform::makeWebView(const std::string &messageHandlerName) {
  WKWebViewConfiguration *configuration = [[WKWebViewConfiguration alloc] init];
  configuration.websiteDataStore = [WKWebsiteDataStore defaultDataStore]; // cookies survive restarts
  handlerName = nsString(messageHandlerName);
  [configuration.userContentController
      addScriptMessageHandler:[[KorviScriptMessageTrampoline alloc] initWithHandler:delegateObject]
                         name:handlerName];
  NSView *content = window.contentView;
  web = [[KorviWebView alloc] initWithFrame:content.bounds configuration:configuration];
  web.autoresizingMask = cocoa::kWebViewResizing;
  web.navigationDelegate = delegateObject;
  // No public switch for this; the key is how everyone makes a WKWebView transparent on macOS.
  [web setValue:@NO forKey:@"drawsBackground"];
  web.underPageBackgroundColor = [NSColor clearColor];
}

Rect CocoaPlatform::windowFrame() {
  return rectOf(window.frame);
}

void CocoaPlatform::setWindowFrame(const Rect &frame) {
  if (!frame.isFinite())
    return;
  [window setFrame:nsRect(frame) display:YES animate:NO];
}

// ---- title-bar buttons --------------------------------------------------------------------------

namespace {

NSWindowButton appKitButton(TitleBarButton kind) {
  switch (kind) {
  case TitleBarButton::Close:
    return NSWindowCloseButton;
  case TitleBarButton::Miniaturize:
    return NSWindowMiniaturizeButton;
  case TitleBarButton::Zoom:
    return NSWindowZoomButton;
  }
  return NSWindowCloseButton;
}

} // namespace

ButtonCentres CocoaPlatform::titleBarButtonCentres() {
  ButtonCentres centres;
  // Until the window is ordered in, AppKit has not put the buttons where they finally stand.
  if (![window isVisible])
    return centres;
  const double height = window.frame.size.height;
  for (TitleBarButton kind : kTitleBarButtons) {
    NSButton *button = [window standardWindowButton:appKitButton(kind)];
    NSView *bar = button.superview;
    if (!bar)
      continue;
    // The buttons' superview is AppKit's title-bar view; window coordinates start at the frame's
    // lower-left corner.
    centres[kind] = height - NSMidY([bar convertRect:button.frame toView:nil]);
  }
  return centres;
}

void CocoaPlatform::placeTitleBarButtons(const ButtonCentres &centres) {
  const double height = window.frame.size.height;
  for (const auto &[kind, centre] : centres) {
    NSButton *button = [window standardWindowButton:appKitButton(kind)];
    NSView *bar = button.superview;
    if (!bar)
      continue;
    const Rect inWindow = rectOf([bar convertRect:button.frame toView:nil]);
    const NSRect placed = [bar convertRect:nsRect(trafficLightFrame(inWindow, height, centre)) fromView:nil];
    // A button already in place is left alone: applied again and again, nothing changes.
    if (!NSEqualRects(button.frame, placed))
      button.frame = placed;
  }
}

void CocoaPlatform::showTitleBarButtons(bool shown) {
  [window standardWindowButton:NSWindowCloseButton].hidden = !shown;
  [window standardWindowButton:NSWindowMiniaturizeButton].hidden = !shown;
}

// ---- backdrop -----------------------------------------------------------------------------------

void CocoaPlatform::layOutBackdrop(const BackdropLayout &layout) {
  backdrop.frame = nsRect(layout.frame);
  NSView *content = window.contentView;
  CALayer *layer = content.layer;
  layer.cornerRadius = layout.band ? 0 : cornerRadius;
  layer.masksToBounds = layout.band ? NO : YES;
}

// ---- the page -----------------------------------------------------------------------------------

void CocoaPlatform::loadPage(const Url &url, double timeoutSeconds) {
  NSURL *address = nsURL(url);
  if (!address) {
    // An address NSURL refuses cannot start loading; it fails the way WebKit reports a bad load.
    std::weak_ptr<Controller> weak = owner;
    runSoon([weak] {
      if (auto controller = weak.lock())
        controller->onLoadFailedBeforeCommit(LoadFailure::Other);
    });
    return;
  }
  [web loadRequest:[NSURLRequest requestWithURL:address
                                    cachePolicy:NSURLRequestUseProtocolCachePolicy
                                timeoutInterval:timeoutSeconds]];
}

void CocoaPlatform::showHtml(const std::string &html) {
  [web loadHTMLString:nsString(html) baseURL:nil];
}

void CocoaPlatform::evaluateScript(const std::string &script) {
  [web evaluateJavaScript:nsString(script) completionHandler:nil];
}

// ---- cursor -------------------------------------------------------------------------------------

void CocoaPlatform::warpCursor(const Point &display) {
  CGWarpMouseCursorPosition(CGPointMake(display.x, display.y));
  CGAssociateMouseAndMouseCursorPosition(true);
}

} // namespace korvi
