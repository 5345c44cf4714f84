// Values in GVariants, as they cross from the web process to the program (serialised, then read
// back) and arrive on the session bus: what goes in comes out, however nested, through the shared
// builder and its limits.
#include "messages.h"
#include "variant_value.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvi;
using korvi::gtk::variantOf;
using korvi::gtk::VariantSource;

namespace {

bool same(const Value &a, const Value &b) {
  if (a.kind() != b.kind() || a.size() != b.size() || a.keys() != b.keys())
    return false;
  switch (a.kind()) {
  case Value::Kind::Bool:
    return a.asBool() == b.asBool();
  case Value::Kind::Number:
    return a.asNumber() == b.asNumber();
  case Value::Kind::String:
    return a.asString() == b.asString();
  default:
    break;
  }
  for (size_t at = 0; at < a.size(); ++at)
    if (!same(a.items()[at], b.items()[at]))
      return false;
  return true;
}

// What the program reads from a user message: the body's variant sent as bytes, taken out of its box.
Value carried(const Value &sent) {
  GVariant *message =
      g_variant_ref_sink(g_variant_new("(bsv)", TRUE, "http://127.0.0.1:8080/", variantOf(sent)));
  GBytes *bytes = g_variant_get_data_as_bytes(message);
  GVariant *arrived = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(bsv)"), bytes, FALSE));
  gboolean mainFrame = FALSE;
  const gchar *uri = nullptr;
  GVariant *body = nullptr;
  g_variant_get(arrived, "(b&sv)", &mainFrame, &uri, &body);
  VariantSource source;
  const Value read = buildValue(source, body, {}, kMessageFields);
  g_variant_unref(body);
  g_variant_unref(arrived);
  g_bytes_unref(bytes);
  g_variant_unref(message);
  return read;
}

} // namespace

TEST(VariantValue, WhatIsSentIsWhatArrives) {
  Value inner = Value::array();
  inner.append(Value::boolean(true)).append(Value::null()).append(Value::number(-0.5));
  Value body = Value::object();
  body.add("type", Value::string("resize"))
      .add("width", Value::number(400))
      .add("nested", inner)
      .add("bytes", Value::string(std::string("a\0b\xff", 4))) // a page's string, byte for byte
      .add("empty", Value::object());
  EXPECT_TRUE(same(carried(body), body));
  for (const Value &plain : {Value::null(), Value::number(1e308), Value::string(""), Value::array()})
    EXPECT_TRUE(same(carried(plain), plain)) << static_cast<int>(plain.kind());
}

TEST(VariantValue, AsDeepAsTheBuilderGoes) {
  // Objects and arrays in turn, each element in a variant of its own: every level read from data
  // that arrived as bytes.
  Value deep = Value::string("bottom");
  for (int level = 1; level < ValueLimits{}.depth; ++level) {
    Value next = level % 2 ? Value::array() : Value::object();
    if (level % 2)
      next.append(deep);
    else
      next.add("type", deep);
    deep = next;
  }
  EXPECT_TRUE(same(carried(deep), deep));
}

TEST(VariantValue, AnActivationRequestFromTheBus) {
  // A peer's a{sv}: strings as "s", numbers as integers; a variant inside a variant is of no use.
  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&info, "{sv}", "url", g_variant_new_string("http://127.0.0.1:9/x"));
  g_variant_builder_add(&info, "{sv}", "count", g_variant_new_int32(7));
  g_variant_builder_add(&info, "{sv}", "boxed", g_variant_new_variant(g_variant_new_string("x")));
  GVariant *dictionary = g_variant_ref_sink(g_variant_builder_end(&info));
  VariantSource source;
  const Value read = buildValue(source, dictionary);
  g_variant_unref(dictionary);
  ASSERT_NE(read.find("url"), nullptr);
  EXPECT_EQ(read.find("url")->asString(), "http://127.0.0.1:9/x");
  EXPECT_EQ(read.find("count")->asNumber(), 7);
  EXPECT_TRUE(read.find("boxed")->isNull());
}
