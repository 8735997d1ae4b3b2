#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "core/update/self_update.hpp"
#include "support/eventually.hpp"

namespace tarrow {

struct SentEvent {
  std::string name;
  std::string payload;
};

// An application handle for core tests: a launcher state with a real log
// file, and every event the core sends, kept in order.
class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(Runtime& runtime) : runtime_(runtime) {}

  void register_launcher(Settings settings) {
    log_path_ = settings.log_path;
    Logger log = Logger::open(settings.log_path);
    launcher_.reset(
        new Launcher{std::move(settings), nullptr, nullptr, nullptr, nullptr, LockedLogger(std::move(log))});
  }

  [[nodiscard]] Launcher* launcher() const override { return shown_ ? launcher_.get() : nullptr; }
  // Found from now on, as after the setup step registered it.
  void register_self_update(std::unique_ptr<SelfUpdate> self_update) { self_update_ = std::move(self_update); }
  [[nodiscard]] SelfUpdate* self_update() const override { return self_update_.get(); }
  [[nodiscard]] Runtime& runtime() override { return runtime_; }

  // The registered launcher state, found or not.
  Launcher& state() { return *launcher_; }
  // From now on the launcher state is not found, as before the setup step.
  void hide_launcher() { shown_ = false; }

  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }

  [[nodiscard]] std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of the events of that name, in order.
  [[nodiscard]] std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> found;
    for (auto& event : events()) {
      if (event.name == name) found.push_back(std::move(event.payload));
    }
    return found;
  }
  [[nodiscard]] std::vector<nlohmann::json> json_events(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& payload : payloads(name)) found.push_back(nlohmann::json::parse(payload));
    return found;
  }

  // Polls until `done` holds for the events sent so far, or the deadline passes.
  bool wait_for_events(const std::function<bool(const std::vector<SentEvent>&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return eventually([&] { return done(events()); }, timeout);
  }
  bool wait_for_events(std::string_view name, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return eventually([&] { return payloads(name).size() >= count; }, timeout);
  }

  // The log's messages without their time field.
  [[nodiscard]] std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    std::ifstream file(log_path_);
    for (std::string line; std::getline(file, line);) {
      const auto mark = line.find("s ");
      messages.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
    }
    return messages;
  }
  [[nodiscard]] std::vector<std::string> log_messages_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (auto& message : log_messages()) {
      if (message.starts_with(prefix)) found.push_back(std::move(message));
    }
    return found;
  }

  [[nodiscard]] std::string log_text() const {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  Runtime& runtime_;
  std::unique_ptr<Launcher> launcher_;
  std::unique_ptr<SelfUpdate> self_update_;
  std::atomic<bool> shown_ = true;
  std::filesystem::path log_path_;
  mutable std::mutex mutex_;
  std::vector<SentEvent> events_;
};

}  // namespace tarrow
