#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace tarrow {

class SignInSession;

// The page commands of the browser sign-in. They take only the state lock,
// so they answer at once even while a refresh runs.
void sign_in(SignInSession& session);
void open_sign_in_page_again(SignInSession& session);
void cancel_sign_in(SignInSession& session);
void retry_sign_in(std::shared_ptr<SignInSession> session);

// Opens the address in the browser, or with the headless switch records it in
// the opened-pages file; on failure the waiting screen shows problem 0.
void open_sign_in_page(SignInSession& session, std::string_view address);

// The link task: matches the returning link to the pending sign-in and
// exchanges its code for tokens.
asio::awaitable<void> complete_browser_sign_in(std::shared_ptr<SignInSession> session, std::string link);
void start_browser_sign_in_completion(std::shared_ptr<SignInSession> session, std::string link);

}  // namespace tarrow
