// Start-up: the search path, the application context on a thread of its own,
// the framework with the command table, the setup hook and the event handlers.

#include <glib.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "app/commands/table.hpp"
#include "app/core/desktop.hpp"
#include "app/core/startup.hpp"
#include "app/shell.hpp"
#include "context/context.hpp"
#include "laptop/system.hpp"
#include "sync/sync.hpp"

namespace ovik::app {

static_assert(context::kIpcOrigin == webview::ipc_origin);

namespace {

// The folder of the embedded page files (see CMakeLists.txt).
constexpr const char* kResourcePrefix = "/ovik/ui";

// The context, built on a thread with an 8 MiB stack; exit 101 without one.
context::AppContext build_context() {
  auto built = context_on_thread([] { return context::create_context(context::Assets{kResourcePrefix}); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    std::exit(101);
  }
  return std::move(*built);
}

webview::AppConfig app_config(const context::AppContext& c) {
  webview::AppConfig config;
  config.identifier = c.package.identifier;
  config.name = c.package.name;
  config.version = c.package.version;
  config.resource_prefix = c.assets.resource_prefix;
  config.csp = c.csp;
  for (const auto& cap : c.capabilities) {
    webview::Capability out{cap.identifier, cap.windows, {}};
    for (const auto& p : cap.permissions) out.permissions.push_back(webview::Permission{p.id, p.urls});
    config.capabilities.push_back(std::move(out));
  }
  for (const auto& w : c.windows) {
    webview::WindowConfig window;
    window.label = w.label;
    window.url = w.url;
    window.title = w.title;
    window.width = w.width;
    window.height = w.height;
    window.min_size.emplace(w.min_width, w.min_height);
    window.visible = w.visible;
    window.file_drops = w.file_drops;
    config.windows.push_back(std::move(window));
  }
  const auto& icon = c.default_window_icon;
  if (icon.width > 0)
    config.default_icon = webview::Icon{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
  return config;
}

void answer_reply(webview::Reply& reply, const Answer& answer) {
  if (answer)
    reply.ok_json(*answer);
  else
    reply.err(answer.error());
}

Done done_for(webview::Reply reply) {
  auto shared = std::make_shared<webview::Reply>(std::move(reply));
  return [shared](Answer answer) { answer_reply(*shared, answer); };
}

// The command table as the framework's handler: main-thread rows run here,
// task rows on a worker thread of their own.
bool app_invoke_handler(webview::App& app, Host& host, webview::Invoke& invoke) {
  const Row* row = find_command(invoke.name);
  if (!row) return false;
  if (row->kind == Kind::main_thread) {
    Call call{invoke.name, invoke.body, invoke.window.label()};
    row->run(host, call, done_for(std::move(invoke.reply)));
    return true;
  }
  app.spawn_task(std::move(invoke), [row, &host](webview::Invoke& task) {
    Call call{task.name, task.body, task.window.label()};
    row->run(host, call, done_for(std::move(task.reply)));
  });
  return true;
}

// A background thread of the setup hook; one that cannot start is fatal.
void start_thread(void (*body)()) {
  try {
    std::thread(body).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::exit(101);
  }
}

[[noreturn]] void sync_refresh_thread() { sync::sync_refresh_loop(); }

std::expected<void, std::string> setup_hook(webview::App& app, Host& host, const std::vector<std::string>& args) {
  start_thread(sync_refresh_thread);
  // The command-line tool update and the Gotify listener start here once
  // their subsystems are part of the build.
  add_to_applications_menu(context::app_icon_png());
  if (auto tray = build_tray(app, host); !tray) return tray;
  if (!has_hidden_flag(args)) show_main_window(app);
  return {};
}

}  // namespace

void AppHost::open_url(const std::string& url, std::function<void(Outcome)> done) {
  app_.open_url(url, [done = std::move(done)](std::expected<void, std::string> result) { done(result); });
}

int run_app(int argc, char** argv) {
  laptop::ignore_broken_pipe();
  // PATH changes only while the process has one thread.
  prepare_search_path();

  context::AppContext context = build_context();
  // The windows' class is the package name, which the applications-menu entry
  // names as its StartupWMClass; GLib would take the program file's name.
  g_set_prgname(context.package.package_name.c_str());
  webview::AppConfig config = app_config(context);
  if (auto checked = webview::Permissions::resolve(config.capabilities); !checked) {
    std::fprintf(stderr, "ovik could not start: %s\n", checked.error().c_str());
    return 1;
  }

  webview::App app(std::move(config));
  AppHost host(app);
  host.states().manage(std::make_shared<GotifyStatus>());
  host.states().manage(std::make_shared<Sessions>());

  std::vector<std::string> args(argv, argv + argc);
  app.on_invoke([&app, &host](webview::Invoke& invoke) { return app_invoke_handler(app, host, invoke); });
  app.on_setup([&host, args](webview::App& a) { return setup_hook(a, host, args); });
  app.on_window_event(window_event_handler);
  app.on_second_instance([](webview::App& a, std::vector<std::string>, std::string) { show_main_window(a); });
  app.on_tray_menu_event(on_tray_menu_event);
  app.on_tray_icon_event(on_tray_icon_event);
  return app.run(argc, argv);
}

}  // namespace ovik::app
