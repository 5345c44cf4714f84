#include "installer/install_transaction.h"

#include "installer/install_paths.h"
#include "installer/setup_commands.h"

#include <algorithm>

namespace veltro::setup {

namespace {

// The journal's lines: "staged NAME", "aside NAME", then "set aside FILE" and "placed FILE" for
// each move done, and "done" once every new file is in place.
class Journal {
public:
  Journal(SetupSystem &system, const std::string &folder)
      : system_(system), path_(joinPath(folder, journalName)) {}
  bool write(const std::string &line) {
    lines_.push_back(line);
    return system_.writeFile(path_, listBytes(lines_));
  }
  void remove() { system_.removeFile(path_); }

private:
  SetupSystem &system_;
  std::string path_;
  std::vector<std::string> lines_;
};

bool moveWithFolders(SetupSystem &system, const std::string &from, const std::string &to) {
  system.makeFolder(parentPath(to));
  return system.moveFile(from, to);
}

// Removes each folder of `file` (relative to `folder`) that is empty, from the deepest up.
void removeEmptyParents(SetupSystem &system, const std::string &folder, const std::string &file) {
  for (auto at = parentPath(file); !at.empty(); at = parentPath(at))
    system.removeEmptyFolder(joinPath(folder, at));
}

// Undoes the moves: each placed file back into `staged`, each set-aside one back into place.
// False when an earlier file could not be put back (it stays in `aside`).
bool undo(SetupSystem &system, const std::string &folder, const std::string &staged, const std::string &aside,
          const std::vector<std::string> &setAside, const std::vector<std::string> &placed) {
  bool whole = true;
  for (auto file = placed.rbegin(); file != placed.rend(); ++file) {
    const auto at = joinPath(folder, *file);
    if (system.exists(at) && !moveWithFolders(system, at, joinPath(joinPath(folder, staged), *file)))
      whole = false; // a new file that stays would be mixed with the earlier ones
    else
      removeEmptyParents(system, folder, *file);
  }
  for (auto file = setAside.rbegin(); file != setAside.rend(); ++file) {
    const auto from = joinPath(joinPath(folder, aside), *file);
    if (system.exists(from) && !moveWithFolders(system, from, joinPath(folder, *file)))
      whole = false;
  }
  return whole;
}

} // namespace

Replacement replaceFiles(SetupSystem &system, const std::string &folder, const std::string &staged,
                         const std::string &aside, const std::vector<std::string> &earlier,
                         const std::vector<std::string> &placed) {
  Replacement result;
  Journal journal(system, folder);
  std::vector<std::string> setAside, moved;
  bool ok = journal.write("staged " + staged) && journal.write("aside " + aside);
  for (const auto &file : earlier) {
    if (!ok)
      break;
    const auto at = joinPath(folder, file);
    if (!system.isFile(at))
      continue;
    ok = journal.write("set aside " + file) &&
         moveWithFolders(system, at, joinPath(joinPath(folder, aside), file));
    if (ok)
      setAside.push_back(file);
    else
      result.failed = file;
  }
  for (const auto &file : placed) {
    if (!ok)
      break;
    ok = journal.write("placed " + file) && !system.exists(joinPath(folder, file)) &&
         moveWithFolders(system, joinPath(joinPath(folder, staged), file), joinPath(folder, file));
    if (ok)
      moved.push_back(file);
    else
      result.failed = file;
  }
  if (ok && journal.write("done")) {
    system.removeTree(joinPath(folder, aside));
    system.removeTree(joinPath(folder, staged));
    for (const auto &file : setAside)
      removeEmptyParents(system, folder, file);
    journal.remove();
    return result;
  }
  if (undo(system, folder, staged, aside, setAside, moved)) {
    result.outcome = Outcome::keptEarlier;
    system.removeTree(joinPath(folder, staged));
    system.removeTree(joinPath(folder, aside));
    journal.remove();
  } else {
    // The journal stays: the next start tries again.
    result.outcome = Outcome::needsRepair;
  }
  return result;
}

Recovery recoverFiles(SetupSystem &system, const std::string &folder) {
  const auto bytes = system.readFile(joinPath(folder, journalName));
  if (!bytes)
    return Recovery::none;
  std::string staged, aside;
  std::vector<std::string> setAside, placed;
  bool done = false;
  auto inside = [](const std::string &text) { return insidePath(text).value_or(""); };
  for (const auto &line : listLines(*bytes)) {
    if (line.rfind("staged ", 0) == 0)
      staged = inside(line.substr(7));
    else if (line.rfind("aside ", 0) == 0)
      aside = inside(line.substr(6));
    else if (line.rfind("set aside ", 0) == 0)
      setAside.push_back(inside(line.substr(10)));
    else if (line.rfind("placed ", 0) == 0)
      placed.push_back(inside(line.substr(7)));
    else if (line == "done")
      done = true;
  }
  // Only the folders the installer names so ("~…") are ever removed whole.
  if (staged.empty() || aside.empty() || staged.front() != '~' || aside.front() != '~' ||
      std::find(setAside.begin(), setAside.end(), "") != setAside.end() ||
      std::find(placed.begin(), placed.end(), "") != placed.end())
    return Recovery::needsRepair;
  Recovery recovery = Recovery::completed;
  if (!done) {
    if (!undo(system, folder, staged, aside, setAside, placed))
      return Recovery::needsRepair;
    recovery = Recovery::rolledBack;
  }
  system.removeTree(joinPath(folder, staged));
  system.removeTree(joinPath(folder, aside));
  if (done)
    for (const auto &file : setAside)
      removeEmptyParents(system, folder, file);
  system.removeFile(joinPath(folder, journalName));
  return recovery;
}

} // namespace veltro::setup
