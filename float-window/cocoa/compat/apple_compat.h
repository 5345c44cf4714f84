#pragma once
// What the Cocoa backend uses from Apple's frameworks and GNUstep does not declare, written here
// from Apple's public API reference so the backend can be type-checked on Linux. Only cocoa.h
// includes this, and only when Apple's SDK is absent; nothing here is ever linked or run.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <stdint.h>

// The SDK these declarations stand for, as Apple's Availability.h says it: the type check runs with
// 12 (without what the 13 and 14 SDKs add), 13 (without what only the 14 SDK declares) and 14 (the
// default).
#ifndef KORVI_COMPAT_MACOS_SDK
#define KORVI_COMPAT_MACOS_SDK 140000
#endif
#define __MAC_OS_X_VERSION_MAX_ALLOWED KORVI_COMPAT_MACOS_SDK

#ifdef __cplusplus
#define KORVI_COMPAT_C extern "C"
#else
#define KORVI_COMPAT_C extern
#endif

// ---- CoreGraphics -------------------------------------------------------------------------------

typedef NSPoint CGPoint;
typedef NSSize CGSize;
typedef NSRect CGRect;
typedef int32_t CGError;
typedef unsigned int boolean_t;

static inline CGPoint CGPointMake(CGFloat x, CGFloat y) {
  CGPoint p;
  p.x = x;
  p.y = y;
  return p;
}

KORVI_COMPAT_C CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition);
KORVI_COMPAT_C CGError CGAssociateMouseAndMouseCursorPosition(boolean_t connected);

// ---- libdispatch (objects are Objective-C objects under ARC, as on macOS) ------------------------

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_object> *dispatch_object_t;
typedef NSObject<OS_dispatch_queue> *dispatch_queue_t;
typedef NSObject<OS_dispatch_source> *dispatch_source_t;
typedef const struct korvi_compat_dispatch_source_type *dispatch_source_type_t;
typedef void (^dispatch_block_t)(void);

KORVI_COMPAT_C const struct korvi_compat_dispatch_source_type korvi_compat_dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_SIGNAL (&korvi_compat_dispatch_source_type_signal)
KORVI_COMPAT_C const struct korvi_compat_dispatch_source_type korvi_compat_dispatch_source_type_read;
#define DISPATCH_SOURCE_TYPE_READ (&korvi_compat_dispatch_source_type_read)

KORVI_COMPAT_C dispatch_queue_t dispatch_get_main_queue(void);
KORVI_COMPAT_C void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
KORVI_COMPAT_C dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                                        uintptr_t mask, dispatch_queue_t queue);
KORVI_COMPAT_C void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
KORVI_COMPAT_C void dispatch_resume(dispatch_object_t object);
KORVI_COMPAT_C void dispatch_source_cancel(dispatch_source_t source);

// ---- Core Animation -----------------------------------------------------------------------------

@interface CALayer : NSObject
@property CGFloat cornerRadius;
@property BOOL masksToBounds;
@end

@interface NSView (KorviAppleCompat)
@property BOOL wantsLayer;
@property(strong) CALayer *layer;
@end

// ---- AppKit -------------------------------------------------------------------------------------

typedef NS_ENUM(NSInteger, NSWindowTitleVisibility) {
  NSWindowTitleVisible = 0,
  NSWindowTitleHidden = 1,
};

typedef NS_ENUM(NSInteger, NSWindowAnimationBehavior) {
  NSWindowAnimationBehaviorDefault = 0,
  NSWindowAnimationBehaviorNone = 2,
  NSWindowAnimationBehaviorDocumentWindow = 3,
  NSWindowAnimationBehaviorUtilityWindow = 4,
  NSWindowAnimationBehaviorAlertPanel = 5,
};

@interface NSWindow (KorviAppleCompat)
@property NSWindowTitleVisibility titleVisibility;
@property BOOL titlebarAppearsTransparent;
@property NSWindowAnimationBehavior animationBehavior;
- (NSPoint)convertPointToScreen:(NSPoint)point;
@end

static const NSVisualEffectMaterial NSVisualEffectMaterialUnderWindowBackground = 21;

@protocol KorviAppleCompatApplicationDelegate <NSApplicationDelegate>
@optional
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication *)app; // macOS 12
@end

@interface NSApplication (KorviAppleCompat)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
#if KORVI_COMPAT_MACOS_SDK >= 140000
- (void)activate; // macOS 14 SDK
#endif
@end

#if KORVI_COMPAT_MACOS_SDK >= 130000
static const NSWindowCollectionBehavior NSWindowCollectionBehaviorCanJoinAllApplications =
    1 << 18; // macOS 13 SDK
#endif

KORVI_COMPAT_C NSString *const NSWindowDidChangeBackingPropertiesNotification;

// GNUstep keeps the older names of the modifier flags (NSCommandKeyMask ...), with Apple's values.
static const NSUInteger NSEventModifierFlagShift = NSShiftKeyMask;
static const NSUInteger NSEventModifierFlagCommand = NSCommandKeyMask;

// ---- Security and the URL loading system --------------------------------------------------------

typedef struct __SecTrust *SecTrustRef;

@interface NSURLProtectionSpace (KorviAppleCompat)
@property(readonly) SecTrustRef serverTrust;
@end

@interface NSURLCredential (KorviAppleCompat)
- (instancetype)initWithTrust:(SecTrustRef)trust;
+ (NSURLCredential *)credentialForTrust:(SecTrustRef)trust;
@end

