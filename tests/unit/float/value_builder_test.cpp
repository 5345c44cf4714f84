// The shared value builder: every node read once, and its limits for any shape posted.
#include "messages.h"
#include "value_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

using namespace korvi;

namespace {

// A source for the shared builder: a graph of nodes, so cycles and shared children can be posted as
// a page can post them, and every read the builder makes is counted.
struct Node {
  SourceKind kind = SourceKind::Null;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, int>> children; // key (objects) and node index
};
struct GraphSource {
  using Handle = int;
  std::vector<Node> nodes;
  size_t reads = 0;
  SourceKind kindOf(int node) {
    ++reads;
    return nodes[node].kind;
  }
  bool boolean(int node) { return nodes[node].number != 0; }
  double number(int node) { return nodes[node].number; }
  std::optional<std::string> string(int node, size_t maxBytes) {
    if (nodes[node].text.size() > maxBytes)
      return std::nullopt;
    return nodes[node].text;
  }
  template <class Each> void items(int node, size_t max, Each each) {
    for (size_t at = 0; at < nodes[node].children.size() && at < max; ++at)
      if (!each(nodes[node].children[at].second))
        return;
  }
  template <class Each> void members(int node, size_t max, Each each) {
    for (size_t at = 0; at < nodes[node].children.size() && at < max; ++at)
      if (!each(nodes[node].children[at].first, nodes[node].children[at].second))
        return;
  }
  template <class Each> void member(int node, std::string_view key, Each each) {
    const auto &children = nodes[node].children;
    for (size_t at = children.size(); at-- > 0;)
      if (children[at].first == key)
        return each(children[at].second);
  }
};

size_t countValues(const Value &value) {
  size_t count = 1;
  for (const Value &item : value.items())
    count += countValues(item);
  return count;
}
int depthOf(const Value &value) {
  int deepest = 0;
  for (const Value &item : value.items())
    deepest = std::max(deepest, depthOf(item));
  return 1 + deepest;
}

} // namespace

TEST(ValueBuilder, ReadsEveryNodeOnceWithinTheLimits) {
  GraphSource source;
  source.nodes = {
      {SourceKind::Object, 0, "", {{"type", 1}, {"width", 2}, {"on", 3}, {"list", 4}, {"gone", 5}}},
      {SourceKind::String, 0, "resize", {}},
      {SourceKind::Number, 420, "", {}},
      {SourceKind::Bool, 1, "", {}},
      {SourceKind::Array, 0, "", {{"", 2}, {"", 5}}},
      {SourceKind::Other, 0, "", {}}, // a date, a function: no field can mean it
  };
  const Value value = buildValue(source, 0);
  EXPECT_EQ(source.reads, 8u); // one read per visit: nodes 2 and 5 are reached twice
  ASSERT_TRUE(value.isObject());
  EXPECT_EQ(value.keys(), (std::vector<std::string>{"type", "width", "on", "list", "gone"}));
  EXPECT_EQ(value.items()[0].asString(), "resize");
  EXPECT_EQ(value.items()[1].asNumber(), 420);
  EXPECT_TRUE(value.items()[2].isBool());
  EXPECT_EQ(value.items()[3].items().size(), 2u);
  EXPECT_TRUE(value.items()[3].items()[1].isNull());
  EXPECT_TRUE(value.items()[4].isNull());
}

