#import "health_session.h"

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
  KorviHealthSessionDelegate *delegate = [[KorviHealthSessionDelegate alloc] initWithDelivery:delivery];
  // No delegate queue given: the session makes a serial one of its own.
  return [NSURLSession sessionWithConfiguration:configuration delegate:delegate delegateQueue:nil];
}
