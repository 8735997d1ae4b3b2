#include "app/shell/web_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/platform/gobject.hpp"

namespace tarrow {
namespace {

constexpr const char* kMessageHandlerName = "launcher";

GObjectPtr<GdkPixbuf> pixbuf_from_png(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer host) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri != nullptr && static_cast<WebWindowHost*>(host)->may_navigate(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no reload, back or inspect from a right click
}

WebProcessEnd web_process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::out_of_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return WebProcessEnd::ended_by_request;
    case WEBKIT_WEB_PROCESS_CRASHED: break;
  }
  return WebProcessEnd::crashed;
}

// The message and a button to close the window: the window has no frame of
// its own, and the page's close button is gone with the page.
void put_stopped_message(GtkWindow* window, std::string_view text) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  const std::string label_text(text);
  GtkWidget* label = gtk_label_new(label_text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  GtkWidget* close = gtk_button_new_with_label("Close");
  gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), window);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(close);
}

}  // namespace

WebWindow::WebWindow(WebWindowHost& host, std::string label, std::string page_url)
    : host_(host), label_(std::move(label)), page_url_(std::move(page_url)) {}

WebWindow::~WebWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

std::unique_ptr<WebWindow> WebWindow::create(WebKitWebContext* context, WebWindowHost& host,
                                             const WebWindowOptions& options, std::string_view bridge_script) {
  std::unique_ptr<WebWindow> self(new WebWindow(host, options.label, options.url));

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (std::string_view source : {bridge_script}) {
    const std::string text(source);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandlerName,
                                                                              nullptr)) {
    return nullptr;
  }
  g_signal_connect(content.get(), "script-message-with-reply-received::launcher", G_CALLBACK(on_script_message),
                   self.get());

  self->web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                 content.get(), "is-controlled-by-automation",
                                                 options.controlled_by_automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(self->web_view_);
  webkit_settings_set_enable_developer_extras(settings, options.developer_extras ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(self->web_view_, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  if (!options.developer_extras)
    g_signal_connect(self->web_view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(self->web_view_, "button-press-event", G_CALLBACK(on_button_press), self.get());
  g_signal_connect(self->web_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer w) {
                     auto* window = static_cast<WebWindow*>(w);
                     if (event == WEBKIT_LOAD_COMMITTED) window->host_.on_page_committed(*window);
                   }),
                   self.get());
  g_signal_connect(self->web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());

  self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(self->window_, options.title.c_str());
  gtk_window_set_default_size(self->window_, options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(self->window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(self->window_, TRUE);
  gtk_window_set_decorated(self->window_, options.decorations ? TRUE : FALSE);
  if (auto icon = pixbuf_from_png(options.icon_png)) gtk_window_set_icon(self->window_, icon.get());
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->web_view_));
  gtk_widget_show(GTK_WIDGET(self->web_view_));
  g_signal_connect(self->window_, "destroy", G_CALLBACK(on_destroy), self.get());
  g_signal_connect(self->window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer w) -> gboolean {
                     auto* window = static_cast<WebWindow*>(w);
                     window->host_.on_window_event(*window, WindowEvent::focused);
                     return FALSE;
                   }),
                   self.get());

  if (options.visible) {
    gtk_window_set_focus_on_map(self->window_, TRUE);
    gtk_widget_show(GTK_WIDGET(self->window_));
    gtk_window_present(self->window_);
    gtk_widget_grab_focus(GTK_WIDGET(self->web_view_));
  } else {
    gtk_window_set_focus_on_map(self->window_, FALSE);
    gtk_window_set_accept_focus(self->window_, FALSE);
  }
  self->load_page();
  return self;
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->host_.on_page_message(*window, message, reply);
  return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->window_ = nullptr;
  window->web_view_ = nullptr;
  window->host_.on_window_destroyed(*window);
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    window->last_press_ =
        Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->host_.on_web_process_ended(*window, web_process_end(reason));
}

void WebWindow::load_page() {
  if (web_view_ != nullptr) webkit_web_view_load_uri(web_view_, page_url_.c_str());
}

void WebWindow::show_stopped_message(std::string_view text) {
  if (window_ == nullptr || web_view_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web_view_), this);
  g_signal_handlers_disconnect_by_data(web_view_, this);
  retired_web_view_ = g_object_ref_ptr(web_view_);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  web_view_ = nullptr;
  put_stopped_message(window_, text);
}

std::string WebWindow::uri() const {
  if (web_view_ == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(web_view_);
  return uri == nullptr ? std::string() : std::string(uri);
}

void WebWindow::evaluate(const std::string& script) {
  if (web_view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebWindow::minimise() {
  if (window_ != nullptr) gtk_window_iconify(window_);
}

void WebWindow::unminimise() {
  if (window_ != nullptr) gtk_window_deiconify(window_);
}

void WebWindow::show() {
  if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::set_focus(std::string_view activation_token) {
  if (window_ == nullptr) return;
  gtk_window_set_accept_focus(window_, TRUE);
  if (!activation_token.empty()) {
    // A window manager that prevents focus stealing raises the window only for
    // the request of the copy the user just started. On X11 this sets the
    // window's _NET_STARTUP_ID, ends that copy's startup notification and
    // takes the id's "_TIME" as the window's user time, which the present
    // below then sends; on Wayland it hands the activation token over.
    const std::string token(activation_token);
    gtk_window_set_startup_id(window_, token.c_str());
  }
  gtk_window_present(window_);
}

void WebWindow::start_dragging() {
  if (window_ == nullptr || last_press_.button == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.root_x, last_press_.root_y,
                             last_press_.time);
}

void WebWindow::toggle_maximise() {
  if (window_ == nullptr) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

}  // namespace tarrow
