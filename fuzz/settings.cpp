// read_settings over an environment given as the process gives it to
// /proc/self/environ: "NAME=value" entries, each ended by a NUL byte.
#include <map>

#include "core/shell/settings.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string, std::less<>> variables;
  std::string_view rest = tarrow::fuzz::as_text(data, size);
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find('\0'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    variables.insert_or_assign(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
  }
  const tarrow::Environment environment = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  const auto settings = tarrow::read_settings(environment);
  if (!settings) tarrow::fuzz::require(!settings.error().empty(), "a refusal says why");
  return 0;
}
