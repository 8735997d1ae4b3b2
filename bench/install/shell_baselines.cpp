#include "shell_baselines.hpp"

#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tarrow::bench {
namespace {

constexpr int kPipelinesAtOnce = 8;

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `command` with /bin/sh and times it; nullopt unless it exits with 0.
std::optional<double> timed_shell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return took.count();
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
}

// sha256sum prints "<digest>  -" for standard input, one line a file, in
// the order the pipelines end.
bool pipeline_digests_right(const StoredBuild& build, const std::filesystem::path& printed) {
  std::vector<std::string> expected;
  for (const auto& file : build.files) expected.push_back(file.sha256);
  std::vector<std::string> got;
  for (const auto& line : lines_of(printed)) got.push_back(line.substr(0, line.find(' ')));
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  return got == expected;
}

// openssl dgst -r prints "<digest> *<path>".
bool openssl_digests_right(const StoredBuild& build, const std::filesystem::path& folder,
                           const std::filesystem::path& printed) {
  std::map<std::string, std::string> expected;
  for (const auto& file : build.files) expected[(folder / file.path).string()] = file.sha256;
  std::map<std::string, std::string> got;
  for (const auto& line : lines_of(printed)) {
    const auto star = line.find(" *");
    if (star == std::string::npos) return false;
    got[line.substr(star + 2)] = line.substr(0, star);
  }
  return got == expected;
}

}  // namespace

std::optional<BaselineRun> run_naive_pipeline(const StoredBuild& build, const std::string& base,
                                              const std::string& cookie, const std::filesystem::path& folder,
                                              const std::filesystem::path& scratch) {
  // The cookie goes inside the single-quoted script; ours never holds a quote.
  if (cookie.find_first_of("'\"$`\\ ") != std::string::npos) return std::nullopt;
  std::vector<std::string> jobs;
  for (const auto& file : build.files) {
    const std::filesystem::path target = folder / file.path;
    std::filesystem::create_directories(target.parent_path());
    jobs.push_back(fmt::format("{}files/{} {}", base, file.sha256, target.string()));
  }
  const std::filesystem::path job_list = scratch / "pipeline-jobs.txt";
  const std::filesystem::path printed = scratch / "pipeline-digests.txt";
  write_lines(job_list, jobs);
  const std::string script = fmt::format(R"(curl -s -H "Cookie: {}" "$0" | zstd -dc | tee "$1" | sha256sum)", cookie);
  const std::string command = fmt::format("xargs -P {} -n 2 sh -c {} < {} > {}", kPipelinesAtOnce, shell_quoted(script),
                                          shell_quoted(job_list.string()), shell_quoted(printed.string()));
  const auto seconds = timed_shell(command);
  if (!seconds) return std::nullopt;
  return BaselineRun{*seconds, pipeline_digests_right(build, printed)};
}

std::optional<BaselineRun> run_openssl_digest(const StoredBuild& build, const std::filesystem::path& folder,
                                              const std::filesystem::path& scratch) {
  std::vector<std::string> paths;
  for (const auto& file : build.files) paths.push_back((folder / file.path).string());
  const std::filesystem::path path_list = scratch / "digest-paths.txt";
  const std::filesystem::path printed = scratch / "openssl-digests.txt";
  write_lines(path_list, paths);
  const std::string command = fmt::format("xargs -a {} openssl dgst -sha256 -r > {}", shell_quoted(path_list.string()),
                                          shell_quoted(printed.string()));
  const auto seconds = timed_shell(command);
  if (!seconds) return std::nullopt;
  return BaselineRun{*seconds, openssl_digests_right(build, folder, printed)};
}

void read_through(const StoredBuild& build, const std::filesystem::path& folder) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (const auto& file : build.files) {
    std::ifstream in(folder / file.path, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

}  // namespace tarrow::bench
