/* What a panel does with a StatusNotifierItem, for the Linux launcher's end-to-end suite:
 *   sni_tool watch [--reply-after MS] [--fail-first N] [--read-first]
 *                                    be the session's org.kde.StatusNotifierWatcher; prints "ready",
 *                                    then "registered SERVICE SENDER" for each item it takes. As slow
 *                                    or picky panels do: --reply-after answers each registration only
 *                                    after MS milliseconds, --fail-first answers the first N with an
 *                                    error (and takes nothing), --read-first reads the item's
 *                                    properties (printing "read SERVICE ok|failed") before it answers;
 *                                    --no-host says no host shows the items (a watcher alone, no panel)
 *   sni_tool notifications           be the session's notification server: prints "ready", then
 *                                    "notify APP<TAB>SUMMARY<TAB>BODY" for each notification (JSON
 *                                    strings), and answers each with an id
 *   sni_tool props SERVICE           the item's properties as JSON (icons as sizes and pixel counts)
 *   sni_tool menu SERVICE PATH       the dbusmenu layout as JSON
 *   sni_tool click SERVICE PATH ID   the dbusmenu event "clicked" on entry ID, as a panel sends it
 * The bus is DBUS_SESSION_BUS_ADDRESS. Exit code 1 on any failure, with the reason on stderr. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "json_string.h"

static const char *watcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

static GPtrArray *items;
static guint replyAfterMs = 0;
static int failFirst = 0;
static gboolean readFirst = FALSE;
static gboolean noHost = FALSE;

/* One registration on its way: taken (or refused) once its delay and its read are over. */
typedef struct {
  GDBusMethodInvocation *invocation;
  gchar *service;
  int waiting; /* the delay and the read still to come */
} Registration;

static void finish(Registration *r) {
  if (--r->waiting > 0)
    return;
  GDBusConnection *bus = g_dbus_method_invocation_get_connection(r->invocation);
  const gchar *sender = g_dbus_method_invocation_get_sender(r->invocation);
  g_ptr_array_add(items, g_strdup(r->service));
  printf("registered %s %s\n", r->service, sender);
  fflush(stdout);
  g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierItemRegistered", g_variant_new("(s)", r->service), NULL);
  g_dbus_method_invocation_return_value(r->invocation, NULL);
  g_free(r->service);
  g_free(r);
}

static gboolean delayOver(gpointer data) {
  finish(data);
  return G_SOURCE_REMOVE;
}

static void readAnswered(GObject *source, GAsyncResult *result, gpointer data) {
  Registration *r = data;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, NULL);
  printf("read %s %s\n", r->service, reply ? "ok" : "failed");
  fflush(stdout);
  if (reply)
    g_variant_unref(reply);
  finish(r);
}

static void watcherMethod(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                          const gchar *method, GVariant *params, GDBusMethodInvocation *invocation,
                          gpointer data) {
  if (strcmp(method, "RegisterStatusNotifierItem") != 0) {
    g_dbus_method_invocation_return_value(invocation, NULL);
    return;
  }
  if (failFirst > 0) {
    --failFirst;
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not yet");
    return;
  }
  const gchar *service = NULL;
  g_variant_get(params, "(&s)", &service);
  Registration *r = g_new0(Registration, 1);
  r->invocation = invocation;
  /* An item names its bus name, or (as some do) only its object path on the sender's connection. */
  r->service = g_strdup(service);
  r->waiting = 1 + (replyAfterMs > 0) + readFirst;
  if (replyAfterMs > 0)
    g_timeout_add(replyAfterMs, delayOver, r);
  if (readFirst)
    g_dbus_connection_call(
        bus, service[0] == '/' ? sender : service, service[0] == '/' ? service : "/StatusNotifierItem",
        "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), NULL,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, NULL, readAnswered, r);
  finish(r);
}

static GVariant *watcherProperty(GDBusConnection *bus, const gchar *sender, const gchar *path,
                                 const gchar *iface, const gchar *name, GError **error, gpointer data) {
  if (strcmp(name, "RegisteredStatusNotifierItems") == 0)
    return g_variant_new_strv((const gchar *const *)items->pdata, items->len);
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(!noHost);
  return g_variant_new_int32(0);
}

static void acquired(GDBusConnection *bus, const gchar *name, gpointer data) {
  printf("ready\n");
  fflush(stdout);
}

static void lost(GDBusConnection *bus, const gchar *name, gpointer data) {
  fprintf(stderr, "sni_tool: cannot own %s\n", name);
  exit(1);
}

static int watch(GDBusConnection *bus) {
  static const GDBusInterfaceVTable table = {watcherMethod, watcherProperty, NULL, {0}};
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(watcherXml, NULL);
  items = g_ptr_array_new();
  g_ptr_array_add(items, NULL);
  g_ptr_array_remove_index(items, 0);
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &table, NULL,
                                         NULL, NULL))
    return 1;
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, acquired,
                               lost, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}

static const char *notificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

static void notificationsMethod(GDBusConnection *bus, const gchar *sender, const gchar *path,
                                const gchar *iface, const gchar *method, GVariant *args,
                                GDBusMethodInvocation *invocation, gpointer data) {
  static guint32 next = 0;
  if (strcmp(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    g_variant_get(args, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, NULL, NULL, NULL);
    printf("notify ");
    printString(app);
    printf("\t");
    printString(summary);
    printf("\t");
    printString(body);
    printf("\n");
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next));
  } else if (strcmp(method, "GetCapabilities") == 0) {
    const gchar *none[] = {NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
  } else {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "sni_tool", "test", "0", "1.2"));
  }
}

