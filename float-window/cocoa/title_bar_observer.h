#pragma once
// An object of its own beside the application's delegate that notices when AppKit lays the window's
// title bar out again, its buttons back at AppKit's own places: after a change of appearance (light
// or dark), of backing scale or of screen, and after de-miniaturising. It reports once AppKit's
// layout pass is over (on the main queue, after the notification), so the places set then stay.
#import "cocoa.h"

@interface KorviTitleBarObserver : NSObject
- (instancetype)initWithWindow:(NSWindow *)window laidOut:(void (^)(void))laidOut;
- (void)stopObserving;
// What the notification center calls after each of those changes.
- (void)titleBarChanged:(NSNotification *)notification;
@end
