#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/lists/listing.hpp"
#include "core/lists/records.hpp"

namespace tarrow {

class ServersState;

// One GET of every signed list the account may see, taken in under the
// servers-data lock. `generation` is what the caller read when it decided
// to fetch; a sign-out since then makes the fetch `superseded`. Fetches run
// one at a time, in the order they were asked for.
asio::awaitable<FetchOutcome> fetch_server_list(std::shared_ptr<ServersState> state, std::string access_token,
                                                std::uint64_t generation);

// The fetch after its response: under the servers-data lock, drops the
// result when superseded, else logs and keeps a problem or takes the answer
// in, then publishes the servers view.
FetchOutcome settle_fetch(ServersState& state, std::uint64_t generation, std::expected<Answer, ListProblem> result);

}  // namespace tarrow
