#pragma once

// The loopback sign-in domain, launcher API and download store for a round
// of the launcher signed in: a stored login on the Secret Service, the demo
// servers listed, and their builds' downloads paced to last well past a
// round when an install is to stay on screen.

#include <expected>
#include <memory>
#include <string>

#include "spawned_program.hpp"

namespace tarrow::bench {

class SignedInBackend {
 public:
  // Starts the three services and stores a login for them; the login goes
  // again when the backend is dropped.
  [[nodiscard]] static std::expected<std::unique_ptr<SignedInBackend>, std::string> start(bool pace_downloads);
  ~SignedInBackend();
  SignedInBackend(const SignedInBackend&) = delete;
  SignedInBackend& operator=(const SignedInBackend&) = delete;

  // What the launcher needs to reach these services; the loopback sign-in
  // domain needs a debug port, which the launcher then opens to scripts.
  [[nodiscard]] Environment environment() const;
  // Whether the launcher has asked the store for a build's file.
  [[nodiscard]] bool download_started() const;
  // Whether the store has sent every byte of some build.
  [[nodiscard]] bool download_finished() const;

 private:
  struct Services;
  explicit SignedInBackend(std::unique_ptr<Services> services);

  std::unique_ptr<Services> services_;
};

}  // namespace tarrow::bench
