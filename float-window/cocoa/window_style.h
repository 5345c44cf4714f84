#pragma once
// The AppKit values the floating window is built with, pinned to the numbers the window must have:
// a Mac build proves each one against Apple's headers. The type check on Linux compiles the same
// assertions against GNUstep's headers and our compat declarations, and that proves less: see each.
#import "cocoa.h"

namespace korvi::cocoa {

// Titled | closable | miniaturisable | full-size content view; not resizable by its edges.
inline constexpr NSWindowStyleMask kWindowStyle = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                                  NSWindowStyleMaskMiniaturizable |
                                                  NSWindowStyleMaskFullSizeContentView;
static_assert(kWindowStyle == 0x8007, "style mask");

// On every Space, and beside a full-screen window.
inline constexpr NSWindowCollectionBehavior kCollectionBehavior =
    static_cast<NSWindowCollectionBehavior>(NSWindowCollectionBehaviorCanJoinAllSpaces) |
    static_cast<NSWindowCollectionBehavior>(NSWindowCollectionBehaviorFullScreenAuxiliary);
static_assert(kCollectionBehavior == 0x101, "collection behaviour");

// Part of no program's group in Stage Manager, over every program's windows: macOS 13 and later, so
// it is added where the system has it (NSWindowCollectionBehaviorCanJoinAllApplications, which the
// window proves equal to this where it uses it).
inline constexpr NSWindowCollectionBehavior kJoinAllApplications = static_cast<NSWindowCollectionBehavior>(1)
                                                                   << 18;
static_assert(kJoinAllApplications == 0x40000, "can join all applications");

inline constexpr NSInteger kWindowLevel = NSFloatingWindowLevel;
#if defined(__APPLE__)
static_assert(kWindowLevel == 3, "floating window level");
#else
// GNUstep keeps Window Maker's levels, and its floating level is 2: here the check can only show
// that the window names NSFloatingWindowLevel. A Mac build proves Apple's 3.
static_assert(kWindowLevel == 2, "GNUstep's floating level changed: revisit this check");
#endif

inline constexpr NSBackingStoreType kBacking = NSBackingStoreBuffered;
static_assert(kBacking == 2, "buffered backing");
inline constexpr NSWindowTitleVisibility kTitleVisibility = NSWindowTitleHidden;
static_assert(kTitleVisibility == 1, "hidden title");
inline constexpr NSWindowAnimationBehavior kAnimation = NSWindowAnimationBehaviorNone;
static_assert(kAnimation == 2, "no window animation");

// The backdrop: under-window material behind the window, always active, placed by layoutBackdrop.
inline constexpr NSVisualEffectMaterial kBackdropMaterial = NSVisualEffectMaterialUnderWindowBackground;
static_assert(kBackdropMaterial == 21, "under-window material");
inline constexpr NSVisualEffectBlendingMode kBackdropBlending = NSVisualEffectBlendingModeBehindWindow;
static_assert(kBackdropBlending == 0, "behind-window blending");
inline constexpr NSVisualEffectState kBackdropState = NSVisualEffectStateActive;
static_assert(kBackdropState == 1, "always active");
inline constexpr NSUInteger kBackdropResizing = NSViewNotSizable;
static_assert(kBackdropResizing == 0, "backdrop does not follow size changes");

// The web view fills the content view and follows its size.
inline constexpr NSUInteger kWebViewResizing = NSViewWidthSizable | NSViewHeightSizable;
static_assert(kWebViewResizing == 18, "web view follows the content view");

} // namespace korvi::cocoa
