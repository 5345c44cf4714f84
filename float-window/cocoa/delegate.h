#pragma once
// The application's delegate as AppKit and WebKit see it. It answers exactly the selectors of the
// controller's method table and hands each one to the C++ controller, which owns all the state.
#import "cocoa.h"

@interface AppDelegate
    : NSObject <NSApplicationDelegate, NSWindowDelegate, WKNavigationDelegate, WKScriptMessageHandler>
@end
