#include "xembed_icon.h"

#include "status_item.h"
#include "tray_state.h"

#include <string>

namespace veltro::linux_ui {
namespace {
void onMenuItem(GtkMenuItem *, gpointer index) {
  tray.menu->click(GPOINTER_TO_INT(index));
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void popupMenu(GtkStatusIcon *icon, guint button, guint32 time) {
  GtkWidget *menu = gtk_menu_new();
  const auto items = tray.menu->items();
  for (size_t k = 0; k < items.size(); ++k) {
    // The labels are written for dbusmenu, whose "_" is GTK's mnemonic mark too: "__" shows "_".
    GtkWidget *entry = items[k].separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_mnemonic(items[k].label.c_str());
    if (!items[k].separator)
      g_signal_connect(entry, "activate", G_CALLBACK(onMenuItem), GINT_TO_POINTER(static_cast<int>(k)));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget *m, gpointer) {
                     g_idle_add(
                         +[](gpointer w) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                   }),
                   nullptr);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void onActivate(GtkStatusIcon *icon, gpointer) {
  popupMenu(icon, 0, gtk_get_current_event_time());
}
void onPopup(GtkStatusIcon *icon, guint button, guint time, gpointer) {
  popupMenu(icon, button, time);
}

} // namespace

// Hidden while a watcher has the item or is about to take it, so that a session never shows two.
void updateStatusIcon() {
  if (tray.displayLost)
    return;
  const bool wanted = tray.iconSet && !tray.removed && !itemShown() && !waitingForWatcher();
  if (wanted && !tray.statusIcon && tray.pixbuf) {
    tray.statusIcon = gtk_status_icon_new_from_pixbuf(tray.pixbuf);
    gtk_status_icon_set_title(tray.statusIcon, tray.id.c_str());
    g_signal_connect(tray.statusIcon, "activate", G_CALLBACK(onActivate), nullptr);
    g_signal_connect(tray.statusIcon, "popup-menu", G_CALLBACK(onPopup), nullptr);
  }
  if (tray.statusIcon) {
    gtk_status_icon_set_tooltip_text(tray.statusIcon, tray.tooltip.c_str());
    gtk_status_icon_set_visible(tray.statusIcon, wanted);
  }
}

bool statusIconEmbedded() {
  return tray.statusIcon && gtk_status_icon_is_embedded(tray.statusIcon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace veltro::linux_ui
