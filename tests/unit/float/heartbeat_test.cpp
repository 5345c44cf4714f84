// The heartbeat: what counts as a healthy answer, and the count of failures.
#include "heartbeat.h"

#include <gtest/gtest.h>

using namespace korvi;

TEST(HealthOk, OnlyAFinal200) {
  EXPECT_TRUE(healthOk({false, true, 200}));
  for (int status : {204, 201, 301, 404, 500, 0})
    EXPECT_FALSE(healthOk({false, true, status})) << status;
  EXPECT_FALSE(healthOk({true, false, 0}));
  EXPECT_FALSE(healthOk({true, true, 200})); // an error wins over a status
  EXPECT_FALSE(healthOk({false, false, 200}));
}

TEST(Heartbeat, CountsConsecutiveFailures) {
  struct Step {
    bool ok;
    std::int64_t failures;
    bool giveUp;
  };
  const std::vector<Step> steps = {{false, 1, false}, {false, 2, false}, {true, 0, false},
                                   {false, 1, false}, {false, 2, false}, {false, 3, true}};
  std::int64_t failures = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto s = heartbeatStep(failures, steps[i].ok);
    EXPECT_EQ(s.failures, steps[i].failures) << "step " << i;
    EXPECT_EQ(s.giveUp, steps[i].giveUp) << "step " << i;
    failures = s.failures;
  }
}
