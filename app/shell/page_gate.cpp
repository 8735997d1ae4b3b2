#include "app/shell/page_gate.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

namespace tarrow {
namespace {

bool keys_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* string_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

bool is_own_page(std::string_view uri, std::string_view page_origin) {
  return uri == page_origin || (uri.starts_with(page_origin) && uri.substr(page_origin.size()).starts_with('/'));
}

std::expected<AdmittedCall, CommandError> admit_page_call(const AppContext& context, std::string_view invoke_key,
                                                          std::string_view page_origin, const CallSource& source,
                                                          std::string_view message_json) {
  const nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
  const std::string* key = message.is_object() ? string_member(message, "key") : nullptr;
  const std::string* command = message.is_object() ? string_member(message, "command") : nullptr;
  if (key == nullptr || command == nullptr) {
    return command_error(CommandErrorKind::not_allowed, "a page call needs a command");
  }
  const CallOrigin origin = keys_equal(*key, invoke_key) && is_own_page(source.document_uri, page_origin)
                                ? CallOrigin::own_page
                                : CallOrigin::other;
  if (!is_command_granted(context, *command, source.window_label, origin)) {
    return command_error(CommandErrorKind::not_allowed, fmt::format("command {} not allowed", *command));
  }
  AdmittedCall call{*command, nlohmann::json::object()};
  if (const auto args = message.find("args"); args != message.end() && args->is_object()) call.args = *args;
  return call;
}

}  // namespace tarrow
