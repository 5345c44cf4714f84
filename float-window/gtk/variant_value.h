#pragma once
// Values carried in GVariants: an activation request's user info on the session bus, and a page's
// message on its way from the web process to the program. Both ends read them through the shared
// value builder, so a value from either keeps within its limits whatever was sent.
#include "value.h"
#include "value_builder.h"

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvi::gtk {

// A value as a GVariant: null "()", boolean "b", number "d", string "ay" (its bytes as they are),
// array "av", object "a{sv}" (a key made valid UTF-8). Floating, as g_variant_new_* makes them.
GVariant *variantOf(const Value &value);

// A GVariant as the shared builder reads it: the shapes variantOf writes, and what a D-Bus peer
// may send for them ("s" strings, 32- and 64-bit integers). The elements of an array and the
// members of an object come out of their variants; a variant anywhere else reads as a value of no
// use. Handles are borrowed from the caller, and each one this source hands on lives for the call.
struct VariantSource {
  using Handle = GVariant *;
  SourceKind kindOf(GVariant *value);
  bool boolean(GVariant *value) { return g_variant_get_boolean(value); }
  double number(GVariant *value);
  std::optional<std::string> string(GVariant *value, size_t maxBytes);
  template <class Each> void items(GVariant *value, size_t max, Each each) {
    const size_t count = g_variant_n_children(value);
    for (size_t at = 0; at < count && at < max; ++at) {
      GVariant *boxed = g_variant_get_child_value(value, at);
      GVariant *item = g_variant_get_variant(boxed); // a reference of its own: from serialised data
      g_variant_unref(boxed);                        // it is made anew, not kept by the array
      const bool more = each(item);
      g_variant_unref(item);
      if (!more)
        return;
    }
  }
  template <class Each> void members(GVariant *value, size_t max, Each each) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar *key;
    GVariant *member;
    for (size_t taken = 0; taken < max && g_variant_iter_next(&iter, "{&sv}", &key, &member); ++taken) {
      const bool more = each(std::string(key), member);
      g_variant_unref(member);
      if (!more)
        return;
    }
  }
  template <class Each> void member(GVariant *value, std::string_view key, Each each) {
    const std::string name(key);
    if (GVariant *found = g_variant_lookup_value(value, name.c_str(), nullptr)) { // out of its variant
      each(found);
      g_variant_unref(found);
    }
  }
};

} // namespace korvi::gtk
