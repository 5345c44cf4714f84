// The real Windows layer under Wine (or Windows): argument round trips through CommandLineToArgvW,
// the named mutex, environment, bounded file reads, the PATH look-up, what a child gets (handles,
// window, directory, environment), process images, the message box, and the tray facility with its
// menu and window messages from anyone.
#include "cmdline.h"
#include "common/utf8.h"
#include "conventions.h"
#include "menu_model.h"
#include "net.h"
#include "os.h"
#include "os_windows.h"
#include "paths.h"
#include "tray_icon.h"
#include "tray_menu.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace veltro;

namespace {

std::wstring w(const std::string &s) {
  const std::u16string u = common::toUtf16(s).value();
  return std::wstring(u.begin(), u.end());
}
std::string n(const wchar_t *s) {
  return common::toUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(s), wcslen(s)));
}

// A folder of this test's own, removed at the end.
struct Scratch {
  std::filesystem::path dir;
  explicit Scratch(const std::string &name)
      : dir(std::filesystem::temp_directory_path() /
            ("veltro-" + name + "-" + std::to_string(GetCurrentProcessId()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string operator/(const std::string &file) const { return (dir / file).string(); }
};

// Puts back the working directory and unsets the environment variables a test set, however the
// test ends (an ASSERT returns early), so that the tests after it run as they would alone.
struct Restore {
  std::filesystem::path cwd = std::filesystem::current_path();
  std::vector<std::wstring> variables;
  ~Restore() {
    std::error_code ignored;
    std::filesystem::current_path(cwd, ignored);
    for (const std::wstring &name : variables)
      SetEnvironmentVariableW(name.c_str(), nullptr);
  }
  void set(const std::wstring &name, const wchar_t *value) {
    variables.push_back(name);
    SetEnvironmentVariableW(name.c_str(), value);
  }
};

std::string selfPath() {
  wchar_t self[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return n(std::wstring(self, len).c_str());
}

// The recording stand-in, built beside this test in tests/tools.
std::string recorderPath() {
  return joinPath({parentDir(selfPath()), "..", "..", "tools", "recorder.exe"});
}

// The recorder's JSON string form of a text (backslashes and quotes escaped).
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> lines(const std::string &file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      out.push_back(line);
  return out;
}

template <class Pred> bool waitUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    Sleep(20);
  }
  return true;
}

bool canMakeWindows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (probe)
    DestroyWindow(probe);
  return probe != nullptr;
}

TEST(Win32, HostileArgumentsComeBackAsExactlyOneArgument) {
  const std::vector<std::string> hostile = {
      "",
      "plain",
      "two words",
      "--app=http://127.0.0.1:1/ --evil",
      "\"",
      "\"\"",
      "a\"b c",
      "trailing\\",
      "trailing space\\",
      "\\\\server\\share\\",
      "\\\"",
      "a\\\\\"b",
      "\" --user-data-dir=C:\\x \"",
      "tab\tand\nnewline",
      "http://127.0.0.1:8080/?q=\"x y\"&z=\\\\",
      "时间 追踪",
  };
  for (const auto &arg : hostile) {
    const std::string line = commandLine("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                                         {"--app=" + arg, arg, "--no-first-run"});
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(w(line).c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 4) << line;
    EXPECT_EQ(n(argv[0]), "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
    EXPECT_EQ(n(argv[1]), "--app=" + arg) << line;
    EXPECT_EQ(n(argv[2]), arg) << line;
    EXPECT_EQ(n(argv[3]), "--no-first-run");
    LocalFree(argv);
  }
}

TEST(Win32, NamedMutexIsSeenOnceItExists) {
  const std::string name = "Local\\VeltroTest-" + std::to_string(GetCurrentProcessId());
  EXPECT_FALSE(os::mutexAlreadyExists(name));
  EXPECT_TRUE(os::mutexAlreadyExists(name));
  // A name with a NUL cannot be formed: an unnamed mutex, never "already exists".
  const std::string withNul = std::string("Local\\Velt\0ro", 12);
  EXPECT_FALSE(os::mutexAlreadyExists(withNul));
  EXPECT_FALSE(os::mutexAlreadyExists(withNul));
}

// A second instance may wait on a box for a long time; an installer meanwhile waits for the name to
// go once the first launcher has quit. So a second instance keeps no handle of its own.
TEST(Win32, SecondInstanceLetsGoOfTheName) {
  const std::wstring name = L"Local\\VeltroTest2-" + std::to_wstring(GetCurrentProcessId());
  HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(os::mutexAlreadyExists(n(name.c_str())));
  CloseHandle(first);
  SetLastError(0);
  HANDLE left = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_EQ(left, nullptr) << "the second instance still holds the name";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (left)
    CloseHandle(left);
}

TEST(Win32, EnvironmentSetEmptyAndUnset) {
  Restore restore;
  restore.set(L"VELTRO_T_EMPTY", L"");
  restore.set(L"VELTRO_T_SET", L"值");
  restore.set(L"VELTRO_T_UNSET", nullptr);
  EXPECT_EQ(os::getEnv("VELTRO_T_SET"), std::optional<std::string>("值"));
  // Set but empty is not unset: KORVI_HOME and LOCALAPPDATA treat both alike, but only by their rule.
  EXPECT_EQ(os::getEnv("VELTRO_T_EMPTY"), std::optional<std::string>(""));
  EXPECT_FALSE(os::getEnv("VELTRO_T_UNSET").has_value());
  const auto env = os::environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "VELTRO_T_SET=值"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "VELTRO_T_EMPTY="), env.end());
  EXPECT_EQ(std::find_if(env.begin(), env.end(), [](auto &e) { return e.starts_with("VELTRO_T_UNSET="); }),
            env.end());
}

TEST(Win32, ReadsAFileThatAnotherHandleHoldsOpen) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("veltro-read-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "state.json").string();
  { std::ofstream(path) << "{\"pid\":1}"; }
  HANDLE writer =
      CreateFileW(w(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::readFile(path, 1 << 20), "{\"pid\":1}");
  CloseHandle(writer);
  EXPECT_TRUE(os::fileExists(path));
  os::removeFile(path);
  EXPECT_FALSE(os::fileExists(path));
  EXPECT_FALSE(os::readFile(path, 1 << 20));
  os::removeFile(path); // no file: ignored
  std::filesystem::remove_all(dir);
}

TEST(Win32, ProgramsAreFoundThroughPathNotTheCurrentDirectory) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("veltro-path-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "taskkill.exe") << "MZ"; }
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::string found = windowsConventions().findProgram("taskkill");
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(found.find(dir.string()), std::string::npos) << found;
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
}

TEST(Win32, SpawnHiddenAndWait) {
  std::string error;
  const std::string cmd = windowsConventions().findProgram("cmd");
  ASSERT_FALSE(cmd.empty());
  auto p = os::spawn({cmd, {"/c", "exit 3"}, std::nullopt, true}, error);
  ASSERT_NE(p, nullptr) << error;
  EXPECT_GT(os::processId(p), 0);
  EXPECT_EQ(os::wait(p), 3);
  EXPECT_TRUE(os::waitFor(p, std::chrono::seconds(0)));
  // One that does not end by itself: waited for a while, then ended through its handle.
  Scratch scratch("stays");
  auto stays = os::spawn({recorderPath(),
                          {},
                          std::vector<std::string>{"VELTRO_RECORD=" + scratch / "record.jsonl",
                                                   "VELTRO_RECORD_STAY=recorder.exe"},
                          true},
                         error);
  ASSERT_NE(stays, nullptr) << error;
  EXPECT_FALSE(os::waitFor(stays, std::chrono::milliseconds(300)));
  os::terminate(stays);
  EXPECT_TRUE(os::waitFor(stays, std::chrono::seconds(10)));
  auto missing = os::spawn({"C:\\no\\such\\node.exe", {"x"}, std::nullopt, true}, error);
  EXPECT_EQ(missing, nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(Win32, OnlyRegularFilesUpToTheLimitAreRead) {
  Scratch scratch("bounded");
  const std::size_t limit = 1 << 20;
  { std::ofstream(scratch / "exact", std::ios::binary) << std::string(limit, 'x'); }
  { std::ofstream(scratch / "over", std::ios::binary) << std::string(limit + 1, 'x'); }
  EXPECT_EQ(os::readFile(scratch / "exact", limit).value_or("").size(), limit);
  EXPECT_FALSE(os::readFile(scratch / "over", limit));
  EXPECT_TRUE(os::readFile(scratch / "over", limit + 1));
  EXPECT_FALSE(os::readFile(scratch.dir.string(), limit)) << "a directory";
  EXPECT_FALSE(os::readFile("NUL", limit)) << "the null device reads as an empty file";
  EXPECT_FALSE(os::readFile("\\\\.\\NUL", limit));

  // A pipe whose writer never writes: reading it would wait for ever.
  const std::string pipe = "\\\\.\\pipe\\veltro-read-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(w(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  auto result = std::make_shared<std::promise<bool>>();
  auto answer = result->get_future();
  std::thread([pipe, result] {
    result->set_value(os::readFile(pipe, 1 << 20).has_value());
  }).detach(); // should it block, the process ends it
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "reading a pipe blocked";
  EXPECT_FALSE(answer.get());
  CloseHandle(server);
}

TEST(Win32, TheLocalAppDataFolderIsAbsolute) {
  const std::string folder = os::windows::localAppDataFolder();
  EXPECT_TRUE(isAbsolutePath(folder)) << folder;
}

// A child gets the null device as its standard handles and no other handle of the launcher; it is
// started hidden in the launcher's working directory with the environment it is given.
TEST(Win32, AChildInheritsOnlyTheNullDevice) {
  Scratch scratch("spawn");
  const std::string record = scratch / "record.jsonl";
  const std::string heldFile = scratch / "held.txt";
  { std::ofstream(heldFile) << "held"; }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE held = CreateFileW(w(heldFile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0); // inheritable
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
  const unsigned port = ntohs(addr.sin_port);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(listener), &flags));
  ASSERT_TRUE(flags & HANDLE_FLAG_INHERIT);
  // The probe's own socket is not inheritable in the first place.
  const net::Socket probe = net::connectLoopback(static_cast<std::uint16_t>(port));
  ASSERT_NE(probe, net::kNoSocket);
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(probe), &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);

  const std::vector<std::string> probes = {
      "VELTRO_RECORD=" + record,
      "VELTRO_PROBE_FILE=" + heldFile,
      "VELTRO_PROBE_HANDLE=" + std::to_string(reinterpret_cast<std::uintptr_t>(held)),
      "VELTRO_PROBE_PORT=" + std::to_string(port),
      "VELTRO_PROBE_SOCKETS=" + std::to_string(listener) + "," + std::to_string(probe),
  };
  Restore restore;
  std::filesystem::current_path(scratch.dir);
  restore.set(L"VELTRO_T_PARENT", L"parent");
  std::string error;
  // With an environment of its own, then with the launcher's.
  std::vector<std::string> own = probes;
  own.push_back("ZED=z");
  auto first = os::spawn({recorderPath(), {"two words", "--x"}, own, false}, error);
  ASSERT_NE(first, nullptr) << error;
  os::wait(first);
  for (const std::string &entry : probes) {
    const size_t eq = entry.find('=');
    restore.set(w(entry.substr(0, eq)), w(entry.substr(eq + 1)).c_str());
  }
  auto second = os::spawn({recorderPath(), {}, std::nullopt, true}, error);
  ASSERT_NE(second, nullptr) << error;
  os::wait(second);

  // Control: the same child started with plain handle inheritance does see both, so the stand-in's
  // report can be trusted.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"recorder.exe";
  ASSERT_TRUE(CreateProcessW(w(recorderPath()).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  net::closeSocket(probe);
  closesocket(listener);
  CloseHandle(held);

  const auto records = lines(record);
  ASSERT_EQ(records.size(), 3u);
  auto has = [](const std::string &line, const std::string &part) {
    return line.find(part) != std::string::npos;
  };
  for (size_t k = 0; k < 2; ++k) {
    const std::string &r = records[k];
    EXPECT_TRUE(has(r, "\"inheritedFile\":false")) << r;
    EXPECT_TRUE(has(r, "\"inheritedSockets\":false")) << r;
    EXPECT_TRUE(has(r, "\"stdin\":\"null\",\"stdout\":\"null\",\"stderr\":\"null\"")) << r;
    EXPECT_TRUE(has(r, "\"show\":0")) << r; // SW_HIDE
    EXPECT_TRUE(has(r, "\"cwd\":" + quoted(scratch.dir.string()))) << r;
  }
  EXPECT_TRUE(has(records[0], "\"args\":[\"two words\",\"--x\"]")) << records[0];
  EXPECT_TRUE(has(records[0], "\"ZED=z\"")) << records[0];
  EXPECT_FALSE(has(records[0], "VELTRO_T_PARENT")) << "a given environment replaces the launcher's";
  EXPECT_TRUE(has(records[1], "\"VELTRO_T_PARENT=parent\"")) << records[1];
  EXPECT_TRUE(has(records[2], "\"inheritedFile\":true")) << records[2];
  EXPECT_TRUE(has(records[2], "\"inheritedSockets\":true")) << records[2];
}

// Windows applies the show state a program is started with to its first window: the page's browser
// is started shown (SW_SHOWNORMAL), everything else hidden (SW_HIDE).
TEST(Win32, ChildrenStartHiddenUnlessShown) {
  Scratch scratch("show");
  const std::string record = scratch / "record.jsonl";
  for (const bool shown : {false, true}) {
    std::string error;
    auto child = os::spawn({.program = recorderPath(),
                            .env = std::vector<std::string>{"VELTRO_RECORD=" + record},
                            .shown = shown},
                           error);
    ASSERT_NE(child, nullptr) << error;
    os::wait(child);
  }
  const auto records = lines(record);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("\"show\":0,"), std::string::npos) << records[0]; // SW_HIDE
  EXPECT_NE(records[1].find("\"show\":1,"), std::string::npos) << records[1]; // SW_SHOWNORMAL
}

TEST(Win32, ProcessImagesOfRunningProcessesOnly) {
  Scratch scratch("image");
  const std::string record = scratch / "record.jsonl";
  std::string error;
  auto child =
      os::spawn({recorderPath(),
                 {},
                 std::vector<std::string>{"VELTRO_RECORD=" + record, "VELTRO_RECORD_STAY=recorder.exe"},
                 true},
                error);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(waitUntil([&] { return !lines(record).empty(); }));
  const std::int64_t pid = os::processId(child);
  const auto image = os::describeProcess(pid);
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(samePath(image->image, recorderPath())) << image->image;
  const auto own = os::describeProcess(GetCurrentProcessId());
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(samePath(own->image, selfPath())) << own->image;

  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  TerminateProcess(h, 1);
  CloseHandle(h);
  os::wait(child);
  // `child` still holds the ended process open, so its id is not yet reused: it is no service.
  EXPECT_FALSE(os::describeProcess(pid).has_value());
  for (const std::int64_t odd : {std::int64_t{0}, std::int64_t{-4}, std::int64_t{1} << 40})
    EXPECT_FALSE(os::describeProcess(odd).has_value()) << odd;
}

// The box: no owner window, one OK button, the information icon, the text and caption given.
TEST(Win32, MessageBoxIsAnOwnerlessInformationBox) {
  if (!canMakeWindows())
    GTEST_SKIP() << "no display";
  const std::string caption = "Veltro 盒子 " + std::to_string(GetCurrentProcessId());
  std::thread shown([&] { os::messageBox("第一行\n第二行", caption); });
  HWND box = nullptr;
  // Visible only once its dialog is set up: before that it may still hold other buttons of its template.
  ASSERT_TRUE(waitUntil([&] {
    box = FindWindowW(L"#32770", w(caption).c_str());
    return box && IsWindowVisible(box);
  }));
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  for (const int other : {IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE})
    EXPECT_EQ(GetDlgItem(box, other), nullptr) << other;
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);
  EXPECT_EQ(n(text), "第一行\n第二行");
  struct Found {
    HICON icon = nullptr;
  } found;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM lp) -> BOOL {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child))
          reinterpret_cast<Found *>(lp)->icon =
              reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  EXPECT_NE(found.icon, nullptr);
  EXPECT_EQ(found.icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32516))); // IDI_INFORMATION
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  shown.join();
}

