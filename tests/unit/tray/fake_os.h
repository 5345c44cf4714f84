// A fake operating system for the launcher's flows: a virtual clock, files and environment in
// memory, scripted children, boxes and clicks. Tasks are queued and run by the test, one at a time.
#pragma once

#include "os.h"

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

namespace fake {

using namespace std::chrono_literals;
using veltro::os::Clock;

// Thrown where a real call would never return: the process ended, or a task would block forever.
struct Exited {
  int code;
};
struct Blocked : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Child {
  veltro::os::Spawn spawn;
  std::int64_t pid = 0;
  Clock::time_point startedAt;
  std::optional<Clock::duration> lifetime; // none: runs until killed
  bool killed = false;
};

struct Box {
  std::string text, caption;
  Clock::time_point at;
};

// What a probe of a port meets: an answer, a refusal (at once), or a peer that stays silent until
// the probe's limit has passed.
enum class Peer { Answers, Refuses, Silent };

struct World {
  veltro::Platform platform = veltro::Platform::Windows;
  Clock::time_point now = Clock::time_point(1000h); // far from the clock's zero, as on a real machine
  std::string exe = "C:\\Apps\\Veltro\\Veltro.exe";
  std::vector<std::string> argv = {"C:\\Apps\\Veltro\\Veltro.exe"};
  std::vector<std::pair<std::string, std::string>> env = {{"USERPROFILE", "C:\\Users\\me"},
                                                          {"LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local"},
                                                          {"PATH", "C:\\Windows\\system32"},
                                                          {"PATHEXT", ".com;.exe"}};
  std::map<std::string, std::string> files = {{"C:\\Windows\\system32\\taskkill.exe", ""},
                                              {"C:\\Windows\\system32\\rundll32.exe", ""}};
  std::vector<std::string> removed;
  std::vector<Clock::time_point> removedAt;
  std::vector<std::size_t> readLimits; // the byte limit of every file read
  std::string knownLocalAppData = "C:\\Users\\me\\AppData\\Local";

  // Children: every spawn, in order. Service children take their lifetimes from this list in turn;
  // when it runs out they live until killed.
  std::vector<Child> children;
  std::deque<Clock::duration> serviceLifetimes;
  std::string spawnError; // when set, spawning a program that does not exist fails with it
  std::int64_t nextPid = 100;
  Clock::duration taskkillTakes = 0s;
  // Images of running processes by id (children are added when started); others have none.
  std::map<std::int64_t, std::string> images;

  std::deque<std::function<void()>> tasks;
  std::function<void()> duringSleep; // runs inside the next sleep, then is cleared

  // Health: what each probe meets, by port and the probe's number (from 0), and the limits asked.
  std::function<Peer(std::int64_t port, int attempt)> peer = [](std::int64_t, int) { return Peer::Refuses; };
  int probes = 0;
  std::vector<Clock::duration> probeLimits;

  // Process groups (Linux): every signal sent, and the ids whose groups ignore SIGTERM.
  struct Signal {
    std::int64_t pid;
    bool force;
    Clock::time_point at;
  };
  std::vector<Signal> signals;
  std::vector<std::int64_t> ignoresTerm;
  std::vector<std::string> executables; // files that may run (Linux PATH look-ups)
  bool traySeen = true;                 // a status area shows the icon

  std::vector<Box> boxes;
  Clock::duration boxOpenFor = 5s;
  bool mutexExists = false;
  std::vector<std::string> mutexNames;

  bool trayRunning = false;
  // The quit request the tray accepts (its message name, and what it runs); "" while none.
  std::string quitRequestName;
  std::function<void()> onQuitRequest;
  bool quitRequestsBeforeTray = false; // accepted before the tray loop ran
  std::string trayWindowError;         // when set, the tray window cannot be created
  int trayQuits = 0;
  std::vector<unsigned char> icon;
  Clock::time_point taskbarFrom = Clock::time_point::min(); // the notification area takes icons from then
  std::vector<Clock::time_point> iconAttempts;
  std::optional<std::size_t> iconRemovedAfterBoxes; // how many boxes had been shown when it was removed
  std::vector<std::string> tooltips;
  struct Item {
    std::string title, tooltip;
  };
  std::vector<std::optional<Item>> items;                // none: a separator
  std::vector<std::pair<Clock::time_point, int>> clicks; // when the user clicks which item
  std::vector<std::pair<Clock::time_point, int>> delivered;

  std::string getEnv(const std::string &name) const;
  void setEnv(const std::string &name, const std::string &value);
  void unsetEnv(const std::string &name);
  const Child *lastSpawnOf(const std::string &program) const;
  std::vector<const Child *> spawnsOf(const std::string &program) const;

  // A Linux machine: POSIX paths, HOME, a PATH of absolute folders, the launcher in /opt/veltro.
  void makeLinux();

  // Runs queued tasks in order until none is left or a task blocks for ever.
  void runTasks();
};

World &world();
void reset(); // a fresh world and fresh launcher values

// The launcher's start-up values from the program's arguments plus `extraArgs`.
void start(const std::vector<std::string> &extraArgs = {});
// A service that has written its state file at `statePath` and answers on its port.
void serviceUp(const std::string &statePath, std::int64_t pid, std::int64_t port);

} // namespace fake
