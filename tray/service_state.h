// What the service's state file says, decoded by the launcher's JSON rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltro {

// `state`: what the state file says. The zero record means that the launcher knows of no service.
struct StateRecord {
  std::int64_t Pid = 0;
  std::int64_t Port = 0;
  std::string URL;
};

// The state file's text by the launcher's JSON rules; decoding errors leave their fields at zero.
StateRecord decodeState(std::string_view text);

} // namespace veltro
