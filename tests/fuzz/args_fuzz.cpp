// The window program's command line: parseArguments on its own (pairing laws), then the launch
// sequence over the fake platform with that command line (error line or a window on screen).
#include "fake_platform.h"
#include "fuzz_common.h"

using namespace korvi;

namespace {

// Arguments are the input split at NUL bytes; the first one is the program path.
std::vector<std::string> split(std::string_view in) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nul = in.find('\0', start);
    out.emplace_back(in.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos)
      return out;
    start = nul + 1;
  }
}

bool startsWithDashes(const std::string &s) {
  return s.size() >= 2 && s[0] == '-' && s[1] == '-';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  const std::vector<std::string> argv = split({reinterpret_cast<const char *>(data), size});
  const Args table = parseArguments(argv);
  PROPERTY(parseArguments(argv) == table, "not deterministic");

  // Every entry is some "--key" at index >= 1 with its value right after it.
  for (const auto &[key, value] : table) {
    bool found = false;
    for (size_t i = 1; i + 1 < argv.size() && !found; ++i)
      found = argv[i] == "--" + key && argv[i + 1] == value;
    PROPERTY(found, "entry [%s]=[%s] comes from no pair", fuzz::printable(key).c_str(),
             fuzz::printable(value).c_str());
  }

  // The program path never counts, loose words never pair, a trailing key is dropped, and an
  // appended pair is the last word on its key.
  {
    auto other = argv;
    other[0] = "--url";
    PROPERTY(parseArguments(other) == table, "the program path was read as an option");
    auto loose = argv;
    loose.insert(loose.begin() + 1, "loose");
    PROPERTY(parseArguments(loose) == table, "a loose word after the program path changed the table");
    bool open = false; // whether the last argument is a key still waiting for its value
    std::string openKey;
    for (size_t i = 1; i < argv.size(); ++i) {
      if (startsWithDashes(argv[i]) && i + 1 < argv.size()) {
        ++i;
      } else {
        open = startsWithDashes(argv[i]);
        openKey = open ? argv[i].substr(2) : "";
      }
    }
    auto trailing = argv;
    trailing.push_back("--trailing-key");
    Args expected = table;
    if (open)
      expected[openKey] = "--trailing-key"; // the waiting key takes it as its value
    PROPERTY(parseArguments(trailing) == expected, "a trailing key: open=%d", open);
    auto appended = argv;
    appended.push_back("--url");
    appended.push_back("http://127.0.0.1:1/appended");
    const Args withPair = parseArguments(appended);
    if (!open) {
      PROPERTY(withPair.at("url") == "http://127.0.0.1:1/appended", "an appended pair is not the last word");
      Args rest = withPair;
      rest.erase("url");
      Args before = table;
      before.erase("url");
      PROPERTY(rest == before, "an appended pair changed other keys");
    }
  }

  // The launch sequence with this command line.
  FakePlatform p;
  p.argv = argv;
  auto d = std::make_shared<Controller>(p, p);
  p.controller = d;
  d->onLaunched(p.argv);
  p.runMainQueue();
  const auto url = table.find("url");
  const bool usable = url != table.end() && parseUrl(url->second).has_value();
  if (!usable) {
    PROPERTY(p.standardError == "KorviTimeFloat: missing --url\n" && p.terminateCalls == 1 && !p.window &&
                 p.timers.empty() && p.observers.empty(),
             "no usable url, yet no refusal (stderr [%s])", fuzz::printable(p.standardError).c_str());
  } else {
    PROPERTY(p.standardError.empty(), "error line with a usable url [%s]",
             fuzz::printable(url->second).c_str());
    const bool forwarded = p.terminateCalls > 0;
    if (!forwarded) {
      PROPERTY(p.window && p.web && p.timers.size() == 1, "a usable url gave no window");
      const Rect f = p.window->frame;
      // A size within the screen is kept; beyond it, the screen less 16; never below the minimum.
      PROPERTY(f.isFinite() && f.width >= 300 && f.height >= 48 && f.width <= 1440 && f.height <= 900,
               "window %g,%g %gx%g from width [%s] height [%s]", f.x, f.y, f.width, f.height,
               fuzz::printable(table.count("width") ? table.at("width") : "").c_str(),
               fuzz::printable(table.count("height") ? table.at("height") : "").c_str());
      const std::string title = table.count("title") ? table.at("title") : "工时";
      PROPERTY(p.window->spec.title == title, "title [%s]", fuzz::printable(p.window->spec.title).c_str());
      PROPERTY(p.web->requests.size() == 1 && p.web->requests[0] == parseUrl(url->second)->text + " 60",
               "page request [%s]",
               p.web->requests.empty() ? "" : fuzz::printable(p.web->requests[0]).c_str());
    }
  }
  return 0;
}
