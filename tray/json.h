// The launcher's one JSON decoder, shared by brand.json and the state file.
//
// The document must be exactly one JSON value with only space, tab, CR and LF around it. It is
// validated whole before anything is assigned. A top-level null assigns nothing and is no error;
// any other non-object is an error. Keys match a field exactly first, else by simple case folding;
// unknown keys are skipped, repeated keys are applied in document order, null leaves a field alone,
// and a value of the wrong type leaves its field alone while the rest are still assigned.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace veltro {

struct JsonField {
  std::string_view key; // the JSON key, e.g. "productName"
  std::variant<std::string *, std::int64_t *> target;
};

// Returns true when the document decoded without any error.
bool decodeJson(std::string_view doc, std::span<const JsonField> fields);

} // namespace veltro
