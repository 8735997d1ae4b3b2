#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/gobject.hpp"
#include "app/shell/event_hub.hpp"
#include "app/shell/handover.hpp"
#include "app/shell/page_call.hpp"
#include "app/shell/page_restarts.hpp"
#include "app/shell/updater_service.hpp"
#include "app/shell/web_window.hpp"
#include "core/shell/app_context.hpp"
#include "core/shell/app_handle.hpp"

namespace tarrow {

struct Launcher;
struct SelfUpdate;

// The scheme and host that serve the embedded page: its own origin.
inline constexpr std::string_view kPageScheme = "tarrow";
inline constexpr std::string_view kPageOrigin = "tarrow://localhost";

// Our web-view application shell: the GTK event loop, the web context with
// the page scheme, the windows, the bridge, events and the managed states.
// Everything but `emit`, `launcher`, `self_update`, `runtime` and
// `hand_over` is for the main thread.
class ShellApp final : public AppHandle, private WebWindowHost {
 public:
  using SetupStep = std::function<std::expected<void, std::string>(ShellApp&)>;
  using SecondInstanceHandler = std::function<void(ShellApp&, Handover)>;
  using WindowEventHandler = std::function<void(ShellApp&, Window&, WindowEvent)>;

  struct Options {
    // Opens the web view to WebKit's remote inspector and WebDriver on
    // 127.0.0.1 and this port.
    std::optional<std::uint16_t> debug_port;
  };

  ShellApp(AppContext context, Options options);
  ~ShellApp() override;
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) { window_event_handler_ = std::move(handler); }
  void set_second_instance_handler(SecondInstanceHandler handler) { second_instance_handler_ = std::move(handler); }
  void set_setup(SetupStep setup) { setup_ = std::move(setup); }

  // Creates the GTK side; fails when no display can be opened.
  [[nodiscard]] std::expected<void, std::string> build();
  // Runs the event loop (the setup step first, once it is ready) until the
  // application exits; returns the exit code.
  int run();
  // Ends the event loop; `run` then returns `code`. Any thread.
  void exit(int code);
  // Runs before the process ends, after the loop or when an update's package
  // has started: closes the log, then runs `clean_up`. Any thread; the first
  // call does the work and a second one waits for it.
  void set_clean_up(std::function<void()> clean_up) { clean_up_ = std::move(clean_up); }
  void clean_up();

  [[nodiscard]] std::expected<Window*, std::string> create_window(WebWindowOptions options);
  [[nodiscard]] Window* window(std::string_view label);
  [[nodiscard]] std::string page_url(std::string_view page) const;

  [[nodiscard]] const AppContext& context() const { return context_; }
  [[nodiscard]] UpdaterService& updater() { return updater_; }
  [[nodiscard]] const Options& options() const { return options_; }

  // The managed states; each may be registered once.
  void manage(std::unique_ptr<Launcher> launcher);
  void manage(std::unique_ptr<SelfUpdate> self_update);

  // AppHandle
  [[nodiscard]] Launcher* launcher() const override { return launcher_.load(std::memory_order_acquire); }
  [[nodiscard]] SelfUpdate* self_update() const override { return self_update_.load(std::memory_order_acquire); }
  void emit(std::string_view event, std::string payload) override;
  [[nodiscard]] Runtime& runtime() override;
  [[nodiscard]] std::expected<void, std::string> install_update_package(const PendingUpdate& update) override;

  // Called by the single-instance service from its own thread; the handler
  // runs on the main thread.
  void hand_over(Handover handover);

 private:
  struct QueuedEvent {
    std::string event;
    std::string payload;
  };

  // WebWindowHost
  void on_page_message(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) override;
  void on_page_committed(WebWindow& window) override;
  void on_web_process_ended(WebWindow& window, WebProcessEnd end) override;
  void on_window_event(WebWindow& window, WindowEvent event) override;
  void on_window_destroyed(WebWindow& window) override;
  [[nodiscard]] bool may_navigate(std::string_view uri) const override;

  CommandReply answer_page_call(WebWindow& window, const std::string& message_json) noexcept;
  CommandReply run_granted_call(WebWindow& window, std::string_view command, const nlohmann::json& args);
  CommandReply run_event_command(WebWindow& window, std::string_view command, const nlohmann::json& args);
  void deliver_queued_events();
  void deliver_handovers();
  void run_setup();
  void start_automation();
  static void serve_page_request(WebKitURISchemeRequest* request, gpointer self);

  AppContext context_;
  Options options_;
  UpdaterService updater_;
  std::string invoke_key_;
  std::string bridge_script_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<WebWindow>> closed_windows_;
  EventHub events_;
  std::map<std::string, PageRestarts, std::less<>> page_restarts_;  // by window label

  InvokeHandler invoke_handler_;
  WindowEventHandler window_event_handler_;
  SecondInstanceHandler second_instance_handler_;
  SetupStep setup_;
  std::function<void()> clean_up_;
  std::once_flag cleaned_up_;

  std::unique_ptr<Launcher> launcher_owner_;
  std::unique_ptr<SelfUpdate> self_update_owner_;
  std::atomic<Launcher*> launcher_{nullptr};
  std::atomic<SelfUpdate*> self_update_{nullptr};

  std::mutex queue_mutex_;
  std::deque<QueuedEvent> queued_events_;
  std::deque<Handover> queued_handovers_;
  bool delivery_scheduled_ = false;
  bool handover_scheduled_ = false;
  bool built_ = false;

  GMainLoopPtr loop_;
  std::atomic<int> exit_code_{0};
};

}  // namespace tarrow
