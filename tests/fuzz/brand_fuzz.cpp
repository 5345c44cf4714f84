// brand.json into the brand record (loadBrandFrom): checked against the plain reading of the JSON
// rules in ref_json.h, for determinism, for "an error applies nothing", and for a round trip of
// every accepted record through an encoder of our own.
#include "brand.h"
#include "fuzz_common.h"
#include "ref_json.h"

#include <array>

using veltro::brandCfg;

namespace {

std::array<std::string *, 5> fieldsOf(brandCfg &b) {
  return {&b.ProductName, &b.DataDirName, &b.LogFileName, &b.HelperName, &b.WinMutex};
}
const std::array<const char *, 5> kKeys = {"productName", "dataDirName", "logFileName", "helperName",
                                           "winMutex"};

bool same(brandCfg a, brandCfg b) {
  const auto x = fieldsOf(a), y = fieldsOf(b);
  for (size_t i = 0; i < x.size(); ++i)
    if (*x[i] != *y[i])
      return false;
  return true;
}

std::string describe(brandCfg b) {
  std::string out;
  for (auto *f : fieldsOf(b))
    out += "[" + fuzz::printable(*f, 60) + "]";
  return out;
}

// The record as a brand.json of our own writing; `shout` spells the keys in capitals.
std::string encode(brandCfg b, bool escapeAll, bool shout) {
  std::string doc = "{";
  const auto f = fieldsOf(b);
  for (size_t i = 0; i < f.size(); ++i) {
    std::string key = kKeys[i];
    if (shout)
      for (char &c : key)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    doc += (i ? "," : "") + fuzz::jsonString(key, false) + ":" + fuzz::jsonString(*f[i], escapeAll);
  }
  return doc + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  const std::string doc(reinterpret_cast<const char *>(data), size);
  const brandCfg defaults;

  brandCfg first, second;
  const bool ok = veltro::loadBrandFrom(doc, first);
  PROPERTY(veltro::loadBrandFrom(doc, second) == ok && same(first, second), "not deterministic: %s",
           fuzz::printable(doc).c_str());

  // A document with an error leaves the record as it was, whatever it held before.
  brandCfg custom{"P", "D", "L", "H", "M"};
  const bool okCustom = veltro::loadBrandFrom(doc, custom);
  PROPERTY(okCustom == ok, "result depends on the record: %s", fuzz::printable(doc).c_str());
  if (!ok) {
    PROPERTY(same(first, defaults), "error but fields applied: %s -> %s", fuzz::printable(doc).c_str(),
             describe(first).c_str());
    PROPERTY(same(custom, brandCfg{"P", "D", "L", "H", "M"}), "error but fields applied: %s",
             fuzz::printable(doc).c_str());
  }

  // The oracle: validity, the error flag and each field's value.
  const fuzz::RefDoc ref = fuzz::RefParser(doc).document();
  if (!ref.tooDeep) {
    std::vector<fuzz::RefField> fields;
    for (const char *k : kKeys)
      fields.push_back({k, true});
    const bool refOk = fuzz::refApply(ref, fields);
    PROPERTY(refOk == ok, "decoder says %d, the rules say %d (malformed=%d): %s", ok, refOk, ref.malformed,
             fuzz::printable(doc).c_str());
    if (ok) {
      const auto got = fieldsOf(first);
      const auto def = fieldsOf(const_cast<brandCfg &>(defaults));
      for (size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].certain)
          continue;
        const std::string &expect =
            fields[i].assigned && !fields[i].textValue.empty() ? fields[i].textValue : *def[i];
        PROPERTY(*got[i] == expect, "field %s is [%s], the rules give [%s]: %s", kKeys[i],
                 fuzz::printable(*got[i]).c_str(), fuzz::printable(expect).c_str(),
                 fuzz::printable(doc).c_str());
      }
    }
  }

  // Decoded texts are always UTF-8 (bad bytes become U+FFFD), so the Win32 edge can convert them.
  for (auto *f : fieldsOf(first))
    PROPERTY(fuzz::validUtf8(*f), "decoded text is no UTF-8: %s", fuzz::printable(*f).c_str());

  if (ok) {
    for (bool escapeAll : {false, true})
      for (bool shout : {false, true}) {
        const std::string again = encode(first, escapeAll, shout);
        brandCfg back;
        PROPERTY(veltro::loadBrandFrom(again, back), "re-encoded record rejected: %s",
                 fuzz::printable(again).c_str());
        PROPERTY(same(back, first), "round trip changed the record: %s -> %s via %s", describe(first).c_str(),
                 describe(back).c_str(), fuzz::printable(again).c_str());
      }
  }

  // Blanks around the document change nothing; a byte-order mark or trailing text applies nothing.
  {
    brandCfg padded;
    PROPERTY(veltro::loadBrandFrom(" \t\r\n" + doc + "\n\r\t ", padded) == ok && same(padded, first),
             "surrounding blanks changed the result: %s", fuzz::printable(doc).c_str());
    brandCfg bom;
    PROPERTY(!veltro::loadBrandFrom("\xEF\xBB\xBF" + doc, bom) && same(bom, defaults),
             "byte-order mark accepted: %s", fuzz::printable(doc).c_str());
    brandCfg trailing;
    PROPERTY(!veltro::loadBrandFrom(doc + "x", trailing) && same(trailing, defaults),
             "trailing text accepted: %s", fuzz::printable(doc).c_str());
  }
  return 0;
}
