#include "service_state.h"

#include "json.h"

#include <array>

namespace veltro {

StateRecord decodeState(std::string_view text) {
  StateRecord state;
  const std::array<JsonField, 3> fields{{{"pid", &state.Pid}, {"port", &state.Port}, {"url", &state.URL}}};
  decodeJson(text, fields); // errors leave the fields that could not be read at zero
  return state;
}

} // namespace veltro
