// KorviTimeFloat on macOS: the entry point. An accessory application (no Dock icon, no menu bar)
// whose delegate hands every callback to the controller.
#import "cocoa_platform.h"
#import "delegate.h"
#import "main_menu.h"

NSString *activateNotification;

namespace {
NSApplication *app;
// Owns the controller for the whole life of the process; the application's own delegate reference
// is weak.
AppDelegate *delegate;
} // namespace

int main(int argc, const char *argv[]) {
  @autoreleasepool {
    activateNotification = @(korvi::kActivateNotification);
    app = [NSApplication sharedApplication];
    delegate = [[AppDelegate alloc] init];
    app.delegate = delegate;
    [app setActivationPolicy:NSApplicationActivationPolicyAccessory];
    app.mainMenu = korviMainMenu(); // never shown; it carries the Edit keys
    [app run];
  }
  return 0;
}
