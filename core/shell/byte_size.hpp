#pragma once

#include <cstdint>
#include <string>

namespace tarrow {

// A byte count as the views show it: " B", " KB", " MB" or " GB", rounded
// with exact halves to the even digit, never 1000 KB, 10.0 MB or 1000 MB.
[[nodiscard]] std::string format_byte_size(std::uint64_t bytes);

}  // namespace tarrow
