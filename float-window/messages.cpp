#include "messages.h"

#include <array>
#include <string>

namespace korvi {

namespace {

// Indices into kMessageFields.
enum Field { Type, Width, Height, Mode, AnchorField, Dx, Dy, X, Y, Edge, FieldCount };
static_assert(FieldCount == kMessageFields.size());

int fieldOf(const std::string &key) {
  for (int field = 0; field < FieldCount; ++field)
    if (key == kMessageFields[field])
      return field;
  return -1;
}

double numberOf(const Value *value) {
  if (!value)
    return 0;
  if (value->isNumber())
    return value->asNumber();
  if (value->isBool())
    return value->asBool() ? 1 : 0;
  return 0;
}

bool isWord(const Value *value, std::string_view word) {
  return value && value->isString() && value->asString() == word;
}

} // namespace

bool isFromThePage(const ScriptMessage &message, const Url &page) {
  if (!message.mainFrame || !message.origin)
    return false;
  const auto expected = originOf(page);
  return expected && *expected == *message.origin;
}

PageMessage decodePageMessage(std::string_view handlerName, const Value &body) {
  if (handlerName != kMessageHandlerName || !body.isObject() || body.size() == 0)
    return {};
  std::array<const Value *, FieldCount> fields{};
  const auto &keys = body.keys();
  const auto &values = body.items();
  for (size_t member = 0; member < keys.size(); ++member)
    if (const int field = fieldOf(keys[member]); field >= 0)
      fields[field] = &values[member]; // a later member of the same key wins
  const Value *type = fields[Type];
  if (!type || !type->isString())
    return {};
  const std::string &word = type->asString();
  if (word == "resize") {
    const Anchor anchor = isWord(fields[AnchorField], "top")      ? Anchor::Top
                          : isWord(fields[AnchorField], "bottom") ? Anchor::Bottom
                                                                  : Anchor::None;
    return ResizeMessage{numberOf(fields[Width]), numberOf(fields[Height]), isWord(fields[Mode], "compact"),
                         anchor};
  }
  if (word == "probe")
    return ProbeMessage{numberOf(fields[Height])};
  if (word == "close")
    return CloseMessage{};
  if (word == "drag")
    return DragMessage{numberOf(fields[Dx]), numberOf(fields[Dy])};
  if (word == "backdrop")
    return BackdropMessage{numberOf(fields[Height]), isWord(fields[Edge], "bottom")};
  if (word == "cursor")
    return CursorMessage{numberOf(fields[X]), numberOf(fields[Y])};
  return {};
}

std::string probeScript(const char *answer) {
  return std::string("window.__ttPick && window.__ttPick('") + answer + "')";
}

} // namespace korvi
