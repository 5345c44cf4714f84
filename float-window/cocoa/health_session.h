#pragma once
// The health request's URL session: one of our own, with the system's redirect handling, the
// loopback certificate rule the web view applies, and no cache, whose data-task delegate ends each
// task as soon as the final answer's head is in. The body is never read.
#import "cocoa.h"

#include "heartbeat.h"

// Called on the session's own queue: the task's identifier and its outcome. A task reports twice
// when its head came (the head, then our own cancellation); the first report is the one that counts.
typedef void (^KorviHealthDelivery)(NSUInteger taskIdentifier, korvi::HttpResult result);

@interface KorviHealthSessionDelegate : NSObject <NSURLSessionDataDelegate>
- (instancetype)initWithDelivery:(KorviHealthDelivery)delivery;
@end

// A session whose tasks report through `delivery`.
NSURLSession *korviHealthSession(KorviHealthDelivery delivery);
