#include "app/update/update_wiring.hpp"

#include "core/update/self_update_task.hpp"

namespace tarrow {

asio::awaitable<void> update_check(AppHandle& app) { co_await run_self_update(&app); }

}  // namespace tarrow
