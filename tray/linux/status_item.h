// The StatusNotifierItem (org.kde.StatusNotifierItem at /StatusNotifierItem) and its menu
// (com.canonical.dbusmenu at /MenuBar) on the session bus, written with GDBus.
#pragma once

#include <gio/gio.h>

namespace veltro::linux_ui {

// The interfaces' introspection data.
GDBusNodeInfo *itemInterfaces();
// Puts the item and its menu on the bus under a name of the usual form; false without a bus.
bool exportItem();
void unexportItem();
// Hands the item to the session's watcher, if there is one and it has not taken it yet, without
// waiting for the answer.
void registerWithWatcher();
// Registers the item now and again every second for a minute, until a watcher has taken it.
void keepRegistering();
// A watcher is there and its answer, or the next try, is awaited (its host's too).
bool waitingForWatcher();
// A watcher has taken the item and a host of its shows it: a watcher alone shows nothing.
bool itemShown();
// Calls keepRegistering whenever a watcher appears (a panel that starts or restarts later).
void watchForWatchers();
// Signals to the panels: the icon, the tooltip and title changed; the menu changed.
void itemIconChanged();
void itemTextChanged();
void menuChanged();

} // namespace veltro::linux_ui
