/* A bare WebKitGTK window showing one page: the yardstick for KorviTimeFloat's start-up time and
 * memory in the benchmarks. Usage: bare_webkit URL WIDTH HEIGHT */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

int main(int argc, char **argv) {
  if (argc < 4)
    return 2;
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  GtkWidget *web = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), web);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
