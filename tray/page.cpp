#include "page.h"

#include "conventions.h"
#include "os.h"
#include "startup.h"
#include "state_file.h"
#include "web_address.h"

namespace veltro {

namespace {
// The page cannot be opened here: the address goes to the user, who can open it by hand.
void cannotOpen(const StartupValues &startup, const std::string &url) {
  msgBox(startup, startup.brand.ProductName + " 找不到可以打开页面的浏览器，请在浏览器中打开：\n" + url);
}
} // namespace

std::vector<std::string> appModeArguments(const std::string &url, const std::string &profileFolder) {
  return {"--app=" + url, "--user-data-dir=" + profileFolder, "--no-first-run"};
}

void openUI(const Conventions &conventions, const StartupValues &startup, bool lastStep) {
  const StateRecord state = readState(startup);
  if (state.URL.empty()) {
    msgBox(startup, startup.brand.ProductName + " 还在启动中，请稍候再点「打开」。");
    return;
  }
  // Only a web address: the default handler would open a path as a file, or run it.
  if (!isWebAddress(state.URL)) {
    msgBox(startup, startup.brand.ProductName + " 后台服务给出的页面地址无法打开：\n" + state.URL);
    return;
  }
  const PageCommand command = conventions.pageCommand(startup, state.URL);
  if (!command.spawn) {
    if (command.toldOnFailure)
      cannotOpen(startup, state.URL);
    return;
  }
  std::string error;
  const os::ProcessPtr process = os::spawn(*command.spawn, error); // a browser is not waited for
  if (!process) {
    if (command.toldOnFailure)
      cannotOpen(startup, state.URL);
    return;
  }
  // A handler that ends once it has handed the address on: its failure is known from its exit code.
  // It is waited for on a task of its own, not to hold up a menu click or the readiness watch (some
  // handlers stay until the browser closes), unless the launcher ends right after.
  if (!command.waitedFor)
    return;
  if (lastStep) {
    if (os::wait(process) != 0)
      cannotOpen(startup, state.URL);
    return;
  }
  os::startTask([process, &startup, url = state.URL] {
    if (os::wait(process) != 0)
      cannotOpen(startup, url);
  });
}

std::string statusBoxText(const StartupValues &startup, const std::string &status) {
  return startup.brand.ProductName + " 状态：" + status + "\n日志：" + startup.logPath;
}

void msgBox(const StartupValues &startup, const std::string &text) {
  os::messageBox(text, startup.brand.ProductName);
}

} // namespace veltro
