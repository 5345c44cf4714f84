#import "cocoa_platform.h"
#import "activation_observer.h"
#import "health_session.h"
#import "window_style.h"

#include "value_builder.h"

#include <cstdio>

namespace korvi {

namespace {

NSWindow *asWindow(WindowRef ref) {
  return (__bridge NSWindow *)ref;
}
NSButton *asButton(ButtonRef ref) {
  return (__bridge NSButton *)ref;
}
NSVisualEffectView *asBackdrop(BackdropRef ref) {
  return (__bridge NSVisualEffectView *)ref;
}
WKWebView *asWebView(WebViewRef ref) {
  return (__bridge WKWebView *)ref;
}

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
    if ([text lengthOfBytesUsingEncoding:NSUTF8StringEncoding] > maxBytes)
      return std::nullopt;
    return stdString(text);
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
};

} // namespace

WebViewRef webViewRef(WKWebView *web) {
  return (__bridge WebViewRef)web;
}

Value valueOf(id object) {
  ObjectSource source;
  return buildValue(source, object);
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
    : delegateObject(object), views([NSMutableArray array]), timers([NSMutableDictionary dictionary]),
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

// ---- application --------------------------------------------------------------------------------

std::vector<std::string> CocoaPlatform::arguments() {
  std::vector<std::string> out;
  for (NSString *argument in [NSProcessInfo processInfo].arguments)
    out.push_back(stdString(argument));
  return out;
}

void CocoaPlatform::terminate() {
  [[NSApplication sharedApplication] terminate:nil];
}

void CocoaPlatform::activateIgnoringOtherApps() {
  [[NSApplication sharedApplication] activateIgnoringOtherApps:YES];
}

void CocoaPlatform::writeStandardError(std::string_view text) {
  std::fputs(std::string(text).c_str(), stderr);
}

// ---- timers and the main queue -----------------------------------------------------------------

TimerRef CocoaPlatform::scheduleTimer(double seconds, bool repeats, std::function<void()> action) {
  // The action holds the controller weakly; the block holds nothing else.
  NSTimer *timer = [NSTimer scheduledTimerWithTimeInterval:seconds
                                                   repeats:repeats ? YES : NO
                                                     block:^(NSTimer *) {
                                                       action();
                                                     }];
  const TimerRef ref = nextTimer++;
  timers[@(ref)] = timer;
  return ref;
}

void CocoaPlatform::cancelTimer(TimerRef ref) {
  NSTimer *timer = timers[@(ref)];
  [timer invalidate];
  [timers removeObjectForKey:@(ref)];
}

void CocoaPlatform::dispatchAsyncMain(std::function<void()> task) {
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

std::optional<ObserverToken> CocoaPlatform::addActivationObserver(std::function<void(const Value &)> block) {
  KorviActivationObserver *observer = [[KorviActivationObserver alloc] initWithBlock:^(NSNotification *note) {
    block(valueOf(note.userInfo));
  }];
  [observer observe:activateNotification];
  const ObserverToken token = nextObserver++;
  observers[@(token)] = observer;
  return token;
}

void CocoaPlatform::removeActivationObserver(ObserverToken token) {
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
    dispatchAsyncMain([this, identifier] { requestReported(identifier, HttpResult{}); });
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

// ---- screens ------------------------------------------------------------------------------------

std::optional<Rect> CocoaPlatform::mainScreenVisibleFrame() {
  NSScreen *screen = [NSScreen mainScreen];
  if (!screen)
    return std::nullopt;
  return rectOf(screen.visibleFrame);
}

std::optional<Rect> CocoaPlatform::windowScreenVisibleFrame(WindowRef window) {
  NSScreen *screen = asWindow(window).screen;
  if (!screen)
    return std::nullopt;
  return rectOf(screen.visibleFrame);
}

std::optional<Rect> CocoaPlatform::primaryScreenFrame() {
  NSScreen *primary = [NSScreen screens].firstObject;
  if (!primary)
    return std::nullopt;
  return rectOf(primary.frame);
}

// ---- window -------------------------------------------------------------------------------------

WindowRef CocoaPlatform::createWindow(const Rect &contentRect) {
  NSWindow *window = [[NSWindow alloc] initWithContentRect:nsRect(contentRect)
                                                 styleMask:cocoa::kWindowStyle
                                                   backing:cocoa::kBacking
                                                     defer:NO];
  [views addObject:window];
  return (__bridge WindowRef)window;
}

void CocoaPlatform::setTitle(WindowRef window, const std::string &title) {
  asWindow(window).title = nsString(title);
}

void CocoaPlatform::applyFloatingStyle(WindowRef ref) {
  NSWindow *window = asWindow(ref);
  window.titleVisibility = cocoa::kTitleVisibility;
  window.titlebarAppearsTransparent = YES;
  window.movableByWindowBackground = NO;
  window.level = cocoa::kWindowLevel;
  window.collectionBehavior = cocoa::kCollectionBehavior; // every Space, beside full-screen windows too
  window.releasedWhenClosed = NO; // the controller keeps using it; closing ends the program anyway
  window.opaque = NO;
  window.backgroundColor = [NSColor clearColor];
  window.hasShadow = YES;
  window.animationBehavior = cocoa::kAnimation;
}

void CocoaPlatform::setWindowDelegate(WindowRef window, std::weak_ptr<AppDelegate>) {
  asWindow(window).delegate = delegateObject;
}

bool CocoaPlatform::setFrameUsingName(WindowRef window, const std::string &name) {
  return [asWindow(window) setFrameUsingName:nsString(name)];
}

void CocoaPlatform::setFrameAutosaveName(WindowRef window, const std::string &name) {
  [asWindow(window) setFrameAutosaveName:nsString(name)];
}

Rect CocoaPlatform::windowFrame(WindowRef window) {
  return rectOf(asWindow(window).frame);
}

void CocoaPlatform::setWindowFrame(WindowRef window, const Rect &frame) {
  [asWindow(window) setFrame:nsRect(frame) display:YES animate:NO];
}

void CocoaPlatform::setWindowFrameOrigin(WindowRef window, const Point &origin) {
  [asWindow(window) setFrameOrigin:NSMakePoint(origin.x, origin.y)];
}

void CocoaPlatform::makeKeyAndOrderFront(WindowRef window) {
  [asWindow(window) makeKeyAndOrderFront:nil];
}

bool CocoaPlatform::isWindowOnScreen(WindowRef window) {
  return [asWindow(window) isVisible];
}

Point CocoaPlatform::convertPointToScreen(WindowRef window, const Point &inWindow) {
  const NSPoint p = [asWindow(window) convertPointToScreen:NSMakePoint(inWindow.x, inWindow.y)];
  return {p.x, p.y};
}

bool CocoaPlatform::hasContentView(WindowRef window) {
  return asWindow(window).contentView != nil;
}

Rect CocoaPlatform::contentViewBounds(WindowRef window) {
  NSView *content = asWindow(window).contentView;
  return rectOf(content.bounds);
}

void CocoaPlatform::setContentViewCorner(WindowRef window, double radius, bool masksToBounds) {
  NSView *content = asWindow(window).contentView;
  content.wantsLayer = YES;
  content.layer.cornerRadius = radius;
  content.layer.masksToBounds = masksToBounds;
}

// ---- title-bar buttons --------------------------------------------------------------------------

ButtonRef CocoaPlatform::standardWindowButton(WindowRef window, WindowButton kind) {
  NSWindowButton button = NSWindowCloseButton;
  switch (kind) {
  case WindowButton::Close:
    button = NSWindowCloseButton;
    break;
  case WindowButton::Miniaturize:
    button = NSWindowMiniaturizeButton;
    break;
  case WindowButton::Zoom:
    button = NSWindowZoomButton;
    break;
  }
  return (__bridge ButtonRef)[asWindow(window) standardWindowButton:button];
}

bool CocoaPlatform::hasSuperview(ButtonRef button) {
  return asButton(button).superview != nil;
}

Rect CocoaPlatform::buttonFrame(ButtonRef button) {
  return rectOf(asButton(button).frame);
}

Rect CocoaPlatform::convertRectToWindow(ButtonRef button, const Rect &inSuperview) {
  return rectOf([asButton(button).superview convertRect:nsRect(inSuperview) toView:nil]);
}

Rect CocoaPlatform::convertRectFromWindow(ButtonRef button, const Rect &inWindow) {
  return rectOf([asButton(button).superview convertRect:nsRect(inWindow) fromView:nil]);
}

void CocoaPlatform::setButtonFrame(ButtonRef button, const Rect &inSuperview) {
  asButton(button).frame = nsRect(inSuperview);
}

void CocoaPlatform::setButtonHidden(ButtonRef button, bool hidden) {
  asButton(button).hidden = hidden;
}

// ---- backdrop -----------------------------------------------------------------------------------

BackdropRef CocoaPlatform::createBackdrop(const Rect &frame) {
  NSVisualEffectView *backdrop = [[NSVisualEffectView alloc] initWithFrame:nsRect(frame)];
  backdrop.material = cocoa::kBackdropMaterial;
  backdrop.blendingMode = cocoa::kBackdropBlending;
  backdrop.state = cocoa::kBackdropState;               // stays vibrant when the window is not key
  backdrop.autoresizingMask = cocoa::kBackdropResizing; // layoutBackdrop places it
  backdrop.wantsLayer = YES;
  backdrop.layer.cornerRadius = kCornerRadius;
  backdrop.layer.masksToBounds = YES;
  [views addObject:backdrop];
  return (__bridge BackdropRef)backdrop;
}

void CocoaPlatform::addBackdrop(WindowRef window, BackdropRef backdrop) {
  [asWindow(window).contentView addSubview:asBackdrop(backdrop)];
}

void CocoaPlatform::setBackdropFrame(BackdropRef backdrop, const Rect &frame) {
  asBackdrop(backdrop).frame = nsRect(frame);
}

// ---- web view -----------------------------------------------------------------------------------

WebViewRef CocoaPlatform::createWebView(const Rect &frame, const std::string &messageHandlerName,
                                        std::weak_ptr<AppDelegate> delegate) {
  navigationDelegate = delegate;
  WKWebViewConfiguration *configuration = [[WKWebViewConfiguration alloc] init];
  configuration.websiteDataStore = [WKWebsiteDataStore defaultDataStore]; // cookies survive restarts
  [configuration.userContentController addScriptMessageHandler:delegateObject
                                                          name:nsString(messageHandlerName)];

  WKWebView *web = [[WKWebView alloc] initWithFrame:nsRect(frame) configuration:configuration];
  web.autoresizingMask = cocoa::kWebViewResizing;
  web.navigationDelegate = delegateObject;
  // No public switch for this; the key is how everyone makes a WKWebView transparent on macOS.
  [web setValue:@NO forKey:@"drawsBackground"];
  web.underPageBackgroundColor = [NSColor clearColor];
  [views addObject:web];
  return webViewRef(web);
}

void CocoaPlatform::addWebView(WindowRef window, WebViewRef web) {
  [asWindow(window).contentView addSubview:asWebView(web)];
}

void CocoaPlatform::loadRequest(WebViewRef web, const Url &url, double timeoutSeconds) {
  NSURL *address = nsURL(url);
  if (!address) {
    // An address NSURL refuses cannot start loading; it fails the way WebKit reports a bad load.
    std::weak_ptr<AppDelegate> weak = navigationDelegate;
    dispatchAsyncMain([weak, web] {
      if (auto controller = weak.lock())
        controller->webViewDidFailProvisionalNavigation(web, LoadFailure::Other);
    });
    return;
  }
  [asWebView(web) loadRequest:[NSURLRequest requestWithURL:address
                                               cachePolicy:NSURLRequestUseProtocolCachePolicy
                                           timeoutInterval:timeoutSeconds]];
}

void CocoaPlatform::loadHTMLString(WebViewRef web, const std::string &html) {
  [asWebView(web) loadHTMLString:nsString(html) baseURL:nil];
}

void CocoaPlatform::evaluateJavaScript(WebViewRef web, const std::string &script) {
  [asWebView(web) evaluateJavaScript:nsString(script) completionHandler:nil];
}

Rect CocoaPlatform::webViewFrame(WebViewRef web) {
  return rectOf(asWebView(web).frame);
}

// ---- cursor -------------------------------------------------------------------------------------

void CocoaPlatform::warpCursor(const Point &display) {
  CGWarpMouseCursorPosition(CGPointMake(display.x, display.y));
  CGAssociateMouseAndMouseCursorPosition(true);
}

} // namespace korvi
