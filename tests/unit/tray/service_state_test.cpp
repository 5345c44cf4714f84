// The state file into the state record: each field alone, and a malformed document assigns nothing.
#include "service_state.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

// One table row: the document to decode, the record whose three fields must all match, and a name
// printed with any mismatch.
struct StateCase {
  const char *name;
  std::string doc;
  StateRecord expect;
};

// A field whose value has the wrong type, a fraction or exponent, or an integer outside int64
// leaves only that field at zero while the others still decode. A document that is not exactly one
// well-formed object leaves all three at their defaults.
TEST(StateJson, DecodingRules) {
  const std::vector<StateCase> cases = {
      {"all three",
       R"({"pid":12,"port":8080,"url":"http://127.0.0.1:8080/"})",
       {12, 8080, "http://127.0.0.1:8080/"}},
      {"url absent", R"({"pid":12,"port":8080})", {12, 8080, ""}},
      {"keys in other case", R"({"PID":1,"Port":2,"URL":"u"})", {1, 2, "u"}},
      {"port as a string", R"({"pid":1,"port":"8080","url":"u"})", {1, 0, "u"}},
      {"fraction", R"({"pid":1.5,"port":2,"url":"u"})", {0, 2, "u"}},
      {"integral fraction", R"({"pid":1.0,"port":2})", {0, 2, ""}},
      {"exponent", R"({"pid":1e3,"port":2})", {0, 2, ""}},
      {"2^63 is out of range", R"({"pid":9223372036854775808,"port":2})", {0, 2, ""}},
      {"largest", R"({"pid":9223372036854775807})", {INT64_MAX, 0, ""}},
      {"smallest", R"({"pid":-9223372036854775808})", {INT64_MIN, 0, ""}},
      {"below smallest", R"({"pid":-9223372036854775809,"port":3})", {0, 3, ""}},
      {"negative zero", R"({"port":-0})", {0, 0, ""}},
      {"negative port", R"({"port":-5,"url":"u"})", {0, -5, "u"}},
      {"null leaves zero", R"({"pid":null,"port":1})", {0, 1, ""}},
      {"last duplicate wins", R"({"port":1,"port":2,"Port":3})", {0, 3, ""}},
      {"wrong type after a good one keeps the good one", R"({"port":1,"port":"x"})", {0, 1, ""}},
      {"url as a number", R"({"url":5,"port":1})", {0, 1, ""}},
      {"half-written file", R"({"pid":1,"port":80)", {0, 0, ""}},
      {"trailing text", R"({"pid":1} {"pid":2})", {0, 0, ""}},
      {"byte-order mark", "\xEF\xBB\xBF{\"pid\":1}", {0, 0, ""}},
      {"null document", "null", {0, 0, ""}},
      {"array document", "[1,2]", {0, 0, ""}},
      {"other keys ignored", R"({"started":"now","pid":4})", {4, 0, ""}},
      {"leading zeros are malformed", R"({"pid":007})", {0, 0, ""}},
      {"plus sign is malformed", R"({"pid":+7})", {0, 0, ""}},
  };
  // Fields are compared one by one, so a failure names both the row and the field that differs.
  for (const auto &c : cases) {
    const StateRecord s = decodeState(c.doc);
    EXPECT_EQ(s.Pid, c.expect.Pid) << c.name;
    EXPECT_EQ(s.Port, c.expect.Port) << c.name;
    EXPECT_EQ(s.URL, c.expect.URL) << c.name;
  }
}

TEST(StateJson, DeepNestingIsValidatedWithoutRecursion) {
  // 200000 opening brackets followed by as many closing ones, deep enough that a recursive
  // validator would risk exhausting the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(decodeState("{\"x\":" + deep + ",\"pid\":9}").Pid, 9);
  // One extra closing bracket makes the document malformed, so nothing is assigned and Pid stays 0
  // even though a valid pid key follows.
  EXPECT_EQ(decodeState("{\"x\":" + deep + "],\"pid\":9}").Pid, 0);
}

} // namespace
