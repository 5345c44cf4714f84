#include "status_item.h"

#include "tray_state.h"
#include "xembed_icon.h"

#include <unistd.h>

#include <string>

namespace veltro::linux_ui {
namespace {

constexpr const char *kItemPath = "/StatusNotifierItem";
constexpr const char *kMenuPath = "/MenuBar";
constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";
// After the icon is set and whenever a watcher appears, registration is tried every second for a
// minute until the watcher has taken the item.
constexpr gint64 kRetryWindowUs = 60 * G_USEC_PER_SEC;
constexpr guint kRetryMs = 1000;

constexpr const char *kInterfaces = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

void emit(const char *path, const char *interface, const char *signal, GVariant *args = nullptr) {
  if (tray.bus && tray.exported)
    g_dbus_connection_emit_signal(tray.bus, nullptr, path, interface, signal, args, nullptr);
  else if (args)
    g_variant_unref(g_variant_ref_sink(args));
}

GVariant *emptyPixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant *itemProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name,
                       GError **error, gpointer) {
  const std::string n = name;
  if (n == "Category")
    return g_variant_new_string("ApplicationStatus");
  if (n == "Id")
    return g_variant_new_string(tray.id.c_str());
  if (n == "Title")
    return g_variant_new_string(tray.tooltip.empty() ? tray.id.c_str() : tray.tooltip.c_str());
  if (n == "Status")
    return g_variant_new_string("Active");
  if (n == "WindowId")
    return g_variant_new_int32(0);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName" ||
      n == "IconThemePath")
    return g_variant_new_string("");
  if (n == "IconPixmap")
    return tray.pixmaps ? g_variant_ref(tray.pixmaps) : emptyPixmaps();
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
    return emptyPixmaps();
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), tray.tooltip.c_str(), "");
  if (n == "ItemIsMenu")
    return g_variant_new_boolean(TRUE); // a click shows the menu, as on Windows
  if (n == "Menu")
    return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void itemMethod(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *,
                GDBusMethodInvocation *invocation, gpointer) {
  // Activate and the others: the item is a menu, which the status area shows itself.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// ---- The dbusmenu ---------------------------------------------------------------------------------

// Entries have ids 1..n in menu order; 0 is the root.
using Items = std::vector<TrayMenu::Item>;

GVariant *entryProperties(const Items &items, int id) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (items[id - 1].separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(items[id - 1].label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

GVariant *layout(const Items &items, int id, int depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0)
    for (int k = 1; k <= static_cast<int>(items.size()); ++k)
      g_variant_builder_add(&children, "v", layout(items, k, depth - 1));
  return g_variant_new("(i@a{sv}@av)", id, entryProperties(items, id), g_variant_builder_end(&children));
}

bool validId(const Items &items, int id) {
  return id >= 0 && id <= static_cast<int>(items.size());
}

void clickEntry(const Items &items, int id, const char *event) {
  if (id >= 1 && id <= static_cast<int>(items.size()) && !items[id - 1].separator &&
      g_str_equal(event, "clicked"))
    tray.menu->click(id - 1);
}

void menuMethod(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                GVariant *params, GDBusMethodInvocation *invocation, gpointer) {
  const Items items = tray.menu->items();
  const std::string m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
    if (!validId(items, parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d",
                                            parent);
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", tray.revision, layout(items, parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariantIter *ids = nullptr;
    g_variant_get(params, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    int asked = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      ++asked;
      if (validId(items, id))
        g_variant_builder_add(&out, "(i@a{sv})", id, entryProperties(items, id));
    }
    g_variant_iter_free(ids);
    if (asked == 0) // no ids: every entry
      for (int k = 0; k <= static_cast<int>(items.size()); ++k)
        g_variant_builder_add(&out, "(i@a{sv})", k, entryProperties(items, k));
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar *name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant *value = nullptr;
    if (validId(items, id)) {
      GVariant *props = g_variant_ref_sink(entryProperties(items, id));
      value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(props);
    }
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar *event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!validId(items, id)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d",
                                            id);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    clickEntry(items, id, event);
  } else if (m == "EventGroup") {
    GVariantIter *events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id;
    const gchar *event;
    GVariant *data;
    guint32 time;
    std::vector<std::pair<int, std::string>> clicks;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &time)) {
      if (validId(items, id))
        clicks.emplace_back(id, event);
      else
        g_variant_builder_add(&errors, "i", id);
      g_variant_unref(data);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const auto &[i, e] : clicks)
      clickEntry(items, i, e.c_str());
  } else if (m == "AboutToShow") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s",
                                          method);
  }
}

GVariant *menuProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name,
                       GError **error, gpointer) {
  const std::string n = name;
  if (n == "Version")
    return g_variant_new_uint32(3);
  if (n == "TextDirection")
    return g_variant_new_string("ltr");
  if (n == "Status")
    return g_variant_new_string("normal");
  if (n == "IconThemePath")
    return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

const GDBusInterfaceVTable kItemTable = {itemMethod, itemProperty, nullptr, {}};
const GDBusInterfaceVTable kMenuTable = {menuMethod, menuProperty, nullptr, {}};

} // namespace

