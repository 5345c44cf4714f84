// The launcher's pure rules: JSON decoding, brand and state records, paths, switches, quoting,
// PATH look-up, the child's environment, the service's runtime, web addresses, tray texts and the
// tray icon's bytes.
#include "cmdline.h"
#include "common/utf8.h"
#include "json.h"
#include "launcher.h"
#include "paths.h"
#include "posix_paths.h"
#include "probe.h"
#include "runtime.h"
#include "text.h"
#include "tray_text.h"
#include "web_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

using namespace veltro;

namespace {

struct BrandCase {
  const char *name;
  std::string doc;
  bool ok;
  brandCfg expect;
};

brandCfg with(std::string product, std::string mutex = "VeltroTray", std::string dir = ".veltro-client") {
  brandCfg b;
  b.ProductName = std::move(product);
  b.WinMutex = std::move(mutex);
  b.DataDirName = std::move(dir);
  return b;
}

TEST(BrandJson, DecodingRules) {
  const brandCfg defaults;
  const std::vector<BrandCase> cases = {
      {"empty object", "{}", true, defaults},
      {"product name", R"({"productName":"Acme"})", true, with("Acme")},
      {"empty text keeps default", R"({"productName":""})", true, defaults},
      {"key in other case", R"({"ProductName":"A"})", true, with("A")},
      {"key in capitals", R"({"PRODUCTNAME":"A"})", true, with("A")},
      {"all five fields, the last duplicate wins",
       "{\"dataDirName\":\"d\",\"winMutex\":\"m\",\"productName\":\"p\",\"logFileName\":\"l\","
       "\"helperName\":\"h\",\"winMutex\":\"m2\"}",
       true,
       [] {
         brandCfg b{"p", "d", "l", "h", "m2"};
         return b;
       }()},
      {"underscore is an ordinary character", R"({"product_name":"A"})", true, defaults},
      {"unknown keys skipped", R"({"colour":"red","nested":{"a":[1,{"b":null}]}})", true, defaults},
      {"wrong type anywhere applies nothing", R"({"productName":"A","winMutex":5})", false, defaults},
      {"boolean is wrong", R"({"productName":true})", false, defaults},
      {"null keeps default and is no error", R"({"productName":null,"winMutex":"M"})", true,
       with("Veltro", "M")},
      {"duplicate key, last wins", R"({"productName":"A","productName":"B"})", true, with("B")},
      {"exact and folded both apply in order", R"({"productName":"A","PRODUCTNAME":"B"})", true, with("B")},
      {"byte-order mark is malformed", "\xEF\xBB\xBF{\"productName\":\"A\"}", false, defaults},
      {"trailing text is malformed", R"({"productName":"A"} x)", false, defaults},
      {"two documents are malformed", R"({"productName":"A"}{})", false, defaults},
      {"top-level null", "null", true, defaults},
      {"top-level null with blanks", " \r\n\tnull\n", true, defaults},
      {"top-level array", R"(["productName"])", false, defaults},
      {"top-level string", R"("x")", false, defaults},
      {"empty document", "", false, defaults},
      {"only blanks", " \n", false, defaults},
      {"whitespace around", " \t\r\n{ \"productName\" : \"A\" }\r\n", true, with("A")},
      {"form feed is no JSON blank", "\f{}", false, defaults},
      {"unterminated", R"({"productName":"A")", false, defaults},
      {"trailing comma", R"({"productName":"A",})", false, defaults},
      {"single quotes", R"({'productName':'A'})", false, defaults},
      {"control character in text", "{\"productName\":\"a\tb\"}", false, defaults},
      {"escapes decoded", R"({"productName":"\u7ef4\u5c14 \"V\"\\\/"})", true, with("维尔 \"V\"\\/")},
      {"surrogate pair", R"({"productName":"\ud83d\ude00"})", true, with("\xF0\x9F\x98\x80")},
      {"bad escape", R"({"productName":"\x"})", false, defaults},
      {"unbalanced skipped value", R"({"x":[1,2})", false, defaults},
      {"bad number in skipped value", R"({"x":01})", false, defaults},
      {"utf-8 text kept as it is", R"({"productName":"时间"})", true, with("时间")},
  };
  for (const auto &c : cases) {
    brandCfg b;
    EXPECT_EQ(loadBrandFrom(c.doc, b), c.ok) << c.name;
    EXPECT_EQ(b.ProductName, c.expect.ProductName) << c.name;
    EXPECT_EQ(b.DataDirName, c.expect.DataDirName) << c.name;
    EXPECT_EQ(b.LogFileName, c.expect.LogFileName) << c.name;
    EXPECT_EQ(b.HelperName, c.expect.HelperName) << c.name;
    EXPECT_EQ(b.WinMutex, c.expect.WinMutex) << c.name;
  }
}