// What the tray's popup menu holds while it is open: its labels, "-" for a separator.
std::vector<std::string> openMenu(HWND trayWindow) {
  PostMessageW(trayWindow, WM_APP + 1, 1, WM_RBUTTONUP); // as the icon reports a right click
  HWND menuWindow = nullptr;
  if (!waitUntil([&] {
        menuWindow = FindWindowW(L"#32768", nullptr);
        return menuWindow && IsWindowVisible(menuWindow);
      }))
    return {"no menu"};
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  std::vector<std::string> items;
  for (int k = 0; k < GetMenuItemCount(menu); ++k) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, k, TRUE, &info);
    wchar_t label[256] = {};
    GetMenuStringW(menu, k, label, 256, MF_BYPOSITION);
    items.push_back(info.fType & MFT_SEPARATOR ? "-" : n(label));
  }
  PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
  waitUntil([&] { return !IsWindowVisible(menuWindow); });
  return items;
}

// Whether the notification area holds the window's icon.
bool iconShown(HWND trayWindow) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = trayWindow;
  nid.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &nid);
}

TEST(Win32, TheTrayShowsItsMenuSurvivesAnyMessageAndHearsQuitRequests) {
  if (!canMakeWindows() || !FindWindowW(L"Shell_TrayWnd", nullptr))
    GTEST_SKIP() << "no display or no taskbar";
  bool shown = false, survived = false, stillShown = false, removed = false;
  std::vector<std::string> before, after;
  std::atomic<int> requests{0};
  LRESULT otherName = -1, firstRequest = -1, laterRequest = -1;
  bool requested = false;
  int requestsAfterMore = -1;
  std::string error;
  TrayMenu menu;
  os::acceptQuitRequests("VeltroTest-Quit", [&] { ++requests; });
  const bool ran = os::trayRun(
      menu,
      [&] {
        shown = os::traySetIcon(trayIcon);
        os::traySetTooltip("Veltro");
        brandCfg brand;
        brand.ProductName = "A&B";
        const MenuTitles titles = menuTitles(brand);
        menu.addItem(windowsConventions().menuLabel(titles.open));
        menu.addItem(windowsConventions().menuLabel(titles.status));
        menu.addSeparator();
        menu.addItem(windowsConventions().menuLabel(titles.quit));
        HWND window = FindWindowW(L"VeltroTrayWindow", nullptr);
        before = openMenu(window);
        // What any program of the session can send: private messages whose parameters point
        // nowhere, and requests to close and end.
        for (UINT msg = WM_APP; msg <= WM_APP + 16; ++msg)
          for (const LPARAM lp : {LPARAM(1), LPARAM(0xDEADBEEF), LPARAM(-1), LPARAM(0x7FFF0000)})
            PostMessageW(window, msg, 0xBAD, lp);
        PostMessageW(window, WM_CLOSE, 0, 0);
        SendMessageW(window, WM_DESTROY, 0, 0);
        PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 0, 0);
        after = openMenu(window); // posted last: the window has handled all of the above
        // A quit message of another name is no request; the request's parameters mean nothing.
        otherName = SendMessageW(window, RegisterWindowMessageW(L"OtherTray-Quit"), 0, 0);
        const UINT quitRequest = RegisterWindowMessageW(L"VeltroTest-Quit");
        firstRequest = SendMessageW(window, quitRequest, 0xBAD, LPARAM(0xDEADBEEF));
        requested = waitUntil([&] { return requests == 1; });
        laterRequest = SendMessageW(window, quitRequest, 0, 0);
        PostMessageW(HWND_BROADCAST, quitRequest, 0, 0);
        openMenu(window); // the window has handled the broadcast, and a second task would have run
        requestsAfterMore = requests;
        survived = IsWindow(window);
        stillShown = iconShown(window);
        os::trayRemoveIcon();
        removed = !iconShown(window);
        menu.requestQuit();
        os::trayQuit();
      },
      error);
  EXPECT_TRUE(ran) << error;
  EXPECT_TRUE(shown);
  // A Win32 menu has no item tooltips; what it shows are the labels ("&&" shows as "&").
  const std::vector<std::string> labels = {"打开 A&&B", "状态", "-", "退出"};
  EXPECT_EQ(before, labels);
  EXPECT_EQ(after, labels);
  EXPECT_TRUE(survived);
  EXPECT_TRUE(stillShown);
  EXPECT_TRUE(removed);
  EXPECT_EQ(otherName, 0);
  EXPECT_EQ(firstRequest, 1);
  EXPECT_TRUE(requested);
  EXPECT_EQ(laterRequest, 1);
  EXPECT_EQ(requestsAfterMore, 1);
}

} // namespace
