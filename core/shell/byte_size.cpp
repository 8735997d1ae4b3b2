#include "core/shell/byte_size.hpp"

#include <fmt/format.h>

namespace tarrow {

std::string format_byte_size(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  // fmt rounds the exact binary value half to even, which is the
  // rounding the views need (1,500 B and 2,500 B both show 2 KB).
  if (bytes < 1'000) return fmt::format("{} B", bytes);
  if (bytes < 999'500) return fmt::format("{:.0f} KB", n / 1e3);
  if (bytes < 9'950'000) return fmt::format("{:.1f} MB", n / 1e6);
  if (bytes < 999'500'000) return fmt::format("{:.0f} MB", n / 1e6);
  return fmt::format("{:.2f} GB", n / 1e9);
}

}  // namespace tarrow
