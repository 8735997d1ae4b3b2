#pragma once

#include <string>
#include <vector>

namespace tarrow {

// What a second copy of the launcher handed over.
struct Handover {
  std::vector<std::string> arguments;  // the program path first
  std::string working_folder;
  // Opaque to everyone but the window system: what the desktop gave the
  // second copy to bring a window forward. Empty when it had none.
  std::string activation_token;
};

}  // namespace tarrow
