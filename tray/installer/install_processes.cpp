#include "installer/install_processes.h"

#include "installer/install_paths.h"

#include <algorithm>

namespace veltro::setup {

namespace {

constexpr int passes = 5;
constexpr int endWaitMs = 10000;

std::string fileName(const std::string &path) {
  return path.substr(path.find_last_of('\\') + 1);
}

} // namespace

ProcessesEnded endInstalledProcesses(SetupSystem &system, const std::string &folder,
                                     const std::vector<std::string> &files) {
  std::vector<FileIdentity> programs;
  std::vector<std::string> names;
  for (const auto &file : files)
    if (const auto id = system.identity(joinPath(folder, file))) {
      programs.push_back(*id);
      names.push_back(fileName(file));
    }
  const auto session = system.thisSession();
  for (int pass = 0; pass < passes; ++pass) {
    int ended = 0;
    for (const auto &process : system.processes()) {
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::string &n) { return sameText(n, process.name); }))
        continue;
      // Another session's or user's process is not this user's to end (nor could it be).
      if (process.session != session || process.ofThisUser == false)
        continue;
      const auto program = system.processProgram(process.id);
      const auto user = process.ofThisUser ? process.ofThisUser : system.runsAsThisUser(process.id);
      if (!program || !user) {
        if (system.hasEnded(process.id))
          continue;
        return {Ending::unexamined, process.name};
      }
      const auto id = system.identity(*program);
      if (!*user || !id || std::find(programs.begin(), programs.end(), *id) == programs.end())
        continue;
      if (!system.endProcess(process.id, endWaitMs))
        return {Ending::stillRunning, process.name};
      ++ended;
    }
    if (ended == 0)
      return {};
  }
  return {Ending::stillRunning, ""};
}

} // namespace veltro::setup
