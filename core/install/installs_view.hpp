#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/install/install_failure.hpp"
#include "core/install/install_progress.hpp"

namespace tarrow {

// The play bar of a server whose install runs.
struct WorkingInstallRow {
  std::string title;
  std::string note;
  std::optional<double> progress;
  std::string button;
  bool operator==(const WorkingInstallRow&) const = default;
};

// The play bar of a server whose last install failed.
struct FailedInstallRow {
  std::string problem;
  bool operator==(const FailedInstallRow&) const = default;
};

using InstallRow = std::variant<WorkingInstallRow, FailedInstallRow>;

// One row per entry of the install-progress table, by server name.
struct InstallsView {
  std::uint64_t revision = 0;
  std::map<std::string, InstallRow, std::less<>> servers;
};

// The sentence the play bar shows for a failed install.
[[nodiscard]] std::string_view install_problem_text(InstallFailure kind);

// `now` is read once for each row that shows a download's speed.
[[nodiscard]] InstallsView build_installs_view(const InstallEntries& entries, std::uint64_t revision,
                                               const InstallProgress::Now& now);

// {"revision":N,"view":{"servers":{...}}} in the page's compact form.
[[nodiscard]] std::string installs_view_to_json(const InstallsView& view);

}  // namespace tarrow
