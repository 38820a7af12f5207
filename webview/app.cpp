// The application: GtkApplication set-up, single instance, the main loop, exit and
// restart, main-thread hand-over, tasks and managed state.

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "webview/internal.hpp"

namespace ovik::webview {
namespace {

// Set when static initialisers run and overwritten by run(), so on_main_thread() compares against
// the thread that called run() once the loop is started.
std::thread::id main_thread_id = std::this_thread::get_id();

// Fills 24 bytes from getrandom, looping because a call may return fewer bytes than asked, or a
// negative value that is simply retried; each byte becomes two lowercase hex digits, so the key is
// always 48 characters, e.g. byte 0xA3 gives "a3".
std::string fresh_key() {
  unsigned char raw[24];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Runs one boxed callback on the main loop, then returns G_SOURCE_REMOVE so it fires only once;
// exceptions are caught and printed because they must not unwind through GLib's C dispatch.
// free_fn deletes the box afterwards.
gboolean run_fn(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webview: main-thread callback failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "webview: main-thread callback failed\n");
  }
  return G_SOURCE_REMOVE;
}
void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The hold keeps the application alive although no window exists yet, and the page schemes are
// registered here, before any window is created from the command-line handler.
void on_startup(GApplication*, gpointer data) {
  auto* impl = static_cast<AppImpl*>(data);
  g_application_hold(G_APPLICATION(impl->gtk));
  impl->register_schemes();
  impl->follow_colour_scheme();
}

// Queued as an idle source so the setup hook runs only after every configured window has been
// created and the loop is running; an error result or a std::exception ends the application with
// status 1.
gboolean run_setup(gpointer data) {
  auto* impl = static_cast<AppImpl*>(data);
  if (impl->setup_hook) {
    std::expected<void, std::string> result;
    try {
      result = impl->setup_hook(*impl->app);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    if (!result) {
      std::fprintf(stderr, "error while running the setup hook: %s\n", result.error().c_str());
      impl->app->exit(1);
    }
  }
  return G_SOURCE_REMOVE;
}

// The first call is this process's own launch: it creates the configured windows, exiting with 1
// at the first failure. Later calls carry the command lines of other launches forwarded to this
// instance; their argv is copied before g_strfreev, and a null cwd becomes an empty string.
int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* impl = static_cast<AppImpl*>(data);
  if (!impl->started) {
    impl->started = true;
    for (auto& w : impl->config.windows) {
      auto made = impl->create_window(w);
      if (!made) {
        std::fprintf(stderr, "cannot create the window %s: %s\n", w.label.c_str(), made.error().c_str());
        impl->app->exit(1);
        return 0;
      }
    }
    g_idle_add(run_setup, impl);
    return 0;
  }
  if (impl->second_instance) {
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(cmdline);
    impl->second_instance(*impl->app, std::move(args), cwd ? cwd : "");
  }
  return 0;
}

}  // namespace

App::App(AppConfig config) : impl_(std::make_unique<AppImpl>()) {
  impl_->app = this;
  // Automation is on only when the variable is exactly "1"; any other value, or none, leaves it
  // off.
  impl_->automation = [] {
    const char* v = std::getenv("OVIK_AUTOMATION");
    return v && std::string_view(v) == "1";
  }();
  impl_->key = fresh_key();
  impl_->page_origin = config.scheme + "://localhost";
  impl_->assets = std::make_unique<AssetTable>(config.resource_prefix, config.csp);
  auto perms = Permissions::resolve(config.capabilities);
  // An invalid capability list aborts the process, since there is no way to report an error from a
  // constructor here.
  if (!perms) {
    std::fprintf(stderr, "invalid capabilities: %s\n", perms.error().c_str());
    std::abort();
  }
  impl_->permissions = std::move(*perms);
  // Moved last because scheme, resource_prefix, csp and capabilities are read from config above.
  impl_->config = std::move(config);
}

App::~App() {
  // gtk is only created by run(), so it is null when run() was never called.
  if (impl_->gtk) g_object_unref(impl_->gtk);
}

void App::on_invoke(InvokeHandler handler) { impl_->invoke_handler = std::move(handler); }
void App::on_setup(std::function<std::expected<void, std::string>(App&)> hook) { impl_->setup_hook = std::move(hook); }
void App::on_window_event(std::function<void(App&, WindowEvent&)> handler) { impl_->window_handler = std::move(handler); }
void App::on_second_instance(std::function<void(App&, std::vector<std::string>, std::string)> callback) {
  impl_->second_instance = std::move(callback);
}
void App::on_tray_menu_event(std::function<void(App&, const TrayMenuEvent&)> handler) {
  impl_->tray_menu_handler = std::move(handler);
}
void App::on_tray_icon_event(std::function<void(App&, const TrayIconEvent&)> handler) {
  impl_->tray_icon_handler = std::move(handler);
}

