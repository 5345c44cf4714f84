// Compiled into every GoogleTest program (through gtest_main, see the top CMakeLists.txt): under
// ./run test (VELTRO_ALL_BUILT=1), where everything a test needs is built and provided (a display,
// a locale with a decimal comma, root to play a second user), a skipped test fails with its reason,
// so that a test that did not run never passes for one that did. A hand-run still skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The failure is added when the test ends: GoogleTest holds a lock while it hands a result to the
// listeners, so one added right then would wait on it for ever. Listeners hear a test's end before
// the printers do, so the test is printed and recorded as failed.
class SkipFailsWhenAllBuilt : public testing::EmptyTestEventListener {
  struct Skip {
    std::string file;
    int line;
    std::string reason;
  };
  std::optional<Skip> skip_;

  void OnTestPartResult(const testing::TestPartResult &part) override {
    if (part.type() == testing::TestPartResult::kSkip && !skip_)
      skip_ = Skip{part.file_name() ? part.file_name() : "(unknown file)", part.line_number(),
                   part.message() ? part.message() : ""};
  }
  void OnTestEnd(const testing::TestInfo &) override {
    if (!skip_)
      return;
    const Skip skip = *skip_;
    skip_.reset();
    ADD_FAILURE_AT(skip.file.c_str(), skip.line)
        << "skipped under ./run test, where everything it needs is provided; the reason given: "
        << (skip.reason.empty() ? "(none)" : skip.reason);
  }
};

const bool installed = [] {
  const char *allBuilt = std::getenv("VELTRO_ALL_BUILT");
  if (allBuilt && std::strcmp(allBuilt, "1") == 0)
    testing::UnitTest::GetInstance()->listeners().Append(new SkipFailsWhenAllBuilt);
  return true;
}();

} // namespace
