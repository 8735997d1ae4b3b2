#pragma once

namespace tarrow {

// The launcher's whole life on the main thread; returns the exit code.
int run_app(int argc, char** argv);

}  // namespace tarrow