TEST(BrandJson, FoldedKeysMatchUnicodeSimpleFolding) {
  // U+212A KELVIN SIGN folds to k; U+017F LONG S folds to s; "\u0130" (I with dot) does not fold to i.
  EXPECT_TRUE(equalFoldAscii("--auto\xC5\xBFtart", "--autostart"));
  EXPECT_TRUE(equalFoldAscii("\xE2\x84\xAA", "k"));
  EXPECT_FALSE(equalFoldAscii("\xC4\xB0", "i"));
  EXPECT_FALSE(equalFoldAscii("pid ", "pid"));
  EXPECT_FALSE(equalFoldAscii("pi", "pid"));
  EXPECT_FALSE(equalFoldAscii("\xFF", "x"));
}

struct StateCase {
  const char *name;
  std::string doc;
  stateRecord expect;
};

TEST(StateJson, DecodingRules) {
  const std::vector<StateCase> cases = {
      {"all three",
       R"({"pid":12,"port":8080,"url":"http://127.0.0.1:8080/"})",
       {12, 8080, "http://127.0.0.1:8080/"}},
      {"url absent", R"({"pid":12,"port":8080})", {12, 8080, ""}},
      {"keys in other case", R"({"PID":1,"Port":2,"URL":"u"})", {1, 2, "u"}},
      {"port as a string", R"({"pid":1,"port":"8080","url":"u"})", {1, 0, "u"}},
      {"fraction", R"({"pid":1.5,"port":2,"url":"u"})", {0, 2, "u"}},
      {"integral fraction", R"({"pid":1.0,"port":2})", {0, 2, ""}},
      {"exponent", R"({"pid":1e3,"port":2})", {0, 2, ""}},
      {"2^63 is out of range", R"({"pid":9223372036854775808,"port":2})", {0, 2, ""}},
      {"largest", R"({"pid":9223372036854775807})", {INT64_MAX, 0, ""}},
      {"smallest", R"({"pid":-9223372036854775808})", {INT64_MIN, 0, ""}},
      {"below smallest", R"({"pid":-9223372036854775809,"port":3})", {0, 3, ""}},
      {"negative zero", R"({"port":-0})", {0, 0, ""}},
      {"negative port", R"({"port":-5,"url":"u"})", {0, -5, "u"}},
      {"null leaves zero", R"({"pid":null,"port":1})", {0, 1, ""}},
      {"last duplicate wins", R"({"port":1,"port":2,"Port":3})", {0, 3, ""}},
      {"wrong type after a good one keeps the good one", R"({"port":1,"port":"x"})", {0, 1, ""}},
      {"url as a number", R"({"url":5,"port":1})", {0, 1, ""}},
      {"half-written file", R"({"pid":1,"port":80)", {0, 0, ""}},
      {"trailing text", R"({"pid":1} {"pid":2})", {0, 0, ""}},
      {"byte-order mark", "\xEF\xBB\xBF{\"pid\":1}", {0, 0, ""}},
      {"null document", "null", {0, 0, ""}},
      {"array document", "[1,2]", {0, 0, ""}},
      {"other keys ignored", R"({"started":"now","pid":4})", {4, 0, ""}},
      {"leading zeros are malformed", R"({"pid":007})", {0, 0, ""}},
      {"plus sign is malformed", R"({"pid":+7})", {0, 0, ""}},
  };
  for (const auto &c : cases) {
    const stateRecord s = decodeState(c.doc);
    EXPECT_EQ(s.Pid, c.expect.Pid) << c.name;
    EXPECT_EQ(s.Port, c.expect.Port) << c.name;
    EXPECT_EQ(s.URL, c.expect.URL) << c.name;
  }
}

TEST(StateJson, DeepNestingIsValidatedWithoutRecursion) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(decodeState("{\"x\":" + deep + ",\"pid\":9}").Pid, 9);
  EXPECT_EQ(decodeState("{\"x\":" + deep + "],\"pid\":9}").Pid, 0);
}

