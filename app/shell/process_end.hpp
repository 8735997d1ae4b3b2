#pragma once

#include <cstdio>
#include <cstdlib>

namespace tarrow {

// Ends the launcher's process with `code` once the shell's clean-up has run.
// Detached tasks may still run on the shared run-time: ending here, without
// destroying static objects under them, is the only safe way out.
[[noreturn]] inline void end_launcher_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tarrow
