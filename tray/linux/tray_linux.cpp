// The tray facility on Linux: a StatusNotifierItem with its dbusmenu on the session bus, shown by
// whichever StatusNotifierWatcher the session has (and again whenever one appears); without one,
// an XEmbed icon (GtkStatusIcon) for an X system tray. Everything GTK and GDBus runs on the main
// loop's thread; the launcher's tasks hand their calls over (main_context.h).
#include "../os.h"

#include "gtk_init.h"
#include "icon_images.h"
#include "main_context.h"
#include "quit_request.h"
#include "status_item.h"
#include "tray_state.h"
#include "xembed_icon.h"

#include <gdk/gdkx.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace veltro::linux_ui {

Tray tray;

} // namespace veltro::linux_ui

namespace veltro::os {

using linux_ui::tray;

namespace {
constexpr int kMaxPixmapSide = 64;    // a panel draws 16-48 pixels; larger images only fill the bus
std::vector<unsigned char> iconBytes; // the main loop's: what the images were made from

// On the main loop's thread: the icon withdrawn (a panel drops the item at once), then the loop ends.
void endLoop() {
  if (tray.quitCalled)
    return;
  tray.quitCalled = true;
  tray.removed = true;
  linux_ui::unexportItem();
  linux_ui::updateStatusIcon();
  g_main_loop_quit(tray.loop);
}
// The X server is gone (the session ended by closing it, the server killed). GDK would end the
// process here at once, and the service would run on with nobody to end it: Quit's clean-up runs
// first, on the main loop's thread (which GTK may no longer use), then the launcher ends. A Quit
// already under way on another task (the menu, a signal) is let finish.
int onDisplayLost(Display *) {
  tray.displayLost = true;
  linux_quit::runHere();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(tray.menu && tray.menu->quitAsked()) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  _exit(0);
}
} // namespace

bool trayRun(TrayMenu &menu, std::function<void()> onReady, std::string &error) {
  if (!linux_ui::gtkReady()) {
    error = "无法打开图形显示。";
    return false;
  }
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    XSetIOErrorHandler(onDisplayLost); // in place of GDK's, which ends the process at once
  tray.menu = &menu;
  menu.onChange([] { linux_ui::onMain(linux_ui::menuChanged); });
  tray.id = linux_ui::programName();
  tray.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); // none: only the XEmbed icon
  tray.info = linux_ui::itemInterfaces();
  if (tray.bus)
    linux_ui::watchForWatchers();
  tray.loop = g_main_loop_new(nullptr, FALSE);
  // The ready task starts once the loop owns the main context: its first GTK or GDBus call is then
  // handed over to the loop's thread, never made on the task itself.
  linux_ui::runMainLoop(tray.loop, [&menu, onReady = std::move(onReady)] {
    if (menu.quitAsked())
      endLoop(); // a request to quit came before the loop ran
    else
      std::thread(onReady).detach();
  });
  return true;
}

bool traySetIcon(std::span<const unsigned char> ico) {
  bool shown = false;
  linux_ui::onMain([&] {
    if (tray.removed)
      return;
    const bool first = !tray.iconSet;
    if (first || !std::equal(ico.begin(), ico.end(), iconBytes.begin(), iconBytes.end())) {
      iconBytes.assign(ico.begin(), ico.end());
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
      tray.iconSet = true;
      linux_ui::exportItem();
      if (!first)
        linux_ui::itemIconChanged();
    }
    if (first)
      linux_ui::keepRegistering(); // no watcher now: the name watch registers the item once one appears
    else
      linux_ui::registerWithWatcher();
    linux_ui::updateStatusIcon();
    shown = linux_ui::itemShown() || linux_ui::statusIconEmbedded();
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

int trayWaitClick() {
  return tray.menu->waitClick();
}

// Through the session's notification server, without waiting for its answer; nothing without a bus
// or a server (the call then fails and is dropped).
void notifyUser(const std::string &title, const std::string &text) {
  linux_ui::onMain([&] {
    if (!tray.bus || tray.displayLost)
      return;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.korvi.Veltro"));
    g_dbus_connection_call(tray.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", title.c_str(), 0u, "", title.c_str(),
                                         text.c_str(), nullptr, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr, nullptr);
  });
}

// Before the loop runs there is nothing to end: it ends as soon as it runs (trayRun).
void trayQuit() {
  linux_ui::onMain([] {
    if (linux_ui::mainLoopRunning())
      endLoop();
  });
}

} // namespace veltro::os
