// Command lines, switches, PATH look-ups and the child's environment.
#include "cmdline.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(Switches, Autostart) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"Veltro.exe"}, false},
      {{"Veltro.exe", "--autostart"}, true},
      {{"Veltro.exe", "x", "--AutoStart", "y"}, true},
      {{"Veltro.exe", "--AUTOSTART"}, true},
      {{"Veltro.exe", "--autostart=1"}, false},
      {{"Veltro.exe", "-autostart"}, false},
      {{"Veltro.exe", "--auto\xC5\xBFtart"}, true},
      {{"--autostart"}, false}, // the program's own name does not count
  };
  for (const auto &[argv, expect] : cases)
    EXPECT_EQ(hasAutostart(argv), expect) << argv.back();
}

TEST(CommandLine, QuotingRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\path\\", "C:\\path\\"},
      {"C:\\my path\\", "\"C:\\my path\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"http://x/?q=\"a b\"", "\"http://x/?q=\\\"a b\\\"\""},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(quoteArg(in), out) << in;
  EXPECT_EQ(commandLine("C:\\Program Files\\node\\node.exe", {"C:\\app\\veltro-run.mjs"}),
            "\"C:\\Program Files\\node\\node.exe\" C:\\app\\veltro-run.mjs");
}

// Only an .exe, from absolute PATH folders: a script of the same name found first (taskkill.bat,
// rundll32.cmd) would run through cmd.exe with its arguments as its input, and a relative entry is
// the current directory in disguise.
TEST(CommandLine, PathLookupTakesOnlyAnExeFromAbsoluteFolders) {
  const std::set<std::string> files = {"c:\\windows\\system32\\taskkill.exe",
                                       "c:\\tools\\rundll32.com",
                                       "c:\\tools\\rundll32.cmd",
                                       "c:\\tools\\taskkill.bat",
                                       "c:\\tools\\rundll32.exe",
                                       "c:\\scripts\\tool.cmd",
                                       "taskkill.exe",
                                       "evil.exe",
                                       "tools\\evil.exe"};
  auto isFile = [&](std::string p) { // file names compare without case, as on Windows
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    return files.count(p) > 0;
  };
  struct Case {
    std::string name, path, found;
  };
  const std::string path = "C:\\tools;;\"C:\\Windows\\system32\"";
  const std::vector<Case> cases = {
      {"taskkill", path, "C:\\Windows\\system32\\taskkill.exe"}, // taskkill.bat before it is skipped
      {"rundll32", path, "C:\\tools\\rundll32.exe"},             // and so are .com and .cmd
      {"taskkill.exe", path, "C:\\Windows\\system32\\taskkill.exe"},
      {"TASKKILL.EXE", path, "C:\\Windows\\system32\\TASKKILL.EXE"},
      {"tool", "C:\\scripts", ""},
      {"tool.cmd", "C:\\scripts", ""},
      {"evil", "", ""},
      {"evil", ".;tools;C:\\tools", ""},
      {"..\\taskkill", path, ""},
      {"C:\\Windows\\system32\\taskkill", path, ""},
      {"taskkill", "C:\\nowhere", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(searchPath(c.name, c.path, isFile), c.found) << c.name << " in " << c.path;
}

TEST(ChildEnvironment, AppendsVeltroAppAndTheLaterNameWins) {
  const std::vector<std::string> env = {"=C:=C:\\x", "Path=C:\\w", "veltro_app=old", "HOME=h",
                                        "PATH=C:\\later"};
  const std::vector<std::string> expect = {"=C:=C:\\x", "HOME=h", "PATH=C:\\later",
                                           "VELTRO_APP=C:\\a\\Veltro.exe"};
  EXPECT_EQ(childEnvironment(env, "C:\\a\\Veltro.exe"), expect);
  EXPECT_EQ(childEnvironment({}, ""), std::vector<std::string>{"VELTRO_APP="});
}

TEST(SearchPosixPath, OnlyAbsoluteEntriesAndPlainNames) {
  const std::vector<std::string> files = {"/usr/bin/node", "/opt/tools/node", "/home/me/bin/xdg-open"};
  auto isExecutable = [&](const std::string &p) {
    return std::find(files.begin(), files.end(), p) != files.end();
  };
  EXPECT_EQ(searchPosixPath("node", "/opt/tools:/usr/bin", isExecutable), "/opt/tools/node");
  EXPECT_EQ(searchPosixPath("node", "/nowhere::/usr/bin/", isExecutable), "/usr/bin/node");
  // The empty entry and relative ones would be the current directory: skipped.
  EXPECT_EQ(searchPosixPath("node", ":.:bin:usr/bin", isExecutable), "");
  EXPECT_EQ(searchPosixPath("xdg-open", "/home/me/bin", isExecutable), "/home/me/bin/xdg-open");
  for (const char *name : {"", ".", "..", "bin/xdg-open", "/usr/bin/node", "../bin/node"})
    EXPECT_EQ(searchPosixPath(name, "/usr/bin:/home/me", isExecutable), "") << name;
}

TEST(ChildEnvironment, NamesKeepTheirCaseOnLinux) {
  const std::vector<std::string> env = {"veltro_app=mine", "VELTRO_APP=old", "Path=a", "PATH=b"};
  const std::vector<std::string> expect = {"veltro_app=mine", "Path=a", "PATH=b", "VELTRO_APP=/opt/v/Veltro"};
  EXPECT_EQ(childEnvironment(env, "/opt/v/Veltro", true), expect);
}

} // namespace
