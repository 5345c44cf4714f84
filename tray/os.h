// Everything the launcher asks of the operating system. win32/ implements it for Windows; the unit
// tests link a fake with a virtual clock and scripted processes, clicks and boxes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform.h"

namespace veltro::os {

using Clock = std::chrono::steady_clock;

// Whose conventions the launcher follows here: paths, names, which programs it starts.
Platform platform();

// Process and files.
std::string executablePath();                               // "" when it cannot be determined
std::vector<std::string> arguments();                       // the process's arguments, program first
std::optional<std::string> getEnv(const std::string &name); // none when unset
std::vector<std::string> environment();                     // "NAME=value" in the system's order
// The whole file, when it is a regular file of at most `maxBytes`; false for anything else
// (missing, no access, a directory, a pipe or device, too long).
bool readFile(const std::string &path, std::string &out, std::size_t maxBytes);
bool fileExists(const std::string &path); // asking for the file's attributes succeeds
void removeFile(const std::string &path); // failures are ignored
std::string localAppDataFolder();         // the user's Local AppData known folder; "" when unknown

// Child processes: started hidden, with the null device as standard handles (and no other handle
// of the launcher), in the launcher's working directory. `program` is a full path; `env` replaces
// the environment when given.
struct Process;
using ProcessPtr = std::shared_ptr<Process>;
struct Spawn {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;
  bool noWindow = false; // CREATE_NO_WINDOW
};
ProcessPtr spawn(const Spawn &what, std::string &error); // null on failure, with the system's text
void wait(const ProcessPtr &process);
std::int64_t processId(const ProcessPtr &process);
// The full image path of the running process with that id; none when there is none or it cannot
// be asked.
std::optional<std::string> processImage(std::int64_t pid);
// A program named without a path, looked up through PATH (never the current directory).
std::string findProgram(const std::string &name);
// Process groups (Linux; Windows ends trees with taskkill instead). `terminateGroup` sends the end
// request (SIGTERM), or with `force` SIGKILL, to the group that `pid` leads, or to that process
// alone when it leads none. `groupAlive` says whether any of them is still there.
void terminateGroup(std::int64_t pid, bool force);
bool groupAlive(std::int64_t pid);

// Tasks, time and the end of the process.
void startTask(std::function<void()> task);
Clock::time_point now();
void sleepFor(Clock::duration d);
[[noreturn]] void exitProcess(int code);

// The user.
void messageBox(const std::string &text, const std::string &caption); // blocks until closed
bool mutexAlreadyExists(const std::string &name);                     // CreateMutexW by name

// One HTTP GET of http://127.0.0.1:port/ within `limit`; true on any well-formed answer.
bool httpAnswers(std::int64_t port, Clock::duration limit);

// The tray facility. `trayRun` blocks the calling thread until the loop ends; `onReady` runs on a
// task of its own once the icon window exists. When the window cannot be created it returns false
// at once with the system's text in `error`, and neither callback runs. A click on an item reaches
// `trayWaitClick` only if a task is waiting in it at that moment; otherwise it is dropped.
bool trayRun(std::function<void()> onReady, std::function<void()> onExit, std::string &error);
// Shows the icon (added the first time); false while the notification area does not take it. The
// facility adds it again by itself when the taskbar announces that it has (re)started.
bool traySetIcon(std::span<const unsigned char> ico);
void trayRemoveIcon(); // for good: it is not added again
void traySetTooltip(const std::string &text);
int trayAddItem(const std::string &title, const std::string &tooltip); // the item's id
void trayAddSeparator();
int trayWaitClick(); // the id of the item clicked
void trayQuit();
// Another program may ask the launcher to quit (an installer replacing or removing it) with the
// registered window message `messageName`, sent to the tray window. The message carries nothing;
// the first one runs `onRequest` on a task of its own, later ones are only acknowledged. Call it
// before `trayRun`.
void trayAcceptQuitRequests(const std::string &messageName, std::function<void()> onRequest);
// Whether a status area shows the icon now. Where the icon was accepted but nothing shows it yet
// (Linux: no StatusNotifierWatcher and no X system tray) it shows itself once one appears.
bool trayIconSeen();

} // namespace veltro::os
