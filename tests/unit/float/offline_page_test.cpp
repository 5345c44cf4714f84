// The offline page.
#include "offline_page.h"

#include <gtest/gtest.h>

using namespace korvi;

TEST(OfflinePage, HoldsBothLinesAndNothingActive) {
  const std::string page = kOfflinePage;
  EXPECT_NE(page.find("连接不到工时服务"), std::string::npos);
  EXPECT_NE(page.find("korvi 可能正在重启。稍后从侧栏重新打开即可。"), std::string::npos);
  EXPECT_NE(page.find("#1c1c1e"), std::string::npos);
  for (const char *forbidden : {"<script", "<img", "<a ", "http:", "https:", "url("})
    EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
}