typedef NS_ENUM(NSInteger, NSURLSessionAuthChallengeDisposition) {
  NSURLSessionAuthChallengeUseCredential = 0,
  NSURLSessionAuthChallengePerformDefaultHandling = 1,
  NSURLSessionAuthChallengeCancelAuthenticationChallenge = 2,
  NSURLSessionAuthChallengeRejectProtectionSpace = 3,
};

typedef NS_ENUM(NSInteger, NSURLSessionResponseDisposition) {
  NSURLSessionResponseCancel = 0,
  NSURLSessionResponseAllow = 1,
  NSURLSessionResponseBecomeDownload = 2,
  NSURLSessionResponseBecomeStream = 3,
};

@interface NSURLSessionTask : NSObject
@property(readonly) NSUInteger taskIdentifier;
- (void)resume;
- (void)cancel;
@end

@interface NSURLSessionDataTask : NSURLSessionTask
@end

@interface NSURLSessionConfiguration : NSObject <NSCopying>
@property(class, readonly, strong) NSURLSessionConfiguration *defaultSessionConfiguration;
@property NSURLRequestCachePolicy requestCachePolicy;
@property(strong) NSURLCache *URLCache;
@property(strong) NSHTTPCookieStorage *HTTPCookieStorage;
@property BOOL HTTPShouldSetCookies;
@property NSHTTPCookieAcceptPolicy HTTPCookieAcceptPolicy;
@end

@class NSURLSession;

@protocol NSURLSessionDelegate <NSObject>
@end

@protocol NSURLSessionTaskDelegate <NSURLSessionDelegate>
@optional
- (void)URLSession:(NSURLSession *)session
                   task:(NSURLSessionTask *)task
    didReceiveChallenge:(NSURLAuthenticationChallenge *)challenge
      completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition disposition,
                                  NSURLCredential *credential))completionHandler;
- (void)URLSession:(NSURLSession *)session
                    task:(NSURLSessionTask *)task
    didCompleteWithError:(NSError *)error;
@end

@protocol NSURLSessionDataDelegate <NSURLSessionTaskDelegate>
@optional
- (void)URLSession:(NSURLSession *)session
              dataTask:(NSURLSessionDataTask *)dataTask
    didReceiveResponse:(NSURLResponse *)response
     completionHandler:(void (^)(NSURLSessionResponseDisposition disposition))completionHandler;
@end

@interface NSURLSession : NSObject
@property(class, readonly, strong) NSURLSession *sharedSession;
- (void)invalidateAndCancel;
+ (NSURLSession *)sessionWithConfiguration:(NSURLSessionConfiguration *)configuration
                                  delegate:(id<NSURLSessionDelegate>)delegate
                             delegateQueue:(NSOperationQueue *)queue;
- (NSURLSessionDataTask *)dataTaskWithRequest:(NSURLRequest *)request;
- (NSURLSessionDataTask *)dataTaskWithRequest:(NSURLRequest *)request
                            completionHandler:(void (^)(NSData *data, NSURLResponse *response,
                                                        NSError *error))completionHandler;
@end

// ---- WebKit -------------------------------------------------------------------------------------

@class WKWebView;
@class WKUserContentController;

@interface WKNavigation : NSObject
@end

@interface WKSecurityOrigin : NSObject
@property(nonatomic, readonly, copy) NSString *protocol;
@property(nonatomic, readonly, copy) NSString *host;
@property(nonatomic, readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly) WKSecurityOrigin *securityOrigin;
@end

@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nonatomic, readonly, weak) WKWebView *webView;
@property(nonatomic, readonly, copy) WKFrameInfo *frameInfo;
@property(nonatomic, readonly, copy) NSString *name;
@end

@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController *)userContentController
      didReceiveScriptMessage:(WKScriptMessage *)message;
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webViewWebContentProcessDidTerminate:(WKWebView *)webView;
- (void)webView:(WKWebView *)webView
    didFailProvisionalNavigation:(WKNavigation *)navigation
                       withError:(NSError *)error;
- (void)webView:(WKWebView *)webView
    didReceiveAuthenticationChallenge:(NSURLAuthenticationChallenge *)challenge
                    completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition disposition,
                                                NSURLCredential *credential))completionHandler;
@end

@interface WKUserContentController : NSObject
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler name:(NSString *)name;
- (void)removeScriptMessageHandlerForName:(NSString *)name;
@end

@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore *)defaultDataStore;
@end

@interface WKWebViewConfiguration : NSObject <NSCopying>
@property(nonatomic, strong) WKWebsiteDataStore *websiteDataStore;
@property(nonatomic, strong) WKUserContentController *userContentController;
@end

@interface WKWebView : NSView
- (instancetype)initWithFrame:(CGRect)frame configuration:(WKWebViewConfiguration *)configuration;
@property(nonatomic, readonly, copy) WKWebViewConfiguration *configuration;
@property(nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nonatomic, copy) NSColor *underPageBackgroundColor;
- (WKNavigation *)loadRequest:(NSURLRequest *)request;
- (WKNavigation *)loadHTMLString:(NSString *)string baseURL:(NSURL *)baseURL;
- (void)evaluateJavaScript:(NSString *)javaScriptString
         completionHandler:(void (^)(id result, NSError *error))completionHandler;
@end
