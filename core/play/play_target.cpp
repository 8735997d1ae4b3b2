#include "core/play/play_target.hpp"

#include "core/install/placing.hpp"

namespace tarrow {
namespace {

constexpr std::size_t kDigestTextSize = 64;

std::optional<std::uint8_t> hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<std::uint8_t>(digit - '0');
  if (digit >= 'a' && digit <= 'f') return static_cast<std::uint8_t>(digit - 'a' + 10);
  if (digit >= 'A' && digit <= 'F') return static_cast<std::uint8_t>(digit - 'A' + 10);
  return std::nullopt;
}

std::string lower_hex(const std::array<std::uint8_t, 32>& bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4U]);
    text.push_back(kDigits[byte & 0x0FU]);
  }
  return text;
}

}  // namespace

std::optional<PlayTarget> parse_cert_sha256(const ServerList& list) {
  if (!list.open || list.cert_sha256.size() != kDigestTextSize) return std::nullopt;
  PlayTarget target{.server = list.server, .address = list.address, .cert_sha256 = {}};
  for (std::size_t i = 0; i < target.cert_sha256.size(); ++i) {
    const auto high = hex_value(list.cert_sha256[2 * i]);
    const auto low = hex_value(list.cert_sha256[(2 * i) + 1]);
    if (!high || !low) return std::nullopt;
    target.cert_sha256[i] = static_cast<std::uint8_t>((*high << 4U) | *low);
  }
  return target;
}

std::filesystem::path client_program_path(const std::filesystem::path& client_folder) {
  return client_folder / kClientProgramName;
}

std::vector<std::string> client_arguments(const PlayTarget& target, std::string_view pipe_text) {
  return {"--server",      target.address,        "--cert-sha256", lower_hex(target.cert_sha256),
          "--ticket-pipe", std::string(pipe_text)};
}

}  // namespace tarrow
