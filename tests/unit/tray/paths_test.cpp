// Windows paths: join, lexical clean, absolute, and whether two paths name the same file.
#include "paths.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(Paths, JoinAndClean) {
  // cleanPath turns slashes into backslashes and drops doubled separators and "."; ".." at a root
  // vanishes ("C:\\..\\a" gives "C:\\a") but stays in a relative path ("a\\..\\..\\b" gives
  // "..\\b").
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"C:/a/b/", "C:\\a\\b"},
      {"C:\\a\\\\b\\.\\c", "C:\\a\\b\\c"},
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\a", "C:\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {"", "."},
      {"C:", "C:."},
      {".\\resources", "resources"},
  };
  for (const auto &[in, out] : clean)
    EXPECT_EQ(cleanPath(in), out) << in;

  // Empty parts are skipped, the separators where parts meet are merged, and the result is
  // cleaned, so ".." after "C:\\app" gives "C:\\data".
  EXPECT_EQ(joinPath({"C:\\Users\\me", ".veltro-client", "veltro-launcher", "state.json"}),
            "C:\\Users\\me\\.veltro-client\\veltro-launcher\\state.json");
  EXPECT_EQ(joinPath({"D:\\data", "", "veltro-launcher", "state.json"}),
            "D:\\data\\veltro-launcher\\state.json");
  EXPECT_EQ(joinPath({"C:\\x\\", "\\node\\", "node.exe"}), "C:\\x\\node\\node.exe");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"", "a"}), "a");
  EXPECT_EQ(joinPath({"C:\\app", "..", "data"}), "C:\\data");
  // A file at a drive's root keeps its backslash, "C:\\", not the drive-relative "C:".
  EXPECT_EQ(parentDir("C:\\Program Files\\Veltro\\Veltro.exe"), "C:\\Program Files\\Veltro");
  EXPECT_EQ(parentDir("Veltro.exe"), ".");
  EXPECT_EQ(parentDir(""), ".");
  EXPECT_EQ(parentDir("C:\\Veltro.exe"), "C:\\");
}

TEST(Paths, AbsoluteAndSame) {
  // "C:x" and "\\x" still hang on a current folder or drive, so only a drive letter with a
  // separator, or two leading separators, counts.
  const std::vector<std::pair<std::string, bool>> absolute = {
      {"C:\\x", true},
      {"c:/x", true},
      {"\\\\server\\share", true},
      {"//server/share", true},
      {"C:x", false},
      {"\\x", false},
      {"x", false},
      {"", false},
      {"1:\\x", false},
      {"\\\\?\\C:\\x", true},
  };
  for (const auto &[path, expect] : absolute)
    EXPECT_EQ(isAbsolutePath(path), expect) << path;

  struct Case {
    std::string a, b;
    bool same;
  };
  // Paths compare after cleaning, with ASCII case folded and "\\\\?\\" prefixes removed; a
  // relative or empty path matches nothing, not even itself.
  const std::vector<Case> cases = {
      {"C:\\App\\node.exe", "C:\\App\\node.exe", true},
      {"C:\\App\\node.exe", "c:\\APP\\NODE.EXE", true},
      {"C:\\App\\x\\..\\.\\node.exe", "C:/App//node.exe", true},
      {"\\\\?\\C:\\App\\node.exe", "C:\\App\\node.exe", true},
      {"\\\\?\\UNC\\srv\\share\\node.exe", "\\\\srv\\share\\node.exe", true},
      {"C:\\App\\node.exe", "D:\\App\\node.exe", false},
      {"C:\\App\\node.exe", "C:\\App\\node.ex", false},
      {"C:\\App\\node.exe", "C:\\App\\node.exe\\x", false},
      {"App\\node.exe", "App\\node.exe", false}, // relative: no telling what it names
      {"", "", false},
      {"C:\\计时\\node.exe", "c:\\计时\\NODE.exe", true},
      // Outside ASCII the text must match exactly: the volume's own case table is not known here.
      {"C:\\Éa\\node.exe", "C:\\éa\\node.exe", false},
      {"C:\\\xE2\x84\xAA\\node.exe", "C:\\k\\node.exe", false},
  };
  // Each case runs both ways, so the argument order must not change the answer.
  for (const auto &c : cases) {
    EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(samePath(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

} // namespace
