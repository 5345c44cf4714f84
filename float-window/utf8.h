#pragma once
// Strict UTF-8 decoding, shared by the address and pid-file rules.
#include <string_view>
#include <vector>

namespace korvi {

// Appends the code points of `text` to `out`; false for malformed input (overlongs, surrogates,
// truncation, code points beyond U+10FFFF).
bool decodeUtf8(std::string_view text, std::vector<char32_t> &out);

} // namespace korvi
