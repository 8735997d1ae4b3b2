#include "signin/signin_wiring.hpp"

#include "commands/invoke_handler.hpp"

namespace tarrow {

CommandReply sign_in_command(const CommandCall& call) { return not_available_yet(call); }
CommandReply sign_in_view_command(const CommandCall& call) { return not_available_yet(call); }
CommandReply sign_out_command(const CommandCall& call) { return not_available_yet(call); }
CommandReply cancel_sign_in_command(const CommandCall& call) { return not_available_yet(call); }
CommandReply retry_sign_in_command(const CommandCall& call) { return not_available_yet(call); }
CommandReply open_sign_in_page_again_command(const CommandCall& call) { return not_available_yet(call); }

std::expected<std::shared_ptr<SignInSession>, std::string> make_sign_in_session(const SetupContext&) {
  return std::shared_ptr<SignInSession>();
}

asio::awaitable<void> startup_sign_in_check(std::shared_ptr<SignInSession>) { co_return; }

asio::awaitable<void> browser_sign_in_link_task(std::shared_ptr<SignInSession>, std::string) { co_return; }

}  // namespace tarrow
