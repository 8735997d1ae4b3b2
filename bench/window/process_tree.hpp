#pragma once

// A program and every process under it, read from /proc: CPU ticks and memory.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::bench {

struct ProcessSample {
  pid_t pid = 0;
  std::string name;  // /proc's "comm", cut to 15 characters by the kernel
  char state = '?';  // 'Z' once it has ended and waits for its parent
  std::uint64_t start_ticks = 0;
  std::uint64_t cpu_ticks = 0;  // user and system time
};

// A process is its pid and its start time: pids are used again.
struct ProcessKey {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  auto operator<=>(const ProcessKey&) const = default;
};

struct MemoryUse {
  std::uint64_t rss_kib = 0;
  std::uint64_t pss_kib = 0;
};

// `root` and its descendants, found through each thread's children list.
[[nodiscard]] std::vector<pid_t> process_and_descendants(pid_t root);
[[nodiscard]] std::optional<ProcessSample> sample_process(pid_t pid);
[[nodiscard]] std::optional<MemoryUse> process_memory(pid_t pid);
// The live processes of the tree: an ended one that its parent has not reaped
// yet is left out.
[[nodiscard]] std::map<ProcessKey, ProcessSample> sample_tree(pid_t root);

[[nodiscard]] bool is_web_process(const ProcessSample& sample);

// CPU ticks the tree spent since `begin`: a process that started later counts
// from zero; one that ended counts up to its last sample.
class CpuMeter {
 public:
  void begin(const std::map<ProcessKey, ProcessSample>& tree);
  void add(const std::map<ProcessKey, ProcessSample>& tree);
  [[nodiscard]] std::uint64_t ticks() const;

 private:
  std::map<ProcessKey, std::uint64_t> first_;
  std::map<ProcessKey, std::uint64_t> last_;
};

}  // namespace tarrow::bench
