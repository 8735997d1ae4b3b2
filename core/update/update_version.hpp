#pragma once

#include <string_view>

namespace tarrow {

// True when both texts are plain "major.minor.patch" numbers and the offered
// one is greater. A pre-release or build suffix gives no number triple, so
// such a release is never offered.
[[nodiscard]] bool update_version_newer(std::string_view current, std::string_view offered);

// A semantic version: three numeric parts without leading zeros, each fitting
// 64 bits, then optionally "-" and a pre-release and "+" and a build part.
[[nodiscard]] bool is_semantic_version(std::string_view text);

}  // namespace tarrow
