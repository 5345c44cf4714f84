#import "web_view.h"

@implementation KorviWebView

- (BOOL)acceptsFirstMouse:(NSEvent *)event {
  return self.firstClickReachesPage;
}

@end
