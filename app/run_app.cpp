#include "run_app.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <string>

#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "update/updater_settings.hpp"

namespace tarrow {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kApplicationIdentifier = "com.greywick.tarrow.launcher";

struct AppContext {
  std::string identifier = kApplicationIdentifier;
};

AppContext build_app_context() { return AppContext{}; }

// Builds the context on a thread with an 8 MiB stack, as a deep build may need
// more than the main thread's default. Nullopt when the build failed.
std::optional<AppContext> build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
    bool failed = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* job = static_cast<Job*>(argument);
        try {
          job->context = build_app_context();
        } catch (...) {
          job->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed) return std::nullopt;
  return std::move(job.context);
}

}  // namespace

int run_app(int /*argc*/, char** /*argv*/) {
  auto settings = read_settings();
  if (!settings) {
    std::fputs(fmt::format("tarrow-launcher: {}\n", settings.error()).c_str(), stderr);
    return 2;
  }
  auto context = build_context_on_big_stack();
  if (!context) {
    std::fputs("tarrow-launcher: the generated application context panicked during its creation\n", stderr);
    return 101;
  }
  if (settings->debug_port) context->identifier = fmt::format("{}.debug-{}", kApplicationIdentifier, *settings->debug_port);
  const auto updater = updater_settings(*settings);
  (void)updater;
  Logger log = Logger::open(settings->log_path);
  return 0;
}

}  // namespace tarrow
