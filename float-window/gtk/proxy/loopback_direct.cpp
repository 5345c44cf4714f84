// A GIO module with the proxy resolver the window's processes use: loopback hosts (loopback.h) go
// direct, as in every browser, whatever the environment (http_proxy with a no_proxy list that names
// "localhost" but not 127.0.0.1) or the desktop's proxy settings say; every other address is
// resolved by the resolver GIO would have chosen without this module (the desktop's settings, else
// libproxy, which reads the environment). The program puts the module's folder on
// GIO_EXTRA_MODULES before GIO starts, so the program itself (the health check, through libsoup) and
// the web engine's network process, which inherits the environment, both load it.
#include "loopback.h"

#include <gio/gio.h>

namespace {

constexpr const char *kExtensionName = "korvi-loopback-direct";
// Above every resolver GIO ships (the desktop's, libproxy, the direct one).
constexpr gint kPriority = 1000;

struct LoopbackResolver {
  GObject parent;
  GProxyResolver *system; // the resolver for every other host; null: direct
  gsize chosen;           // whether `system` was chosen yet (g_once_init)
};
struct LoopbackResolverClass {
  GObjectClass parent;
};

GType loopbackResolverType = 0;

// The resolver GIO would pick without us: the first supported one by priority.
GProxyResolver *chooseSystemResolver() {
  GIOExtensionPoint *point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  for (GList *entry = point ? g_io_extension_point_get_extensions(point) : nullptr; entry;
       entry = entry->next) {
    const GType type = g_io_extension_get_type(static_cast<GIOExtension *>(entry->data));
    if (type == loopbackResolverType)
      continue;
    auto *resolver = G_PROXY_RESOLVER(g_object_new(type, nullptr));
    if (g_proxy_resolver_is_supported(resolver))
      return resolver;
    g_object_unref(resolver);
  }
  return nullptr;
}

GProxyResolver *systemOf(GProxyResolver *resolver) {
  auto *self = reinterpret_cast<LoopbackResolver *>(resolver);
  if (g_once_init_enter(&self->chosen)) {
    self->system = chooseSystemResolver();
    g_once_init_leave(&self->chosen, 1);
  }
  return self->system;
}

bool goesDirect(const gchar *uri) {
  GUri *parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed)
    return false;
  const gchar *host = g_uri_get_host(parsed);
  const bool loopback = host && korvi::isLoopbackHost(host);
  g_uri_unref(parsed);
  return loopback;
}

gchar **direct() {
  gchar **out = g_new0(gchar *, 2);
  out[0] = g_strdup("direct://");
  return out;
}

gboolean isSupported(GProxyResolver *) {
  return TRUE;
}

gchar **lookup(GProxyResolver *resolver, const gchar *uri, GCancellable *cancellable, GError **error) {
  GProxyResolver *system = goesDirect(uri) ? nullptr : systemOf(resolver);
  return system ? g_proxy_resolver_lookup(system, uri, cancellable, error) : direct();
}

void lookupAsync(GProxyResolver *resolver, const gchar *uri, GCancellable *cancellable,
                 GAsyncReadyCallback callback, gpointer data) {
  GTask *task = g_task_new(resolver, cancellable, callback, data);
  GProxyResolver *system = goesDirect(uri) ? nullptr : systemOf(resolver);
  if (!system) {
    g_task_return_pointer(task, direct(), reinterpret_cast<GDestroyNotify>(g_strfreev));
    g_object_unref(task);
    return;
  }
  g_proxy_resolver_lookup_async(
      system, uri, cancellable,
      [](GObject *source, GAsyncResult *result, gpointer pending) {
        GTask *task = G_TASK(pending);
        GError *error = nullptr;
        gchar **proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
        if (proxies)
          g_task_return_pointer(task, proxies, reinterpret_cast<GDestroyNotify>(g_strfreev));
        else
          g_task_return_error(task, error);
        g_object_unref(task);
      },
      task);
}

gchar **lookupFinish(GProxyResolver *, GAsyncResult *result, GError **error) {
  return static_cast<gchar **>(g_task_propagate_pointer(G_TASK(result), error));
}

void initInterface(gpointer iface, gpointer) {
  auto *table = static_cast<GProxyResolverInterface *>(iface);
  table->is_supported = isSupported;
  table->lookup = lookup;
  table->lookup_async = lookupAsync;
  table->lookup_finish = lookupFinish;
}

void finalize(GObject *object) {
  auto *self = reinterpret_cast<LoopbackResolver *>(object);
  if (self->system)
    g_object_unref(self->system);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void initClass(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void g_io_module_load(GIOModule *module) {
  const GTypeInfo info{sizeof(LoopbackResolverClass), nullptr, nullptr, initClass, nullptr, nullptr,
                       sizeof(LoopbackResolver),      0,       nullptr, nullptr};
  loopbackResolverType = g_type_module_register_type(
      G_TYPE_MODULE(module), G_TYPE_OBJECT, "KorviLoopbackDirectResolver", &info, static_cast<GTypeFlags>(0));
  const GInterfaceInfo resolver{initInterface, nullptr, nullptr};
  g_type_module_add_interface(G_TYPE_MODULE(module), loopbackResolverType, G_TYPE_PROXY_RESOLVER, &resolver);
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, loopbackResolverType, kExtensionName,
                                 kPriority);
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule *) {}

G_MODULE_EXPORT char **g_io_module_query() {
  char *points[] = {const_cast<char *>(G_PROXY_RESOLVER_EXTENSION_POINT_NAME), nullptr};
  return g_strdupv(points);
}

} // extern "C"