TEST(Paths, JoinAndClean) {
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

  EXPECT_EQ(joinPath({"C:\\Users\\me", ".veltro-client", "veltro-launcher", "state.json"}),
            "C:\\Users\\me\\.veltro-client\\veltro-launcher\\state.json");
  EXPECT_EQ(joinPath({"D:\\data", "", "veltro-launcher", "state.json"}),
            "D:\\data\\veltro-launcher\\state.json");
  EXPECT_EQ(joinPath({"C:\\x\\", "\\node\\", "node.exe"}), "C:\\x\\node\\node.exe");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"", "a"}), "a");
  EXPECT_EQ(joinPath({"C:\\app", "..", "data"}), "C:\\data");
  EXPECT_EQ(parentDir("C:\\Program Files\\Veltro\\Veltro.exe"), "C:\\Program Files\\Veltro");
  EXPECT_EQ(parentDir("Veltro.exe"), ".");
  EXPECT_EQ(parentDir(""), ".");
  EXPECT_EQ(parentDir("C:\\Veltro.exe"), "C:\\");
}

TEST(Paths, AbsoluteAndSame) {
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
  for (const auto &c : cases) {
    EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(samePath(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

TEST(Runtime, WhichImagesAreTheService) {
  const std::string res = "C:\\Program Files\\Veltro\\resources";
  EXPECT_EQ(helperRuntime(res, "bun"), res + "\\node\\bun.exe");
  EXPECT_EQ(nodeRuntime(res), res + "\\node\\node.exe");
  const std::vector<std::pair<std::string, bool>> cases = {
      {res + "\\node\\node.exe", true},
      {res + "\\node\\bun.exe", true},
      {"c:\\program files\\veltro\\RESOURCES\\node\\Node.exe", true},
      {"\\\\?\\" + res + "\\node\\node.exe", true},
      {res + "\\node\\deno.exe", false},
      {res + "\\node.exe", false},
      {"C:\\Program Files\\nodejs\\node.exe", false},
      {"C:\\Windows\\System32\\notepad.exe", false},
      {"node.exe", false},
      {"", false},
  };
  for (const auto &[image, expect] : cases)
    EXPECT_EQ(isServiceImage(image, res, "bun"), expect) << image;
  // Without an executable path the resources folder is relative: no image can be the service.
  EXPECT_FALSE(isServiceImage("resources\\node\\node.exe", "resources", "node"));
}

TEST(WebAddress, OnlyHttpAndHttpsWithAHost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/", true},
      {"https://example.com", true},
      {"HTTP://EXAMPLE.COM/", true},
      {"hTtPs://x/y?z#w", true},
      {"http://user:pass@host/", true},
      {"http://[::1]:8080/", true},
      {"http://localhost:1/a b?q=\"x y\"", true}, // the rest is the browser's business
      {"http://x", true},
      {"http://host\\share", true}, // '\\' ends the host, as browsers read it
      {"C:\\Windows\\notepad.exe", false},
      {"c:/windows/notepad.exe", false},
      {"\\\\host\\share\\x.exe", false},
      {"//host/x", false},
      {"file:///C:/x", false},
      {"file://host/share", false},
      {"javascript:alert(1)", false},
      {"notepad", false},
      {"cmd /c calc", false},
      {"http:/x", false},
      {"http:\\\\x", false},
      {"http:x", false},
      {"https://", false},
      {"http://", false},
      {"http:///path", false},
      {"http://?q", false},
      {"http://#f", false},
      {"http://user@/", false},
      {"http://:8080/", false},
      {"http://[]/", false},
      {"http://[::1/", false},
      {"http:// /", false},
      {"http://a\tb/", false},
      {" http://x/", false},
      {"httpx://x/", false},
      {"ftp://x/", false},
      {"ms-settings:", false},
      {"", false},
  };
  for (const auto &[address, expect] : cases)
    EXPECT_EQ(isWebAddress(address), expect) << address;
}

TEST(TrayText, MenuLabelsShowAmpersands) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"打开 Veltro", "打开 Veltro"}, {"打开 A&B", "打开 A&&B"}, {"&&", "&&&&"}, {"&", "&&"}, {"", ""},
  };
  for (const auto &[title, label] : cases)
    EXPECT_EQ(menuLabel(title), label) << title;
}

