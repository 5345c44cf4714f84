/* The yardstick for the Linux launcher's memory: the least a tray program with libayatana-
 * appindicator3 does, an indicator with an icon, a tooltip-less title and a three-entry menu. */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  AppIndicator *indicator =
      app_indicator_new("min-appindicator", "applications-system", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_title(indicator, "min-appindicator");
  GtkWidget *menu = gtk_menu_new();
  const char *labels[] = {"打开", "状态", "退出"};
  for (int k = 0; k < 3; ++k)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(labels[k]));
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  gtk_main();
  return 0;
}
