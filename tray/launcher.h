// Veltro, the tray launcher: what its tasks share, built once by veltroMain and handed to each.
#pragma once

#include "conventions.h"
#include "menu_model.h"
#include "startup.h"
#include "supervisor.h"

namespace veltro {

struct Launcher {
  Launcher(const Conventions &conventions, StartupValues values)
      : conventions(conventions), startup(std::move(values)), supervisor(conventions, startup) {}
  Launcher(const Launcher &) = delete;
  Launcher &operator=(const Launcher &) = delete;

  const Conventions &conventions; // read-only
  const StartupValues startup;    // read-only after start-up: no lock
  Supervisor supervisor;          // its shared values under its own lock (supervisor.h)
  TrayMenu menu;                  // its entries and clicks under its own lock (menu_model.h)
};

} // namespace veltro
