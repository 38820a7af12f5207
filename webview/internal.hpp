#pragma once
// Shared inner parts of the framework (not for the application).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webview/app.hpp"
#include "webview/core/assets.hpp"
#include "webview/core/page_message.hpp"

namespace ovik::webview {

struct ObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, ObjectDeleter>;

struct SharedBuffer;

// Messages waiting for one page; filled from any thread, handed to the page on the
// main thread in batches (outbox.cpp).
struct Outbox : std::enable_shared_from_this<Outbox> {
  std::mutex mutex;
  std::deque<PageMessage> queue;
  std::uint64_t generation = 1;  // bumped at each new page load
  bool scheduled = false;
  bool gone = false;

  // Main thread only.
  WebKitWebView* view = nullptr;
  bool use_extension = false;  // batches go to the web-process extension, else as scripts

  // Queues a message for the page of `generation` (0: the current one).
  bool push(PageMessage message, std::uint64_t generation = 0);
  // Main thread: hands queued messages to the page, as far as the batches in flight allow.
  void flush();
  // Main thread: a new page load; messages for the old page are dropped.
  void new_page();
  void close();

 private:
  // A batch the page has not yet confirmed.
  struct Sent {
    std::uint64_t token = 0;
    std::vector<PageMessage> messages;     // kept for a second try as a script
    std::shared_ptr<SharedBuffer> buffer;  // not written again until the page is done with it
    bool done = false;
  };
  std::deque<Sent> in_flight;
  std::uint64_t tokens = 0;
  std::vector<std::shared_ptr<SharedBuffer>> spare;  // buffers free for the next batches
  std::uint64_t buffers = 0;
  void send_script(std::vector<PageMessage> batch);
  void send_frames(std::vector<PageMessage> batch);
  void landed(std::uint64_t token);
  void refused(std::uint64_t token);
};

struct PendingCall {
  std::atomic<bool> answered{false};
  std::string name;
  WebKitURISchemeRequest* request = nullptr;  // owned ref; released on the main thread
  std::string origin;
  ~PendingCall();
};

struct WindowImpl : std::enable_shared_from_this<WindowImpl> {
  AppImpl* app = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  // Drag state.
  bool drag_inside = false;
  bool drop_pending = false;
  // File-list requests made on entering whose answer has not come yet; answers come in
  // the order asked, so these come before the drop's own.
  int enter_requests = 0;
  std::vector<std::string> drag_paths;
};

struct AppImpl {
  App* app = nullptr;
  AppConfig config;
  Permissions permissions;
  std::unique_ptr<AssetTable> assets;
  bool automation = false;
  bool extension = false;  // the web-process extension receives the page messages
  std::string key;  // fresh at each launch
  std::string page_origin;  // "<scheme>://localhost"
  int exit_status = 0;
  bool started = false;
  std::vector<std::string> argv;

  GtkApplication* gtk = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;  // shared by all views
  WebKitUserScript* bridge_script = nullptr;

  InvokeHandler invoke_handler;
  std::function<std::expected<void, std::string>(App&)> setup_hook;
  std::function<void(App&, WindowEvent&)> window_handler;
  std::function<void(App&, std::vector<std::string>, std::string)> second_instance;
  std::function<void(App&, const TrayMenuEvent&)> tray_menu_handler;
  std::function<void(App&, const TrayIconEvent&)> tray_icon_handler;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;  // by label
  std::vector<std::unique_ptr<Tray>> trays;
  bool dark = false;

  // Automation: the view handed to the driver first.
  bool automation_view_given = false;

  // ipc.cpp
  void register_schemes();
  void handle_ipc(WebKitURISchemeRequest* request);
  void handle_page(WebKitURISchemeRequest* request);
  void dispatch(Invoke invoke, std::shared_ptr<WindowImpl> window);
  bool dispatch_plugin(Invoke& invoke, const PluginCommand& pc);
  static Window make_window(const std::shared_ptr<WindowImpl>& w) { return Window(w->config.label, w); }
  static Invoke make_invoke(std::string name, CallBody body, const std::shared_ptr<WindowImpl>& w,
                            std::shared_ptr<PendingCall> call);
  static Channel make_channel(std::shared_ptr<Outbox> o, std::uint32_t id, std::uint64_t g) {
    return Channel(std::move(o), id, g);
  }

  // window.cpp
  std::expected<Window, std::string> create_window(WindowConfig config);
  WebKitWebView* new_view(const WindowConfig& config);
  std::shared_ptr<WindowImpl> find_view(WebKitWebView* view) const;
  void window_event(const std::shared_ptr<WindowImpl>& w, WindowEvent& event);

  // theme.cpp
  void follow_colour_scheme();
  void apply_dark(bool dark);

  // plugins.cpp
  void dialog_open(Invoke& invoke);
};

// Where a page call ends up: `answer` runs on the main thread.
void finish_call(PendingCall& call, bool ok, const std::string& body);

// The bridge script's source (generated from bridge.js).
extern const char* const bridge_source;

GdkPixbuf* pixbuf_from_icon(const Icon& icon);
std::unique_ptr<Tray> make_tray(AppImpl& app, TrayConfig config, std::string& error);

}  // namespace ovik::webview
