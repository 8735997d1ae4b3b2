// The first argument of a registered Exec line, as another program may have
// written it; an argument the launcher writes must read back as itself.
#include "core/shell/command_line.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tarrow::fuzz::as_text(data, size);
  [[maybe_unused]] const auto first = tarrow::first_command_argument(text);
  if (!text.empty()) {
    const auto again = tarrow::first_command_argument(tarrow::exec_argument(text) + " %u");
    tarrow::fuzz::require(again == std::optional<std::string>(text), "a written argument reads back equal");
  }
  return 0;
}
