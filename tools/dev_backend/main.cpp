// The development backend: loopback stand-ins for the outside services, for
// tools/run-dev.sh. Prints each service's address and runs until stopped.
#include <signal.h>

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "api_server.hpp"
#include "identity_server.hpp"

namespace {

struct Options {
  int identity_port = 0;
  int api_port = 0;
  std::string address_file;
};

bool read_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--identity-port" && i + 1 < argc) {
      options.identity_port = std::atoi(argv[++i]);
    } else if (argument == "--api-port" && i + 1 < argc) {
      options.api_port = std::atoi(argv[++i]);
    } else if (argument == "--address-file" && i + 1 < argc) {
      options.address_file = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!read_options(argc, argv, options)) {
    std::fputs("usage: tarrow-dev-backend [--identity-port PORT] [--api-port PORT] [--address-file PATH]\n", stderr);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any server thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tarrow::dev::IdentityServerOptions identity_options;
  identity_options.serve_landing_page = true;
  tarrow::dev::IdentityServer identity(identity_options);
  if (!identity.start(options.identity_port)) {
    std::fputs("tarrow-dev-backend: couldn't listen for the sign-in domain\n", stderr);
    return 1;
  }
  // The launcher API takes only access tokens that this sign-in domain issued.
  tarrow::dev::LauncherApiServer api(
      [&identity](std::string_view token) { return identity.account_of_access_token(token); });
  if (!api.start(options.api_port)) {
    std::fputs("tarrow-dev-backend: couldn't listen for the launcher API\n", stderr);
    return 1;
  }
  api.set_answer(tarrow::dev::demo_answer(api.url("/store")));
  const std::string addresses =
      fmt::format("identity={}\napi={}\nlist_key={}\n", identity.url(), api.url(), api.list_key_text());
  std::fputs(addresses.c_str(), stdout);
  std::fflush(stdout);
  if (!options.address_file.empty()) {
    // Renamed into place, so a script that polls for the file reads it whole.
    const std::string temporary = options.address_file + ".tmp";
    std::ofstream(temporary) << addresses;
    std::error_code error;
    std::filesystem::rename(temporary, options.address_file, error);
    if (error) std::fputs("tarrow-dev-backend: couldn't write the address file\n", stderr);
  }

  int received = 0;
  sigwait(&stop_signals, &received);
  api.stop();
  identity.stop();
  return 0;
}
