// The two systems as the launcher's flows meet them on the fake operating system: where the
// launcher lies, the user's folders, the runtime, an application-mode browser and the system's
// handler for an address. A rule that holds on both is one table of cases run over both systems
// (the `Flows` tests); a rule of one system alone is a `WindowsFlows` or `LinuxFlows` test.
#pragma once

#include "fake_os.h"
#include "launcher.h"
#include "page.h"
#include "tray_menu.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace systems {

struct System {
  const char *name;
  bool windows;
  std::string exe, home;
  std::string elsewhere; // an absolute folder outside the home
  std::string runtime;   // what the service runs on when resources/ holds no runtime of its own
  std::string browser;   // the application-mode browser installBrowser() puts in place
  std::string handler;   // the system's handler for an address

  // A path written as this system writes it (the test's own join, not the launcher's).
  std::string at(std::initializer_list<std::string_view> parts) const;
  std::string resources() const { return at({folder(), "resources"}); }
  std::string folder() const; // the folder of the launcher
  std::string brandFile() const { return at({resources(), "brand.json"}); }
  std::string script() const { return at({resources(), "veltro-run.mjs"}); }
  // resources/node/<name>, as an executable of this system.
  std::string bundled(std::string_view name) const;
  // The state file and the log under the data home `dataHome` (default: the home's .veltro-client).
  std::string state(const std::string &dataHome = "") const;
  std::string log(const std::string &dataHome = "", std::string_view logName = "veltro.log") const;
  // The browser profile of the product `productName`.
  std::string profile(std::string_view productName = "Veltro") const;
  std::vector<std::string> handlerArgs(const std::string &url) const;
  std::string lockName(const std::string &winMutex) const;

  void prepare() const;        // a fresh world of this system, its runtime in place
  void installBrowser() const; // the browser, found where this system looks for it
};

extern const System windowsSystem, linuxSystem;

// The launcher's flows on the system of the test's parameter.
class Flows : public ::testing::TestWithParam<const System *> {
protected:
  const System &sys() const { return *GetParam(); }
  void SetUp() override { sys().prepare(); }
  veltro::Launcher &start(const std::vector<std::string> &extraArgs = {}) { return fake::start(extraArgs); }
  // A service of this install that writes its state file and answers on its port.
  void serviceUp(std::int64_t pid = 4242, std::int64_t port = 51234) {
    fake::serviceUp(sys().state(), pid, port);
  }
  void writeState(const std::string &json) { fake::world().files[sys().state()] = json; }
  veltro::os::Clock::time_point t0() { return fake::world().now; }
  const veltro::StartupValues &startup() { return fake::launcher().startup; }
  void openPage() { veltro::openUI(fake::launcher().conventions, fake::launcher().startup); }
  veltro::StateRecord state() { return veltro::readState(fake::launcher().startup); }
  veltro::Supervisor &supervisor() { return fake::launcher().supervisor; }
  void menuTask() { veltro::handleMenu(fake::launcher(), {0, 1, 3}); }
  int runMain() { return veltro::veltroMain(*fake::world().conventions); }
  std::vector<std::string> boxTexts() const;
  std::vector<std::string> menuLabels() const;
  bool signalled(std::int64_t pid) const;
};

class WindowsFlows : public Flows {};
class LinuxFlows : public Flows {};

std::string systemName(const ::testing::TestParamInfo<const System *> &info);

} // namespace systems