static int notifications(GDBusConnection *bus) {
  static const GDBusInterfaceVTable table = {notificationsMethod, NULL, NULL, {0}};
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(notificationsXml, NULL);
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &table,
                                         NULL, NULL, NULL))
    return 1;
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, acquired,
                               lost, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}

static GVariant *call(GDBusConnection *bus, const char *service, const char *path, const char *iface,
                      const char *method, GVariant *args) {
  GError *error = NULL;
  GVariant *reply = g_dbus_connection_call_sync(bus, service, path, iface, method, args, NULL,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, NULL, &error);
  if (!reply) {
    fprintf(stderr, "sni_tool: %s.%s: %s\n", iface, method, error->message);
    exit(1);
  }
  return reply;
}

/* Pixmaps as [{"width","height","bytes","opaque"}]: "opaque" counts pixels whose alpha is not 0. */
static void printPixmaps(GVariant *pixmaps) {
  GVariantIter iter;
  gint32 w, h;
  GVariant *data;
  int first = 1;
  printf("[");
  g_variant_iter_init(&iter, pixmaps);
  while (g_variant_iter_next(&iter, "(ii@ay)", &w, &h, &data)) {
    gsize n = 0;
    const guchar *bytes = g_variant_get_fixed_array(data, &n, 1);
    long opaque = 0;
    for (gsize k = 0; k + 3 < n; k += 4)
      opaque += bytes[k] != 0;
    printf("%s{\"width\":%d,\"height\":%d,\"bytes\":%zu,\"opaque\":%ld}", first ? "" : ",", w, h, n, opaque);
    first = 0;
    g_variant_unref(data);
  }
  printf("]");
}

static int props(GDBusConnection *bus, const char *service) {
  GVariant *reply = call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  GVariant *all = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  const gchar *key;
  GVariant *value;
  int first = 1;
  printf("{");
  g_variant_iter_init(&iter, all);
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    printf("%s", first ? "" : ",");
    first = 0;
    printString(key);
    printf(":");
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
      printString(g_variant_get_string(value, NULL));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      printf("%s", g_variant_get_boolean(value) ? "true" : "false");
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
      printf("%d", g_variant_get_int32(value));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)")))
      printPixmaps(value);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
      const gchar *icon, *title, *text;
      GVariant *pixmaps;
      g_variant_get(value, "(&s@a(iiay)&s&s)", &icon, &pixmaps, &title, &text);
      printf("{\"icon\":");
      printString(icon);
      printf(",\"title\":");
      printString(title);
      printf(",\"text\":");
      printString(text);
      printf("}");
      g_variant_unref(pixmaps);
    } else
      printf("null");
    g_variant_unref(value);
  }
  printf("}\n");
  return 0;
}

static void printEntry(GVariant *entry) {
  gint32 id;
  GVariant *properties, *children;
  g_variant_get(entry, "(i@a{sv}@av)", &id, &properties, &children);
  const gchar *label = NULL, *type = NULL;
  g_variant_lookup(properties, "label", "&s", &label);
  g_variant_lookup(properties, "type", "&s", &type);
  printf("{\"id\":%d,\"label\":", id);
  printString(label ? label : "");
  printf(",\"type\":");
  printString(type ? type : "standard");
  printf(",\"children\":[");
  GVariantIter iter;
  GVariant *child;
  int first = 1;
  g_variant_iter_init(&iter, children);
  while (g_variant_iter_next(&iter, "v", &child)) {
    printf("%s", first ? "" : ",");
    first = 0;
    printEntry(child);
    g_variant_unref(child);
  }
  printf("]}");
  g_variant_unref(properties);
  g_variant_unref(children);
}

static int menu(GDBusConnection *bus, const char *service, const char *path) {
  GVariant *reply = call(bus, service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)));
  guint32 revision;
  GVariant *layout;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  printf("{\"revision\":%u,\"root\":", revision);
  printEntry(layout);
  printf("}\n");
  return 0;
}

static int click(GDBusConnection *bus, const char *service, const char *path, int id) {
  call(bus, service, path, "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), (guint32)0));
  return 0;
}

int main(int argc, char **argv) {
  GError *error = NULL;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "sni_tool: no session bus: %s\n", error->message);
    return 1;
  }
  if (argc >= 2 && strcmp(argv[1], "watch") == 0) {
    for (int k = 2; k < argc; ++k) {
      if (strcmp(argv[k], "--reply-after") == 0 && k + 1 < argc)
        replyAfterMs = (guint)atoi(argv[++k]);
      else if (strcmp(argv[k], "--fail-first") == 0 && k + 1 < argc)
        failFirst = atoi(argv[++k]);
      else if (strcmp(argv[k], "--read-first") == 0)
        readFirst = TRUE;
      else if (strcmp(argv[k], "--no-host") == 0)
        noHost = TRUE;
      else {
        fprintf(stderr, "sni_tool: unknown option %s\n", argv[k]);
        return 2;
      }
    }
    return watch(bus);
  }
  if (argc == 2 && strcmp(argv[1], "notifications") == 0)
    return notifications(bus);
  if (argc == 3 && strcmp(argv[1], "props") == 0)
    return props(bus, argv[2]);
  if (argc == 4 && strcmp(argv[1], "menu") == 0)
    return menu(bus, argv[2], argv[3]);
  if (argc == 5 && strcmp(argv[1], "click") == 0)
    return click(bus, argv[2], argv[3], atoi(argv[4]));
  fprintf(stderr,
          "usage: sni_tool watch [--reply-after MS] [--fail-first N] [--read-first] | props SERVICE |\n"
          "       menu SERVICE PATH | click SERVICE PATH ID\n");
  return 2;
}
