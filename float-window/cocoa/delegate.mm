#import "delegate.h"
#import "cocoa_platform.h"

#include <memory>

@implementation AppDelegate {
  // Declared before the controller, so the controller goes first when the object is destroyed.
  std::unique_ptr<korvi::PosixSystem> _system;
  std::unique_ptr<korvi::CocoaPlatform> _platform;
  std::shared_ptr<korvi::AppDelegate> _controller;
}

- (void)applicationDidFinishLaunching:(NSNotification *)notification {
  _controller->applicationDidFinishLaunching();
}

- (void)windowDidResize:(NSNotification *)notification {
  _controller->windowDidResize();
}

- (void)windowDidBecomeKey:(NSNotification *)notification {
  _controller->windowDidBecomeKey();
}

- (void)userContentController:(WKUserContentController *)userContentController
      didReceiveScriptMessage:(WKScriptMessage *)message {
  _controller->userContentControllerDidReceiveScriptMessage(
      {korvi::stdString(message.name), korvi::valueOf(message.body)});
}

- (void)windowWillClose:(NSNotification *)notification {
  _controller->windowWillClose();
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication *)sender {
  return _controller->applicationShouldTerminateAfterLastWindowClosed() ? YES : NO;
}

- (void)applicationWillTerminate:(NSNotification *)notification {
  _controller->applicationWillTerminate();
}

- (void)webView:(WKWebView *)webView
    didReceiveAuthenticationChallenge:(NSURLAuthenticationChallenge *)challenge
                    completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition disposition,
                                                NSURLCredential *credential))completionHandler {
  // WebKit wants exactly one answer; an unanswered challenge would stall the load.
  bool answered = false;
  _controller->webViewDidReceiveAuthenticationChallenge(
      korvi::webViewRef(webView), korvi::authChallengeOf(challenge), [&](korvi::AuthDisposition disposition) {
        if (answered)
          return;
        answered = true;
        SecTrustRef trust = challenge.protectionSpace.serverTrust;
        if (disposition == korvi::AuthDisposition::UseCredential && trust)
          completionHandler(NSURLSessionAuthChallengeUseCredential,
                            [[NSURLCredential alloc] initWithTrust:trust]);
        else
          completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, nil);
      });
  if (!answered)
    completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, nil);
}

- (void)webView:(WKWebView *)webView
    didFailProvisionalNavigation:(WKNavigation *)navigation
                       withError:(NSError *)error {
  // WebKit cancels a provisional load when a newer one replaces it.
  const bool cancelled = [error.domain isEqualToString:NSURLErrorDomain] && error.code == NSURLErrorCancelled;
  _controller->webViewDidFailProvisionalNavigation(
      korvi::webViewRef(webView), cancelled ? korvi::LoadFailure::Cancelled : korvi::LoadFailure::Other);
}

- (instancetype)init {
  // The controller's fields take their initial values first; NSObject's initialiser runs after.
  _system = std::make_unique<korvi::PosixSystem>();
  _platform = std::make_unique<korvi::CocoaPlatform>(self, *_system);
  _controller = std::make_shared<korvi::AppDelegate>(*_platform, *_system);
  self = [super init];
  return self;
}

@end
