#include "page_process.h"

#include <cstddef>

namespace korvi {

bool ReloadBudget::allow(double now) {
  while (!reloads.empty() && !(now - reloads.front() < kReloadWindowSeconds))
    reloads.pop_front();
  if (reloads.size() >= static_cast<std::size_t>(kReloadsPerWindow))
    return false;
  reloads.push_back(now);
  return true;
}

} // namespace korvi
