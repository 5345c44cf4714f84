// An in-memory file system for the installer's decisions: folders and files by full path (compared
// without ASCII case, as Windows does), other spellings of a folder (a subst or mapped drive, a
// junction, a short name) that lead to the same one, files that may not be removed, shortcuts.
#pragma once

#include "installer/setup_system.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace veltro::setup {

class FakeSetupSystem final : public SetupSystem {
public:
  // Makes the folder and the folders above it.
  void folder(const std::string &path);
  // Makes the file (and its folders) with these bytes.
  void file(const std::string &path, const std::string &bytes = "");
  // A list file as the installer writes it (UTF-16LE, byte order mark, CRLF).
  void list(const std::string &path, const std::vector<std::string> &lines);
  // `spelling` (a folder path) leads to the folder `real`.
  void alias(const std::string &spelling, const std::string &real);
  // The file at `path` cannot be removed or moved (held open, denied).
  void holdOpen(const std::string &path) { held_.insert(key(path)); }
  void release(const std::string &path) { held_.erase(key(path)); }
  // The next `count` moves succeed, then every move fails (a run killed there: see the tests).
  void failMovesAfter(int count) { movesLeft_ = count; }
  // Writes fail from now on (a full disk).
  void failWrites(bool fail = true) { failWrites_ = fail; }
  // The bytes of the file at `path`; empty when there is none.
  std::string bytes(const std::string &path) { return readFile(path).value_or(""); }
  void shortcut(const std::string &path, const std::string &target) { shortcuts_[key(path)] = target; }
  // A launcher (process `process`, running `program`) with a tray window of class
  // "VeltroTrayWindow": it ends once it has been sent "VeltroTray-Quit" `quitAfter` times (never
  // for 0). `readable`: whether its program can be read.
  void launcher(std::uint32_t process, const std::string &program, int quitAfter = 1, bool readable = true);
  // How often the launcher was asked to quit, and whether it has ended.
  int asked(std::uint32_t process) const { return launchers_.at(process).asked; }
  bool ended(std::uint32_t process) const { return launchers_.at(process).ended; }
  int slept() const { return slept_; }
  // A process (not a launcher) running `program`, in `session`; `user`: whether it runs as this
  // user, none when the list does not say; `readable`: whether it may be opened; `ends`: whether
  // ending it works.
  void process(std::uint32_t id, const std::string &program, std::uint32_t session, std::optional<bool> user,
               bool readable = true, bool ends = true);
  bool running(std::uint32_t id) const { return processes_.count(id) > 0; }
  // Every file and folder, as made (its first spelling), sorted.
  std::vector<std::string> paths() const;

  std::optional<FileIdentity> identity(const std::string &path) override;
  std::string fullPath(const std::string &path) override;
  bool isFile(const std::string &path) override;
  bool exists(const std::string &path) override;
  std::optional<std::string> readFile(const std::string &path) override;
  bool writeFile(const std::string &path, const std::string &bytes) override;
  bool removeFile(const std::string &path) override;
  bool moveFile(const std::string &from, const std::string &to) override;
  bool makeFolder(const std::string &path) override;
  bool removeTree(const std::string &path) override;
  bool removeEmptyFolder(const std::string &path) override;
  std::optional<std::string> shortcutTarget(const std::string &path) override;
  std::vector<TrayWindow> windowsOfClass(const std::string &windowClass) override;
  std::optional<std::string> processProgram(std::uint32_t process) override;
  void sendMessage(const TrayWindow &window, const std::string &message) override;
  bool hasEnded(std::uint32_t process) override;
  void sleep(int milliseconds) override { slept_ += milliseconds; }
  std::vector<ProcessEntry> processes() override;
  std::uint32_t thisSession() override { return 1; }
  std::optional<bool> runsAsThisUser(std::uint32_t process) override;
  bool endProcess(std::uint32_t process, int waitMs) override;

private:
  struct Node {
    std::string path;
    bool folder = false;
    std::uint64_t id = 0;
    std::string bytes;
  };
  // The key of the node `path` leads to: its full path, aliases followed, in lower case.
  std::string key(const std::string &path);
  Node *find(const std::string &path);

  std::map<std::string, Node> nodes_;
  std::vector<std::pair<std::string, std::string>> aliases_;
  std::set<std::string> held_;
  std::map<std::string, std::string> shortcuts_;
  std::uint64_t nextId_ = 1;
  struct Launcher {
    std::string program;
    int quitAfter = 1;
    bool readable = true;
    int asked = 0;
    bool ended = false;
  };
  std::map<std::uint32_t, Launcher> launchers_;
  int slept_ = 0;
  struct Process {
    std::string program;
    std::uint32_t session;
    std::optional<bool> user;
    bool readable, ends;
  };
  std::map<std::uint32_t, Process> processes_;
  int movesLeft_ = -1;
  bool failWrites_ = false;
};

} // namespace veltro::setup
