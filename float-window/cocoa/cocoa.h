#pragma once
// The one place the Cocoa backend takes its system frameworks from. With Apple's SDK these are the
// real headers; anywhere else (the type check against GNUstep on Linux) our own declarations stand
// in for what GNUstep does not have.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#if defined(__APPLE__)
#if __MAC_OS_X_VERSION_MAX_ALLOWED < 120000
#error "KorviTimeFloat needs the macOS 12 SDK or later (Xcode or its command-line tools 13.1 or later)"
#endif
#import <CoreGraphics/CoreGraphics.h>
#import <QuartzCore/QuartzCore.h>
#import <WebKit/WebKit.h>
#else
#import "compat/apple_compat.h"
#endif
