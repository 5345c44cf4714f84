// The service's state file and the health probe: the launcher's whole view of the service. Both
// read afresh at each call and never fail.
#pragma once

#include "service_state.h"

#include <cstddef>

namespace veltro {

struct StartupValues;

// brand.json and the state file are small; anything longer is not read (the state file is read
// every 500 ms for up to two minutes).
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The state file read afresh; the zero record when it cannot be read.
StateRecord readState(const StartupValues &startup);
// One GET of http://127.0.0.1:Port/ within 2 s; false without a request when URL is empty.
bool healthy(const StateRecord &state);

} // namespace veltro
