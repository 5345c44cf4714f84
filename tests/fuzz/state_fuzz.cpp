// The state file into the state record (decodeState): the plain reading of the JSON rules in
// ref_json.h as oracle, determinism, and a round trip of every record through our own encoder.
#include "fuzz_common.h"
#include "ref_json.h"
#include "service_state.h"

using veltro::StateRecord;

namespace {

bool same(const StateRecord &a, const StateRecord &b) {
  return a.Pid == b.Pid && a.Port == b.Port && a.URL == b.URL;
}

std::string describe(const StateRecord &s) {
  return "(" + std::to_string(s.Pid) + ", " + std::to_string(s.Port) + ", [" + fuzz::printable(s.URL, 60) +
         "])";
}

std::string encode(const StateRecord &s, bool escapeAll, bool otherCase) {
  return std::string("{") + (otherCase ? "\"PID\":" : "\"pid\":") + std::to_string(s.Pid) +
         (otherCase ? ",\"Port\":" : ",\"port\":") + std::to_string(s.Port) +
         (otherCase ? ",\"URL\":" : ",\"url\":") + fuzz::jsonString(s.URL, escapeAll) + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  const std::string doc(reinterpret_cast<const char *>(data), size);
  const StateRecord zero;

  const StateRecord s = veltro::decodeState(doc);
  PROPERTY(same(veltro::decodeState(doc), s), "not deterministic: %s", fuzz::printable(doc).c_str());
  PROPERTY(fuzz::validUtf8(s.URL), "URL is no UTF-8: %s", fuzz::printable(s.URL).c_str());

  const fuzz::RefDoc ref = fuzz::RefParser(doc).document();
  if (!ref.tooDeep) {
    std::vector<fuzz::RefField> fields = {{"pid", false}, {"port", false}, {"url", true}};
    fuzz::refApply(ref, fields); // a type error keeps the other fields, so only the values count
    PROPERTY(s.Pid == fields[0].intValue, "Pid %lld, the rules give %lld: %s", static_cast<long long>(s.Pid),
             static_cast<long long>(fields[0].intValue), fuzz::printable(doc).c_str());
    PROPERTY(s.Port == fields[1].intValue, "Port %lld, the rules give %lld: %s",
             static_cast<long long>(s.Port), static_cast<long long>(fields[1].intValue),
             fuzz::printable(doc).c_str());
    if (fields[2].certain)
      PROPERTY(s.URL == fields[2].textValue, "URL [%s], the rules give [%s]: %s",
               fuzz::printable(s.URL).c_str(), fuzz::printable(fields[2].textValue).c_str(),
               fuzz::printable(doc).c_str());
    if (ref.malformed || !ref.object)
      PROPERTY(same(s, zero), "no object, yet %s: %s", describe(s).c_str(), fuzz::printable(doc).c_str());
  }

  for (bool escapeAll : {false, true})
    for (bool otherCase : {false, true}) {
      const std::string again = encode(s, escapeAll, otherCase);
      const StateRecord back = veltro::decodeState(again);
      PROPERTY(same(back, s), "round trip %s -> %s via %s", describe(s).c_str(), describe(back).c_str(),
               fuzz::printable(again).c_str());
    }

  PROPERTY(same(veltro::decodeState("\r\n " + doc + " \t"), s), "surrounding blanks changed %s",
           fuzz::printable(doc).c_str());
  PROPERTY(same(veltro::decodeState("\xEF\xBB\xBF" + doc), zero), "byte-order mark accepted: %s",
           fuzz::printable(doc).c_str());
  // A half-written file (any strict prefix of an object document) yields the zero record.
  if (!ref.tooDeep && ref.object && !ref.malformed && size > 1) {
    const std::string half = doc.substr(0, doc.find_last_of('}'));
    PROPERTY(same(veltro::decodeState(half), zero), "half-written file gave %s: %s",
             describe(veltro::decodeState(half)).c_str(), fuzz::printable(half).c_str());
  }
  return 0;
}
