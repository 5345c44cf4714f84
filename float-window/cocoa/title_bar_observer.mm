#import "title_bar_observer.h"

namespace {
// Tells our appearance observation from any other the window may have.
void *const kAppearanceContext = const_cast<char *>("korvi.titleBar.appearance");
} // namespace

@implementation KorviTitleBarObserver {
  __weak NSWindow *_window;
  void (^_laidOut)(void);
  bool _observing;
}

- (instancetype)initWithWindow:(NSWindow *)window laidOut:(void (^)(void))laidOut {
  self = [super init];
  if (!self)
    return self;
  _window = window;
  _laidOut = [laidOut copy];
  NSNotificationCenter *center = [NSNotificationCenter defaultCenter];
  for (NSString *name in @[
         NSWindowDidChangeBackingPropertiesNotification, NSWindowDidChangeScreenNotification,
         NSWindowDidDeminiaturizeNotification
       ])
    [center addObserver:self selector:@selector(titleBarChanged:) name:name object:window];
  [window addObserver:self forKeyPath:@"effectiveAppearance" options:0 context:kAppearanceContext];
  _observing = true;
  return self;
}

- (void)titleBarChanged:(NSNotification *)notification {
  // AppKit lays the title bar out in the same turn of the run loop; ours comes after it.
  void (^laidOut)(void) = _laidOut;
  dispatch_async(dispatch_get_main_queue(), ^{
    laidOut();
  });
}

- (void)observeValueForKeyPath:(NSString *)keyPath
                      ofObject:(id)object
                        change:(NSDictionary *)change
                       context:(void *)context {
  if (context != kAppearanceContext) {
    [super observeValueForKeyPath:keyPath ofObject:object change:change context:context];
    return;
  }
  [self titleBarChanged:nil];
}

- (void)stopObserving {
  if (!_observing)
    return;
  _observing = false;
  [[NSNotificationCenter defaultCenter] removeObserver:self];
  [_window removeObserver:self forKeyPath:@"effectiveAppearance"];
}

- (void)dealloc {
  [self stopObserving];
}

@end
