#include "process_tree.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarrow::bench {
namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void add_children(pid_t pid, std::vector<pid_t>& found) {
  std::error_code error;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream children(read_whole(task.path() / "children"));
    for (pid_t child = 0; children >> child;) {
      found.push_back(child);
      add_children(child, found);
    }
  }
}

std::optional<std::uint64_t> kib_field(const std::string& text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream value(text.substr(at + label.size()));
  std::uint64_t kib = 0;
  if (!(value >> kib)) return std::nullopt;
  return kib;
}

}  // namespace

std::vector<pid_t> process_and_descendants(pid_t root) {
  std::vector<pid_t> found{root};
  add_children(root, found);
  return found;
}

std::optional<ProcessSample> sample_process(pid_t pid) {
  const std::string stat = read_whole(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  // The name is in parentheses and may hold spaces and parentheses itself.
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  // Fields from the third on: state, then 4..13, then utime (14) and stime (15), ..., starttime (22).
  std::string field;
  std::vector<std::string> values;
  while (fields >> field && values.size() < 20) values.push_back(field);
  if (values.size() < 20) return std::nullopt;
  ProcessSample sample;
  sample.pid = pid;
  sample.name = stat.substr(open + 1, close - open - 1);
  sample.state = values[0].empty() ? '?' : values[0][0];
  sample.cpu_ticks = std::stoull(values[14 - 3]) + std::stoull(values[15 - 3]);
  sample.start_ticks = std::stoull(values[22 - 3]);
  return sample;
}

std::optional<MemoryUse> process_memory(pid_t pid) {
  const std::string rollup = read_whole(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup");
  const auto rss = kib_field(rollup, "\nRss:");
  const auto pss = kib_field(rollup, "\nPss:");
  if (!rss || !pss) return std::nullopt;
  return MemoryUse{*rss, *pss};
}

std::map<ProcessKey, ProcessSample> sample_tree(pid_t root) {
  std::map<ProcessKey, ProcessSample> tree;
  for (pid_t pid : process_and_descendants(root)) {
    auto sample = sample_process(pid);
    if (!sample || sample->state == 'Z' || sample->state == 'X') continue;
    tree.emplace(ProcessKey{pid, sample->start_ticks}, std::move(*sample));
  }
  return tree;
}

bool is_web_process(const ProcessSample& sample) { return sample.name.starts_with("WebKitWebProces"); }

void CpuMeter::begin(const std::map<ProcessKey, ProcessSample>& tree) {
  first_.clear();
  last_.clear();
  for (const auto& [key, sample] : tree) first_[key] = sample.cpu_ticks;
  last_ = first_;
}

void CpuMeter::add(const std::map<ProcessKey, ProcessSample>& tree) {
  for (const auto& [key, sample] : tree) {
    first_.try_emplace(key, 0);
    last_[key] = sample.cpu_ticks;
  }
}

std::uint64_t CpuMeter::ticks() const {
  std::uint64_t total = 0;
  for (const auto& [key, last] : last_) total += last - first_.at(key);
  return total;
}

}  // namespace tarrow::bench
