// A fake operating system for the launcher's flows: a virtual clock, files, environment and
// processes in memory, scripted children, boxes and clicks. Tasks are queued and run by the test,
// one at a time. It plays both systems (os.h, os_windows.h, os_posix.h): a test picks the
// conventions, and with them the system the launcher believes it runs on.
#pragma once

#include "conventions.h"
#include "launcher.h"
#include "os.h"

#include <deque>
#include <map>
#include <memory>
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

// Every spawn, in order.
struct Child {
  veltro::os::Spawn spawn;
  std::int64_t pid = 0;
  Clock::time_point startedAt;
  std::optional<Clock::duration> lifetime; // none: runs until killed
  int exitCode = 0;
  bool killed = false;
};

// The user the launcher runs as (Linux), and who owns a process unless a test says otherwise.
constexpr std::int64_t kOwnUser = 1000;

// A running process of the fake system: the launcher's children while they run, and whatever a
// test puts there (an earlier service, another node, a helper in a session of its own).
struct Process {
  std::string image = {};
  std::vector<std::string> environment = {}, arguments = {};
  std::int64_t parent = 1;
  std::int64_t group = 0; // the process group; 0: its own id
  bool ignoresTerm = false;
  bool unkillable = false;       // no signal or taskkill ends it (another user's, a protected process)
  std::int64_t owner = kOwnUser; // the user it runs as
  std::uint64_t started = 0;     // its start time (a process given a reused id starts later)
};

struct Box {
  std::string text, caption;
  Clock::time_point at;
};

// What a probe of a port meets: an answer, a refusal (at once), or a peer that stays silent until
// the probe's limit has passed.
enum class Peer { Answers, Refuses, Silent };

struct World {
  const veltro::Conventions *conventions = &veltro::windowsConventions();
  Clock::time_point now = Clock::time_point(1000h); // far from the clock's zero, as on a real machine
  std::string exe = "C:\\Apps\\Veltro\\Veltro.exe";
  std::vector<std::string> argv = {"C:\\Apps\\Veltro\\Veltro.exe"};
  std::vector<std::pair<std::string, std::string>> env = {{"USERPROFILE", "C:\\Users\\me"},
                                                          {"LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local"},
                                                          {"PATH", "C:\\Windows\\system32"},
                                                          {"PATHEXT", ".COM;.EXE;.BAT;.CMD"}};
  // Files by path. Programs are the files `isProgramFile` accepts: on Windows any file, on Linux
  // those in `executables`.
  std::map<std::string, std::string> files = {{"C:\\Windows\\system32\\taskkill.exe", ""},
                                              {"C:\\Windows\\system32\\rundll32.exe", ""}};
  std::vector<std::string> executables;
  std::map<std::string, std::string> links; // symbolic links: path -> what is written in it
  std::vector<std::string> removed;
  std::vector<Clock::time_point> removedAt;
  std::vector<std::size_t> readLimits; // the byte limit of every file read
  std::string knownLocalAppData = "C:\\Users\\me\\AppData\\Local";

  // Children. Service children take their lifetimes from `serviceLifetimes` in turn; when it runs
  // out they live until killed. Other children end at once with `exitCodes[program]` (default 0).
  std::vector<Child> children;
  std::deque<Clock::duration> serviceLifetimes;
  std::map<std::string, int> exitCodes;
  std::string spawnError; // when set, spawning a program that does not exist fails with it
  std::int64_t nextPid = 100;
  std::int64_t ownPid = 1;
  Clock::duration taskkillTakes = 0s;
  std::map<std::int64_t, Process> processes; // what runs now
  std::vector<std::int64_t> terminated;      // children ended through their handle

  std::deque<std::function<void()>> tasks;
  std::function<void()> duringSleep; // runs inside the next sleep, then is cleared

  // Health: what each probe meets, by port and the probe's number (from 0), and the limits asked.
  std::function<Peer(std::int64_t port, int attempt)> peer = [](std::int64_t, int) { return Peer::Refuses; };
  int probes = 0;
  std::vector<Clock::duration> probeLimits;

  // Signals sent (Linux).
  struct Signal {
    std::int64_t pid;
    bool force, group;
    Clock::time_point at;
  };
  std::vector<Signal> signals;

  std::vector<Box> boxes;
  Clock::duration boxOpenFor = 5s;
  bool mutexExists = false;
  std::vector<std::string> mutexNames;
  // Commands handed over to a running launcher (by lock name and command), and whether one runs to
  // take them; the first instance's receiver, once it accepts commands.
  std::vector<std::pair<std::string, std::string>> handedOver;
  std::function<void(const std::string &)> onCommand;
  std::vector<Box> notifications; // desktop notifications: the text, the title as caption, when

  veltro::TrayMenu *menu = nullptr; // the menu the tray shows, once it runs
  bool trayRunning = false;
  // The quit request the launcher accepts (its message name, and what it runs); "" while none.
  std::string quitRequestName;
  std::function<void()> onQuitRequest;
  bool quitRequestsBeforeTray = false; // accepted before the tray loop ran
  std::string trayWindowError;         // when set, the tray cannot be made
  int trayQuits = 0;
  std::vector<unsigned char> icon;
  Clock::time_point taskbarFrom = Clock::time_point::min(); // a status area shows icons from then
  std::vector<Clock::time_point> iconAttempts;
  std::optional<std::size_t> iconRemovedAfterBoxes; // how many boxes had been shown when it was removed
  std::vector<std::string> tooltips;
  std::vector<std::pair<Clock::time_point, int>> clicks; // when the user clicks which entry
  std::vector<std::pair<Clock::time_point, int>> delivered;

  std::unique_ptr<veltro::Launcher> launcher; // made by start()

  std::string getEnv(const std::string &name) const;
  void setEnv(const std::string &name, const std::string &value);
  void unsetEnv(const std::string &name);
  const Child *lastSpawnOf(const std::string &program) const;
  std::vector<const Child *> spawnsOf(const std::string &program) const;
  bool running(std::int64_t pid) const { return processes.count(pid) > 0; }

  // A Linux machine: POSIX paths, HOME, a PATH of absolute folders, the launcher in /opt/veltro.
  void makeLinux();

  // Runs queued tasks in order until none is left or a task blocks for ever.
  void runTasks();
};

World &world();
void reset(); // a fresh world

// The launcher's start-up values from the program's arguments plus `extraArgs`, and the launcher
// built on them (as veltroMain builds it for the first instance).
veltro::Launcher &start(const std::vector<std::string> &extraArgs = {});
veltro::Launcher &launcher(); // the one start() made
// A service that has written its state file at `statePath` and answers on its port.
void serviceUp(const std::string &statePath, std::int64_t pid, std::int64_t port);

} // namespace fake
