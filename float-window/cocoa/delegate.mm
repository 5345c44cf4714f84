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

- (void)userContentController:(WKUserContentController *)userContentController
      didReceiveScriptMessage:(WKScriptMessage *)message {
  _controller->onPageMessage({korvi::stdString(message.name), korvi::valueOf(message.body)});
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
