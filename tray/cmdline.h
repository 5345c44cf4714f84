// Command lines and environments of the launcher's child processes, and its own switches.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {

// Quotes one argument by the rules that CommandLineToArgvW and the C runtime undo: an argument
// with no space, tab, newline or quote stays as it is (an empty one becomes ""); otherwise it is
// wrapped in quotes, backslashes before a quote and before the closing quote are doubled, and
// each quote is escaped. So every string comes back as exactly one argument.
std::string quoteArg(std::string_view arg);

// The program followed by its arguments, each quoted.
std::string commandLine(std::string_view program, const std::vector<std::string> &args);

// "--autostart" compared under simple case folding; true when any argument after the first matches.
bool hasAutostart(const std::vector<std::string> &argv);

// The command a start hands to the running launcher: "open", "status" or "quit" for --open,
// --status and --quit (compared as --autostart is; the last one given counts); "" for none.
std::string launcherCommand(const std::vector<std::string> &argv);

// Finds a program named without a path in the ';'-separated PATH directories: "<name>.exe" (or the
// name as it is when it ends in ".exe"), the first that `isFile` accepts. Only an .exe: a script of
// that name (.bat, .cmd) would run through cmd.exe with its arguments as its input. The current
// directory is never searched, and neither are relative PATH entries.
std::string searchPath(std::string_view name, std::string_view pathVar,
                       const std::function<bool(const std::string &)> &isFile);

// Finds a program named without a path in the ':'-separated PATH directories, taking the first
// that `isExecutable` accepts. Relative entries (the empty one included: the current directory in
// disguise) are skipped, and a name holding a '/' is never looked up.
std::string searchPosixPath(std::string_view name, std::string_view pathVar,
                            const std::function<bool(const std::string &)> &isExecutable);

// The child's environment: the given entries in their order plus "VELTRO_APP=" + exePath at the
// end; the later entry of a name wins, at its own position. Names compare without case (Windows)
// unless `namesKeepCase` (POSIX).
std::vector<std::string> childEnvironment(const std::vector<std::string> &env, std::string_view exePath,
                                          bool namesKeepCase = false);

} // namespace veltro
