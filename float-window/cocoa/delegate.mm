#import "delegate.h"
#import "cocoa_platform.h"

#include <memory>

// AppKit's and WebKit's selector names live here and nowhere else: each one hands what happened to
// the controller as one of its events.
@implementation AppDelegate {
  // Declared before the controller, so the controller goes first when the object is destroyed.
  std::unique_ptr<korvi::PosixSystem> _system;
  std::unique_ptr<korvi::CocoaPlatform> _platform;
  std::shared_ptr<korvi::Controller> _controller;
}

- (void)applicationDidFinishLaunching:(NSNotification *)notification {
  std::vector<std::string> arguments;
  for (NSString *argument in [NSProcessInfo processInfo].arguments)
    arguments.push_back(korvi::stdString(argument));
  _controller->onLaunched(arguments);
}

- (void)windowDidResize:(NSNotification *)notification {
  _controller->onResized();
}

- (void)windowDidBecomeKey:(NSNotification *)notification {
  _controller->onBecameKey();
}

- (void)applicationDidChangeScreenParameters:(NSNotification *)notification {
  _controller->onScreensChanged();
}

- (void)userContentController:(WKUserContentController *)userContentController
      didReceiveScriptMessage:(WKScriptMessage *)message {
  // The frame it came from: the controller hears only the main frame of the page it was given.
  WKFrameInfo *frame = message.frameInfo;
  korvi::ScriptMessage received;
  received.name = korvi::stdString(message.name);
  received.body = korvi::valueOf(message.body, korvi::kMessageFields);
  received.mainFrame = frame.isMainFrame;
  if (WKSecurityOrigin *origin = frame.securityOrigin)
    received.origin = korvi::makeOrigin(korvi::stdString(origin.protocol), korvi::stdString(origin.host),
                                        static_cast<int>(origin.port));
  _controller->onPageMessage(received);
}

- (void)windowWillClose:(NSNotification *)notification {
  _controller->onWindowClosing();
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication *)sender {
  return _controller->quitsWithLastWindow() ? YES : NO;
}

- (void)applicationWillTerminate:(NSNotification *)notification {
  _controller->onTerminating();
}

- (void)webView:(WKWebView *)webView
    didReceiveAuthenticationChallenge:(NSURLAuthenticationChallenge *)challenge
                    completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition disposition,
                                                NSURLCredential *credential))completionHandler {
  // WebKit wants exactly one answer; an unanswered challenge would stall the load.
  const korvi::AuthDisposition disposition =
      _controller->onAuthenticationChallenge(korvi::authChallengeOf(challenge));
  SecTrustRef trust = challenge.protectionSpace.serverTrust;
  if (disposition == korvi::AuthDisposition::UseCredential && trust)
    completionHandler(NSURLSessionAuthChallengeUseCredential, [[NSURLCredential alloc] initWithTrust:trust]);
  else
    completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, nil);
}

- (void)webView:(WKWebView *)webView
    didFailProvisionalNavigation:(WKNavigation *)navigation
                       withError:(NSError *)error {
  // WebKit cancels a provisional load when a newer one replaces it.
  const bool cancelled = [error.domain isEqualToString:NSURLErrorDomain] && error.code == NSURLErrorCancelled;
  _controller->onLoadFailedBeforeCommit(cancelled ? korvi::LoadFailure::Cancelled
                                                  : korvi::LoadFailure::Other);
}

- (BOOL)applicationSupportsSecureRestorableState:(NSApplication *)app {
  // Nothing of ours is restored; answering at all keeps AppKit from warning on standard error.
  return YES;
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView *)webView {
  _controller->onPageProcessEnded();
}

- (instancetype)init {
  // The controller's fields take their initial values first; NSObject's initialiser runs after.
  _system = std::make_unique<korvi::PosixSystem>();
  _platform = std::make_unique<korvi::CocoaPlatform>(self, *_system);
  _controller = std::make_shared<korvi::Controller>(*_platform, *_system);
  _platform->setController(_controller);
  self = [super init];
  return self;
}

@end

@implementation KorviScriptMessageTrampoline {
  __weak id<WKScriptMessageHandler> _handler;
}

- (instancetype)initWithHandler:(id<WKScriptMessageHandler>)handler {
  self = [super init];
  if (self)
    _handler = handler;
  return self;
}

- (void)userContentController:(WKUserContentController *)userContentController
      didReceiveScriptMessage:(WKScriptMessage *)message {
  [_handler userContentController:userContentController didReceiveScriptMessage:message];
}

@end
