// Case-insensitive matching of the launcher's keys and switches.
#pragma once

#include <string_view>

namespace veltro {

// True when `text` equals `ascii` under Unicode simple case folding. `ascii` must be plain ASCII;
// then only ASCII letters, U+017F (folds to s) and U+212A (folds to k) can match case-insensitively.
bool equalFoldAscii(std::string_view text, std::string_view ascii);

} // namespace veltro
