// What the launcher asks of every operating system it runs on. win32/ and linux/ implement it; the
// unit tests link a fake with a virtual clock and scripted processes, clicks and boxes. What only
// one system has lives in os_windows.h and os_posix.h, used by that system's conventions alone.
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

namespace veltro {
class TrayMenu;
}

namespace veltro::os {

using Clock = std::chrono::steady_clock;

// The process and files.
std::string executablePath();                               // "" when it cannot be determined
std::vector<std::string> arguments();                       // the process's arguments, program first
std::optional<std::string> getEnv(const std::string &name); // none when unset
std::vector<std::string> environment();                     // "NAME=value" in the system's order
// The whole file, when it is a regular file of at most `maxBytes`; none for anything else
// (missing, no access, a directory, a pipe or device, too long).
std::optional<std::string> readFile(const std::string &path, std::size_t maxBytes);
bool fileExists(const std::string &path);    // asking for the file's attributes succeeds
bool isProgramFile(const std::string &path); // a file (not a folder) that this system would run
void removeFile(const std::string &path);    // failures are ignored

// Child processes: started hidden (the browser that shows the page: shown), with the null device as
// standard handles (and no other handle of the launcher), in the launcher's working directory. `program` is a
// full path, and the child sees it as its own name; `env` replaces the environment when given.
struct Process;
using ProcessPtr = std::shared_ptr<Process>;
struct Spawn {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;
  bool noWindow = false; // CREATE_NO_WINDOW
  // What shows the page: its first window shown as usual (Windows: SW_SHOWNORMAL) instead of hidden
  // (SW_HIDE). Windows applies the launcher's show state to the first window the program shows: a
  // browser started hidden opens its page in a hidden window, and rundll32 hands the state on to the
  // default browser. Linux has no show state to hand over.
  bool shown = false;
  // Ends with the launcher, however the launcher ends (a kill, a crash): the service. Where the
  // system can do it (Linux: the parent-death signal); Windows starts it like any other child.
  bool endsWithLauncher = false;
};
ProcessPtr spawn(const Spawn &what, std::string &error);        // null on failure, with the system's text
int wait(const ProcessPtr &process);                            // its exit code; -1 when it has none
bool waitFor(const ProcessPtr &process, Clock::duration limit); // true once it has ended
void terminate(const ProcessPtr &process);                      // ends it at once, by force
std::int64_t processId(const ProcessPtr &process);

// What the system tells of a running process that is not the launcher's child. The image is its
// full path; the environment ("NAME=value") and arguments are there where the system shows them to
// the process's user (Linux), and empty where it does not (Windows); so are the user who owns it
// and when it started (in the system's own units, comparable between processes of one boot).
struct ProcessFacts {
  std::string image;
  std::vector<std::string> environment;
  std::vector<std::string> arguments;
  std::optional<std::int64_t> owner = std::nullopt;
  std::uint64_t startTime = 0;
};
std::optional<ProcessFacts> describeProcess(std::int64_t pid); // none: no such process running

// Tasks, time and the end of the process.
void startTask(std::function<void()> task);
Clock::time_point now();
void sleepFor(Clock::duration d);
[[noreturn]] void exitProcess(int code);

// The user.
void messageBox(const std::string &text, const std::string &caption); // blocks until closed
bool mutexAlreadyExists(const std::string &name); // another launcher of this user holds the name

// A desktop notification with `title` and `text`, shown without waiting for the user; nothing
// where no notification server answers.
void notifyUser(const std::string &title, const std::string &text);

// Commands that a later start hands to the running launcher over the one-instance lock's channel
// (where the conventions take commands). `handOver` gives `command` to the launcher of this user
// that holds the lock `name` and returns once it has taken it; false when none runs (and nothing
// is held then). The first instance receives them through `acceptCommands`: each runs
// `onCommand` on a task of its own, those that came before the call as soon as it is made.
bool handOver(const std::string &name, const std::string &command);
void acceptCommands(std::function<void(const std::string &)> onCommand);

// One HTTP GET of http://127.0.0.1:port/ within `limit`; true on any well-formed answer.
bool httpAnswers(std::int64_t port, Clock::duration limit);

// Requests to quit that do not come through the menu: on Windows the registered window message
// `messageName` that an installer sends to the tray window, on Linux SIGTERM, SIGHUP and SIGINT (a
// logout, a plain kill). The first one runs `onRequest` on a task of its own; later ones change
// nothing. Call it before `trayRun`, before any other task exists.
void acceptQuitRequests(const std::string &messageName, std::function<void()> onRequest);

// The tray facility. `trayRun` blocks the calling thread until the loop ends; once the loop runs it
// starts `onReady` on a task of its own. When the tray cannot be made at all it returns false at
// once with the system's text in `error`, and `onReady` does not run. The facility shows `menu`'s
// items as they are (already escaped for this system's menus) and hands each click to it.
bool trayRun(TrayMenu &menu, std::function<void()> onReady, std::string &error);
// Shows the icon (made the first time, tried again on every call) and says whether a status area
// shows it now. Where the status area goes and comes back (Explorer restarts, a panel starts later)
// the facility shows the icon again by itself, trying every second for up to a minute.
bool traySetIcon(std::span<const unsigned char> ico);
void trayRemoveIcon(); // for good: it is not shown again
void traySetTooltip(const std::string &text);
int trayWaitClick(); // blocks until the user picks an entry of the menu: its id (TrayMenu)
void trayQuit();     // ends the loop; only the first call counts

} // namespace veltro::os
