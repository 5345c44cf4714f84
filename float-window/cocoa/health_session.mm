#import "health_session.h"
#import "cocoa_platform.h"

@implementation KorviHealthSessionDelegate {
  KorviHealthDelivery _delivery;
}

- (instancetype)initWithDelivery:(KorviHealthDelivery)delivery {
  self = [super init];
  if (self)
    _delivery = [delivery copy];
  return self;
}

- (void)URLSession:(NSURLSession *)session
              dataTask:(NSURLSessionDataTask *)dataTask
    didReceiveResponse:(NSURLResponse *)response
     completionHandler:(void (^)(NSURLSessionResponseDisposition disposition))completionHandler {
  // Redirects are behind us: this is the final answer's head, and its status is all we need.
  korvi::HttpResult result;
  result.transportError = false;
  if ([response isKindOfClass:[NSHTTPURLResponse class]]) {
    result.isHttp = true;
    result.status = static_cast<int>(((NSHTTPURLResponse *)response).statusCode);
  }
  _delivery(dataTask.taskIdentifier, result);
  completionHandler(NSURLSessionResponseCancel);
}

- (void)URLSession:(NSURLSession *)session
                   task:(NSURLSessionTask *)task
    didReceiveChallenge:(NSURLAuthenticationChallenge *)challenge
      completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition disposition,
                                  NSURLCredential *credential))completionHandler {
  // The web view's rule for certificates holds here too: any certificate a loopback host presents.
  SecTrustRef trust = challenge.protectionSpace.serverTrust;
  if (korvi::trustDecision(korvi::authChallengeOf(challenge)) == korvi::AuthDisposition::UseCredential &&
      trust)
    completionHandler(NSURLSessionAuthChallengeUseCredential, [[NSURLCredential alloc] initWithTrust:trust]);
  else
    completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, nil);
}

- (void)URLSession:(NSURLSession *)session
                    task:(NSURLSessionTask *)task
    didCompleteWithError:(NSError *)error {
  // A refused connection, a failed certificate check, a cancellation (ours, after the head or at the
  // deadline): a transport error, unless the head was reported already.
  _delivery(task.taskIdentifier, korvi::HttpResult{});
}

@end

NSURLSession *korviHealthSession(KorviHealthDelivery delivery) {
  NSURLSessionConfiguration *configuration = [NSURLSessionConfiguration defaultSessionConfiguration];
  configuration.requestCachePolicy = NSURLRequestReloadIgnoringLocalCacheData;
  configuration.URLCache = nil;
  // A health check sends no cookies and keeps none.
  configuration.HTTPCookieStorage = nil;
  configuration.HTTPShouldSetCookies = NO;
  configuration.HTTPCookieAcceptPolicy = NSHTTPCookieAcceptPolicyNever;
  KorviHealthSessionDelegate *delegate = [[KorviHealthSessionDelegate alloc] initWithDelivery:delivery];
  // No delegate queue given: the session makes a serial one of its own.
  return [NSURLSession sessionWithConfiguration:configuration delegate:delegate delegateQueue:nil];
}
