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
  static Value boolean(bool b) {
    Value v(Kind::Bool);
    v.bool_ = b;
    return v;
  }
  static Value number(double d) {
    Value v(Kind::Number);
    v.number_ = d;
    return v;
  }
  static Value string(std::string s) {
    Value v(Kind::String);
    v.string_ = std::move(s);
    return v;
  }
  static Value array(std::vector<Value> items = {}) {
    Value v(Kind::Array);
    v.items_ = std::move(items);
    return v;
  }
  static Value object() { return Value(Kind::Object); }

  // Adds or replaces a member of an object; a later value for the same key wins.
  Value &set(const std::string &key, Value value) {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) {
        items_[i] = std::move(value);
        return *this;
      }
    }
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return *this;
  }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  bool asBool() const { return bool_; }
  double asNumber() const { return number_; }
  const std::string &asString() const { return string_; }
  const std::vector<Value> &items() const { return items_; }
  const std::vector<std::string> &keys() const { return keys_; }
  size_t size() const { return items_.size(); }

  // Member of an object, or nullptr when absent or when this is no object.
  const Value *find(const std::string &key) const {
    if (kind_ != Kind::Object)
      return nullptr;
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == key)
        return &items_[i];
    return nullptr;
  }

private:
  explicit Value(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<std::string> keys_; // objects only, parallel to items_
  std::vector<Value> items_;      // array elements or object member values
};

} // namespace korvi
