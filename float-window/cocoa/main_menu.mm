#import "main_menu.h"

namespace {

void addItem(NSMenu *menu, NSString *title, SEL action, NSString *key, NSUInteger modifiers) {
  NSMenuItem *item = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
  item.keyEquivalentModifierMask = modifiers;
  [menu addItem:item];
}

} // namespace

NSMenu *korviMainMenu() {
  const NSUInteger command = NSEventModifierFlagCommand;
  NSMenu *edit = [[NSMenu alloc] initWithTitle:@"编辑"];
  // undo: and redo: are answered along the responder chain (the web view's editing); no public
  // header declares them, so they are named by their selector strings.
  addItem(edit, @"撤销", NSSelectorFromString(@"undo:"), @"z", command);
  addItem(edit, @"重做", NSSelectorFromString(@"redo:"), @"z", command | NSEventModifierFlagShift);
  [edit addItem:[NSMenuItem separatorItem]];
  addItem(edit, @"剪切", @selector(cut:), @"x", command);
  addItem(edit, @"拷贝", @selector(copy:), @"c", command);
  addItem(edit, @"粘贴", @selector(paste:), @"v", command);
  addItem(edit, @"全选", @selector(selectAll:), @"a", command);

  NSMenu *main = [[NSMenu alloc] initWithTitle:@""];
  NSMenuItem *editItem = [[NSMenuItem alloc] initWithTitle:@"编辑" action:nil keyEquivalent:@""];
  editItem.submenu = edit;
  [main addItem:editItem];
  return main;
}
