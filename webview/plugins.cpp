// The framework's plugins that the pages reach as "plugin:NAME|cmd": opener,
// desktop notifications and the file dialog.

#include "webview/core/address.hpp"
#include "webview/internal.hpp"

namespace ovik::webview {
namespace {

using Done = std::function<void(std::expected<void, std::string>)>;

// Carries the URL, used only for the error text, and the callback across the asynchronous launch.
// open_url allocates it and opened frees it.
struct OpenData {
  std::string url;
  Done done;
};

// Finishes the default-handler launch and calls done once, if it is set. A failure becomes "cannot
// open URL: reason", with "unknown error" when GIO gave no GError. The unique_ptr frees the data
// even when done is empty.
void opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenData> d(static_cast<OpenData*>(data));
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
  // A default-constructed expected<void> means success, so only the failure branch changes it.
  std::expected<void, std::string> out;
  if (!ok) {
    out = std::unexpected("cannot open " + d->url + ": " + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
  if (d->done) d->done(out);
}

struct NotifyData {
  Done done;
};

// The Notify reply is a "(u)" notification id that nothing here uses, so it is dropped. Only a
// null reply counts as failure, with a fallback text when no GError came back.
void notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyData> d(static_cast<NotifyData*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::expected<void, std::string> out;
  if (reply) {
    g_variant_unref(reply);
  } else {
    out = std::unexpected(std::string(error ? error->message : "the notification was not shown"));
    if (error) g_error_free(error);
  }
  if (d->done) d->done(out);
}

// Only "options" must be an object. Missing or non-string title and body become empty strings,
// while sound stays nullopt so notify adds no sound hint. For example, {"title":"Hi","body":5}
// gives title "Hi", body "" and no sound.
std::expected<Notification, std::string> notification_from(const Args& args) {
  auto options = args.get<AnyJson>("options");
  if (!options) return std::unexpected(options.error());
  const auto& o = options->value;
  if (!o.is_object()) return std::unexpected(std::string("invalid args `options` for command `notify`: expected an object"));
  Notification n;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  n.title = text("title").value_or("");
  n.body = text("body").value_or("");
  n.sound_name = text("sound");
  return n;
}

// The reply is moved in from the invocation, so the page gets its answer only when the dialog's
// response arrives. multiple chooses between the list getter and the single-file getter.
struct DialogData {
  Reply reply;
  GtkFileChooserNative* dialog = nullptr;
  bool multiple = false;
};

// Any response other than accept, such as cancel or closing the window, answers JSON null. Paths
// go through lossy_utf8, so a name that is not valid UTF-8 still yields a string. The final unref
// drops the reference from gtk_file_chooser_native_new, which kept the dialog alive until now.
void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<DialogData> d(static_cast<DialogData*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    d->reply.ok("null");
  } else if (d->multiple) {
    json::Json list = json::Json::array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      list.push_back(json::lossy_utf8(static_cast<char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
    d->reply.ok_json(list);
  } else {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      d->reply.ok_json(json::Json(json::lossy_utf8(name)));
      g_free(name);
    } else {
      d->reply.ok("null");
    }
  }
  g_object_unref(dialog);
}

}  // namespace

// GIO is driven from the main thread. The URL is captured by value, so the caller's string may go
// away.
void App::open_url(const std::string& url, Done done) {
  run_on_main([url, done = std::move(done)]() mutable {
    auto* d = new OpenData{url, std::move(done)};
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, opened, d);
  });
}

// The application name is captured at call time and sent as the Notify app_name.
void App::notify(const Notification& n, Done done) {
  run_on_main([n, done = std::move(done), name = impl_->config.name]() mutable {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      std::string text = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      if (done) done(std::unexpected(text));
      return;
    }
    // The body is escaped because notification servers may read markup in it. For example, "a<b &
    // c" is sent as "a&lt;b &amp; c".
    gchar* body = g_markup_escape_text(n.body.c_str(), -1);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (n.sound_name) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound_name->c_str()));
    // Notify arguments in order are: app name, replaces-id 0 for a new notification, no icon,
    // summary, escaped body, no actions, hints, and expire -1 for the server's default.
    GVariant* params = g_variant_new("(susssasa{sv}i)", name.c_str(), 0u, "", n.title.c_str(), body, nullptr, &hints, -1);
    g_free(body);
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, notified, new NotifyData{std::move(done)});
    g_object_unref(bus);
  });
}

// Options are read leniently. A missing or wrongly typed key keeps its default: pick files, one at
// a time, no title.
void AppImpl::dialog_open(Invoke& invoke) {
  bool directory = false, multiple = false;
  std::string title;
  if (const auto* body = invoke.body.json()) {
    if (const auto* o = body->find("options"); o && o->is_object()) {
      if (const auto* v = o->find("directory"); v && v->kind == json::Value::Kind::boolean) directory = v->boolean;
      if (const auto* v = o->find("multiple"); v && v->kind == json::Value::Kind::boolean) multiple = v->boolean;
      if (const auto* v = o->find("title"); v && v->is_string()) title = v->string;
    }
  }
  // The parent is looked up by window label under windows_mutex. If the label is not found, the
  // dialog opens without a parent.
  GtkWindow* parent = nullptr;
  {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(invoke.window.label());
    if (it != windows.end()) parent = it->second->window;
  }
  // An empty title passes null, and null accept and cancel labels leave all three to the toolkit's
  // defaults.
  auto* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* d = new DialogData{std::move(invoke.reply), dialog, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), d);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Each branch returns true, so every plugin command counts as handled here. An unknown one gets an
// error reply naming it.
bool AppImpl::dispatch_plugin(Invoke& invoke, const PluginCommand& pc) {
  const std::string& label = invoke.window.label();
  if (pc.plugin == "opener" && pc.command == "open_url") {
    auto url = invoke.args().get<std::string>("url");
    if (!url) {
      invoke.reply.err(url.error());
      return true;
    }
    // The URL is allowed if any pattern in this window's opener/open_url scope matches it. An
    // empty scope denies every URL.
    bool allowed = false;
    for (const auto& pattern : permissions.url_scope(label, "opener", "open_url"))
      allowed = allowed || address_matches(pattern, *url);
    if (!allowed) {
      invoke.reply.err("Not allowed to open url " + *url);
      return true;
    }
    // The reply moves into a shared_ptr because the callback that answers it may run later, on the
    // main thread, after invoke is gone.
    auto shared = std::make_shared<Reply>(std::move(invoke.reply));
    app->open_url(*url, [shared](std::expected<void, std::string> r) {
      if (r)
        shared->ok("null");
      else
        shared->err(r.error());
    });
    return true;
  }
  if (pc.plugin == "notification" && pc.command == "notify") {
    auto n = notification_from(invoke.args());
    if (!n) {
      invoke.reply.err(n.error());
      return true;
    }
    auto shared = std::make_shared<Reply>(std::move(invoke.reply));
    app->notify(*n, [shared](std::expected<void, std::string> r) {
      if (r)
        shared->ok("null");
      else
        shared->err(r.error());
    });
    return true;
  }
  // This answers true without asking anything.
  if (pc.plugin == "notification" && pc.command == "is_permission_granted") {
    invoke.reply.ok("true");
    return true;
  }
  if (pc.plugin == "dialog" && pc.command == "open") {
    dialog_open(invoke);
    return true;
  }
  invoke.reply.err("Command " + invoke.name + " is not available in this application");
  return true;
}

}  // namespace ovik::webview
