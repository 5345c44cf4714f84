#include "brand.h"

#include "json.h"

#include <array>
#include <utility>

namespace veltro {

bool loadBrandFrom(std::string_view text, brandCfg &into) {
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

} // namespace veltro
