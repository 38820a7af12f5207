// Window events: the main window closes to the tray, and tells the pages when
// there is no tray to bring it back from.

#include <glib.h>

#include "app/core/threads.hpp"
#include "app/core/tray_host.hpp"
#include "app/shell.hpp"
#include "laptop/config.hpp"

namespace ovik::app {

void show_main_window(webview::App& app) {
  if (auto window = app.window("main")) {
    window->show();
    window->focus();
  }
}

namespace {

void tell_pages_without_tray(webview::App& app) { app.emit_all("closed-without-tray", "null"); }

gboolean exit_zero(gpointer data) {
  static_cast<webview::App*>(data)->exit(0);
  return G_SOURCE_REMOVE;
}

void handle_main_close(webview::App& app, webview::WindowEvent& event) {
  auto dir = laptop::config_dir();
  if (dir && !read_close_to_tray(*dir)) {
    // After this close has run its course.
    g_idle_add(exit_zero, &app);
    return;
  }
  event.prevent_close();
  event.window.hide();
  OnceFlag& visible = tray_visible();
  if (auto known = visible.peek()) {
    if (!*known) tell_pages_without_tray(app);
    return;
  }
  // The first use runs `gdbus`: off the GUI thread, the event sent from it.
  off_main([&app, &visible] {
    if (!visible.get()) webview::App::run_on_main([&app] { tell_pages_without_tray(app); });
  });
}

}  // namespace

void window_event_handler(webview::App& app, webview::WindowEvent& event) {
  const std::string& label = event.window.label();
  if (event.kind == webview::WindowEvent::Kind::close_requested) {
    if (label == "main") handle_main_close(app, event);
    // Other windows are terminal windows: their geometry is saved here once
    // the terminal subsystem is part of the build.
    return;
  }
  // A destroyed terminal window closes its sessions here once the terminal
  // subsystem is part of the build.
}

}  // namespace ovik::app
