#include "variant_value.h"

namespace korvi::gtk {

GVariant *variantOf(const Value &value) {
  switch (value.kind()) {
  case Value::Kind::Bool:
    return g_variant_new_boolean(value.asBool());
  case Value::Kind::Number:
    return g_variant_new_double(value.asNumber());
  case Value::Kind::String: {
    const std::string &text = value.asString();
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  }
  case Value::Kind::Array: {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("av"));
    for (const Value &item : value.items())
      g_variant_builder_add(&items, "v", variantOf(item));
    return g_variant_builder_end(&items);
  }
  case Value::Kind::Object: {
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE("a{sv}"));
    const auto &keys = value.keys();
    for (size_t at = 0; at < keys.size(); ++at) {
      gchar *key = g_utf8_make_valid(keys[at].c_str(), static_cast<gssize>(keys[at].size()));
      g_variant_builder_add(&members, "{sv}", key, variantOf(value.items()[at]));
      g_free(key);
    }
    return g_variant_builder_end(&members);
  }
  case Value::Kind::Null:
    break;
  }
  return g_variant_new_tuple(nullptr, 0);
}

SourceKind VariantSource::kindOf(GVariant *value) {
  if (!value || g_variant_is_of_type(value, G_VARIANT_TYPE_UNIT))
    return SourceKind::Null;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING))
    return SourceKind::String;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    return SourceKind::Bool;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) || g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
    return SourceKind::Number;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("av")))
    return SourceKind::Array;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{sv}")))
    return SourceKind::Object;
  return SourceKind::Other;
}

double VariantSource::number(GVariant *value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
    return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
    return static_cast<double>(g_variant_get_int64(value));
  return g_variant_get_double(value);
}

std::optional<std::string> VariantSource::string(GVariant *value, size_t maxBytes) {
  gsize length = 0;
  const char *text = nullptr;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    text = g_variant_get_string(value, &length);
  else
    text = static_cast<const char *>(g_variant_get_fixed_array(value, &length, 1));
  if (length > maxBytes)
    return std::nullopt;
  return std::string(text ? text : "", length);
}

} // namespace korvi::gtk