TEST(TrayText, TooltipsKeepTheSuffixAndWholeCharacters) {
  const std::string running = " · 运行中 :51234"; // 13 UTF-16 units
  const std::string timeout = " · 启动超时";      // 7
  const std::string smile = "\xF0\x9F\x98\x80";   // one character, two UTF-16 units
  auto units = [](const std::string &s) { return common::toUtf16(s).value().size(); };
  auto repeat = [](const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  struct Case {
    const char *name;
    std::string productName, suffix, expect;
  };
  const std::vector<Case> cases = {
      {"short", "Veltro", running, "Veltro" + running},
      {"name alone", "Veltro", "", "Veltro"},
      {"fits exactly", std::string(114, 'a'), running, std::string(114, 'a') + running},
      {"long ASCII", std::string(300, 'a'), running, std::string(114, 'a') + running},
      {"long ASCII alone", std::string(300, 'a'), "", std::string(127, 'a')},
      {"long CJK", repeat("计", 200), timeout, repeat("计", 120) + timeout},
      // 114 units left: 57 emoji; with one ASCII letter first, the 57th would be cut in half.
      {"emoji", repeat(smile, 100), running, repeat(smile, 57) + running},
      {"emoji after one letter", "a" + repeat(smile, 100), running, "a" + repeat(smile, 56) + running},
      {"emoji alone, odd limit", repeat(smile, 100), "", repeat(smile, 63)},
  };
  for (const auto &c : cases) {
    const std::string tip = trayTooltip(c.productName, c.suffix);
    EXPECT_EQ(tip, c.expect) << c.name;
    EXPECT_LE(units(tip), kTooltipUnits) << c.name;
    EXPECT_TRUE(tip.ends_with(c.suffix)) << c.name;
  }
  EXPECT_EQ(units(running), 13u);
}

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

TEST(CommandLine, PathLookupNeverUsesTheCurrentDirectory) {
  const std::set<std::string> files = {"C:\\Windows\\system32\\taskkill.exe",
                                       "C:\\tools\\rundll32.com",
                                       "C:\\tools\\rundll32.exe",
                                       "taskkill.exe",
                                       "evil.exe",
                                       "tools\\evil.exe"};
  auto isFile = [&](std::string p) { // file names compare without case, as on Windows
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string lowered;
    for (const auto &f : files) {
      lowered = f;
      std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (lowered == p)
        return true;
    }
    return false;
  };
  const std::string path = "C:\\tools;;\"C:\\Windows\\system32\"";
  EXPECT_EQ(searchPath("taskkill", path, ".COM;.EXE", isFile), "C:\\Windows\\system32\\taskkill.EXE");
  EXPECT_EQ(searchPath("rundll32", path, ".COM;.EXE", isFile), "C:\\tools\\rundll32.COM");
  EXPECT_EQ(searchPath("rundll32", path, ".EXE", isFile), "C:\\tools\\rundll32.EXE");
  EXPECT_EQ(searchPath("taskkill.exe", path, ".COM;.EXE", isFile), "C:\\Windows\\system32\\taskkill.exe");
  EXPECT_EQ(searchPath("taskkill", path, "", isFile), "C:\\Windows\\system32\\taskkill.exe");
  EXPECT_EQ(searchPath("evil", "", ".EXE", isFile), "");
  // Relative PATH entries would resolve against the current directory: skipped.
  EXPECT_EQ(searchPath("evil", ".;tools;C:\\tools", ".EXE", isFile), "");
  EXPECT_EQ(searchPath("..\\taskkill", path, ".EXE", isFile), "");
  EXPECT_EQ(searchPath("taskkill", "C:\\nowhere", ".EXE", isFile), "");
}

TEST(ChildEnvironment, AppendsVeltroAppAndTheLaterNameWins) {
  const std::vector<std::string> env = {"=C:=C:\\x", "Path=C:\\w", "veltro_app=old", "HOME=h",
                                        "PATH=C:\\later"};
  const std::vector<std::string> expect = {"=C:=C:\\x", "HOME=h", "PATH=C:\\later",
                                           "VELTRO_APP=C:\\a\\Veltro.exe"};
  EXPECT_EQ(childEnvironment(env, "C:\\a\\Veltro.exe"), expect);
  EXPECT_EQ(childEnvironment({}, ""), std::vector<std::string>{"VELTRO_APP="});
}

TEST(ResponseHead, RealHttpOnly) {
  struct Case {
    std::string bytes;
    HeadState state;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", HeadState::Complete},
      {"HTTP/1.0 404 Not Found\r\n\r\n", HeadState::Complete},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n\r\n", HeadState::Complete},
      {"HTTP/1.1 500\n\n", HeadState::Complete},
      {"HTTP/1.1 100 Continue\r\n\r\n", HeadState::Interim},
      {"HTTP/1.1 101 Switching\r\n\r\n", HeadState::Complete},
      {"HTTP/1.1 200 OK\r\nX: y\r\n", HeadState::NeedMore},
      {"HTT", HeadState::NeedMore},
      {"", HeadState::NeedMore},
      {"<html>hello</html>", HeadState::Invalid},
      {"SSH-2.0-OpenSSH\r\n", HeadState::Invalid},
      {"HTTP/1.1 2000 OK\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 20 OK\r\n\r\n", HeadState::Invalid},
      {"HTTP/11 200 OK\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 200 OK\r\nX-" + std::string(70000, 'a'), HeadState::Invalid},
  };
  for (const auto &c : cases) {
    size_t length = 0;
    EXPECT_EQ(parseResponseHead(c.bytes, length), c.state) << c.bytes.substr(0, 40);
  }
}

TEST(TrayIcon, SevenPngImagesOf32BitsFromSmallToLarge) {
  const auto &ico = trayIcon;
  ASSERT_GE(ico.size(), 6u + 7 * 16);
  auto u16 = [&](size_t o) { return ico[o] | ico[o + 1] << 8; };
  auto u32 = [&](size_t o) { return static_cast<size_t>(u16(o) | u16(o + 2) << 16); };
  EXPECT_EQ(u16(0), 0);
  EXPECT_EQ(u16(2), 1);
  ASSERT_EQ(u16(4), 7);
  const std::array<int, 7> sides = {16, 24, 32, 48, 64, 128, 256};
  for (int k = 0; k < 7; ++k) {
    const size_t e = 6 + 16 * k;
    EXPECT_EQ(ico[e] ? ico[e] : 256, sides[k]);
    EXPECT_EQ(u16(e + 6), 32);
    const size_t offset = u32(e + 12), size = u32(e + 8);
    ASSERT_LE(offset + size, ico.size());
    const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(png, png + 8, ico.begin() + offset)) << sides[k];
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA).
    auto be32 = [&](size_t o) { return ico[o] << 24 | ico[o + 1] << 16 | ico[o + 2] << 8 | ico[o + 3]; };
    EXPECT_EQ(be32(offset + 16), sides[k]);
    EXPECT_EQ(be32(offset + 20), sides[k]);
    EXPECT_EQ(ico[offset + 24], 8);
    EXPECT_EQ(ico[offset + 25], 6);
  }
}

} // namespace

