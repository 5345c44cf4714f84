#pragma once
// The application's delegate as AppKit and WebKit see it. It answers exactly the selectors of the
// controller's method table and hands each one to the C++ controller, which owns all the state.
#import "cocoa.h"

@interface AppDelegate
    : NSObject <NSApplicationDelegate, NSWindowDelegate, WKNavigationDelegate, WKScriptMessageHandler>
@end

// What the web view's content controller holds as the page's message handler: the content
// controller keeps its handlers, and the delegate keeps the web view, so the delegate itself there
// would make the two hold each other. This holds the delegate weakly and hands each message on.
@interface KorviScriptMessageTrampoline : NSObject <WKScriptMessageHandler>
- (instancetype)initWithHandler:(id<WKScriptMessageHandler>)handler;
@end
