// Opening the service's page, and the launcher's one way of telling the user something.
#pragma once

#include <string>
#include <vector>

namespace veltro {

class Conventions;
struct StartupValues;

// Opens the page of the state file's address in a browser (or the system's handler); a missing
// address asks the user to wait, an address that no browser can open says so. `lastStep`: the
// launcher ends right after (a second start), so a handler's end is waited for here.
void openUI(const Conventions &conventions, const StartupValues &startup, bool lastStep = false);
// What an application-mode browser (Edge, Chromium, Chrome) is given: the page in a window of its
// own, the launcher's profile folder, no first-run pages.
std::vector<std::string> appModeArguments(const std::string &url, const std::string &profileFolder);
// The text of the status box: "<ProductName> 状态：<status>" and the log's path.
std::string statusBoxText(const StartupValues &startup, const std::string &status);
// A box with `text`, titled with the product's name; returns once the user has closed it.
void msgBox(const StartupValues &startup, const std::string &text);

} // namespace veltro
