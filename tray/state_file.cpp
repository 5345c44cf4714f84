#include "state_file.h"

#include "os.h"
#include "startup.h"

namespace veltro {

using namespace std::chrono_literals;

StateRecord readState(const StartupValues &startup) {
  const auto text = os::readFile(startup.statePath, kMaxFileBytes);
  return text ? decodeState(*text) : StateRecord{};
}

bool healthy(const StateRecord &state) {
  if (state.URL.empty())
    return false;
  return os::httpAnswers(state.Port, 2s);
}

} // namespace veltro
