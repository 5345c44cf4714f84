// The window's web process extension: it gives every frame the page's message handler
// (window.webkit.messageHandlers.NAME.postMessage) and hands each message to the program with the
// frame it came from, told by the frame itself: whether it is the main frame, and the address of
// the document it shows at that moment. WebKitGTK's own script-message signal carries no frame, so
// the program could not tell a frame inside the page, or a page a link led to, from its own page.
// The program loads this from the folder beside it; NAME comes as the initialisation data.
#include "messages.h"
#include "variant_value.h"

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace korvi::gtk {

namespace {

// A JavaScript value as the shared builder reads it. Handles are borrowed for one call.
struct ScriptSource {
  using Handle = JSCValue *;
  SourceKind kindOf(JSCValue *value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value))
      return SourceKind::Null;
    if (jsc_value_is_boolean(value))
      return SourceKind::Bool;
    if (jsc_value_is_number(value))
      return SourceKind::Number;
    if (jsc_value_is_string(value))
      return SourceKind::String;
    if (jsc_value_is_array(value))
      return SourceKind::Array;
    if (jsc_value_is_object(value) && !jsc_value_is_function(value))
      return SourceKind::Object;
    return SourceKind::Other;
  }
  bool boolean(JSCValue *value) { return jsc_value_to_boolean(value); }
  double number(JSCValue *value) { return jsc_value_to_double(value); }
  std::optional<std::string> string(JSCValue *value, size_t maxBytes) {
    GBytes *bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
      return std::nullopt;
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    std::optional<std::string> out;
    if (size <= maxBytes)
      out = std::string(data ? data : "", size);
    g_bytes_unref(bytes);
    return out;
  }
  template <class Each> void items(JSCValue *value, size_t max, Each each) {
    JSCValue *length = jsc_value_object_get_property(value, "length");
    const double count = length ? jsc_value_to_double(length) : 0;
    if (length)
      g_object_unref(length);
    for (guint index = 0; index < count && index < max; ++index) {
      JSCValue *item = jsc_value_object_get_property_at_index(value, index);
      const bool more = each(item);
      if (item)
        g_object_unref(item);
      if (!more)
        break;
    }
  }
  template <class Each> void members(JSCValue *value, size_t max, Each each) {
    gchar **names = jsc_value_object_enumerate_properties(value);
    size_t taken = 0;
    for (gchar **name = names; name && *name && taken < max; ++name, ++taken) {
      JSCValue *member = jsc_value_object_get_property(value, *name);
      const bool more = each(std::string(*name), member);
      if (member)
        g_object_unref(member);
      if (!more)
        break;
    }
    g_strfreev(names);
  }
  template <class Each> void member(JSCValue *value, std::string_view key, Each each) {
    const std::string name(key);
    if (!jsc_value_object_has_property(value, name.c_str()))
      return;
    JSCValue *member = jsc_value_object_get_property(value, name.c_str());
    each(member);
    if (member)
      g_object_unref(member);
  }
};

WebKitWebExtension *extension = nullptr;
std::string handlerName;

// What one frame's postMessage knows: its page, and the frame itself for as long as it lives.
struct Binding {
  guint64 page = 0;
  GWeakRef frame;
};

void freeBinding(gpointer data) {
  auto *binding = static_cast<Binding *>(data);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

void postMessage(JSCValue *body, gpointer data) {
  auto *binding = static_cast<Binding *>(data);
  auto *frame = static_cast<WebKitFrame *>(g_weak_ref_get(&binding->frame));
  if (!frame)
    return;
  WebKitWebPage *page = webkit_web_extension_get_page(extension, binding->page);
  const gchar *uri = webkit_frame_get_uri(frame);
  if (page) {
    ScriptSource source;
    GVariant *parameters =
        g_variant_new("(bsv)", webkit_frame_is_main_frame(frame) ? TRUE : FALSE, uri ? uri : "",
                      variantOf(buildValue(source, body, {}, kMessageFields)));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(handlerName.c_str(), parameters),
                                         nullptr, nullptr, nullptr);
  }
  g_object_unref(frame);
}

// A property of `object` that the page can neither change nor remove.
void defineFixed(JSCValue *object, const char *name, JSCValue *value) {
  jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_ENUMERABLE, value);
}

void onWindowObjectCleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer) {
  JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto *binding = new Binding{webkit_web_page_get_id(page), {}};
  g_weak_ref_init(&binding->frame, frame);
  JSCValue *post = jsc_value_new_function(context, "postMessage", G_CALLBACK(postMessage), binding,
                                          freeBinding, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue *handler = jsc_value_new_object(context, nullptr, nullptr);
  defineFixed(handler, "postMessage", post);
  JSCValue *handlers = jsc_value_new_object(context, nullptr, nullptr);
  defineFixed(handlers, handlerName.c_str(), handler);
  JSCValue *webkit = jsc_value_new_object(context, nullptr, nullptr);
  defineFixed(webkit, "messageHandlers", handlers);
  JSCValue *global = jsc_context_get_global_object(context);
  defineFixed(global, "webkit", webkit);
  for (JSCValue *made : {post, handler, handlers, webkit, global})
    g_object_unref(made);
  g_object_unref(context);
}

} // namespace

} // namespace korvi::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension *extension,
                                                                               const GVariant *data) {
  auto *name = const_cast<GVariant *>(data);
  if (!name || !g_variant_is_of_type(name, G_VARIANT_TYPE_STRING))
    return; // not started by the window: nothing to hand over
  korvi::gtk::extension = extension;
  korvi::gtk::handlerName = g_variant_get_string(name, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(korvi::gtk::onWindowObjectCleared), nullptr);
}
