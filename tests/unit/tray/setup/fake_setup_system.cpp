#include "fake_setup_system.h"

#include "installer/install_paths.h"
#include "installer/setup_commands.h"

#include <algorithm>

namespace veltro::setup {

namespace {

// Only ASCII letters are folded. Other bytes stay as they are.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// True when path is the folder itself or lies inside it. The prefix must match under sameText and
// end on a separator, so C:\ab is not inside C:\a. A folder ending in a backslash, such as C:\, is
// already its own boundary.
bool startsWithFolder(const std::string &path, const std::string &folder) {
  return path.size() >= folder.size() && sameText(path.substr(0, folder.size()), folder) &&
         (path.size() == folder.size() || folder.back() == '\\' || path[folder.size()] == '\\');
}

} // namespace

// Example: C:/a/./b/../c splits into C:, a, b, c after dropping '.', and '..' pops b, so the
// result is C:\a\c.
std::string FakeSetupSystem::fullPath(const std::string &path) {
  std::string text = path;
  std::replace(text.begin(), text.end(), '/', '\\');
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The loop runs once more when start equals the size, so the last part is handled even without a
  // trailing separator.
  while (start <= text.size()) {
    const auto end = std::min(text.find('\\', start), text.size());
    const auto part = text.substr(start, end - start);
    if (part == "..") {
      // The first part, typically a drive, is never popped, so C:\a\..\.. gives C:\.
      if (parts.size() > 1)
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full;
  for (const auto &part : parts)
    full = full.empty() ? part : full + "\\" + part;
  // A bare drive such as C: gets its backslash back, so a root is always spelled C:\.
  return full.size() == 2 && full[1] == ':' ? full + "\\" : full;
}

// Only the first registered alias that covers the path is applied, and only once. Example: with
// alias S: to C:\Data, S:\x leaves rest x, which becomes \x, and the key is c:\data\x.
std::string FakeSetupSystem::key(const std::string &path) {
  std::string full = fullPath(path);
  for (const auto &[spelling, real] : aliases_)
    if (startsWithFolder(full, spelling)) {
      auto rest = full.substr(spelling.size());
      // A spelling that ends in a backslash (a drive root) strips the separator from the rest, so
      // one is put back.
      if (!rest.empty() && rest.front() != '\\')
        rest.insert(0, 1, '\\');
      full = real + rest;
      break;
    }
  return lower(full);
}

FakeSetupSystem::Node *FakeSetupSystem::find(const std::string &path) {
  const auto at = nodes_.find(key(path));
  return at == nodes_.end() ? nullptr : &at->second;
}

// Recursion creates every ancestor before the path itself and stops when parentPath gives an empty
// string. A node that already exists, of either kind, is left as it is.
void FakeSetupSystem::folder(const std::string &path) {
  const auto full = fullPath(path);
  if (const auto parent = parentPath(full); !parent.empty())
    folder(parent);
  if (!find(full))
    nodes_[key(full)] = Node{full, true, nextId_++, ""};
}

void FakeSetupSystem::file(const std::string &path, const std::string &bytes) {
  const auto full = fullPath(path);
  folder(parentPath(full));
  // Rewriting an existing path keeps its node, so its id and first spelling stay the same and only
  // the bytes change.
  if (Node *node = find(full))
    node->bytes = bytes;
  else
    nodes_[key(full)] = Node{full, false, nextId_++, bytes};
}

void FakeSetupSystem::list(const std::string &path, const std::vector<std::string> &lines) {
  file(path, listBytes(lines));
}

void FakeSetupSystem::alias(const std::string &spelling, const std::string &real) {
  // Both sides are normalised now so that key can compare them with normalised paths.
  aliases_.emplace_back(fullPath(spelling), fullPath(real));
}

std::vector<std::string> FakeSetupSystem::paths() const {
  std::vector<std::string> all;
  // Nodes are reported by the spelling they were created with, not by their lower-cased key.
  for (const auto &[k, node] : nodes_)
    all.push_back(node.path);
  std::sort(all.begin(), all.end());
  return all;
}

std::optional<FileIdentity> FakeSetupSystem::identity(const std::string &path) {
  const Node *node = find(path);
  if (!node)
    return std::nullopt;
  // Every node shares the same first value, so two identities are equal exactly when their paths
  // lead to one node, whether through an alias or a different case.
  return FileIdentity{0x5eed, node->id};
}

bool FakeSetupSystem::isFile(const std::string &path) {
  const Node *node = find(path);
  return node && !node->folder;
}

bool FakeSetupSystem::exists(const std::string &path) {
  return find(path) != nullptr;
}

std::optional<std::string> FakeSetupSystem::readFile(const std::string &path) {
  const Node *node = find(path);
  if (!node || node->folder)
    return std::nullopt;
  return node->bytes;
}

// Unlike file(), this never creates missing folders: it fails unless the parent already exists as
// a folder.
bool FakeSetupSystem::writeFile(const std::string &path, const std::string &bytes) {
  if (failWrites_)
    return false;
  const Node *parent = find(parentPath(fullPath(path)));
  if (!parent || !parent->folder)
    return false;
  file(path, bytes);
  return true;
}

bool FakeSetupSystem::removeFile(const std::string &path) {
  const Node *node = find(path);
  if (!node || node->folder || held_.count(key(path)))
    return false;
  nodes_.erase(key(path));
  return true;
}

// Fails without any change when the source is missing, a folder or held, the target exists, the
// target's parent is not a folder, or the move budget is used up.
bool FakeSetupSystem::moveFile(const std::string &from, const std::string &to) {
  const Node *node = find(from);
  const Node *parent = find(parentPath(fullPath(to)));
  if (!node || node->folder || held_.count(key(from)) || find(to) || !parent || !parent->folder ||
      movesLeft_ == 0)
    return false;
  // movesLeft_ starts at -1, meaning unlimited, and only positive counts are decremented. With a
  // budget of 2, two moves go through and every later one returns false.
  if (movesLeft_ > 0)
    --movesLeft_;
  // The node is copied before the erase because node points into nodes_. The copy keeps its id, so
  // identity follows the file to its new path.
  Node moved = *node;
  moved.path = fullPath(to);
  nodes_.erase(key(from));
  nodes_[key(to)] = moved;
  return true;
}

bool FakeSetupSystem::makeFolder(const std::string &path) {
  if (failWrites_)
    return false;
  folder(path);
  return true;
}

bool FakeSetupSystem::removeTree(const std::string &path) {
  const std::string k = key(path);
  if (!nodes_.count(k))
    return false;
  // The separator check removes c:\a and everything below it but keeps a sibling such as c:\ab.
  for (auto at = nodes_.begin(); at != nodes_.end();)
    at = at->first == k || (at->first.size() > k.size() && at->first.compare(0, k.size(), k) == 0 &&
                            at->first[k.size()] == '\\')
             ? nodes_.erase(at)
             : std::next(at);
  return true;
}

bool FakeSetupSystem::removeEmptyFolder(const std::string &path) {
  const Node *node = find(path);
  if (!node || !node->folder)
    return false;
  const std::string k = key(path);
  // Any key below this one means the folder still holds something, so it stays.
  for (const auto &[other, n] : nodes_)
    if (other.size() > k.size() && other.compare(0, k.size(), k) == 0 && other[k.size()] == '\\')
      return false;
  nodes_.erase(k);
  return true;
}

std::optional<std::string> FakeSetupSystem::shortcutTarget(const std::string &path) {
  const auto at = shortcuts_.find(key(path));
  if (at == shortcuts_.end())
    return std::nullopt;
  return at->second;
}

void FakeSetupSystem::launcher(std::uint32_t process, const std::string &program, int quitAfter,
                               bool readable) {
  // Registering the same process id again resets its ask count and ended flag.
  launchers_[process] = Launcher{program, quitAfter, readable, 0, false};
}

std::vector<TrayWindow> FakeSetupSystem::windowsOfClass(const std::string &windowClass) {
  std::vector<TrayWindow> windows;
  // Only this class name has windows. Each live launcher gets one whose first value is its process
  // id plus 0x1000.
  if (windowClass == "VeltroTrayWindow")
    for (const auto &[process, l] : launchers_)
      if (!l.ended)
        windows.push_back({process + 0x1000u, process});
  return windows;
}

void FakeSetupSystem::process(std::uint32_t id, const std::string &program, std::uint32_t session,
                              std::optional<bool> user, bool readable, bool ends) {
  processes_[id] = Process{program, session, user, readable, ends};
}

std::vector<ProcessEntry> FakeSetupSystem::processes() {
  std::vector<ProcessEntry> list;
  for (const auto &[id, p] : processes_)
    list.push_back({id, p.program.substr(p.program.find_last_of('\\') + 1), p.session, p.user});
  return list;
}

std::optional<bool> FakeSetupSystem::runsAsThisUser(std::uint32_t process) {
  const auto at = processes_.find(process);
  if (at == processes_.end() || !at->second.readable)
    return std::nullopt;
  // An unreadable process gives no answer. A readable one with an unknown user counts as this
  // user.
  return at->second.user.value_or(true);
}

// An unlisted id, including any launcher, counts as already ended. A listed process ends only when
// it is both readable and set to end. The wait is ignored.
bool FakeSetupSystem::endProcess(std::uint32_t process, int) {
  const auto at = processes_.find(process);
  if (at == processes_.end())
    return true;
  if (!at->second.ends || !at->second.readable)
    return false;
  processes_.erase(at);
  return true;
}

std::optional<std::string> FakeSetupSystem::processProgram(std::uint32_t process) {
  // Listed processes are checked before launchers. An ended or unreadable launcher gives no
  // program.
  if (const auto at = processes_.find(process); at != processes_.end())
    return at->second.readable ? std::optional(at->second.program) : std::nullopt;
  const auto at = launchers_.find(process);
  if (at == launchers_.end() || at->second.ended || !at->second.readable)
    return std::nullopt;
  return at->second.program;
}

void FakeSetupSystem::sendMessage(const TrayWindow &window, const std::string &message) {
  // at throws for a window whose process is not a launcher.
  auto &l = launchers_.at(window.process);
  if (message != "VeltroTray-Quit" || l.ended)
    return;
  ++l.asked;
  // With quitAfter 2, the launcher ends on the second quit message. With 0 it keeps counting but
  // never ends.
  l.ended = l.quitAfter > 0 && l.asked >= l.quitAfter;
}

bool FakeSetupSystem::hasEnded(std::uint32_t process) {
  // A listed process is always running. Otherwise an unknown id, or a launcher that has ended,
  // counts as ended.
  if (processes_.count(process))
    return false;
  const auto at = launchers_.find(process);
  return at == launchers_.end() || at->second.ended;
}

} // namespace veltro::setup
