// The probe's reading of an answer head (parseResponseHead), fed the way probeHttp feeds it: the
// bytes received so far, growing. A verdict other than NeedMore must not change as more bytes
// arrive, a complete head ends at an empty line, and only "HTTP/" answers are ever accepted.
#include "fuzz_common.h"
#include "probe.h"

using veltro::HeadState;

namespace {
const char *name(HeadState s) {
  switch (s) {
  case HeadState::NeedMore:
    return "NeedMore";
  case HeadState::Complete:
    return "Complete";
  case HeadState::Interim:
    return "Interim";
  case HeadState::Invalid:
    return "Invalid";
  }
  return "?";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  size_t length = 0;
  const HeadState full = veltro::parseResponseHead(all, length);
  size_t again = 0;
  PROPERTY(veltro::parseResponseHead(all, again) == full &&
               (full == HeadState::NeedMore || full == HeadState::Invalid || again == length),
           "not deterministic");

  if (full == HeadState::Complete || full == HeadState::Interim) {
    PROPERTY(length >= 2 && length <= size, "length %zu of %zu", length, size);
    const std::string_view head = all.substr(0, length);
    PROPERTY(head.substr(0, 5) == "HTTP/", "accepted a head that is no HTTP: %s",
             fuzz::printable(head).c_str());
    PROPERTY(head.back() == '\n' && (head.ends_with("\n\n") || head.ends_with("\n\r\n")),
             "head does not end at an empty line: %s", fuzz::printable(head).c_str());
    // The status is three digits at 9..11; an interim answer is 1xx other than 101.
    const int status = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
    PROPERTY((full == HeadState::Interim) == (status >= 100 && status < 200 && status != 101),
             "%s for status %d", name(full), status);
    // The head alone gives the same verdict.
    size_t l2 = 0;
    PROPERTY(veltro::parseResponseHead(head, l2) == full && l2 == length, "the head alone reads differently");
  }

  // Split points: what was decided on a prefix stays decided.
  for (size_t cut : {size / 4, size / 3, size / 2, size - size / 8, size ? size - 1 : 0}) {
    if (cut > size)
      continue;
    size_t l = 0;
    const HeadState part = veltro::parseResponseHead(all.substr(0, cut), l);
    if (part == HeadState::NeedMore)
      continue;
    PROPERTY(part == full, "prefix of %zu bytes says %s, all %zu bytes say %s: %s", cut, name(part), size,
             name(full), fuzz::printable(all).c_str());
    if (part != HeadState::Invalid)
      PROPERTY(l == length, "head length %zu on a prefix, %zu on all", l, length);
  }
  return 0;
}
