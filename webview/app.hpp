#pragma once
// The application framework the app is built on: one GtkApplication with web-view
// windows that show the embedded pages, the command bridge, channels, events,
// plugins (opener, notifications, file dialog), a tray item and managed state.
// See README.md for the whole API.

#include <any>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "webview/core/args.hpp"
#include "webview/core/permissions.hpp"

namespace ovik::webview {

class App;
struct AppImpl;
struct WindowImpl;
struct Outbox;
struct PendingCall;

// An image as raw RGBA pixels, rows from top to bottom, 8 bits a channel.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // page path (with an optional query) on the page scheme
  std::string title;
  int width = 800;                 // inner size, logical pixels
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> position;  // outer position, logical pixels
  bool visible = true;
  bool file_drops = true;
  std::optional<Icon> icon;  // else the application's default icon
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A handle on a window by label. Actions may be called from any thread (they run on
// the main thread); queries only on the main thread.
class Window {
 public:
  Window() = default;
  const std::string& label() const { return label_; }
  bool exists() const;

  void show() const;
  void focus() const;
  void hide() const;
  void close() const;

  std::expected<double, std::string> scale_factor() const;
  std::expected<Size, std::string> inner_size() const;       // physical pixels
  std::expected<Position, std::string> outer_position() const;  // physical pixels

 private:
  friend struct AppImpl;
  friend struct WindowImpl;
  Window(std::string label, std::weak_ptr<WindowImpl> impl) : label_(std::move(label)), impl_(std::move(impl)) {}
  std::string label_;
  std::weak_ptr<WindowImpl> impl_;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed };
  Kind kind;
  Window window;
  // Close requested only: keep the window.
  void prevent_close() { prevented = true; }
  bool prevented = false;
};

// A streaming channel to the page that created it. Sends from any thread, in order;
// a message for a page that has gone (closed or reloaded) is dropped.
class Channel {
 public:
  Channel() = default;
  std::uint32_t id() const { return id_; }
  // False when the page has gone.
  bool send_bytes(std::string_view bytes) const;
  bool send_json(std::string json_text) const;

 private:
  friend struct AppImpl;
  Channel(std::shared_ptr<Outbox> outbox, std::uint32_t id, std::uint64_t generation)
      : outbox_(std::move(outbox)), id_(id), generation_(generation) {}
  std::shared_ptr<Outbox> outbox_;
  std::uint32_t id_ = 0;
  std::uint64_t generation_ = 0;
};

// The answer route of one page call: answers exactly once, from any thread. Dropped
// unanswered, it answers an error so that the page never waits for ever.
class Reply {
 public:
  Reply() = default;
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept;
  ~Reply();

  void ok(std::string json_text);       // success with a JSON text
  void ok_json(const json::Json& value);
  void err(std::string_view text);      // failure with a text (sent as a JSON string)
  void err_json(std::string json_text);  // failure with any JSON value
  bool answered() const;

 private:
  friend struct AppImpl;
  explicit Reply(std::shared_ptr<PendingCall> call) : call_(std::move(call)) {}
  void answer(bool ok, std::string body);
  std::shared_ptr<PendingCall> call_;
};

// One page call as the command handler receives it. The window comes from the web
// view that made the request, never from the page.
struct Invoke {
  std::string name;
  CallBody body;
  Window window;
  Reply reply;

  Args args() const { return Args(name, body); }
  // The channel behind a decoded handle, bound to the calling page.
  Channel channel(ChannelId id) const;

 private:
  friend struct AppImpl;
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t generation_ = 0;
};

// True when the call was the handler's; it then answers through `reply` (now or later).
// False: the framework answers "Command {} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> sound_name;
};

// Tray item and its menu (StatusNotifierItem with a D-Bus menu).
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};
struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool show_menu_on_left_click = true;
  std::optional<Icon> icon;
  bool icon_is_template = false;
};
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, leave, move };
  enum class Button { left, right, middle };
  enum class State { down, up };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
  std::string tray_id;
};
struct TrayMenuEvent {
  std::string id;
};
class Tray;

struct AppConfig {
  std::string identifier;         // reverse-domain application id (D-Bus name, data folders)
  std::string name;               // application name (WebKit's application info, the automation browserName)
  std::string version;
  std::string scheme = "app";     // the pages' URI scheme: "<scheme>://localhost/<path>"
  std::string resource_prefix;    // GResource folder of the embedded pages
  std::string csp;                // content security policy of the HTML pages
  std::vector<Capability> capabilities;
  std::vector<WindowConfig> windows;  // created when the application starts
  std::optional<Icon> default_icon;
};

// The IPC origin that the pages' policy must allow in connect-src.
inline constexpr std::string_view ipc_origin = "ipc://localhost";

class App {
 public:
  explicit App(AppConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Set before run().
  void on_invoke(InvokeHandler handler);
  void on_setup(std::function<std::expected<void, std::string>(App&)> hook);
  void on_window_event(std::function<void(App&, WindowEvent&)> handler);
  void on_second_instance(std::function<void(App&, std::vector<std::string> args, std::string cwd)> callback);
  void on_tray_menu_event(std::function<void(App&, const TrayMenuEvent&)> handler);
  void on_tray_icon_event(std::function<void(App&, const TrayIconEvent&)> handler);

  // Runs the GUI loop on this (the main) thread until exit(); answers the exit status.
  // A second launch hands over to the running instance and answers 0.
  int run(int argc, char** argv);
  // From any thread.
  void exit(int status);
  // Replaces the process with a fresh start of the same program and arguments.
  [[noreturn]] void restart();

  static void run_on_main(std::function<void()> fn);
  static bool on_main_thread();

  // A thread of its own for blocking work; an exception that escapes is contained.
  void spawn(std::function<void()> fn);
  // A command answered from a task: an escaping exception answers its text.
  void spawn_task(Invoke invoke, std::function<void(Invoke&)> body);

  // Managed state, one object per type, looked up from any thread.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Windows (creation on the main thread).
  std::expected<Window, std::string> create_window(WindowConfig config);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Sends an event to every page.
  void emit_all(std::string_view event, std::string payload_json = "null");

  // Plugins.
  void open_url(const std::string& url, std::function<void(std::expected<void, std::string>)> done = {});
  void notify(const Notification& n, std::function<void(std::expected<void, std::string>)> done = {});

  // Tray (main thread).
  std::expected<void, std::string> build_tray(TrayConfig config);
  Tray* tray(std::string_view id);

  const AppConfig& config() const;
  const Permissions& permissions() const;
  bool automation() const;
  // True while the desktop prefers a dark colour scheme.
  bool prefers_dark() const;

  AppImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<AppImpl> impl_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual std::expected<void, std::string> set_item_text(std::string_view item_id, std::string_view text) = 0;
  virtual bool has_item(std::string_view item_id) const = 0;
  virtual std::expected<void, std::string> set_icon(std::optional<Icon> icon) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
};

}  // namespace ovik::webview
