// What the Linux tray facility's parts share: the menu they show and the state of the status item
// and the XEmbed icon. Everything here lives on the main loop's thread (main_context.h); the menu
// has its own lock.
#pragma once

#include "../menu_model.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

namespace veltro::linux_ui {

struct Tray {
  TrayMenu *menu = nullptr; // set by trayRun
  GMainLoop *loop = nullptr;
  bool quitCalled = false;
  bool displayLost = false; // the X server is gone: nothing more may be asked of GTK

  GDBusConnection *bus = nullptr;
  GDBusNodeInfo *info = nullptr;
  guint itemObject = 0, menuObject = 0, watcherWatch = 0;
  std::string busName;
  bool exported = false;       // the item and its menu are on the bus under busName
  bool watcherPresent = false; // someone owns the watcher's name
  bool registering = false;    // a registration call is under way
  bool registered = false;     // a watcher has taken the item
  bool hostPresent = false;    // the watcher says a host (a panel) shows its items
  guint hostSignals[2] = {0, 0};
  gint64 retryUntil = 0; // monotonic µs: registration is tried again every second until then
  guint retryTimer = 0;
  GVariant *pixmaps = nullptr;
  GdkPixbuf *pixbuf = nullptr;
  bool iconSet = false, removed = false;
  std::string id = "Veltro", tooltip;
  guint revision = 1;
  GtkStatusIcon *statusIcon = nullptr;
};

extern Tray tray;

} // namespace veltro::linux_ui
