// The tray facility on Linux: a StatusNotifierItem with its dbusmenu on the session bus, shown by
// whichever StatusNotifierWatcher the session has (and again whenever one appears); without one,
// an XEmbed icon (GtkStatusIcon) for an X system tray. Everything GTK and GDBus runs on the main
// loop's thread; the launcher's tasks hand their calls over (main_context.h).
#include "../os.h"

#include "icon_images.h"
#include "main_context.h"
#include "status_item.h"
#include "tray_state.h"
#include "xembed_icon.h"

#include <thread>

namespace veltro::linux_ui {

Tray tray;

std::vector<Item> itemsNow() {
  std::lock_guard guard(tray.lock);
  return tray.items;
}

} // namespace veltro::linux_ui

namespace veltro::os {

using linux_ui::tray;

namespace {
constexpr int kMaxPixmapSide = 64; // a panel draws 16-48 pixels; larger images only fill the bus
} // namespace

bool trayRun(std::function<void()> onReady, std::function<void()> onExit, std::string &error) {
  if (!linux_ui::gtkReady()) {
    error = "无法打开图形显示。";
    return false;
  }
  const std::string exe = executablePath();
  if (!exe.empty())
    tray.id = exe.substr(exe.find_last_of('/') + 1);
  tray.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); // none: only the XEmbed icon
  tray.info = linux_ui::itemInterfaces();
  if (tray.bus)
    linux_ui::watchForWatchers();
  tray.loop = g_main_loop_new(nullptr, FALSE);
  linux_ui::setMainLoopRunning(true);
  std::thread(std::move(onReady)).detach();
  g_main_loop_run(tray.loop);
  linux_ui::setMainLoopRunning(false);
  if (onExit)
    onExit();
  return true;
}

bool traySetIcon(std::span<const unsigned char> ico) {
  bool shown = false;
  linux_ui::onMain([&] {
    if (tray.removed)
      return;
    if (tray.pixmaps)
      g_variant_unref(tray.pixmaps);
    tray.pixmaps = g_variant_ref_sink(linux_ui::iconPixmaps(ico, kMaxPixmapSide));
    if (tray.pixbuf)
      g_object_unref(tray.pixbuf);
    tray.pixbuf = linux_ui::iconPixbuf(ico, 48);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (tray.statusIcon && tray.pixbuf)
      gtk_status_icon_set_from_pixbuf(tray.statusIcon, tray.pixbuf);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const bool first = !tray.iconSet;
    tray.iconSet = true;
    linux_ui::exportItem();
    if (first)
      linux_ui::registerWithWatcher(); // no watcher now: the name watch registers the item once one appears
    else
      linux_ui::itemIconChanged();
    linux_ui::updateStatusIcon();
    // Accepted: the item waits on the bus for a watcher, the XEmbed icon for an X system tray.
    shown = tray.exported || tray.statusIcon;
  });
  return shown;
}

void trayRemoveIcon() {
  linux_ui::onMain([] {
    tray.removed = true;
    linux_ui::unexportItem();
    linux_ui::updateStatusIcon();
  });
}

void traySetTooltip(const std::string &text) {
  linux_ui::onMain([&] {
    tray.tooltip = text;
    linux_ui::itemTextChanged();
    linux_ui::updateStatusIcon();
  });
}

// The tooltip is not kept: neither a dbusmenu entry nor a GTK menu item of a status icon shows one
// that panels display reliably.
int trayAddItem(const std::string &title, const std::string &) {
  int index;
  {
    std::lock_guard guard(tray.lock);
    tray.items.push_back({title, false});
    index = static_cast<int>(tray.items.size() - 1);
  }
  linux_ui::onMain(linux_ui::menuChanged);
  return index;
}

void trayAddSeparator() {
  {
    std::lock_guard guard(tray.lock);
    tray.items.push_back({"", true});
  }
  linux_ui::onMain(linux_ui::menuChanged);
}

int trayWaitClick() {
  return tray.clicks.wait();
}

void trayQuit() {
  if (!tray.quitRequested.exchange(true) && tray.loop)
    g_main_loop_quit(tray.loop);
}

// Only the Windows installer asks a running launcher to quit; nothing on Linux does.
void trayAcceptQuitRequests(const std::string &, std::function<void()>) {}

bool trayIconSeen() {
  bool seen = false;
  linux_ui::onMain([&] {
    seen = tray.registered || linux_ui::statusIconEmbedded() || (tray.statusIcon && linux_ui::xTrayPresent());
  });
  return seen;
}

} // namespace veltro::os
