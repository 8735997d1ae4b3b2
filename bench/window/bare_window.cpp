// The baseline of the window bench: a WebKitGTK window with the launcher's
// window options (size, minimum size, no decorations, shown and focused, an
// ephemeral web context, the same web renderer) showing a trivial page, so
// that what the launcher costs beyond it is its own page and shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "app/platform/web_renderer.hpp"

namespace {

constexpr int kWindowWidth = 1060;
constexpr int kWindowHeight = 640;
constexpr int kWindowMinWidth = 860;
constexpr int kWindowMinHeight = 540;

// The launcher's page background and, in the centre, a block of its accent
// colour, which the bench's screen poller takes for "the card is on screen".
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #04070b; }
body { display: flex; align-items: center; justify-content: center; }
div { width: 160px; height: 44px; background: hsl(27 56% 60%); }
</style></head><body><div></div></body></html>)";

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A toplevel belongs to GTK until it is destroyed, not to a reference.
struct WidgetDestroy {
  void operator()(GtkWidget* widget) const {
    if (widget != nullptr) gtk_widget_destroy(widget);
  }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

ToplevelPtr make_window(WebKitWebView* web_view) {
  ToplevelPtr window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* gtk_window = GTK_WINDOW(window.get());
  gtk_window_set_title(gtk_window, "Bare WebKitGTK window");
  gtk_window_set_default_size(gtk_window, kWindowWidth, kWindowHeight);
  GdkGeometry geometry{};
  geometry.min_width = kWindowMinWidth;
  geometry.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(gtk_window, TRUE);
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(web_view));
  gtk_widget_show(GTK_WIDGET(web_view));
  return window;
}

void show_focused(GtkWidget* window, WebKitWebView* web_view) {
  gtk_window_set_focus_on_map(GTK_WINDOW(window), TRUE);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(web_view));
}

}  // namespace

int main(int argc, char** argv) {
  // The launcher's own choice of renderer, so that the two compare alike.
  tarrow::choose_web_renderer();
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("bare-window: couldn't open the display\n", stderr);
    return 1;
  }
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  auto* web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
  ToplevelPtr window = make_window(web_view);
  g_signal_connect(window.get(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer owner) {
                     static_cast<ToplevelPtr*>(owner)->release();
                     gtk_main_quit();
                   }),
                   &window);
  show_focused(window.get(), web_view);
  webkit_web_view_load_html(web_view, kPage, nullptr);
  gtk_main();
  return 0;
}
