#include "app/shell/application.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "app/shell/bridge_scripts.hpp"
#include "app/shell/page_gate.hpp"
#include "core/shell/codec.hpp"
#include "core/shell/json_writer.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "core/update/self_update.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kMessageHandlerName = "launcher";
constexpr std::string_view kStoppedWindowText =
    "The launcher's window stopped working. Close the launcher and start it again.";

using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, decltype(&webkit_application_info_unref)>;

std::string random_invoke_key() {
  std::array<unsigned char, 16> bytes{};
  if (!system_random_bytes(bytes)) {
    std::fputs("tarrow-launcher: the system random source failed\n", stderr);
    std::abort();
  }
  return encode_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string reply_envelope(const CommandReply& reply) {
  if (reply) return "{\"ok\":" + *reply + "}";
  std::string out = "{\"error\":";
  append_json_string(out, reply.error().text);
  return out + "}";
}

std::optional<std::uint64_t> unsigned_argument(const nlohmann::json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> string_argument(const nlohmann::json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ShellApp::ShellApp(AppContext context, Options options)
    : context_(std::move(context)),
      options_(options),
      updater_(context_.plugin_config.value(std::string(kUpdaterPluginKey), nlohmann::json::object())),
      invoke_key_(random_invoke_key()) {
  updater_.set_install_hooks(UpdaterService::InstallHooks{
      .data_folder =
          [this] {
            const Launcher* state = launcher();
            return state == nullptr ? std::filesystem::path() : state->settings.data_folder;
          },
      .clean_up = [this] { clean_up(); },
  });
  bridge_script_ = replace_all(std::string(kBridgeScript), "@KEY@", invoke_key_);
  bridge_script_ = replace_all(std::move(bridge_script_), "@HANDLER@", kMessageHandlerName);
  bridge_script_ += kDragScript;
}

ShellApp::~ShellApp() {
  windows_.clear();
  closed_windows_.clear();
}

std::expected<void, std::string> ShellApp::build() {
  if (built_) return {};
  if (options_.debug_port) {
    // Read by WebKit when the first web context starts its inspector server.
    g_setenv("WEBKIT_INSPECTOR_SERVER", fmt::format("127.0.0.1:{}", *options_.debug_port).c_str(), TRUE);
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("couldn't open the display"));
  web_context_.reset(webkit_web_context_new_ephemeral());
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &ShellApp::serve_page_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.debug_port) start_automation();
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  built_ = true;
  return {};
}

void ShellApp::start_automation() {
  webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
  g_signal_connect(web_context_.get(), "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     ApplicationInfoPtr info(webkit_application_info_new(), &webkit_application_info_unref);
                     webkit_application_info_set_name(info.get(), std::string(kPackageName).c_str());
                     webkit_application_info_set_version(info.get(), 0, 1, 437);
                     webkit_automation_session_set_application_info(session, info.get());
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                        auto* app = static_cast<ShellApp*>(self);
                                        const auto it = app->windows_.find(kMainWindowLabel);
                                        return it == app->windows_.end() ? nullptr : it->second->web_view();
                                      }),
                                      self);
                   }),
                   this);
}

int ShellApp::run() {
  if (!built_) return 1;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        static_cast<ShellApp*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_.get());
  return exit_code_.load();
}

