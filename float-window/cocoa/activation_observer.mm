#import "activation_observer.h"

@implementation KorviActivationObserver {
  void (^_block)(NSNotification *);
  NSString *_name;
}

- (instancetype)initWithBlock:(void (^)(NSNotification *))block {
  self = [super init];
  if (self)
    _block = [block copy];
  return self;
}

- (void)observe:(NSString *)name {
  _name = name;
  [[NSDistributedNotificationCenter defaultCenter]
             addObserver:self
                selector:@selector(activationRequested:)
                    name:name
                  object:nil
      suspensionBehavior:NSNotificationSuspensionBehaviorDeliverImmediately];
}

- (void)stopObserving {
  [[NSDistributedNotificationCenter defaultCenter] removeObserver:self name:_name object:nil];
}

- (void)activationRequested:(NSNotification *)notification {
  if (_block)
    _block(notification);
}

@end
