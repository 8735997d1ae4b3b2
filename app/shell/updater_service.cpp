#include "app/shell/updater_service.hpp"

namespace tarrow {

std::expected<void, std::string> UpdaterService::install_update_package(const PendingUpdate&) {
  // The self-update brings the signature check and the installer start; until
  // then no update can be downloaded, so none can reach this point.
  return std::unexpected(std::string("this build can't install updates"));
}

}  // namespace tarrow
