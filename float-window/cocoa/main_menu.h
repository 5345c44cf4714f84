#pragma once
// The main menu of an accessory application, which AppKit never shows: AppKit routes ⌘C, ⌘V, ⌘X,
// ⌘A, ⌘Z and ⇧⌘Z through the main menu's key equivalents, so without these Edit items they would
// do nothing in the page's text fields.
#import "cocoa.h"

NSMenu *korviMainMenu();
