#pragma once

#include "signin/uri_opener.hpp"

namespace tarrow {

// Opens an address with the desktop's default handler for its scheme (GIO).
class GioUriOpener final : public UriOpener {
 public:
  [[nodiscard]] bool open(std::string_view uri) override;
};

}  // namespace tarrow