TEST(ValueBuilder, DepthWidthCountAndStringLimitsHoldForAnyShape) {
  const ValueLimits limits{4, 3, 20, 8};
  {
    // A cycle: an object that holds itself. Past the depth it reads as null.
    GraphSource source;
    source.nodes = {{SourceKind::Object, 0, "", {{"self", 0}}}};
    const Value value = buildValue(source, 0, limits);
    EXPECT_EQ(depthOf(value), 5); // four objects, and the null that stands for the rest
    EXPECT_EQ(source.reads, 4u);
  }
  {
    // Shared children, three per level ten levels deep: 3^10 paths, yet at most 20 values made.
    GraphSource source;
    for (int level = 0; level < 10; ++level)
      source.nodes.push_back({SourceKind::Array, 0, "", {{"", level + 1}, {"", level + 1}, {"", level + 1}}});
    source.nodes.push_back({SourceKind::Number, 1, "", {}});
    const Value value = buildValue(source, 0, limits);
    EXPECT_LE(countValues(value), 20u);
    EXPECT_LE(source.reads, 20u);
  }
  {
    // Wide: members past the width are dropped and never read; a long string reads as null.
    GraphSource source;
    source.nodes.push_back({SourceKind::Object, 0, "", {}});
    for (int member = 0; member < 1000; ++member) {
      source.nodes[0].children.push_back({"k" + std::to_string(member), member + 1});
      source.nodes.push_back({SourceKind::String, 0, member == 1 ? "012345678" : "short", {}});
    }
    const Value value = buildValue(source, 0, limits);
    EXPECT_EQ(value.keys(), (std::vector<std::string>{"k0", "k1", "k2"}));
    EXPECT_EQ(value.items()[0].asString(), "short");
    EXPECT_TRUE(value.items()[1].isNull());
    EXPECT_EQ(source.reads, 4u);
  }
  // The limits both backends use by default.
  const ValueLimits standard;
  EXPECT_EQ(standard.depth, 32);
  EXPECT_EQ(standard.width, 256u);
}

TEST(ValueBuilder, AHundredThousandMembersBuildWithoutLookingBack) {
  // Adding a member never scans the others, so a wide body costs its size; the decoder then reads
  // the members once. Here all of them share one key, the worst case for a scan on every insert.
  GraphSource source;
  source.nodes.push_back({SourceKind::Object, 0, "", {}});
  source.nodes.push_back({SourceKind::String, 0, "resize", {}});
  for (int member = 0; member < 100000; ++member)
    source.nodes[0].children.push_back({"type", 1});
  const Value value = buildValue(source, 0, ValueLimits{32, 200000, 200000, 64});
  EXPECT_EQ(value.size(), 100000u);
  EXPECT_EQ(source.reads, 100001u);
  EXPECT_EQ(decodePageMessage("tt", value).index(), 1u);
}

TEST(ValueBuilder, TheDecodersKeysAreKeptHoweverWideTheBodyAndWhereverTheyStand) {
  // 300 members, "type" and "width" among the last: past the width limit, so which members stay
  // would depend on the order an engine lists them in (hash order, in one engine).
  GraphSource source;
  source.nodes.push_back({SourceKind::Object, 0, "", {}});
  source.nodes.push_back({SourceKind::String, 0, "resize", {}});
  source.nodes.push_back({SourceKind::Number, 400, "", {}});
  source.nodes.push_back({SourceKind::Number, 1, "", {}});
  for (int member = 0; member < 298; ++member)
    source.nodes[0].children.push_back({"filler" + std::to_string(member), 3});
  source.nodes[0].children.push_back({"type", 1});
  source.nodes[0].children.push_back({"width", 2});
  const ValueLimits limits;
  const Value listed = buildValue(source, 0, limits);
  EXPECT_EQ(listed.find("type"), nullptr); // in the order listed, they fall past the limit
  const Value first = buildValue(source, 0, limits, kMessageFields);
  EXPECT_EQ(first.size(), limits.width);
  ASSERT_NE(first.find("type"), nullptr);
  EXPECT_EQ(first.find("type")->asString(), "resize");
  EXPECT_EQ(first.find("width")->asNumber(), 400);
  const auto message = decodePageMessage("tt", first);
  ASSERT_TRUE(std::holds_alternative<ResizeMessage>(message));
  EXPECT_EQ(std::get<ResizeMessage>(message).width, 400);
  // Nothing twice: the keys looked up first are not added again when the others are gone through.
  size_t types = 0;
  for (const auto &key : first.keys())
    types += key == "type";
  EXPECT_EQ(types, 1u);
  // Below the top object, members stay in the order listed.
  GraphSource nested;
  nested.nodes.push_back({SourceKind::Object, 0, "", {{"inner", 1}}});
  nested.nodes.push_back({SourceKind::Object, 0, "", {{"x", 2}, {"type", 2}}});
  nested.nodes.push_back({SourceKind::Number, 1, "", {}});
  const Value inner = buildValue(nested, 0, limits, kMessageFields);
  EXPECT_EQ(inner.find("inner")->keys(), (std::vector<std::string>{"x", "type"}));
}
