#import "cocoa_platform.h"

#include "rules.h"

#include <csignal>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace korvi {

namespace {

// Past this depth a posted value reads as null; a page can nest as deep as it likes.
constexpr int kMaxValueDepth = 32;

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

// Paths are bytes to the file system, not necessarily UTF-8.
NSString *nsPath(const std::string &path) {
  return [[NSFileManager defaultManager] stringWithFileSystemRepresentation:path.c_str() length:path.size()];
}

NSURL *nsURL(const Url &url) {
  return [NSURL URLWithString:nsString(url.text)];
}

Value valueAt(id object, int depth) {
  if (!object || depth > kMaxValueDepth || [object isKindOfClass:[NSNull class]])
    return Value::null();
  if ([object isKindOfClass:[NSNumber class]])
    return Value::number([(NSNumber *)object doubleValue]);
  if ([object isKindOfClass:[NSString class]])
    return Value::string(stdString((NSString *)object));
  if ([object isKindOfClass:[NSArray class]]) {
    std::vector<Value> items;
    for (id item in (NSArray *)object)
      items.push_back(valueAt(item, depth + 1));
    return Value::array(std::move(items));
  }
  if ([object isKindOfClass:[NSDictionary class]]) {
    NSDictionary *dictionary = object;
    Value out = Value::object();
    for (id key in dictionary)
      if ([key isKindOfClass:[NSString class]])
        out.set(stdString((NSString *)key), valueAt(dictionary[key], depth + 1));
    return out;
  }
  return Value::null(); // dates and other kinds the page cannot mean as a field
}

} // namespace

WebViewRef webViewRef(WKWebView *web) {
  return (__bridge WebViewRef)web;
}

Value valueOf(id object) {
  return valueAt(object, 0);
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

CocoaPlatform::CocoaPlatform(DelegateObject object)
    : delegateObject(object), views([NSMutableArray array]), timers([NSMutableArray array]),
      signalSources([NSMutableArray array]), observers([NSMutableDictionary dictionary]) {}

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

// ---- process and files --------------------------------------------------------------------------

std::int64_t CocoaPlatform::processId() {
  return getpid();
}

bool CocoaPlatform::processExists(std::int32_t pid) {
  return kill(pid, 0) == 0;
}

std::optional<std::string> CocoaPlatform::readFile(const std::string &path) {
  NSString *text = [NSString stringWithContentsOfFile:nsPath(path) encoding:NSUTF8StringEncoding error:nil];
  if (!text)
    return std::nullopt;
  return stdString(text);
}

bool CocoaPlatform::writeFileAtomically(const std::string &path, const std::string &text) {
  return [nsString(text) writeToFile:nsPath(path) atomically:YES encoding:NSUTF8StringEncoding error:nil];
}

void CocoaPlatform::removeFile(const std::string &path) {
  [[NSFileManager defaultManager] removeItemAtPath:nsPath(path) error:nil];
}

// ---- signals, timers and the main queue ---------------------------------------------------------

void CocoaPlatform::ignoreSignal(int signo) {
  signal(signo, SIG_IGN);
}

SignalSourceRef CocoaPlatform::addSignalSource(int signo, std::function<void()> handler) {
  // A source still reports a signal whose disposition is "ignore", so the default death is gone
  // and the terminate path runs instead.
  dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signo), 0, dispatch_get_main_queue());
  dispatch_source_set_event_handler(source, ^{
    handler();
  });
  dispatch_resume(source);
  [signalSources addObject:source];
  return signalSources.count;
}

TimerRef CocoaPlatform::scheduleRepeatingTimer(double seconds, std::function<void()> action) {
  // The action holds the controller weakly; the block holds nothing else.
  NSTimer *timer = [NSTimer scheduledTimerWithTimeInterval:seconds
                                                   repeats:YES
                                                     block:^(NSTimer *) {
                                                       action();
                                                     }];
  [timers addObject:timer];
  return timers.count;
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
  id observer =
      [[NSDistributedNotificationCenter defaultCenter] addObserverForName:activateNotification
                                                                   object:nil
                                                                    queue:[NSOperationQueue mainQueue]
                                                               usingBlock:^(NSNotification *note) {
                                                                 block(valueOf(note.userInfo));
                                                               }];
  if (!observer)
    return std::nullopt;
  const ObserverToken token = nextObserver++;
  observers[@(token)] = observer;
  return token;
}

void CocoaPlatform::removeActivationObserver(ObserverToken token) {
  id observer = observers[@(token)];
  if (!observer)
    return;
  [[NSDistributedNotificationCenter defaultCenter] removeObserver:observer];
  [observers removeObjectForKey:@(token)];
}

// ---- health request -----------------------------------------------------------------------------

void CocoaPlatform::httpGet(const Url &url, double timeoutSeconds,
                            std::function<void(HttpResult)> completion) {
  NSURL *address = nsURL(url);
  if (!address) {
    dispatchAsyncMain([completion] { completion(HttpResult{}); });
    return;
  }
  NSURLRequest *request = [NSURLRequest requestWithURL:address
                                           cachePolicy:NSURLRequestReloadIgnoringLocalCacheData
                                       timeoutInterval:timeoutSeconds];
  // The shared session keeps the system's certificate and redirect handling; its completion runs
  // on the session's own queue and only hands the outcome to the main queue.
  NSURLSessionDataTask *task = [[NSURLSession sharedSession]
      dataTaskWithRequest:request
        completionHandler:^(NSData *, NSURLResponse *response, NSError *error) {
          HttpResult result;
          result.transportError = error != nil;
          if ([response isKindOfClass:[NSHTTPURLResponse class]]) {
            result.isHttp = true;
            result.status = static_cast<int>(((NSHTTPURLResponse *)response).statusCode);
          }
          dispatch_async(dispatch_get_main_queue(), ^{
            completion(result);
          });
        }];
  [task resume];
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
  const NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                  NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskFullSizeContentView;
  NSWindow *window = [[NSWindow alloc] initWithContentRect:nsRect(contentRect)
                                                 styleMask:style
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO];
  [views addObject:window];
  return (__bridge WindowRef)window;
}

void CocoaPlatform::setTitle(WindowRef window, const std::string &title) {
  asWindow(window).title = nsString(title);
}

void CocoaPlatform::applyFloatingStyle(WindowRef ref) {
  NSWindow *window = asWindow(ref);
  window.titleVisibility = NSWindowTitleHidden;
  window.titlebarAppearsTransparent = YES;
  window.movableByWindowBackground = NO;
  window.level = NSFloatingWindowLevel;
  NSWindowCollectionBehavior behavior = NSWindowCollectionBehaviorCanJoinAllSpaces;
  behavior |= NSWindowCollectionBehaviorFullScreenAuxiliary; // beside full-screen windows too
  window.collectionBehavior = behavior;
  window.releasedWhenClosed = NO; // the controller keeps using it; closing ends the program anyway
  window.opaque = NO;
  window.backgroundColor = [NSColor clearColor];
  window.hasShadow = YES;
  window.animationBehavior = NSWindowAnimationBehaviorNone;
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
  backdrop.material = NSVisualEffectMaterialUnderWindowBackground;
  backdrop.blendingMode = NSVisualEffectBlendingModeBehindWindow;
  backdrop.state = NSVisualEffectStateActive;   // stays vibrant when the window is not key
  backdrop.autoresizingMask = NSViewNotSizable; // layoutBackdrop places it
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
  web.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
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
