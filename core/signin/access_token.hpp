#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <string>

namespace tarrow {

// Why no access token could be had: `unreachable` when the sign-in domain
// gave no usable answer (a passing failure), false when there is no usable
// stored login.
struct AccessTokenError {
  bool unreachable = false;
};

using AccessTokenResult = std::expected<std::string, AccessTokenError>;

// The access token for launcher-API and store requests, refreshed when it is
// about to expire. The sign-in session is the one real source; other
// subsystems see only this.
class AccessTokenSource {
 public:
  virtual ~AccessTokenSource() = default;
  virtual asio::awaitable<AccessTokenResult> access_token() = 0;
};

}  // namespace tarrow
