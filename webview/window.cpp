// Windows: a GtkWindow around one web view, its navigation policy, its events, and
// file drops delivered to the page.

#include <cstdio>

#include "webview/internal.hpp"

namespace ovik::webview {
namespace {

// std::to_string on a double prints six decimals, so the integer drag coordinate 10 is sent as
// 10.000000.
std::string position_json(double x, double y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

// Builds a JSON array, putting a comma before every item but the first, so an empty list gives
// "[]". Each path goes through json::lossy_utf8 before it is appended as a JSON string.
std::string paths_json(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, json::lossy_utf8(paths[i]));
  }
  return out + "]";
}

// The type is always sent. Paths are added only when a list pointer is given: enter and drop with
// no files send an empty array, while over and leave omit the key. Position is sent for every type
// but leave. For example, over at (10,20) gives
// {"type":"over","position":{"x":10.000000,"y":20.000000}}. The type is inserted unescaped, so
// callers pass fixed literals.
void send_drag(WindowImpl& w, std::string_view type, const std::vector<std::string>* paths, int x, int y) {
  std::string payload = "{\"type\":\"" + std::string(type) + "\"";
  if (paths) payload += ",\"paths\":" + paths_json(*paths);
  if (type != "leave") payload += ",\"position\":" + position_json(x, y);
  payload += "}";
  w.outbox->push(DragDropMessage{payload});
}

// URIs that g_filename_from_uri cannot turn into a local filename are skipped, so the result can
// be shorter than what was dragged. A selection without URIs yields an empty vector.
std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return out;
  for (gchar** u = uris; *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

// Returns the uri-list atom only if the drag source offers it. Callers take GDK_NONE to mean the
// drag carries no files.
GdkAtom uri_list_target(GdkDragContext* ctx) {
  GdkAtom wanted = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == wanted) return wanted;
  return GDK_NONE;
}

// Drags are taken before the web view's own handlers, so a drop never navigates.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer data) {
  // The first motion while drag_inside is false counts as the enter; later motions send "over".
  // The enter clears any stale drop flag. It then either requests the file list, counting the
  // request so on_drag_data can tell the reply from drop data, or sends an enter with an empty
  // list at once.
  auto* w = static_cast<WindowImpl*>(data);
  // Offering a copy on every motion and returning TRUE marks this widget as accepting the drag.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  if (!w->drag_inside) {
    w->drag_inside = true;
    w->drop_pending = false;
    GdkAtom target = uri_list_target(ctx);
    if (target != GDK_NONE) {
      ++w->enter_requests;
      gtk_drag_get_data(widget, ctx, target, time);
    } else {
      std::vector<std::string> none;
      send_drag(*w, "enter", &none, x, y);
    }
  } else {
    send_drag(*w, "over", nullptr, x, y);
  }
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // GTK sends a leave right before a drop: wait a turn to tell them apart.
  auto weak = new std::weak_ptr<WindowImpl>(w->shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer d) -> gboolean {
        auto ww = static_cast<std::weak_ptr<WindowImpl>*>(d)->lock();
        // If a drop began during the idle turn, drop_pending is set and this leave is swallowed.
        if (ww && ww->drag_inside && !ww->drop_pending) {
          ww->drag_inside = false;
          send_drag(*ww, "leave", nullptr, 0, 0);
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer d) { delete static_cast<std::weak_ptr<WindowImpl>*>(d); });
  // Stopping emission keeps the web view's own drag handling from seeing the leave.
  g_signal_stop_emission_by_name(w->view, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // drop_pending is set first so a leave already queued by on_drag_leave is swallowed.
  w->drop_pending = true;
  // The drop point is kept on the drag context, and on_drag_data reads these values rather than
  // its own arguments when it reports the drop.
  g_object_set_data(G_OBJECT(ctx), "ovik-drop-x", GINT_TO_POINTER(x));
  g_object_set_data(G_OBJECT(ctx), "ovik-drop-y", GINT_TO_POINTER(y));
  GdkAtom target = uri_list_target(ctx);
  // When there are no files, the drop is reported with an empty list, the drag state is reset, and
  // GTK is told the drop failed.
  if (target == GDK_NONE) {
    std::vector<std::string> none;
    send_drag(*w, "drop", &none, x, y);
    w->drag_inside = false;
    w->drop_pending = false;
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, ctx, target, time);
  return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* ctx, int x, int y, GtkSelectionData* sel, guint, guint time,
                  gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  g_signal_stop_emission_by_name(w->view, "drag-data-received");
  auto paths = uri_list_paths(sel);
  // A reply counts as an enter's file list while requests are outstanding. With two crossings, the
  // counter goes 2 then 1, and that reply is dropped; the next reply brings it to 0 and is sent if
  // the drag is still inside.
  if (w->enter_requests > 0) {
    // An enter's file list, maybe arriving after the drop: it is still an enter. Only the
    // latest crossing's list counts, and none once the drag has left.
    if (--w->enter_requests == 0 && w->drag_inside) {
      w->drag_paths = paths;
      send_drag(*w, "enter", &paths, x, y);
    }
  } else if (w->drop_pending) {
    int dx = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ctx), "ovik-drop-x"));
    int dy = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ctx), "ovik-drop-y"));
    send_drag(*w, "drop", &paths, dx, dy);
    w->drag_inside = false;
    w->drop_pending = false;
    // Finishing with success TRUE and delete FALSE ends the drag as a completed copy.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  }
}

