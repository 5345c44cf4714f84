#include "cmdline.h"

#include "paths.h"
#include "posix_paths.h"
#include "text.h"

#include <unordered_set>

namespace veltro {

std::string quoteArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string commandLine(std::string_view program, const std::vector<std::string> &args) {
  std::string out = quoteArg(program);
  for (const std::string &a : args) {
    out += ' ';
    out += quoteArg(a);
  }
  return out;
}

bool hasAutostart(const std::vector<std::string> &argv) {
  for (size_t i = 1; i < argv.size(); ++i)
    if (equalFoldAscii(argv[i], "--autostart"))
      return true;
  return false;
}

std::string launcherCommand(const std::vector<std::string> &argv) {
  std::string command;
  for (size_t i = 1; i < argv.size(); ++i)
    for (const char *name : {"open", "status", "quit"})
      if (equalFoldAscii(argv[i], std::string("--") + name))
        command = name;
  return command;
}

namespace {
std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(';', i);
    if (j == std::string_view::npos)
      j = list.size();
    std::string_view item = list.substr(i, j - i);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
      item = item.substr(1, item.size() - 2);
    if (!item.empty())
      out.push_back(item);
    i = j + 1;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c += 'a' - 'A';
  return out;
}
} // namespace

std::string searchPath(std::string_view name, std::string_view pathVar,
                       const std::function<bool(const std::string &)> &isFile) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos)
    return {};
  const std::string lowered = lower(name);
  const std::string program =
      lowered.ends_with(".exe") && lowered.size() > 4 ? std::string(name) : std::string(name) + ".exe";
  for (std::string_view dir : splitList(pathVar)) {
    if (!isAbsolutePath(dir))
      continue; // a relative entry is the current directory in disguise
    std::string full = joinPath({dir, program});
    if (isFile(full))
      return full;
  }
  return {};
}

std::string searchPosixPath(std::string_view name, std::string_view pathVar,
                            const std::function<bool(const std::string &)> &isExecutable) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return {};
  size_t i = 0;
  while (i <= pathVar.size()) {
    size_t j = pathVar.find(':', i);
    if (j == std::string_view::npos)
      j = pathVar.size();
    const std::string_view dir = pathVar.substr(i, j - i);
    i = j + 1;
    if (!posix::isAbsolutePath(dir))
      continue;
    std::string full = posix::joinPath({dir, name});
    if (isExecutable(full))
      return full;
  }
  return {};
}

std::vector<std::string> childEnvironment(const std::vector<std::string> &env, std::string_view exePath,
                                          bool namesKeepCase) {
  std::vector<std::string> all = env;
  all.push_back("VELTRO_APP=" + std::string(exePath));
  // Names may start with '=' (the per-drive current directories); the separator is the next '='.
  auto nameOf = [namesKeepCase](const std::string &entry) {
    const size_t eq = entry.find('=', 1);
    const std::string_view name =
        std::string_view(entry).substr(0, eq == std::string::npos ? entry.size() : eq);
    return namesKeepCase ? std::string(name) : lower(name);
  };
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (seen.insert(nameOf(*it)).second)
      kept.push_back(*it);
  return {kept.rbegin(), kept.rend()};
}

} // namespace veltro
