#include "app/shell/updater_service.hpp"

namespace tarrow {

bool UpdaterService::allows_insecure_transport() const {
  const auto it = configuration_.find("dangerousInsecureTransportProtocol");
  return it != configuration_.end() && it->is_boolean() && it->get<bool>();
}

std::expected<void, std::string> UpdaterService::install_update_package(const PendingUpdate&) {
  // The self-update brings the signature check and the installer start; until
  // then no update can be downloaded, so none can reach this point.
  return std::unexpected(std::string("this build can't install updates"));
}

}  // namespace tarrow
