// The pid file: parseRecordedPid against a plain reading of the rule (UTF-8, Unicode blanks
// trimmed, an optional sign and ASCII digits, the signed 32-bit range), then the single-instance
// test and the clean-up at exit over the fake platform with that file content.
#include "fake_platform.h"
#include "fuzz_common.h"
#include "pid_file.h"

#include <limits>

using namespace korvi;

namespace {

// Unicode White_Space: the C0 blanks 9-13, space, NEL, and the space separators (Zs), line and
// paragraph separators.
bool whiteSpace(char32_t c) {
  static const char32_t set[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t s : set)
    if (c == s)
      return true;
  return false;
}

std::optional<std::int32_t> reference(std::string_view text) {
  const auto cps = fuzz::utf8CodePoints(text);
  if (!cps)
    return std::nullopt;
  size_t b = 0, e = cps->size();
  while (b < e && whiteSpace((*cps)[b]))
    ++b;
  while (e > b && whiteSpace((*cps)[e - 1]))
    --e;
  bool negative = false;
  if (b < e && ((*cps)[b] == '+' || (*cps)[b] == '-'))
    negative = (*cps)[b++] == '-';
  if (b == e)
    return std::nullopt;
  std::string digits;
  for (size_t i = b; i < e; ++i) {
    if ((*cps)[i] < '0' || (*cps)[i] > '9')
      return std::nullopt;
    digits += static_cast<char>((*cps)[i]);
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  const std::string limit = negative ? "2147483648" : "2147483647";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
    return std::nullopt;
  const long long magnitude = std::stoll(digits);
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

const char *kPid = "/run/float.pid";
const char *kUrl = "http://127.0.0.1:8080/time-tracker/float";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const auto got = parseRecordedPid(text);
  const auto want = reference(text);
  PROPERTY(got == want, "parse gives %s, the rule %s: [%s]", got ? std::to_string(*got).c_str() : "none",
           want ? std::to_string(*want).c_str() : "none", fuzz::printable(text).c_str());
  if (got) {
    // Only texts that are a sign and digits once trimmed; writing the value back reads the same.
    PROPERTY(parseRecordedPid(pidFileText(*got)) == got, "written %d does not read back", *got);
    PROPERTY(parseRecordedPid(" \n" + pidFileText(*got) + "\r\n") == got, "blanks around %d", *got);
  }

  // Launch with the file present: hand over only to a live other process with a positive id.
  const std::int64_t self = 4242;
  const bool live = size % 2 == 0;
  FakePlatform p;
  p.pid = self;
  p.argv = {"KorviTimeFloat", "--url", kUrl, "--pid-file", kPid};
  p.files[kPid] = text;
  if (got && live)
    p.livePids.insert(*got);
  auto d = std::make_shared<Controller>(p, p);
  p.controller = d;
  d->onLaunched(p.argv);
  p.runMainQueue();
  // A file longer than the bound is not read at all.
  const bool readable = text.size() <= kPidFileMaxBytes;
  const bool forward = readable && got && *got > 0 && *got != self && live;
  if (forward) {
    PROPERTY(p.postedActivations == std::vector<std::string>{kUrl} && p.terminateCalls == 1 && !p.window,
             "did not hand over to live %d", *got);
    PROPERTY(p.files.count(kPid) && p.files[kPid] == text, "the other instance's pid file was touched");
    return 0;
  }
  PROPERTY(p.postedActivations.empty() && p.terminateCalls == 0 && p.window, "handed over to %s (live=%d)",
           got ? std::to_string(*got).c_str() : "none", live);
  PROPERTY(p.files[kPid] == "4242", "pid file holds [%s]", fuzz::printable(p.files[kPid]).c_str());

  // Someone rewrites the file with the fuzz text; at exit it goes only when it holds our id.
  p.files[kPid] = text;
  p.terminate();
  const bool removed = !p.files.count(kPid);
  PROPERTY(removed == (readable && got && *got == self), "removed=%d for a file holding [%s]", removed,
           fuzz::printable(text).c_str());
  return 0;
}
