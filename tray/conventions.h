// What each operating system does its own way, as one set of conventions per system. Both sets are
// compiled and tested on every host over the fake OS; the program links its own. Shared code asks
// for a convention by name and never asks which system it runs on.
#pragma once

#include "brand.h"
#include "os.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {

struct StartupValues;

// How the page is opened: the program to start (none when there is nothing to open it with), and
// whether the user is told when it cannot start, or (a handler that ends at once) ends in failure.
struct PageCommand {
  std::optional<os::Spawn> spawn;
  bool toldOnFailure = false;
  bool waitedFor = false; // a handler that ends at once: its exit code counts
};

class Conventions {
public:
  virtual ~Conventions() = default;

  // Paths: joined with the system's separator, empty elements skipped, cleaned lexically.
  virtual std::string joinPath(std::initializer_list<std::string_view> elements) const = 0;
  virtual std::string parentDir(std::string_view path) const = 0;
  virtual bool isAbsolutePath(std::string_view path) const = 0;

  // The data home is KORVI_HOME, else the folder this variable names joined with DataDirName.
  virtual std::string profileVariable() const = 0;
  // The name of the one-instance lock for this brand.
  virtual std::string lockName(const brandCfg &brand) const = 0;
  // A program named without a path, found through PATH (never the current directory); "" if none.
  virtual std::string findProgram(std::string_view name) const = 0;

  // The service: the runtime to start it with ("" when none is found), the environment it gets
  // (the launcher's own plus VELTRO_APP), and whether a running process that is not the launcher's
  // child is the service of this install.
  virtual std::string runtime(const StartupValues &startup) const = 0;
  virtual std::vector<std::string> childEnvironment(const std::vector<std::string> &environment,
                                                    std::string_view exePath) const = 0;
  virtual bool isServiceProcess(const os::ProcessFacts &process, const StartupValues &startup) const = 0;
  // Ends the service's processes `pids` (each > 0) with everything they started, and returns when
  // that is done or has been tried. `child` is the launcher's own child among them, if any.
  virtual void endService(const std::vector<std::int64_t> &pids, const os::ProcessPtr &child,
                          const StartupValues &startup) const = 0;

  // What runs of this install's service with nobody to end it (left by a launcher that was killed:
  // the service and what it started), to be ended before a new one starts beside it. Empty where
  // the system cannot tell whose a process is.
  virtual std::vector<std::int64_t> leftServices(const StartupValues &startup) const = 0;

  // How the page at `url` (a web address) is opened.
  virtual PageCommand pageCommand(const StartupValues &startup, const std::string &url) const = 0;

  // The tray: the UTF-16 units of a tooltip that show; a title as this system's menus read it;
  // whether the launcher runs on without its icon (telling the user once) or ends.
  virtual std::size_t tooltipLimit() const = 0;
  virtual std::string menuLabel(std::string_view title) const = 0;
  virtual bool runsWithoutIcon() const = 0;
  // Whether a start takes the commands --open, --status and --quit and hands them to the running
  // launcher (elsewhere they are ignored, as every other argument).
  virtual bool takesCommands() const = 0;
};

const Conventions &windowsConventions();
const Conventions &linuxConventions();

} // namespace veltro
