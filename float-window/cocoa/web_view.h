#pragma once
// The window's web view: WebKit's, taking the first mouse-down too when the window says so.
#import "cocoa.h"

@interface KorviWebView : WKWebView
// Whether a click on the page while another program is active reaches the page (AppKit asks the view
// under the pointer with acceptsFirstMouse:), besides bringing the window forward.
@property(nonatomic) BOOL firstClickReachesPage;
@end
