// What the installer's decisions need from the system, and nothing more: the identity of a file or
// folder (so that two spellings of one folder are one folder), reading and removing files, and the
// target of a shortcut. The Win32 layer (tray/win32/installer) gives the real one; the unit tests a
// fake with the cases they need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltro::setup {

// A file or folder as the file system knows it, whatever path leads there (another drive letter, a
// mapped or subst drive, a junction, a short name): its volume's serial number and its file ID.
struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity &) const = default;
};

// A top-level window of the launcher's class, and the process it belongs to.
struct TrayWindow {
  std::uintptr_t handle = 0;
  std::uint32_t process = 0;
};

// A process as the list of every process gives it, without opening it.
struct ProcessEntry {
  std::uint32_t id = 0;
  std::string name;               // its program's file name
  std::uint32_t session = 0;      // its logon session
  std::optional<bool> ofThisUser; // none when its user is not in the list
};

// Paths are UTF-8 and absolute, with "\" between their parts.
class SetupSystem {
public:
  virtual ~SetupSystem() = default;
  // None when nothing can be opened there (absent, denied).
  virtual std::optional<FileIdentity> identity(const std::string &path) = 0;
  // The absolute form of `path`, "." and ".." resolved, without a trailing "\".
  virtual std::string fullPath(const std::string &path) = 0;
  // Whether a regular file (not a folder) lies at `path`.
  virtual bool isFile(const std::string &path) = 0;
  // Whether anything (a file or a folder) lies at `path`.
  virtual bool exists(const std::string &path) = 0;
  // The bytes of the regular file at `path` (at most a list's length); none when it cannot be read.
  virtual std::optional<std::string> readFile(const std::string &path) = 0;
  // Writes `bytes` as the whole file at `path`.
  virtual bool writeFile(const std::string &path, const std::string &bytes) = 0;
  virtual bool removeFile(const std::string &path) = 0;
  // Renames the file `from` to `to` (one volume), never over an existing file.
  virtual bool moveFile(const std::string &from, const std::string &to) = 0;
  // Makes the folder and the folders above it.
  virtual bool makeFolder(const std::string &path) = 0;
  // Removes the folder with everything in it.
  virtual bool removeTree(const std::string &path) = 0;
  // Removes the folder only when it is empty.
  virtual bool removeEmptyFolder(const std::string &path) = 0;
  // The program a shortcut (.lnk) starts; none when it cannot be read.
  virtual std::optional<std::string> shortcutTarget(const std::string &path) = 0;

  // Every top-level window of the class `windowClass` on this desktop.
  virtual std::vector<TrayWindow> windowsOfClass(const std::string &windowClass) = 0;
  // The program the process runs; none when it cannot be read (gone, denied).
  virtual std::optional<std::string> processProgram(std::uint32_t process) = 0;
  // Sends the window the registered message `message` (waiting at most 2 s for its answer).
  virtual void sendMessage(const TrayWindow &window, const std::string &message) = 0;
  // Whether the process has ended (or is gone).
  virtual bool hasEnded(std::uint32_t process) = 0;
  virtual void sleep(int milliseconds) = 0;

  // Every process but this one, with its session and user, none of them opened.
  virtual std::vector<ProcessEntry> processes() = 0;
  virtual std::uint32_t thisSession() = 0;
  // Whether the process runs as this user, read from its token; none when it cannot be read.
  virtual std::optional<bool> runsAsThisUser(std::uint32_t process) = 0;
  // Ends the process and waits up to `waitMs` for it to go; false when it is still there.
  virtual bool endProcess(std::uint32_t process, int waitMs) = 0;
};

} // namespace veltro::setup