bool exportItem() {
  if (tray.exported)
    return true;
  if (!tray.bus || !tray.info)
    return false;
  tray.itemObject = g_dbus_connection_register_object(tray.bus, kItemPath, tray.info->interfaces[0],
                                                      &kItemTable, nullptr, nullptr, nullptr);
  tray.menuObject = g_dbus_connection_register_object(tray.bus, kMenuPath, tray.info->interfaces[1],
                                                      &kMenuTable, nullptr, nullptr, nullptr);
  tray.busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  GVariant *reply = g_dbus_connection_call_sync(
      tray.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", tray.busName.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1) // not the primary owner: the unique name serves as well
    tray.busName = g_dbus_connection_get_unique_name(tray.bus);
  tray.exported = tray.itemObject && tray.menuObject;
  return tray.exported;
}

void unexportItem() {
  if (!tray.exported)
    return;
  g_dbus_connection_unregister_object(tray.bus, tray.itemObject);
  g_dbus_connection_unregister_object(tray.bus, tray.menuObject);
  if (tray.busName.rfind(':', 0) != 0) {
    GVariant *reply = g_dbus_connection_call_sync(
        tray.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", tray.busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply)
      g_variant_unref(reply);
  }
  tray.exported = tray.registered = false;
}

namespace {
bool askingHost = false; // the watcher's IsStatusNotifierHostRegistered is asked for

void hostAnswered(GObject *source, GAsyncResult *result, gpointer) {
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  askingHost = false;
  if (reply) {
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    tray.hostPresent = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  } else {
    tray.hostPresent = true; // a watcher that does not say: taken to show the item, as it takes it
  }
  updateStatusIcon();
}

// Whether a host shows the watcher's items: asked once the item is taken, and again whenever the
// watcher says a host came or went.
void askHost() {
  if (askingHost || !tray.watcherPresent)
    return;
  askingHost = true;
  g_dbus_connection_call(tray.bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, hostAnswered,
                         nullptr);
}

void onHostChanged(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *,
                   gpointer) {
  askHost();
}

void registrationAnswered(GObject *source, GAsyncResult *result, gpointer) {
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  tray.registering = false;
  if (reply) {
    g_variant_unref(reply);
    tray.registered = tray.exported; // unless the item was withdrawn meanwhile
    if (tray.registered)
      askHost();
  }
  g_clear_error(&error);
  updateStatusIcon();
}

gboolean retryTick(gpointer) {
  if (tray.registered || tray.removed || !tray.watcherPresent || g_get_monotonic_time() >= tray.retryUntil) {
    tray.retryTimer = 0;
    updateStatusIcon();
    return G_SOURCE_REMOVE;
  }
  registerWithWatcher();
  return G_SOURCE_CONTINUE;
}

void onWatcherAppeared(GDBusConnection *, const gchar *, const gchar *, gpointer) {
  tray.watcherPresent = true;
  tray.hostPresent = false;
  keepRegistering(); // a panel that starts (or restarts) after the launcher
}

void onWatcherVanished(GDBusConnection *, const gchar *, gpointer) {
  tray.watcherPresent = false;
  tray.registered = false;
  tray.hostPresent = false;
  updateStatusIcon();
}
} // namespace

// Without waiting for the answer: the loop stays free, so a watcher that first reads the item's
// properties is answered, and a slow one holds up nothing.
void registerWithWatcher() {
  if (tray.registered || tray.registering || !tray.watcherPresent || !tray.iconSet || tray.removed ||
      !exportItem())
    return;
  tray.registering = true;
  g_dbus_connection_call(tray.bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray.busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         -1, nullptr, registrationAnswered, nullptr);
}

void keepRegistering() {
  tray.retryUntil = g_get_monotonic_time() + kRetryWindowUs;
  registerWithWatcher();
  if (!tray.retryTimer && !tray.registered)
    tray.retryTimer = g_timeout_add(kRetryMs, retryTick, nullptr);
}

bool waitingForWatcher() {
  return tray.watcherPresent && ((!tray.registered && (tray.registering || tray.retryTimer != 0)) ||
                                 (tray.registered && askingHost));
}

bool itemShown() {
  return tray.registered && tray.hostPresent;
}

GDBusNodeInfo *itemInterfaces() {
  return g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
}

void watchForWatchers() {
  const char *hostSignals[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  for (int k = 0; k < 2; ++k)
    tray.hostSignals[k] = g_dbus_connection_signal_subscribe(
        tray.bus, nullptr, kWatcher, hostSignals[k], "/StatusNotifierWatcher", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onHostChanged, nullptr, nullptr);
  tray.watcherWatch = g_bus_watch_name_on_connection(tray.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     onWatcherAppeared, onWatcherVanished, nullptr, nullptr);
}

void itemIconChanged() {
  emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon");
}

void itemTextChanged() {
  emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip");
  emit(kItemPath, "org.kde.StatusNotifierItem", "NewTitle");
}

void menuChanged() {
  ++tray.revision;
  emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", tray.revision, 0));
}

} // namespace veltro::linux_ui
