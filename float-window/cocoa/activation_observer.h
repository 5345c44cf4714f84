#pragma once
// An object of its own that observes activation requests on the distributed notification center,
// so the AppDelegate answers only the controller's selectors.
#import "cocoa.h"

@interface KorviActivationObserver : NSObject
- (instancetype)initWithBlock:(void (^)(NSNotification *notification))block;
// Registered with immediate delivery: an accessory app is inactive most of the time, and a request
// held back until it is activated would never bring it forward.
- (void)observe:(NSString *)name;
- (void)stopObserving;
// What the notification center calls for each request.
- (void)activationRequested:(NSNotification *)notification;
@end