void ShellApp::run_setup() {
  if (!setup_) return;
  if (auto done = setup_(*this); !done) {
    // The shell's panic: the start cannot go on without its shared state.
    std::fputs(fmt::format("the launcher's setup step failed: {}\n", done.error()).c_str(), stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

void ShellApp::exit(int code) {
  exit_code_.store(code);
  if (loop_) g_main_loop_quit(loop_.get());
}

void ShellApp::clean_up() {
  std::call_once(cleaned_up_, [this] {
    if (Launcher* state = launcher()) state->log.close();
    if (clean_up_) clean_up_();
  });
}

std::expected<void, std::string> ShellApp::install_update_package(const PendingUpdate& update) {
  return updater_.install_update_package(update);
}

std::expected<Window*, std::string> ShellApp::create_window(WebWindowOptions options) {
  if (!built_) return std::unexpected(std::string("the shell isn't built"));
  if (windows_.contains(options.label)) {
    return std::unexpected(fmt::format("a window labelled {} exists already", options.label));
  }
  if (options.icon_png.empty()) options.icon_png = context_.window_icon_png;
  auto window = WebWindow::create(web_context_.get(), *this, options, bridge_script_);
  if (!window) return std::unexpected(std::string("couldn't create the web view's message channel"));
  Window* created = window.get();
  windows_.emplace(options.label, std::move(window));
  return created;
}

Window* ShellApp::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::string ShellApp::page_url(std::string_view page) const { return fmt::format("{}/{}", kPageOrigin, page); }

void ShellApp::manage(std::unique_ptr<Launcher> launcher) {
  if (launcher_owner_) return;
  launcher_owner_ = std::move(launcher);
  launcher_.store(launcher_owner_.get(), std::memory_order_release);
}

void ShellApp::manage(std::unique_ptr<SelfUpdate> self_update) {
  if (self_update_owner_) return;
  self_update_owner_ = std::move(self_update);
  self_update_.store(self_update_owner_.get(), std::memory_order_release);
}

Runtime& ShellApp::runtime() { return shared_runtime(); }

void ShellApp::emit(std::string_view event, std::string payload) {
  if (!is_valid_event_name(event)) return;
  std::lock_guard lock(queue_mutex_);
  queued_events_.push_back({std::string(event), std::move(payload)});
  if (delivery_scheduled_) return;
  delivery_scheduled_ = true;
  // One idle source drains the queue in order, so events from one sender
  // reach the page in the order they were sent.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        static_cast<ShellApp*>(self)->deliver_queued_events();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void ShellApp::deliver_queued_events() {
  std::deque<QueuedEvent> events;
  {
    std::lock_guard lock(queue_mutex_);
    events.swap(queued_events_);
    delivery_scheduled_ = false;
  }
  for (const QueuedEvent& queued : events) {
    for (auto& [label, window] : windows_) {
      const std::string script = events_.delivery_script(label, queued.event, queued.payload);
      if (!script.empty()) window->evaluate(script);
    }
  }
}

void ShellApp::hand_over(Handover handover) {
  std::lock_guard lock(queue_mutex_);
  queued_handovers_.push_back(std::move(handover));
  if (handover_scheduled_) return;
  handover_scheduled_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        static_cast<ShellApp*>(self)->deliver_handovers();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void ShellApp::deliver_handovers() {
  std::deque<Handover> handovers;
  {
    std::lock_guard lock(queue_mutex_);
    handovers.swap(queued_handovers_);
    handover_scheduled_ = false;
  }
  for (Handover& handover : handovers) {
    if (second_instance_handler_) second_instance_handler_(*this, std::move(handover));
  }
}

void ShellApp::on_page_message(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  GCharPtr json(jsc_value_to_json(message, 0));
  const CommandReply answer = json ? answer_page_call(window, json.get())
                                   : command_error(CommandErrorKind::not_allowed, "a page call must be an object");
  const std::string envelope = reply_envelope(answer);
  // The reply travels as JSON text and is parsed by the bridge, so the page
  // gets the value exactly as written, keys in their order.
  GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), envelope.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

CommandReply ShellApp::answer_page_call(WebWindow& window, const std::string& message_json) noexcept {
  try {
    const std::string document = window.uri();
    auto call = admit_page_call(context_, invoke_key_, kPageOrigin, CallSource{window.label(), document}, message_json);
    if (!call) return std::unexpected(call.error());
    return run_granted_call(window, call->command, call->args);
  } catch (const std::exception& error) {
    return command_error(CommandErrorKind::failed, fmt::format("the command failed: {}", error.what()));
  } catch (...) {
    return command_error(CommandErrorKind::failed, "the command failed");
  }
}

CommandReply ShellApp::run_granted_call(WebWindow& window, std::string_view command, const nlohmann::json& args) {
  if (command == kListenCommand || command == kUnlistenCommand) return run_event_command(window, command, args);
  if (command == kStartDraggingCommand) {
    window.start_dragging();
    return null_reply();
  }
  if (command == kToggleMaximiseCommand) {
    window.toggle_maximise();
    return null_reply();
  }
  if (invoke_handler_) {
    if (auto reply = invoke_handler_(CommandCall{command, args, *this, &window})) return std::move(*reply);
  }
  return command_error(CommandErrorKind::unknown_command, fmt::format("command {} not found", command));
}

CommandReply ShellApp::run_event_command(WebWindow& window, std::string_view command, const nlohmann::json& args) {
  const auto event = string_argument(args, "event");
  if (!event || !is_valid_event_name(*event)) {
    return command_error(CommandErrorKind::bad_argument, fmt::format("{} needs a valid \"event\"", command));
  }
  if (command == kListenCommand) {
    const auto handler = unsigned_argument(args, "handler");
    if (!handler) return command_error(CommandErrorKind::bad_argument, "plugin:event|listen needs a \"handler\" id");
    return std::to_string(events_.listen(window.label(), *event, *handler));
  }
  const auto event_id = unsigned_argument(args, "eventId");
  if (!event_id) return command_error(CommandErrorKind::bad_argument, "plugin:event|unlisten needs an \"eventId\"");
  events_.unlisten(window.label(), *event, *event_id);
  return null_reply();
}

void ShellApp::on_page_committed(WebWindow& window) { events_.forget_window(window.label()); }

void ShellApp::on_web_process_ended(WebWindow& window, WebProcessEnd end) {
  // The dead page's callbacks went with it. The next page numbers its own
  // from 1 again, so an event for an old listener kept until the next commit
  // could reach an unrelated callback of the new page.
  events_.forget_window(window.label());
  PageRestarts& restarts = page_restarts_.try_emplace(std::string(window.label())).first->second;
  const PageRecovery recovery = restarts.on_web_process_end(PageRestarts::Clock::now());
  log_line(*this, web_process_end_line(end, recovery));
  if (recovery == PageRecovery::reload) {
    window.load_page();
  } else {
    window.show_stopped_message(kStoppedWindowText);
  }
}

void ShellApp::on_window_event(WebWindow& window, WindowEvent event) {
  if (window_event_handler_) window_event_handler_(*this, window, event);
}

void ShellApp::on_window_destroyed(WebWindow& window) {
  events_.forget_window(window.label());
  if (const auto restarts = page_restarts_.find(window.label()); restarts != page_restarts_.end()) {
    page_restarts_.erase(restarts);
  }
  const auto it = windows_.find(window.label());
  if (it == windows_.end()) return;
  closed_windows_.push_back(std::move(it->second));
  windows_.erase(it);
  // Closing the last window ends the run, as a closed launcher should.
  if (windows_.empty()) exit(0);
}

bool ShellApp::may_navigate(std::string_view uri) const { return is_own_page(uri, kPageOrigin); }

void ShellApp::serve_page_request(WebKitURISchemeRequest* request, gpointer self) {
  const auto& context = static_cast<ShellApp*>(self)->context_;

  auto served =
      serve_page_asset(context.assets, context.content_security_policy, webkit_uri_scheme_request_get_uri(request));
  if (!served) {
    GErrorPtr error(g_error_new_literal(
        G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
        served.error() == PageAssetError::corrupt ? "the page asset is damaged" : "the page has no such file"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* bytes = new std::string(std::move(served->bytes));
  GBytesPtr data(g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(data.get()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tarrow
