#pragma once
// Turns what a web engine hands over (a script message's body, a notification's user info) into a
// Value, with the same limits for every backend. A page may post a structure as deep, as wide or as
// self-referencing as it likes; past the limits a part is dropped or reads as null, so every body
// is read in bounded time and memory. The protocol's bodies are flat objects of a few members.
#include "value.h"

#include <cstddef>
#include <optional>
#include <string>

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
// Every handle it passes to `each` stays valid for the length of that call; once `each` returns
// false, the source stops going through that array or object.
template <class Source> class ValueBuilder {
public:
  ValueBuilder(Source &source, const ValueLimits &limits) : source(source), limits(limits) {}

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
      source.members(handle, limits.width, [&](std::string key, typename Source::Handle member) {
        if (made >= limits.nodes)
          return false;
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
  size_t made = 0;
};

template <class Source>
Value buildValue(Source &source, typename Source::Handle root, const ValueLimits &limits = {}) {
  return ValueBuilder<Source>(source, limits).build(root);
}

} // namespace korvi
