// The brand settings: five texts, overridden from brand.json at start-up and read-only afterwards.
#pragma once

#include <string>
#include <string_view>

namespace veltro {

struct brandCfg {
  std::string ProductName = "Veltro";
  std::string DataDirName = ".veltro-client";
  std::string LogFileName = "veltro.log";
  std::string HelperName = "node";
  std::string WinMutex = "VeltroTray";
};

// brand.json's text applied to `into`: false, and nothing applied, on any decoding error; else each
// field that the file sets to a non-empty text replaces the one in `into`.
bool loadBrandFrom(std::string_view text, brandCfg &into);

} // namespace veltro
