// Start-up, on both systems: where the launcher's files are (the data home rule), a launcher that
// cannot tell where it lies, the one-instance lock, and how much of a file is read.
#include "systems.h"

using namespace veltro;
using namespace systems;
using fake::world;

namespace {

TEST_P(Flows, StartupPathsFollowTheDataHomeRule) {
  struct Case {
    const char *name;
    std::optional<std::string> korviHome; // "*": the system's folder outside the home
    std::optional<std::string> brandJson;
    std::string dataHome; // "": the home's .veltro-client; "*": the folder outside the home
    std::string logName = "veltro.log";
  };
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, ""},
      {"KORVI_HOME wins over the brand", "*", R"({"dataDirName":"other"})", "*"},
      {"empty KORVI_HOME is unset", "", std::nullopt, ""},
      {"brand data folder and log name", std::nullopt, R"({"dataDirName":".acme","logFileName":"acme.log"})",
       sys().at({sys().home, ".acme"}), "acme.log"},
      {"malformed brand keeps defaults", std::nullopt, R"({"dataDirName":".acme","winMutex":1})", ""},
  };
  for (const auto &c : cases) {
    SetUp();
    const std::string dataHome = c.dataHome == "*" ? sys().elsewhere : c.dataHome;
    if (c.korviHome)
      world().setEnv("KORVI_HOME", *c.korviHome == "*" ? sys().elsewhere : *c.korviHome);
    if (c.brandJson)
      world().files[sys().brandFile()] = *c.brandJson;
    start();
    EXPECT_EQ(startup().resourcesDir, sys().resources()) << c.name;
    EXPECT_EQ(startup().statePath, sys().state(dataHome)) << c.name;
    EXPECT_EQ(startup().logPath, sys().log(dataHome, c.logName)) << c.name;
  }
}

// Without its own absolute path the launcher would take its runtime and brand.json from the working
// directory (System32 at logon, a Downloads folder): it starts nothing and says so.
TEST_P(Flows, WithoutAnAbsoluteOwnPathNothingStarts) {
  const std::vector<std::string> exes =
      sys().windows ? std::vector<std::string>{"", "Veltro.exe", "Apps\\Veltro\\Veltro.exe", "C:Veltro.exe"}
                    : std::vector<std::string>{"", "Veltro", "opt/veltro/Veltro", "./Veltro"};
  for (const std::string &exe : exes) {
    SetUp();
    world().exe = exe;
    world().files[sys().at({"resources", "node", sys().windows ? "node.exe" : "node"})] = "";
    world().files[sys().at({"resources", "brand.json"})] = R"({"productName":"Planted"})";
    sys().installBrowser();
    serviceUp();
    for (const bool second : {false, true}) {
      world().mutexExists = second;
      world().boxes.clear();
      EXPECT_EQ(runMain(), 1) << exe;
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"无法启动 Veltro 后台服务：无法确定本程序所在的位置。"})
          << exe;
      EXPECT_TRUE(world().children.empty()) << exe;
      EXPECT_FALSE(world().trayRunning) << exe;
      EXPECT_TRUE(world().mutexNames.empty()) << exe;
    }
  }
}

// The lock is named after the brand's winMutex, as this system names its locks, for the first
// start (which then runs the tray) and a later one (which ends).
TEST_P(Flows, TheLockIsNamedAfterTheBrandMutex) {
  for (const bool second : {false, true}) {
    SetUp();
    world().files[sys().brandFile()] = R"({"winMutex":"AcmeTray"})";
    world().mutexExists = second;
    serviceUp();
    if (second)
      world().argv.push_back("--AUTOSTART");
    EXPECT_EQ(runMain(), 0) << second;
    EXPECT_EQ(world().mutexNames, std::vector<std::string>{sys().lockName("AcmeTray")}) << second;
    EXPECT_EQ(world().trayRunning, !second) << second;
    if (second) {
      EXPECT_TRUE(world().children.empty());
    }
  }
}

TEST_P(Flows, FilesAreReadUpToOneMebibyte) {
  // A document of exactly `size` bytes: {"pid":5,"port":6,"url":"http://x/","pad":"aaa..."}.
  auto document = [](std::size_t size, const std::string &head) {
    std::string doc = head + R"(,"pad":")";
    doc += std::string(size - doc.size() - 2, 'a');
    return doc + "\"}";
  };
  const std::size_t mib = 1 << 20;
  for (const auto &[size, read] : {std::pair{mib, true}, std::pair{mib + 1, false}}) {
    SetUp();
    world().files[sys().brandFile()] = document(size, R"({"productName":"Acme")");
    start();
    EXPECT_EQ(startup().brand.ProductName, read ? "Acme" : "Veltro") << size;
    writeState(document(size, R"({"pid":5,"port":6,"url":"http://x/")"));
    ASSERT_EQ(world().files[sys().state()].size(), size);
    EXPECT_EQ(state().Pid, read ? 5 : 0) << size;
  }
  EXPECT_EQ(world().readLimits, std::vector<std::size_t>(world().readLimits.size(), mib));
}

} // namespace
