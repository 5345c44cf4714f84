// brand.json into the brand record, by the table of cases that the service's tests and the fuzz
// seeds read too (tests/data/brand-cases.json): the launcher's JSON rules, and an error applies
// nothing.
#include "brand.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace veltro;

namespace {

struct BrandCase {
  const char *name;
  std::string document;
  bool error;
  std::array<std::string, 5> expect; // productName, dataDirName, logFileName, helperName, winMutex
};

const std::vector<BrandCase> kCases = {
#include "brand_cases.inc"
};

std::array<std::string, 5> fieldsOf(const brandCfg &brand) {
  return {brand.ProductName, brand.DataDirName, brand.LogFileName, brand.HelperName, brand.WinMutex};
}

TEST(BrandJson, TheSharedTable) {
  ASSERT_FALSE(kCases.empty()) << "the table was read";
  for (const auto &c : kCases) {
    brandCfg brand;
    EXPECT_EQ(loadBrandFrom(c.document, brand), !c.error) << c.name;
    EXPECT_EQ(fieldsOf(brand), c.expect) << c.name;
    // An error applies nothing, whatever the record held before.
    brandCfg other{"p", "d", "l", "h", "m"};
    const bool ok = loadBrandFrom(c.document, other);
    if (!ok) {
      EXPECT_EQ(fieldsOf(other), fieldsOf(brandCfg{"p", "d", "l", "h", "m"})) << c.name;
    }
  }
}

} // namespace
