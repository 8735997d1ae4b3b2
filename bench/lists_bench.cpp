// Taking in one answer of 1,000 signed lists against the 1,000 bare Ed25519
// verifications it cannot avoid.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "api_server.hpp"
#include "core/lists/fetch.hpp"
#include "core/lists/list_text.hpp"
#include "core/lists/servers_state.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/runtime.hpp"

namespace tarrow {
namespace {

using namespace tarrow::dev;

constexpr int kListCount = 1000;

// No launcher state, so nothing is logged; views are dropped.
class QuietApp final : public AppHandle {
 public:
  [[nodiscard]] Launcher* launcher() const override { return nullptr; }
  [[nodiscard]] SelfUpdate* self_update() const override { return nullptr; }
  void emit(std::string_view, std::string payload) override { benchmark::DoNotOptimize(payload); }
  [[nodiscard]] Runtime& runtime() override { return shared_runtime(); }
};

ListedServer bench_server(int i) {
  ListedServer server;
  server.server = "tarrow-bench-" + std::to_string(i);
  server.group = "eu";
  server.sequence = 1000 + static_cast<std::uint64_t>(i);
  server.address = "bench-" + std::to_string(i) + ".play.example:7777";
  server.cert_sha256 = std::string(64, 'c');
  server.running = ListBuild{41, "clients/eu/41/manifest.json", std::string(64, 'a')};
  server.next = ListBuild{42, "clients/eu/42/manifest.json", std::string(64, 'b')};
  server.published_at = 1767225600;
  return server;
}

struct Bench {
  ListSigner signer;
  QuietApp app;
  std::filesystem::path folder;
  std::string body;
  std::vector<std::pair<std::string, std::string>> signed_pairs;
  AcceptedSequences accepted_after;
  std::shared_ptr<ServersState> state;

  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    nlohmann::ordered_json lists = nlohmann::ordered_json::array();
    nlohmann::ordered_json visible = nlohmann::ordered_json::array();
    accepted_after.path = folder / "server-lists.json";
    for (int i = 0; i < kListCount; ++i) {
      const ListedServer server = bench_server(i);
      const SignedList list = signed_list(server);
      lists.push_back(envelope_json(list, signer));
      visible.push_back({{"name", server.server}});
      signed_pairs.emplace_back(list.bytes, signer.sign(list.bytes));
      accepted_after.sequences.emplace(server.server, server.sequence);
    }
    nlohmann::ordered_json answer = {
        {"lists", lists},
        {"downloads", {download_grant("eu", "https://store.example/clients/eu/", {{"session", "s1"}})}},
        {"servers", visible}};
    body = answer.dump();
    state = make_state(accepted_after);
  }

  ~Bench() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::shared_ptr<ServersState> make_state(AcceptedSequences accepted) {
    return std::make_shared<ServersState>(
        app, ServersStateParts{.endpoint = {"http://127.0.0.1:9/lists", api_client().value()},
                               .installed_record = no_installed_records(),
                               .list_key = ListKey::from_text(signer.public_key_text()).value(),
                               .accepted = std::move(accepted),
                               .access_tokens = nullptr,
                               .signed_in = [] { return true; }});
  }

  // A steady refresh: every sequence is the accepted one, so nothing is written.
  void take_in() const {
    auto answer = read_answer(body);
    if (!answer || settle_fetch(*state, 0, std::move(*answer)) != FetchOutcome::answered) std::abort();
  }

  void bare_verifications() const {
    const ListKey& key = state->list_key();
    for (const auto& [message, signature] : signed_pairs) {
      if (!key.verify(message, signature)) std::abort();
    }
  }
};

Bench& bench() {
  static Bench* instance = new Bench();
  return *instance;
}

void BM_bare_1000_ed25519_verifications(benchmark::State& s) {
  const Bench& b = bench();
  for (auto _ : s) b.bare_verifications();
}
BENCHMARK(BM_bare_1000_ed25519_verifications)->Unit(benchmark::kMillisecond);

void BM_take_in_answer_of_1000_signed_lists(benchmark::State& s) {
  const Bench& b = bench();
  for (auto _ : s) b.take_in();
}
BENCHMARK(BM_take_in_answer_of_1000_signed_lists)->Unit(benchmark::kMillisecond);

// Both, one after the other in each round, so the ratio compares like with like.
void BM_take_in_over_bare_verifications(benchmark::State& s) {
  const Bench& b = bench();
  using Clock = std::chrono::steady_clock;
  Clock::duration take_in{}, bare{};
  for (auto _ : s) {
    const auto start = Clock::now();
    b.take_in();
    const auto middle = Clock::now();
    b.bare_verifications();
    take_in += middle - start;
    bare += Clock::now() - middle;
  }
  s.counters["take_in_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(take_in).count(),
                                                benchmark::Counter::kAvgIterations);
  s.counters["bare_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(bare).count(), benchmark::Counter::kAvgIterations);
  s.counters["ratio"] = std::chrono::duration<double>(take_in).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_take_in_over_bare_verifications)->Unit(benchmark::kMillisecond);

// The first answer after a fresh start: every sequence rises, and each rise
// is one whole write of the file.
void BM_first_take_in_writing_1000_sequences(benchmark::State& s) {
  Bench& b = bench();
  for (auto _ : s) {
    s.PauseTiming();
    std::filesystem::remove(b.accepted_after.path);
    auto fresh = b.make_state(AcceptedSequences{b.accepted_after.path, {}});
    auto answer = read_answer(b.body);
    s.ResumeTiming();
    benchmark::DoNotOptimize(settle_fetch(*fresh, 0, std::move(*answer)));
  }
}
BENCHMARK(BM_first_take_in_writing_1000_sequences)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace tarrow
