// Opening the page: a second start, which addresses are handed on, the browser with the launcher's
// own profile, and the system's handler. Both systems' rules first, then each system's own way of
// finding its browser.
#include "systems.h"

using namespace veltro;
using namespace systems;
using fake::world;
using namespace std::chrono_literals;

namespace {

// The address as a JSON string.
std::string jsonString(const std::string &text) {
  std::string quoted = "\"";
  for (const char ch : text)
    quoted += ch == '\\' || ch == '"' ? std::string("\\") + ch : std::string(1, ch);
  return quoted + "\"";
}

// ---- Both systems --------------------------------------------------------------------------------

TEST_P(Flows, SecondInstanceOpensThePageInTheBrowserWithItsOwnProfile) {
  world().mutexExists = true;
  sys().installBrowser();
  const std::string url = "http://127.0.0.1:2/a b?\"q\"";
  writeState(R"({"pid":1,"port":2,"url":)" + jsonString(url) + "}");
  EXPECT_EQ(runMain(), 0);
  EXPECT_FALSE(world().trayRunning);
  const fake::Child *browser = world().lastSpawnOf(sys().browser);
  ASSERT_NE(browser, nullptr);
  const std::vector<std::string> args = {"--app=" + url, "--user-data-dir=" + sys().profile(),
                                         "--no-first-run"};
  EXPECT_EQ(browser->spawn.args, args);
  EXPECT_FALSE(browser->spawn.noWindow);
  EXPECT_TRUE(browser->spawn.shown); // not hidden: the page is what the user asked to see
  EXPECT_FALSE(browser->spawn.env.has_value());
  EXPECT_TRUE(world().boxes.empty());
}

TEST_P(Flows, SecondInstanceWithoutAddressAsksTheUserToWait) {
  world().mutexExists = true;
  writeState(R"({"pid":1,"port":2})");
  EXPECT_EQ(runMain(), 0);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "Veltro 还在启动中，请稍候再点「打开」。");
  EXPECT_EQ(world().boxes[0].caption, "Veltro");
  EXPECT_TRUE(world().children.empty());
}

TEST_P(Flows, SecondInstanceWithAutostartEndsAtOnce) {
  world().mutexExists = true;
  serviceUp();
  world().argv.push_back("--AutoStart");
  EXPECT_EQ(runMain(), 0);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_TRUE(world().children.empty());
  EXPECT_EQ(world().probes, 0);
}

TEST_P(Flows, BrandNameChangesBoxesAndProfile) {
  world().mutexExists = true;
  world().files[sys().brandFile()] = R"({"productName":"Acme 计时"})";
  EXPECT_EQ(runMain(), 0);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "Acme 计时 还在启动中，请稍候再点「打开」。");
  EXPECT_EQ(world().boxes[0].caption, "Acme 计时");

  writeState(R"({"url":"http://x/"})");
  sys().installBrowser();
  start();
  openPage();
  ASSERT_EQ(world().children.size(), 1u);
  EXPECT_EQ(world().children[0].spawn.args[1], "--user-data-dir=" + sys().profile("Acme 计时"));
}

// Only a web address is handed on, to the browser or to the system's handler; any other tells the
// user that the service gave an address that cannot be opened (not that it is still starting,
// which it would say for ever).
TEST_P(Flows, OnlyWebAddressesAreOpened) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:9/", true},
      {"HTTPS://example.com/x", true},
      {"127.0.0.1:5173/", false},
      {"C:\\Windows\\notepad.exe", false},
      {"/usr/bin/xterm", false},
      {"file:///C:/x", false},
      {"file:///etc/passwd", false},
      {"\\\\host\\share", false},
      {"javascript:alert(1)", false},
      {"calc", false},
      {"http:/x", false},
  };
  for (const bool withBrowser : {true, false}) {
    for (const auto &[url, opened] : cases) {
      SetUp();
      if (withBrowser)
        sys().installBrowser();
      start();
      writeState("{\"url\":" + jsonString(url) + "}");
      ASSERT_EQ(state().URL, url);
      openPage();
      const std::string program = withBrowser ? sys().browser : sys().handler;
      EXPECT_EQ(world().children.size(), opened ? 1u : 0u) << url << " (" << program << ")";
      if (opened) {
        EXPECT_EQ(world().children[0].spawn.program, program) << url;
      } else {
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Veltro 后台服务给出的页面地址无法打开：\n" + url})
            << url;
      }
    }
  }
}

