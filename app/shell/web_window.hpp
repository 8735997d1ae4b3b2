#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/platform/gobject.hpp"
#include "app/shell/page_restarts.hpp"
#include "app/shell/window.hpp"

namespace tarrow {

struct WebWindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  // Shown, focused and with the web view focused; else hidden and unfocused.
  bool visible = true;
  bool controlled_by_automation = false;
  bool developer_extras = false;
  std::span<const unsigned char> icon_png;
};

// What a web window asks of the shell that owns it.
class WebWindowHost {
 public:
  virtual ~WebWindowHost() = default;
  // A message of the page's bridge; `reply` must be called exactly once.
  virtual void on_page_message(class WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) = 0;
  virtual void on_page_committed(class WebWindow& window) = 0;
  // The web process behind the page ended; the view shows nothing live until
  // the page is loaded again.
  virtual void on_web_process_ended(class WebWindow& window, WebProcessEnd end) = 0;
  virtual void on_window_event(class WebWindow& window, WindowEvent event) = 0;
  virtual void on_window_destroyed(class WebWindow& window) = 0;
  // Whether the page may go to `uri`: only the launcher's own page.
  [[nodiscard]] virtual bool may_navigate(std::string_view uri) const = 0;
};

// A GTK window holding one web view with the launcher's bridge injected.
class WebWindow final : public Window {
 public:
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  [[nodiscard]] static std::unique_ptr<WebWindow> create(WebKitWebContext* context, WebWindowHost& host,
                                                         const WebWindowOptions& options,
                                                         std::string_view bridge_script);

  [[nodiscard]] std::string_view label() const override { return label_; }
  void minimise() override;
  void unminimise() override;
  void show() override;
  void set_focus(std::string_view activation_token) override;
  void start_dragging() override;
  void toggle_maximise() override;

  [[nodiscard]] WebKitWebView* web_view() const { return web_view_; }
  [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
  // The address of the document shown now.
  [[nodiscard]] std::string uri() const;
  void evaluate(const std::string& script);
  // Loads the page the window was opened with, in a new web process when
  // the last one has ended.
  void load_page();
  // Puts a native message in place of the web view, for good: the view is
  // never shown again.
  void show_stopped_message(std::string_view text);

 private:
  WebWindow(WebWindowHost& host, std::string label, std::string page_url);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  WebWindowHost& host_;
  std::string label_;
  std::string page_url_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  // The view taken out for the stopped message. It is held until the window
  // goes, as it may be taken out inside one of its own signals.
  GObjectPtr<WebKitWebView> retired_web_view_;
  struct Press {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace tarrow