bool on_our_scheme(const AppImpl& app, const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  // Requiring the slash after page_origin rejects the bare origin and any origin that only shares
  // page_origin as a prefix.
  std::string prefix = app.page_origin + "/";
  return u.starts_with(prefix);
}

// The comparison is case-sensitive and accepts only these two schemes.
bool web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // Returning FALSE leaves response decisions to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(nav);
  const char* uri = webkit_uri_request_get_uri(request);
  // The scheme check applies only to plain navigations, so new-window actions are ignored even
  // when they target our pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_our_scheme(*w->app, uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving our pages: never in the view; a link the user followed goes to the desktop's browser.
  webkit_policy_decision_ignore(decision);
  if (uri && web_address(uri) && webkit_navigation_action_is_user_gesture(nav)) w->app->app->open_url(uri);
  return TRUE;
}

// Returning null refuses to create any second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // The outbox is told at each load start, including the first load in create_window and any
  // reload.
  if (event == WEBKIT_LOAD_STARTED) w->outbox->new_page();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  WindowEvent event{WindowEvent::Kind::close_requested, AppImpl::make_window(w->shared_from_this())};
  w->app->window_event(w->shared_from_this(), event);
  // The handler may set prevented. Returning TRUE then stops GTK from destroying the window.
  return event.prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* raw = static_cast<WindowImpl*>(data);
  // Taking a shared_ptr first keeps the window alive after the map entry, which may be its last
  // owner, is erased.
  auto w = raw->shared_from_this();
  AppImpl* app = w->app;
  w->outbox->close();
  {
    std::lock_guard lock(app->windows_mutex);
    auto it = app->windows.find(w->config.label);
    // The entry is erased only if it still holds this very window, so a different window under the
    // same label is left alone.
    if (it != app->windows.end() && it->second == w) app->windows.erase(it);
  }
  WindowEvent event{WindowEvent::Kind::destroyed, AppImpl::make_window(w)};
  app->window_event(w, event);
  // The pointers are cleared so later code sees that the widgets are gone.
  w->window = nullptr;
  w->view = nullptr;
}

}  // namespace

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  // The byte count must be exactly width*height*4; a 16×16 icon needs 1024 bytes. Anything else
  // returns null and the icon is skipped.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // The rowstride width*4 means rows are tightly packed RGBA with alpha.
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

void AppImpl::window_event(const std::shared_ptr<WindowImpl>&, WindowEvent& event) {
  if (!window_handler) return;
  // Exceptions derived from std::exception are logged and swallowed so they do not unwind through
  // GTK's C callbacks.
  try {
    window_handler(*app, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webview: window event handler failed: %s\n", e.what());
  }
}

// Scans all registered windows under the lock. Returns null once a window has been removed in
// on_destroy.
std::shared_ptr<WindowImpl> AppImpl::find_view(WebKitWebView* view) const {
  std::lock_guard lock(windows_mutex);
  for (auto& [label, w] : windows)
    if (w->view == view) return w;
  return nullptr;
}

WebKitWebView* AppImpl::new_view(const WindowConfig&) {
  // Every view shares the app's web context and user content manager. Developer extras follow the
  // automation flag.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Console output goes to stdout only when the variable is exactly "1".
  if (const char* v = std::getenv("OVIK_WEBVIEW_CONSOLE"); v && std::string_view(v) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return view;
}

std::expected<Window, std::string> AppImpl::create_window(WindowConfig config) {
  // The label check runs under the lock, but insertion happens later. Both steps run on the main
  // thread.
  if (!App::on_main_thread()) return std::unexpected(std::string("windows are created on the main thread"));
  if (!gtk) return std::unexpected(std::string("the application is not running"));
  {
    std::lock_guard lock(windows_mutex);
    if (windows.contains(config.label))
      return std::unexpected("a window with the label `" + config.label + "` already exists");
  }
  auto w = std::make_shared<WindowImpl>();
  w->app = this;
  w->config = std::move(config);
  const auto& c = w->config;
  w->window = GTK_WINDOW(gtk_application_window_new(gtk));
  gtk_window_set_title(w->window, c.title.c_str());
  gtk_window_set_default_size(w->window, c.width, c.height);
  if (c.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = c.min_size->first;
    geometry.min_height = c.min_size->second;
    gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (c.position) gtk_window_move(w->window, c.position->first, c.position->second);
  // Falls back to the app's default icon. An icon that fails validation leaves the window without
  // one.
  const auto& icon = c.icon ? c.icon : this->config.default_icon;
  if (icon) {
    if (GdkPixbuf* pb = pixbuf_from_icon(*icon)) {
      gtk_window_set_icon(w->window, pb);
      g_object_unref(pb);
    }
  }
  w->view = new_view(c);
  // The outbox gets the view before the first load starts, since on_load_changed notifies it.
  w->outbox->view = w->view;
  w->outbox->use_extension = extension;
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  // Handlers receive the raw pointer. The map entry added below keeps the window alive until
  // on_destroy erases it.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  if (c.file_drops) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w.get());
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w.get());
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w.get());
  }
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());

  {
    std::lock_guard lock(windows_mutex);
    windows.emplace(w->config.label, w);
  }
  std::string url = c.url;
  while (url.starts_with('/')) url.erase(0, 1);
  webkit_web_view_load_uri(w->view, (page_origin + "/" + url).c_str());
  // The view is always shown, so a hidden window shows its content once it is made visible.
  if (c.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return make_window(w);
}

}  // namespace ovik::webview
