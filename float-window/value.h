#pragma once
// A value posted by the page (or carried by an activation request): the JSON-like shapes a
// script can hand over, independent of the web engine that delivers them.
#include <string>
#include <utility>
#include <vector>

namespace korvi {

class Value {
public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool truth) {
    Value out(Kind::Bool);
    out.boolValue = truth;
    return out;
  }
  static Value number(double amount) {
    Value out(Kind::Number);
    out.numberValue = amount;
    return out;
  }
  static Value string(std::string text) {
    Value out(Kind::String);
    out.stringValue = std::move(text);
    return out;
  }
  static Value array(std::vector<Value> items = {}) {
    Value out(Kind::Array);
    out.itemValues = std::move(items);
    return out;
  }
  static Value object() { return Value(Kind::Object); }

  // Appends a member to an object without looking at the others, so an object is built in time
  // linear in its size. Should a key come twice, the later member is the one that counts.
  Value &add(std::string key, Value value) {
    keyTexts.push_back(std::move(key));
    itemValues.push_back(std::move(value));
    return *this;
  }
  // Appends an element to an array.
  Value &append(Value value) {
    itemValues.push_back(std::move(value));
    return *this;
  }

  Kind kind() const { return kindValue; }
  bool isNull() const { return kindValue == Kind::Null; }
  bool isBool() const { return kindValue == Kind::Bool; }
  bool isNumber() const { return kindValue == Kind::Number; }
  bool isString() const { return kindValue == Kind::String; }
  bool isArray() const { return kindValue == Kind::Array; }
  bool isObject() const { return kindValue == Kind::Object; }

  bool asBool() const { return boolValue; }
  double asNumber() const { return numberValue; }
  const std::string &asString() const { return stringValue; }
  // Array elements, or object member values in the order they were added.
  const std::vector<Value> &items() const { return itemValues; }
  // Object member keys, parallel to items().
  const std::vector<std::string> &keys() const { return keyTexts; }
  size_t size() const { return itemValues.size(); }

  // The member of an object that counts for `key` (the last one added), or nullptr when absent or
  // when this is no object. One scan: for a lookup or two, not for reading every field of a body.
  const Value *find(const std::string &key) const {
    if (kindValue != Kind::Object)
      return nullptr;
    for (size_t at = keyTexts.size(); at-- > 0;)
      if (keyTexts[at] == key)
        return &itemValues[at];
    return nullptr;
  }

private:
  explicit Value(Kind kind) : kindValue(kind) {}
  Kind kindValue = Kind::Null;
  bool boolValue = false;
  double numberValue = 0;
  std::string stringValue;
  std::vector<std::string> keyTexts; // objects only, parallel to itemValues
  std::vector<Value> itemValues;     // array elements or object member values
};

} // namespace korvi
