#include "app/platform/handover_message.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarrow {
namespace {

constexpr std::string_view kMagic = "tarrow-handover-1\n";
// The same with the activation token as the second string, after the working
// folder. It is sent only with a token, so a first copy that knows only the
// form above still takes every hand-over without one.
constexpr std::string_view kMagicWithToken = "tarrow-handover-2\n";
static_assert(kMagic.size() == kMagicWithToken.size());
constexpr std::uint32_t kMaxStrings = 4096;
constexpr std::uint32_t kMaxBytes = 1 << 20;

void append_u32(std::string& out, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

void append_string(std::string& out, std::string_view text) {
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

bool take_u32(std::string_view& rest, std::uint32_t& value) {
  if (rest.size() < 4) return false;
  std::memcpy(&value, rest.data(), 4);
  rest.remove_prefix(4);
  return true;
}

bool starts_like(std::string_view bytes, std::string_view magic) {
  const std::size_t head = std::min(bytes.size(), magic.size());
  return bytes.substr(0, head) == magic.substr(0, head);
}

}  // namespace

std::string encode_handover(const SingleInstanceMessage& message) {
  const bool with_token = !message.activation_token.empty();
  std::string out(with_token ? kMagicWithToken : kMagic);
  append_u32(out, static_cast<std::uint32_t>(message.arguments.size() + (with_token ? 2 : 1)));
  append_string(out, message.working_folder);
  if (with_token) append_string(out, message.activation_token);
  for (const std::string& argument : message.arguments) append_string(out, argument);
  return out;
}

HandoverParse parse_handover(std::string_view bytes, SingleInstanceMessage& out) {
  const bool with_token = starts_like(bytes, kMagicWithToken);
  if (!with_token && !starts_like(bytes, kMagic)) return HandoverParse::invalid;
  if (bytes.size() < kMagic.size()) return HandoverParse::incomplete;
  std::string_view rest = bytes.substr(kMagic.size());
  // The working folder, then the token when there is one.
  const std::uint32_t leading = with_token ? 2 : 1;
  std::uint32_t count = 0;
  if (!take_u32(rest, count)) return HandoverParse::incomplete;
  if (count < leading || count > kMaxStrings) return HandoverParse::invalid;
  std::vector<std::string_view> strings;
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!take_u32(rest, length)) return HandoverParse::incomplete;
    if (length > kMaxBytes - total) return HandoverParse::invalid;
    total += length;
    if (rest.size() < length) return HandoverParse::incomplete;
    strings.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  if (with_token && strings[1].size() > kMaxActivationTokenBytes) return HandoverParse::invalid;
  out.working_folder = std::string(strings.front());
  if (with_token) out.activation_token = std::string(strings[1]);
  out.arguments.assign(strings.begin() + leading, strings.end());
  return HandoverParse::complete;
}

}  // namespace tarrow
