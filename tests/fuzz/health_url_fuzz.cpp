// Page addresses: parseUrl and the health address derived from them, on their own and through the
// controller (launch, heartbeat request, activation with a new address).
#include "fake_platform.h"
#include "fuzz_common.h"

#include <cstring>

using namespace korvi;

namespace {

void checkHealth(const Url &page, const Url &health, const std::string &input) {
  PROPERTY(health.path == kHealthPath && !health.query, "health of [%s] is [%s]",
           fuzz::printable(input).c_str(), fuzz::printable(health.text).c_str());
  PROPERTY(health.scheme == page.scheme && health.authority == page.authority &&
               health.fragment == page.fragment,
           "health of [%s] changed scheme, authority or fragment: [%s]", fuzz::printable(input).c_str(),
           fuzz::printable(health.text).c_str());
  // The joined text is itself an address that splits into the same parts.
  const auto again = parseUrl(health.text);
  PROPERTY(again, "health address [%s] does not parse", fuzz::printable(health.text).c_str());
  PROPERTY(again->path == kHealthPath && !again->query && again->scheme == page.scheme &&
               again->authority == page.authority && again->fragment == page.fragment,
           "health address [%s] splits differently", fuzz::printable(health.text).c_str());
  const size_t hash = health.text.find('#');
  PROPERTY(health.text.substr(0, hash).find('?') == std::string::npos, "a query survived in [%s]",
           fuzz::printable(health.text).c_str());
  PROPERTY(healthUrlOf(health) == health, "health of the health address differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const auto page = parseUrl(input);
  if (page) {
    // The encoded form holds only what an address may hold, and encodes to itself.
    for (char c : page->text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      PROPERTY(byte > 0x20 && byte < 0x7F && !std::strchr("\"<>\\^`{|}", c), "[%s] encodes to [%s]",
               fuzz::printable(input).c_str(), fuzz::printable(page->text).c_str());
    }
    PROPERTY(parseUrl(page->text) == page, "encoding [%s] again changes it",
             fuzz::printable(page->text).c_str());
    checkHealth(*page, healthUrlOf(*page), input);
  }

  // Launch with this address: the heartbeat asks the health address, nothing else.
  FakePlatform p;
  p.argv = {"KorviTimeFloat", "--url", input};
  auto d = std::make_shared<Controller>(p, p);
  p.controller = d;
  d->onLaunched(p.argv);
  p.runMainQueue();
  PROPERTY(static_cast<bool>(p.window) == static_cast<bool>(page), "window=%d for [%s]",
           static_cast<bool>(p.window), fuzz::printable(input).c_str());
  if (page) {
    const auto &health = ControllerProbe::healthURL(*d);
    PROPERTY(health && *health == healthUrlOf(*page), "controller's health address");
    p.fireTimer();
    PROPERTY(p.requests.size() == 1 && p.requests[0].url == health->text && p.pendingOneShots().size() == 1 &&
                 p.timers[p.pendingOneShots()[0]].seconds == 2,
             "heartbeat request and its deadline");
    p.answer({false, true, 200});
  }

  // An activation request with this address, to a window showing another page.
  if (size > 0) {
    FakePlatform q;
    const std::string first = "http://127.0.0.1:8080/time-tracker/float?x=1";
    q.argv = {"KorviTimeFloat", "--url", first};
    auto e = std::make_shared<Controller>(q, q);
    q.controller = e;
    e->onLaunched(q.argv);
    q.runMainQueue();
    Value info = Value::object();
    info.add("url", Value::string(input));
    q.deliverActivation(info);
    const bool changes = page && page->text != first;
    PROPERTY(q.web->requests.size() == (changes ? 2u : 1u), "%zu page loads after activation with [%s]",
             q.web->requests.size(), fuzz::printable(input).c_str());
    const auto &h = ControllerProbe::healthURL(*e);
    if (changes)
      checkHealth(*page, *h, input);
    else
      PROPERTY(*h == healthUrlOf(*parseUrl(first)), "health address moved without a new page");
    PROPERTY(q.activations == 2, "window not brought to the front");
  }
  return 0;
}
