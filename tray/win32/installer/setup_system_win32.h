// The installer helper's view of the real system (see installer/setup_system.h).
#pragma once

#include "installer/setup_system.h"

namespace veltro::setup {

class Win32SetupSystem final : public SetupSystem {
public:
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
  void sleep(int milliseconds) override;
  std::vector<ProcessEntry> processes() override;
  std::uint32_t thisSession() override;
  std::optional<bool> runsAsThisUser(std::uint32_t process) override;
  bool endProcess(std::uint32_t process, int waitMs) override;
};

} // namespace veltro::setup
