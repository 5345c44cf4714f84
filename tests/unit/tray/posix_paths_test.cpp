// POSIX paths: join, lexical clean, absolute, same.
#include "posix_paths.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(PosixPaths, CleanJoinParentAbsoluteSame) {
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"/a//b/./c/", "/a/b/c"}, {"/../a", "/a"}, {"a/../../b", "../b"}, {"", "."}, {"/", "/"},
      {"a\\b/../c", "c"}, // a backslash is part of a name here
  };
  for (const auto &[in, out] : clean)
    EXPECT_EQ(posix::cleanPath(in), out) << in;
  EXPECT_EQ(posix::joinPath({"/opt/veltro", "", "resources", "node"}), "/opt/veltro/resources/node");
  EXPECT_EQ(posix::joinPath({"", ""}), "");
  EXPECT_EQ(posix::parentDir("/opt/veltro/Veltro"), "/opt/veltro");
  EXPECT_EQ(posix::parentDir("/Veltro"), "/");
  EXPECT_EQ(posix::parentDir("Veltro"), ".");
  EXPECT_TRUE(posix::isAbsolutePath("/x"));
  EXPECT_FALSE(posix::isAbsolutePath("x/y"));
  EXPECT_FALSE(posix::isAbsolutePath("C:\\x"));
  EXPECT_TRUE(posix::samePath("/usr//bin/./node", "/usr/bin/node"));
  EXPECT_FALSE(posix::samePath("/usr/bin/Node", "/usr/bin/node")); // names keep their case
  EXPECT_FALSE(posix::samePath("usr/bin/node", "usr/bin/node"));   // relative: never the same file
}

} // namespace
