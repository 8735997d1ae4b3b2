#include "app/shell/page_restarts.hpp"

#include <fmt/format.h>

#include <string_view>

namespace tarrow {
namespace {

std::string_view what_happened(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::crashed: return "crashed";
    case WebProcessEnd::out_of_memory: return "ran out of memory";
    case WebProcessEnd::ended_by_request: return "was ended";
  }
  return "ended";
}

}  // namespace

PageRecovery PageRestarts::on_web_process_end(Clock::time_point now) {
  const bool soon_after_the_last = last_end_ && now - *last_end_ < restart_window_;
  last_end_ = now;
  return soon_after_the_last ? PageRecovery::give_up : PageRecovery::reload;
}

std::string web_process_end_line(WebProcessEnd end, PageRecovery recovery) {
  if (recovery == PageRecovery::reload) {
    return fmt::format("the page's web process {}; reloading the page", what_happened(end));
  }
  return fmt::format("the page's web process {} again; the window shows that it stopped working", what_happened(end));
}

}  // namespace tarrow
