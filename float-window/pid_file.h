#pragma once
// The pid file: what it holds and how it is read back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvi {

// A pid file longer than this holds no id we wrote; it is not read at all.
inline constexpr size_t kPidFileMaxBytes = 4096;

// The recorded process id: UTF-8 text, Unicode white space trimmed, then a signed 32-bit decimal.
std::optional<std::int32_t> parseRecordedPid(std::string_view fileText);

// What the pid file holds: the id in decimal, nothing else.
std::string pidFileText(std::int64_t pid);

// Whether a recorded id may name another running instance. Ids of 0 or below address process
// groups for kill(), never one process, so they never count as a live instance.
bool mayNameOtherInstance(std::int32_t recorded, std::int64_t self);

} // namespace korvi
