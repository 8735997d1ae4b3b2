#pragma once

#include <string_view>

namespace tarrow {

// Opens an address in the user's default web browser.
class UriOpener {
 public:
  virtual ~UriOpener() = default;
  // True when the browser was started with the address.
  [[nodiscard]] virtual bool open(std::string_view uri) = 0;
};

}  // namespace tarrow