int App::run(int argc, char** argv) {
  main_thread_id = std::this_thread::get_id();
  // Kept so restart() can exec the same arguments.
  impl_->argv.assign(argv, argv + argc);
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // In automation every launch runs its own instance instead of forwarding to a running one.
  if (impl_->automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  const char* id = impl_->config.identifier.empty() ? nullptr : impl_->config.identifier.c_str();
  impl_->gtk = gtk_application_new(id, flags);
  g_signal_connect(impl_->gtk, "startup", G_CALLBACK(on_startup), impl_.get());
  g_signal_connect(impl_->gtk, "command-line", G_CALLBACK(on_command_line), impl_.get());
  int status = g_application_run(G_APPLICATION(impl_->gtk), argc, argv);
  // started stays false when this launch only forwarded its command line to the primary instance,
  // so GLib's status is returned; otherwise the status stored by exit() is.
  if (!impl_->started) return status;  // handed over to the running instance
  return impl_->exit_status;
}

void App::exit(int status) {
  // Runs on the main thread. The windows are copied under the lock and destroyed after it is
  // released, so code that runs during destruction is free to take windows_mutex.
  run_on_main([impl = impl_.get(), status] {
    impl->exit_status = status;
    std::vector<std::shared_ptr<WindowImpl>> all;
    {
      std::lock_guard lock(impl->windows_mutex);
      for (auto& [label, w] : impl->windows) all.push_back(w);
    }
    for (auto& w : all)
      if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
    if (impl->gtk) g_application_quit(G_APPLICATION(impl->gtk));
  });
}

void App::restart() {
  std::vector<char*> args;
  for (auto& a : impl_->argv) args.push_back(a.data());
  args.push_back(nullptr);
  // execv only returns on failure; _Exit then ends the process at once without running destructors
  // or atexit handlers.
  execv("/proc/self/exe", args.data());
  std::fprintf(stderr, "cannot restart: %s\n", g_strerror(errno));
  std::_Exit(1);
}

bool App::on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void App::run_on_main(std::function<void()> fn) {
  // On the main thread the function runs synchronously, before run_on_main returns; from other
  // threads it is boxed on the heap and queued on the default main context.
  if (on_main_thread()) {
    fn();
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_fn, new std::function<void()>(std::move(fn)), free_fn);
}

void App::spawn(std::function<void()> fn) {
  // Detached, so nothing joins the thread; an escaping exception is printed instead of terminating
  // the process.
  std::thread([fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "webview: task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "webview: task failed\n");
    }
  }).detach();
}

void App::spawn_task(Invoke invoke, std::function<void(Invoke&)> body) {
  // Shared so that both the task thread and the failure path below can reach the reply; when the
  // last copy goes, Reply's destructor answers an error if the body never answered.
  auto shared = std::make_shared<Invoke>(std::move(invoke));
  auto run = [shared, body = std::move(body)] {
    try {
      body(*shared);
    } catch (const std::exception& e) {
      // An exception after the body already answered is dropped, because a call is answered only
      // once.
      if (!shared->reply.answered()) shared->reply.err(e.what());
    } catch (...) {
      if (!shared->reply.answered()) shared->reply.err("command " + shared->name + " failed");
    }
  };
  try {
    // If the thread cannot be started, the call is answered with the error rather than left
    // pending.
    std::thread(run).detach();
  } catch (const std::system_error& e) {
    shared->reply.err(std::string("cannot start a task: ") + e.what());
  }
}

std::expected<Window, std::string> App::create_window(WindowConfig config) {
  return impl_->create_window(std::move(config));
}

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  // Built while the lock is held; the handle holds only a weak reference.
  return AppImpl::make_window(it->second);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> out;
  for (auto& [label, w] : impl_->windows) out.push_back(AppImpl::make_window(w));
  return out;
}

void App::emit_all(std::string_view event, std::string payload_json) {
  std::lock_guard lock(impl_->windows_mutex);
  // Every window gets its own copy of the payload.
  for (auto& [label, w] : impl_->windows) w->outbox->push(EventMessage{std::string(event), payload_json});
}

const AppConfig& App::config() const { return impl_->config; }
const Permissions& App::permissions() const { return impl_->permissions; }
bool App::automation() const { return impl_->automation; }
bool App::prefers_dark() const { return impl_->dark; }

std::expected<void, std::string> App::build_tray(TrayConfig config) {
  std::string error;
  auto tray = make_tray(*impl_, std::move(config), error);
  if (!tray) return std::unexpected(error);
  impl_->trays.push_back(std::move(tray));
  return {};
}