// Without a browser the address goes to the system's handler, also while the service does not
// answer yet: no probe is made. Each Open starts one more.
TEST_P(Flows, WithoutABrowserTheAddressGoesToTheSystemsHandler) {
  start();
  writeState(R"({"url":"http://127.0.0.1:9/"})");
  openPage();
  const fake::Child *handler = world().lastSpawnOf(sys().handler);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->spawn.args, sys().handlerArgs("http://127.0.0.1:9/"));
  EXPECT_TRUE(handler->spawn.shown); // Windows' rundll32 hands its show state on to the browser
  EXPECT_EQ(world().probes, 0);
  openPage();
  EXPECT_EQ(world().spawnsOf(sys().handler).size(), 2u);
}

TEST_P(Flows, OpenTwiceStartsTwoBrowsers) {
  sys().installBrowser();
  start();
  serviceUp();
  world().clicks = {{t0(), 0}, {t0() + 1s, 0}};
  EXPECT_THROW(menuTask(), fake::Blocked); // waits for a next click that never comes
  const auto browsers = world().spawnsOf(sys().browser);
  ASSERT_EQ(browsers.size(), 2u);
  EXPECT_EQ(browsers[0]->spawn.args, browsers[1]->spawn.args);
}

// A program named without a path is found only in absolute PATH entries, never in the current
// directory. Windows then shows nothing; Linux gives the user the address to open by hand.
TEST_P(Flows, ProgramsOnlyFromAbsolutePathEntries) {
  const std::string url = "http://127.0.0.1:9/";
  if (sys().windows) {
    world().setEnv("PATH", "bin;.;C:\\empty");
    for (const char *planted : {"rundll32.exe", "bin\\rundll32.exe"})
      world().files[planted] = "";
  } else {
    world().setEnv("PATH", "bin:.:");
    for (const char *planted : {"bin/chromium", "bin/xdg-open", "xdg-open"}) {
      world().files[planted] = "";
      world().executables.push_back(planted);
    }
  }
  start();
  writeState("{\"url\":\"" + url + "\"}");
  openPage();
  EXPECT_TRUE(world().children.empty());
  EXPECT_EQ(boxTexts(), sys().windows ? std::vector<std::string>{}
                                      : std::vector<std::string>{
                                            "Veltro 找不到可以打开页面的浏览器，请在浏览器中打开：\n" + url});
}

// ---- Windows: Edge, its profile, rundll32 ----------------------------------------------------------

TEST_P(WindowsFlows, FindEdgeOrder) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> installed;
    std::string expect;
  };
  const std::string x86 = "C:\\PF86", pf = "C:\\PF", local = "C:\\L";
  auto edgeIn = [](const std::string &base) { return base + "\\Microsoft\\Edge\\Application\\msedge.exe"; };
  const std::vector<Case> cases = {
      {"x86 before plain",
       {{"ProgramFiles(x86)", x86}, {"ProgramFiles", pf}},
       {edgeIn(x86), edgeIn(pf)},
       edgeIn(x86)},
      {"plain when x86 lacks it",
       {{"ProgramFiles(x86)", x86}, {"ProgramFiles", pf}},
       {edgeIn(pf)},
       edgeIn(pf)},
      {"per-user install", {{"ProgramFiles", pf}, {"LOCALAPPDATA", local}}, {edgeIn(local)}, edgeIn(local)},
      {"none", {{"ProgramFiles", pf}}, {}, ""},
      {"unset variable is not the current directory", {}, {"Microsoft\\Edge\\Application\\msedge.exe"}, ""},
      {"relative variable is not the current directory",
       {{"ProgramFiles(x86)", "PF86"}},
       {"PF86\\Microsoft\\Edge\\Application\\msedge.exe"},
       ""},
  };
  for (const auto &c : cases) {
    SetUp();
    world().env.clear();
    for (const auto &[k, v] : c.env)
      world().setEnv(k, v);
    for (const auto &f : c.installed)
      world().files[f] = "";
    start();
    // Without PATH there is no rundll32 either: only Edge can open the page.
    const PageCommand command = world().conventions->pageCommand(startup(), "http://127.0.0.1:9/");
    EXPECT_EQ(command.spawn ? command.spawn->program : "", c.expect) << c.name;
  }
}

