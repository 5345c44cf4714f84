// The bounded read of regular files only, on the real file system of the host (natively, and the
// Windows build under Wine).
#include "common/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Paths are handed over as UTF-8, as both programs hold them.
std::string utf8(const fs::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() /
                 ("common-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string write(const std::string &name, const std::string &text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return utf8(dir / name);
  }
};

TEST(RegularFile, OnlyWholeRegularFilesWithinTheLimit) {
  Scratch scratch;
  const std::size_t limit = 64;
  struct Case {
    const char *name;
    std::string path;
    std::optional<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"a small file", scratch.write("small", "{\"pid\":1}\r\n"), "{\"pid\":1}\r\n"},
      {"an empty file", scratch.write("empty", ""), ""},
      {"exactly the limit", scratch.write("exact", std::string(limit, 'x')), std::string(limit, 'x')},
      {"one byte over", scratch.write("over", std::string(limit + 1, 'x')), std::nullopt},
      {"bytes kept as they are", scratch.write("bytes", std::string("\xEF\xBB\xBF\0\xFF", 5)),
       std::string("\xEF\xBB\xBF\0\xFF", 5)},
      {"a folder", utf8(scratch.dir), std::nullopt},
      {"missing", utf8(scratch.dir / "missing"), std::nullopt},
      {"a name under a file", utf8(scratch.dir / "small" / "x"), std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(common::readRegularFile(c.path, limit), c.expect) << c.name;
}

TEST(RegularFile, NonAsciiPaths) {
  Scratch scratch;
  const fs::path path = scratch.dir / fs::path(u8"工时 ü.json");
  std::ofstream(path, std::ios::binary) << "ok";
  EXPECT_EQ(common::readRegularFile(utf8(path), 16), "ok");
}

} // namespace