Tray* App::tray(std::string_view id) {
  // Linear search; the first tray with a matching id wins, and null means none matches.
  for (auto& t : impl_->trays)
    if (t->id() == id) return t.get();
  return nullptr;
}

// Window handle.

bool Window::exists() const { return !impl_.expired(); }

namespace {
// The weak pointer is locked only when the action runs on the main thread, so a window that closed
// in between is skipped silently.
void on_window(const std::weak_ptr<WindowImpl>& weak, void (*fn)(GtkWindow*)) {
  App::run_on_main([weak, fn] {
    if (auto w = weak.lock(); w && w->window) fn(w->window);
  });
}
}  // namespace

void Window::show() const {
  on_window(impl_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
void Window::focus() const {
  on_window(impl_, [](GtkWindow* w) { gtk_window_present(w); });
}
void Window::hide() const {
  on_window(impl_, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
void Window::close() const {
  on_window(impl_, [](GtkWindow* w) { gtk_window_close(w); });
}

std::expected<double, std::string> Window::scale_factor() const {
  auto w = impl_.lock();
  if (!w || !w->window) return std::unexpected(std::string("the window has been closed"));
  // GTK's scale factor is an integer, so the result is always a whole number.
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
}

std::expected<Size, std::string> Window::inner_size() const {
  auto w = impl_.lock();
  if (!w || !w->window) return std::unexpected(std::string("the window has been closed"));
  int width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  // Logical size times the scale factor, e.g. 800×600 at scale 2 gives 1600×1200.
  return Size{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

std::expected<Position, std::string> Window::outer_position() const {
  auto w = impl_.lock();
  if (!w || !w->window) return std::unexpected(std::string("the window has been closed"));
  int x = 0, y = 0;
  gtk_window_get_position(w->window, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  return Position{x * scale, y * scale};
}

// Channels.

bool Channel::send_bytes(std::string_view bytes) const {
  // A default-constructed Channel has no outbox and always reports false.
  if (!outbox_) return false;
  // The generation captured when the call arrived lets push refuse bytes meant for a page that has
  // since reloaded or closed.
  return outbox_->push(ChannelBytes{id_, std::string(bytes)}, generation_);
}

bool Channel::send_json(std::string json_text) const {
  if (!outbox_) return false;
  return outbox_->push(ChannelJson{id_, std::move(json_text)}, generation_);
}

Channel Invoke::channel(ChannelId id) const { return AppImpl::make_channel(outbox_, id.id, generation_); }

Invoke AppImpl::make_invoke(std::string name, CallBody body, const std::shared_ptr<WindowImpl>& w,
                            std::shared_ptr<PendingCall> call) {
  Invoke invoke;
  invoke.name = std::move(name);
  invoke.body = std::move(body);
  invoke.window = make_window(w);
  invoke.reply = Reply(std::move(call));
  invoke.outbox_ = w->outbox;
  // The generation is read under the outbox mutex, binding this call and its channels to the page
  // that was current when the call arrived.
  std::lock_guard lock(w->outbox->mutex);
  invoke.generation_ = w->outbox->generation;
  return invoke;
}

// Replies.

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // An unanswered call being replaced is answered with an error first, so its page does not wait
    // for ever.
    if (call_ && !call_->answered.load()) answer(false, "\"command ended without an answer\"");
    call_ = std::move(other.call_);
  }
  return *this;
}

Reply::~Reply() {
  if (call_ && !call_->answered.load())
    err("command " + call_->name + " ended without an answer");
}

// A Reply with no call, default-constructed or moved from, counts as answered.
bool Reply::answered() const { return !call_ || call_->answered.load(); }

void Reply::answer(bool ok, std::string body) {
  // exchange(true) lets exactly one answer win across threads; later answers are ignored.
  if (!call_ || call_->answered.exchange(true)) return;
  App::run_on_main([call = call_, ok, body = std::move(body)] { finish_call(*call, ok, body); });
}

void Reply::ok(std::string json_text) { answer(true, std::move(json_text)); }

void Reply::ok_json(const json::Json& value) {
  auto text = json::compact(value);
  // A value that cannot be serialised turns into an error answer carrying the reason.
  if (text)
    answer(true, std::move(*text));
  else
    err(text.error().reason);
}

void Reply::err(std::string_view text) {
  std::string out;
  // The text is made valid UTF-8 and quoted, so the page always receives a JSON string.
  append_json_string(out, json::lossy_utf8(text));
  answer(false, std::move(out));
}

void Reply::err_json(std::string json_text) { answer(false, std::move(json_text)); }

}  // namespace ovik::webview