TEST_P(WindowsFlows, TheProfileFolderIsAlwaysAbsolute) {
  struct Case {
    const char *name;
    std::optional<std::string> localAppData;
    std::string knownFolder;
    std::string profile; // "" : no profile can be made, the default handler gets the address
  };
  const std::vector<Case> cases = {
      {"from LOCALAPPDATA", "D:\\Local", "C:\\Known", "D:\\Local\\Veltro\\EdgeProfile"},
      {"unset", std::nullopt, "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"empty", "", "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"relative", "Local", "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"drive-relative", "D:Local", "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"no folder known either", std::nullopt, "", ""},
  };
  for (const auto &c : cases) {
    SetUp();
    world().unsetEnv("LOCALAPPDATA");
    if (c.localAppData)
      world().setEnv("LOCALAPPDATA", *c.localAppData);
    world().knownLocalAppData = c.knownFolder;
    sys().installBrowser();
    start();
    writeState(R"({"url":"http://127.0.0.1:9/"})");
    openPage();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    const auto &spawned = world().children[0].spawn;
    if (c.profile.empty()) {
      EXPECT_EQ(spawned.program, sys().handler) << c.name;
    } else {
      EXPECT_EQ(spawned.program, sys().browser) << c.name;
      EXPECT_EQ(spawned.args[1], "--user-data-dir=" + c.profile) << c.name;
    }
  }
}

// A script of the same name found first on PATH (taskkill.bat, rundll32.cmd) would run through
// cmd.exe with the page's address as its input: only an .exe is taken.
TEST_P(WindowsFlows, ScriptsOnPathAreSkippedForTheExeAfterThem) {
  const std::string taskkill = "C:\\Windows\\system32\\taskkill.exe";
  world().setEnv("PATH", "C:\\bin;C:\\Windows\\system32");
  for (const char *script : {"C:\\bin\\rundll32.cmd", "C:\\bin\\rundll32.bat", "C:\\bin\\rundll32.com",
                             "C:\\bin\\taskkill.bat", "C:\\bin\\taskkill.cmd"})
    world().files[script] = "";
  start();
  writeState(R"({"url":"http://127.0.0.1:9/"})");
  openPage();
  supervisor().startBackend();
  supervisor().stopBackend();
  std::vector<std::string> programs;
  for (const auto &c : world().children)
    programs.push_back(c.spawn.program);
  EXPECT_EQ(programs, (std::vector<std::string>{sys().handler, sys().runtime, taskkill}));
}

// ---- Linux: the browser, its profile, xdg-open -------------------------------------------------------

// A program found on PATH through a link (a snap's /snap/bin/node, a version manager's shim) is
// started under the path where it was found: a multi-call program picks its job from that name.
TEST_P(LinuxFlows, ProgramsStartUnderThePathTheyWereFoundAt) {
  world().executables = {"/snap/bin/node", "/snap/bin/chromium"};
  world().files["/snap/bin/node"] = world().files["/snap/bin/chromium"] = "";
  world().links = {{"/snap/bin/node", "/usr/bin/snap"}, {"/snap/bin/chromium", "/usr/bin/snap"}};
  world().setEnv("PATH", "/snap/bin:/usr/bin");
  start();
  supervisor().startBackend();
  serviceUp(4242);
  openPage();
  ASSERT_EQ(world().children.size(), 2u);
  EXPECT_EQ(world().children[0].spawn.program, "/snap/bin/node");
  EXPECT_EQ(world().children[1].spawn.program, "/snap/bin/chromium");
}

TEST_P(LinuxFlows, TheBrowserOrderAndTheProfile) {
  struct Case {
    const char *name;
    std::vector<std::string> browsers;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::map<std::string, std::string> links;
    std::string program;
    std::vector<std::string> args;
  };
  const std::string url = "http://127.0.0.1:51234/";
  const std::string profile = "--user-data-dir=/home/me/.local/share/Veltro/BrowserProfile";
  const std::vector<Case> cases = {
      {"Edge first",
       {"/usr/bin/chromium", "/usr/bin/microsoft-edge-stable", "/usr/bin/google-chrome"},
       {},
       {},
       "/usr/bin/microsoft-edge-stable",
       {"--app=" + url, profile, "--no-first-run"}},
      {"then Chromium",
       {"/usr/bin/google-chrome", "/usr/bin/chromium-browser"},
       {},
       {},
       "/usr/bin/chromium-browser",
       {"--app=" + url, profile, "--no-first-run"}},
      {"then Chrome",
       {"/usr/bin/google-chrome-stable"},
       {},
       {},
       "/usr/bin/google-chrome-stable",
       {"--app=" + url, profile, "--no-first-run"}},
      {"XDG_DATA_HOME when absolute",
       {"/usr/bin/chromium"},
       {{"XDG_DATA_HOME", "/data"}},
       {},
       "/usr/bin/chromium",
       {"--app=" + url, "--user-data-dir=/data/Veltro/BrowserProfile", "--no-first-run"}},
      {"a relative XDG_DATA_HOME is not used",
       {"/usr/bin/chromium"},
       {{"XDG_DATA_HOME", "data"}},
       {},
       "/usr/bin/chromium",
       {"--app=" + url, profile, "--no-first-run"}},
      // A confined snap may write only its own folders, not a hidden folder of the home.
      {"a snap browser: its own common folder",
       {"/snap/bin/chromium"},
       {{"XDG_DATA_HOME", "/data"}},
       {{"/snap/bin/chromium", "/usr/bin/snap"}},
       "/snap/bin/chromium",
       {"--app=" + url, "--user-data-dir=/home/me/snap/chromium/common/Veltro/BrowserProfile",
        "--no-first-run"}},
      {"a link to a snap's app",
       {"/usr/local/bin/chromium"},
       {},
       {{"/usr/local/bin/chromium", "../../../snap/bin/chromium.launcher"},
        {"/snap/bin/chromium.launcher", "/usr/bin/snap"}},
       "/usr/local/bin/chromium",
       {"--app=" + url, "--user-data-dir=/home/me/snap/chromium/common/Veltro/BrowserProfile",
        "--no-first-run"}},
      {"a link that leaves /snap alone",
       {"/usr/bin/chromium"},
       {},
       {{"/usr/bin/chromium", "/usr/lib/chromium/chromium"}},
       "/usr/bin/chromium",
       {"--app=" + url, profile, "--no-first-run"}},
      {"no absolute profile folder: xdg-open",
       {"/usr/bin/chromium"},
       {{"HOME", "home"}},
       {},
       "/usr/bin/xdg-open",
       {url}},
      {"no browser: xdg-open", {}, {}, {}, "/usr/bin/xdg-open", {url}},
  };
  for (const auto &c : cases) {
    SetUp();
    for (const auto &b : c.browsers) {
      world().executables.push_back(b);
      world().files[b] = "";
    }
    world().setEnv("PATH", "/usr/local/bin:/usr/bin:/snap/bin");
    world().links = c.links;
    start();
    serviceUp();
    for (const auto &[k, v] : c.env)
      v ? world().setEnv(k, *v) : world().unsetEnv(k);
    openPage();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    EXPECT_EQ(world().children[0].spawn.program, c.program) << c.name;
    EXPECT_EQ(world().children[0].spawn.args, c.args) << c.name;
  }
}

// With no app-mode browser and no working xdg-open the user gets the address to open by hand.
TEST_P(LinuxFlows, NothingToOpenThePageWithShowsTheAddress) {
  const std::string url = "http://127.0.0.1:51234/";
  const std::string box = "Veltro 找不到可以打开页面的浏览器，请在浏览器中打开：\n" + url;
  struct Case {
    const char *name;
    bool xdgOpen;
    int exitCode;
    bool told;
  };
  const std::vector<Case> cases = {
      {"xdg-open hands the address on", true, 0, false},
      {"xdg-open finds no handler", true, 3, true},
      {"no xdg-open either", false, 0, true},
  };
  for (const auto &c : cases) {
    for (const bool secondStart : {false, true}) {
      SetUp();
      if (!c.xdgOpen)
        world().executables = {sys().runtime};
      world().exitCodes[sys().handler] = c.exitCode;
      serviceUp();
      if (secondStart) {
        world().mutexExists = true;
        EXPECT_EQ(runMain(), 0);
      } else {
        start();
        openPage();
        world().runTasks(); // the task that waits for xdg-open
      }
      EXPECT_EQ(boxTexts(), c.told ? std::vector<std::string>{box} : std::vector<std::string>{})
          << c.name << (secondStart ? " (second start)" : "");
    }
  }
}

} // namespace
