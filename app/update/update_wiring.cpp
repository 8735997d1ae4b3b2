#include "app/update/update_wiring.hpp"

namespace tarrow {

asio::awaitable<void> update_check(AppHandle&) { co_return; }

}  // namespace tarrow
