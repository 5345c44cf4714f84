#pragma once
// The page's process: the web engine runs the page in a process of its own, which can end (memory
// pressure, a crash) and leave the pane empty. The window loads the page again, but only so often:
// a page that ends its process again and again gets the offline page instead.
#include <deque>

namespace korvi {

inline constexpr int kReloadsPerWindow = 3;
inline constexpr double kReloadWindowSeconds = 60;

class ReloadBudget {
public:
  // Whether a reload may happen at `now` (seconds on a clock that only moves forward); when it may,
  // it is counted.
  bool allow(double now);

private:
  std::deque<double> reloads; // when the reloads within the window happened, oldest first
};

} // namespace korvi
