// What the Linux tray facility's parts share: the menu's entries, the click hand-over, and the state
// of the status item and the XEmbed icon. Everything but `lock`'s members lives on the main loop's
// thread (main_context.h).
#pragma once

#include "../click_hand_over.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace veltro::linux_ui {

struct Item {
  std::string label; // as written; each status area escapes it its own way
  bool separator = false;
};

struct Tray {
  std::atomic<bool> quitRequested{false};

  std::mutex lock; // the items; tasks and the main loop both use them
  std::vector<Item> items;
  ClickHandOver clicks;

  // The main loop's thread only.
  GMainLoop *loop = nullptr;
  GDBusConnection *bus = nullptr;
  GDBusNodeInfo *info = nullptr;
  guint itemObject = 0, menuObject = 0, watcherWatch = 0;
  std::string busName;
  bool exported = false;   // the item and its menu are on the bus under busName
  bool registered = false; // a watcher has taken the item
  GVariant *pixmaps = nullptr;
  GdkPixbuf *pixbuf = nullptr;
  bool iconSet = false, removed = false;
  std::string id = "Veltro", tooltip;
  guint revision = 1;
  GtkStatusIcon *statusIcon = nullptr;
};

extern Tray tray;

std::vector<Item> itemsNow();

} // namespace veltro::linux_ui