// ---- Linux conventions --------------------------------------------------------------------------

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

TEST(Runtime, WhichImagesAreTheServiceOnLinux) {
  const std::string res = "/opt/veltro/resources";
  const auto onLinux = Platform::Linux;
  EXPECT_EQ(helperRuntime(res, "bun", onLinux), res + "/node/bun");
  EXPECT_EQ(nodeRuntime(res, onLinux), res + "/node/node");
  const std::vector<std::pair<std::string, bool>> cases = {
      {res + "/node/node", true},
      {res + "/node/bun", true},
      {"/usr/bin/node", true}, // the PATH node the launcher starts
      {res + "/node/Node", false},
      {res + "/node/node.exe", false},
      {"/usr/local/bin/node", false},
      {"/usr/bin/python3", false},
      {"node", false},
      {"", false},
  };
  for (const auto &[image, expect] : cases)
    EXPECT_EQ(isServiceImage(image, res, "bun", onLinux, "/usr/bin/node"), expect) << image;
  EXPECT_FALSE(isServiceImage("/usr/bin/node", res, "bun", onLinux)); // no PATH node: not the service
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

TEST(TrayText, DbusmenuLabelsShowUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"打开 Veltro", "打开 Veltro"}, {"打开 A_B", "打开 A__B"}, {"A&B", "A&B"}, {"_", "__"}, {"", ""},
  };
  for (const auto &[title, label] : cases)
    EXPECT_EQ(dbusmenuLabel(title), label) << title;
}
