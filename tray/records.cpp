// Decoding brand.json and the state file into their records: no operating system involved.
#include "json.h"
#include "launcher.h"

#include <array>

namespace veltro {

bool loadBrandFrom(const std::string &text, brandCfg &into) {
  brandCfg decoded{"", "", "", "", ""};
  const std::array<JsonField, 5> fields{{
      {"productName", &decoded.ProductName},
      {"dataDirName", &decoded.DataDirName},
      {"logFileName", &decoded.LogFileName},
      {"helperName", &decoded.HelperName},
      {"winMutex", &decoded.WinMutex},
  }};
  if (!decodeJson(text, fields))
    return false;
  // Any error above applies nothing; otherwise each non-empty text replaces its default.
  for (auto [from, to] : {std::pair{&decoded.ProductName, &into.ProductName},
                          {&decoded.DataDirName, &into.DataDirName},
                          {&decoded.LogFileName, &into.LogFileName},
                          {&decoded.HelperName, &into.HelperName},
                          {&decoded.WinMutex, &into.WinMutex}})
    if (!from->empty())
      *to = *from;
  return true;
}

stateRecord decodeState(const std::string &text) {
  stateRecord s;
  const std::array<JsonField, 3> fields{{{"pid", &s.Pid}, {"port", &s.Port}, {"url", &s.URL}}};
  decodeJson(text, fields); // errors leave the fields that could not be read at zero
  return s;
}

} // namespace veltro
