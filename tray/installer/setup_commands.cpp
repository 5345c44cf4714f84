/*
 * Dispatches the helper's text commands. Each branch checks the command name and its exact
 * argument count, reads any lists it needs, calls the matching installer step, writes its answer
 * to out and returns an exit code. A command whose list cannot be read returns 65 before anything
 * is changed. The outcomes of replace and recover show only in the text, with exit code 0.
 */
#include "installer/setup_commands.h"

#include "common/utf8.h"
#include "installer/install_identity.h"
#include "installer/install_paths.h"
#include "installer/install_processes.h"
#include "installer/install_removal.h"
#include "installer/install_transaction.h"
#include "installer/launchers.h"

namespace veltro::setup {

namespace {

const char *kindName(InstallKind kind) {
  switch (kind) {
  case InstallKind::current:
    return "current";
  case InstallKind::earlier:
    return "earlier";
  case InstallKind::none:
    break;
  }
  // Also reached by any value outside the three enumerators, since the switch has no default.
  return "none";
}

} // namespace

std::string listBytes(const std::vector<std::string> &lines) {
  // U+FEFF comes first, which the low-byte-first loop below writes as FF FE. A line that cannot be
  // converted to UTF-16 is written as an empty line.
  std::u16string text = u"\ufeff";
  for (const auto &line : lines)
    text += common::toUtf16(line).value_or(u"") + u"\r\n";
  std::string bytes;
  for (char16_t c : text) {
    // Low byte first: 'A' (0x0041) becomes 0x41, then 0x00.
    bytes += static_cast<char>(c & 0xff);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

namespace {

// How long the launchers get to end their services and themselves.
constexpr int launcherWaitMs = 60000;

} // namespace

int runSetupCommand(SetupSystem &system, const std::vector<std::string> &args, std::string &out) {
  // The count must match exactly, so "kind" with two or four arguments falls through to the usage
  // text.
  const auto is = [&](const char *name, std::size_t count) {
    return args.size() == count + 1 && args[0] == name;
  };
  if (is("kind", 3)) {
    out += kindName(installKind(system, args[1], args[2], args[3]));
    return exitDone;
  }
  if (is("same", 2)) {
    out += sameFolder(system, args[1], args[2]) ? "same" : "different";
    return exitDone;
  }
  if (is("foreign", 4)) {
    const auto files = readFileList(system, args[4]);
    if (!files)
      return exitListUnreadable;
    out += firstForeignFile(system, args[1], args[2], args[3], *files).value_or("");
    return exitDone;
  }
  if (is("own", 5)) {
    const auto version = readFileList(system, args[4]);
    if (!version)
      return exitListUnreadable;
    const auto kind = installKind(system, args[1], args[2], args[3]);
    // The kind is printed only after the list was written. A failed write reports like an
    // unreadable list, with code 65.
    if (!system.writeFile(args[5], listBytes(ownFiles(system, kind, args[1], args[2], *version))))
      return exitListUnreadable;
    out += kindName(kind);
    return exitDone;
  }
  if (is("remove", 5)) {
    const auto version = readFileList(system, args[5]);
    if (!version)
      return exitListUnreadable;
    const auto removal = removeInstall(system, args[1], args[2], args[3], args[4], *version);
    out += removal.ours ? "removed" : "not ours";
    for (const auto &file : removal.kept)
      out += "\r\nkept " + file;
    // Exit code 1 tells the script that some files stayed; they are listed after the first line,
    // one per CRLF-separated line.
    return removal.kept.empty() ? exitDone : exitFilesKept;
  }
  if (is("entries", 4)) {
    const auto entries = entriesNaming(system, args[1], args[2], args[3], args[4]);
    for (bool named : {entries.run, entries.apps, entries.shortcut})
      out += named ? '1' : '0';
    return exitDone;
  }
  if (is("launchers", 3)) {
    const auto ended = endLaunchersOf(system, args[1], args[2], args[3], launcherWaitMs);
    out += (ended.ended ? "ended " : "running ") + std::to_string(ended.asked);
    return exitDone;
  }
  if (is("replace", 6)) {
    const auto earlier = readFileList(system, args[4]);
    auto placed = readFileList(system, args[5]);
    if (!earlier || !placed)
      return exitListUnreadable;
    // The list and the uninstaller are moved with the new files, so they are replaced within the
    // same journalled step.
    placed->push_back(fileListName);
    placed->push_back(args[6]);
    const auto result = replaceFiles(system, args[1], args[2], args[3], *earlier, *placed);
    out += result.outcome == Outcome::replaced      ? "replaced"
           : result.outcome == Outcome::keptEarlier ? "kept " + result.failed
                                                    : "repair " + result.failed;
    return exitDone;
  }
  if (is("recover", 1)) {
    switch (recoverFiles(system, args[1])) {
    case Recovery::none:
      out += "none";
      break;
    case Recovery::rolledBack:
      out += "rolled back";
      break;
    case Recovery::completed:
      out += "completed";
      break;
    case Recovery::needsRepair:
      out += "repair";
      break;
    }
    return exitDone;
  }
  if (is("end-processes", 2)) {
    const auto files = readFileList(system, args[2]);
    if (!files)
      return exitListUnreadable;
    const auto ended = endInstalledProcesses(system, args[1], *files);
    // ended.unexamined names the file in both non-ended cases.
    out += ended.ending == Ending::ended          ? std::string("ended")
           : ended.ending == Ending::stillRunning ? "running " + ended.unexamined
                                                  : "unexamined " + ended.unexamined;
    return exitDone;
  }
  if (is("running-launcher", 1)) {
    // Takes the first window whose process's program can be read; when none can, out stays empty.
    for (const auto &window : system.windowsOfClass(args[1]))
      if (auto program = system.processProgram(window.process)) {
        out += *program;
        break;
      }
    return exitDone;
  }
  out += "usage: setup-helper "
         "kind|same|foreign|own|remove|entries|launchers|end-processes|replace|recover|running-launcher "
         "ARGUMENTS";
  return exitUsage;
}

} // namespace veltro::setup
