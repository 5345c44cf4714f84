#pragma once
// Turns what a web engine hands over (a script message's body, a notification's user info) into a
// Value, with the same limits for every backend. A page may post a structure as deep, as wide or as
// self-referencing as it likes; past the limits a part is dropped or reads as null, so every body
// is read in bounded time and memory. The protocol's bodies are flat objects of a few members.
#include "value.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvi {

struct ValueLimits {
  int depth = 32;             // nesting below this reads as null
  size_t width = 256;         // members or elements kept per object or array; later ones dropped
  size_t nodes = 4096;        // values made in all, nulls included; once reached, the rest is dropped
  size_t stringBytes = 65536; // a longer string reads as null (no field word comes near it)
};

enum class SourceKind { Null, Bool, Number, String, Array, Object, Other };

// `Source` adapts one engine's objects. It provides:
//   using Handle = ...;
//   SourceKind kindOf(Handle h);
//   bool boolean(Handle h);
//   double number(Handle h);
//   std::optional<std::string> string(Handle h, size_t maxBytes);   // nullopt when longer
//   template <class F> void items(Handle h, size_t max, F each);      // each(Handle), at most max
//   template <class F> void members(Handle h, size_t max, F each);    // each(std::string, Handle)
//   template <class F> void member(Handle h, std::string_view key, F each); // each(Handle) if present
// Every handle it passes to `each` stays valid for the length of that call; once `each` returns
// false, the source stops going through that array or object. `member` gives the member that
// counts for the key (the last, should the source hold it twice).
//
// `firstKeys` are looked up in the top object before its other members are gone through, so they
// are kept however wide the object and whatever order the engine lists its members in (hash order,
// in one engine): every backend then keeps the same members a decoder reads.
template <class Source> class ValueBuilder {
public:
  ValueBuilder(Source &source, const ValueLimits &limits, std::span<const std::string_view> firstKeys)
      : source(source), limits(limits), firstKeys(firstKeys) {}

  Value build(typename Source::Handle root) { return read(root, 0); }

private:
  Value read(typename Source::Handle handle, int depth) {
    ++made;
    if (depth >= limits.depth)
      return Value::null();
    switch (source.kindOf(handle)) {
    case SourceKind::Bool:
      return Value::boolean(source.boolean(handle));
    case SourceKind::Number:
      return Value::number(source.number(handle));
    case SourceKind::String:
      if (auto text = source.string(handle, limits.stringBytes))
        return Value::string(std::move(*text));
      return Value::null();
    case SourceKind::Array: {
      Value out = Value::array();
      source.items(handle, limits.width, [&](typename Source::Handle item) {
        if (made >= limits.nodes)
          return false;
        out.append(read(item, depth + 1));
        return true;
      });
      return out;
    }
    case SourceKind::Object: {
      Value out = Value::object();
      const bool top = depth == 0;
      if (top)
        for (std::string_view key : firstKeys)
          if (out.size() < limits.width && made < limits.nodes)
            source.member(handle, key, [&](typename Source::Handle member) {
              out.add(std::string(key), read(member, depth + 1));
            });
      const size_t ahead = top ? firstKeys.size() : 0; // members read already still pass by below
      source.members(handle, limits.width + ahead, [&](std::string key, typename Source::Handle member) {
        if (made >= limits.nodes || out.size() >= limits.width)
          return false;
        if (top && std::find(firstKeys.begin(), firstKeys.end(), key) != firstKeys.end())
          return true;
        out.add(std::move(key), read(member, depth + 1));
        return true;
      });
      return out;
    }
    case SourceKind::Null:
    case SourceKind::Other:
      break;
    }
    return Value::null();
  }

  Source &source;
  const ValueLimits limits;
  const std::span<const std::string_view> firstKeys;
  size_t made = 0;
};

template <class Source>
Value buildValue(Source &source, typename Source::Handle root, const ValueLimits &limits = {},
                 std::span<const std::string_view> firstKeys = {}) {
  return ValueBuilder<Source>(source, limits, firstKeys).build(root);
}

} // namespace korvi
