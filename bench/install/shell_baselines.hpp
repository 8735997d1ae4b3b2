#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "generated_build.hpp"

namespace tarrow::bench {

// What a baseline took, and whether every digest it printed was the right one.
struct BaselineRun {
  double seconds = 0;
  bool digests_right = false;
};

// The naive download: eight at a time of
//   curl -s -H 'Cookie: …' URL | zstd -dc | tee FILE | sha256sum
// over the build's files from `base` (the grant's base address), into
// `folder`, which must not exist yet. Nullopt when the shell failed.
[[nodiscard]] std::optional<BaselineRun> run_naive_pipeline(const StoredBuild& build, const std::string& base,
                                                            const std::string& cookie,
                                                            const std::filesystem::path& folder,
                                                            const std::filesystem::path& scratch);

// `openssl dgst -sha256` over the build's files in `folder`, one process,
// so one core.
[[nodiscard]] std::optional<BaselineRun> run_openssl_digest(const StoredBuild& build,
                                                            const std::filesystem::path& folder,
                                                            const std::filesystem::path& scratch);

// Reads every file once, so that both sides of a comparison find them cached.
void read_through(const StoredBuild& build, const std::filesystem::path& folder);

}  // namespace tarrow::bench
