#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "app/shell/page_call.hpp"
#include "core/shell/app_context.hpp"

namespace tarrow {

// A page call that passed every check.
struct AdmittedCall {
  std::string command;
  nlohmann::json args;  // always an object
};

// Where a call came from: the calling window's label and the address of the
// document it shows.
struct CallSource {
  std::string_view window_label;
  std::string_view document_uri;
};

// Whether `uri` is a document of the launcher's own page.
[[nodiscard]] bool is_own_page(std::string_view uri, std::string_view page_origin);

// The checks every call passes before any handler sees it: the run's invoke
// key, the page's own origin, and the resolved list for the window's label.
[[nodiscard]] std::expected<AdmittedCall, CommandError> admit_page_call(const AppContext& context,
                                                                        std::string_view invoke_key,
                                                                        std::string_view page_origin,
                                                                        const CallSource& source,
                                                                        std::string_view message_json);

}  // namespace tarrow
