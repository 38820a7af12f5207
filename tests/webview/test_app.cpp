// A small application on the webview layer, driven by the end-to-end tests.
// It prints what happens natively as lines on standard output ("event: ...").

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "webview/app.hpp"

using namespace ovik::webview;
namespace json = ovik::json;

namespace {

// Flushes after each line because stdout read through a pipe is block-buffered, and the tests must
// see each event as it happens.
void note(const std::string& line) {
  std::printf("event: %s\n", line.c_str());
  std::fflush(stdout);
}

// Only the exact value "1" turns a switch on; any other value, or an unset variable, leaves it
// off.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == "1";
}

// OVIK_TEST_NAME overrides the app name and OVIK_TEST_HIDDEN starts the main window hidden. The
// main window gets a scoped opener list, while windows labelled terminal-* may open any http or
// https address.
AppConfig config() {
  AppConfig c;
  c.identifier = "dev.ovik.WebviewTest";
  const char* name = std::getenv("OVIK_TEST_NAME");
  c.name = name ? name : "ovik";
  c.version = "0.0.1";
  c.scheme = "ovik";
  c.resource_prefix = "/ovik-test/pages";
  c.csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: ipc://localhost";
  std::vector<std::string> list_a = {"https://vendor.example", "https://vendor.example/*", "https://*.site.example",
                                     "https://*.site.example/*"};
  auto scoped = [](std::vector<std::string> urls) { return Permission{"opener:allow-open-url", std::move(urls)}; };
  c.capabilities = {
      Capability{"main", {"main"}, {{"core:default", {}}, {"notification:default", {}}, {"dialog:allow-open", {}}, scoped(list_a)}},
      Capability{"terminals", {"terminal-*"}, {{"core:default", {}}, {"notification:default", {}}, scoped({"https://*", "http://*"})}},
  };
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "webview test";
  main.width = 520;
  main.height = 680;
  main.min_size = {{380, 520}};
  main.visible = !env_on("OVIK_TEST_HIDDEN");
  c.windows.push_back(main);
  // A 2×2 default icon whose 16 bytes give each pixel four bytes of the same value.
  c.default_icon = Icon{2, 2, std::vector<std::uint8_t>(16, 200)};
  return c;
}

// Replies by command name and returns false only for names it does not know. Every known branch
// either replies or hands the call to a task that replies.
bool handle(App& app, Invoke& call) {
  const std::string& name = call.name;
  if (name == "noop") {
    call.reply.ok("null");
  } else if (name == "echo") {
    auto any = call.args().get<AnyJson>("value");
    if (!any) call.reply.err(any.error());
    else call.reply.ok_json(any->value);
  } else if (name == "whoami") {
    call.reply.ok_json(json::Json(call.window.label()));
  } else if (name == "fail") {
    call.reply.err("it failed: \"quoted\" and unchanged");
  } else if (name == "typed") {
    auto args = call.args();
    auto text = args.get<std::string>("text");
    // The comma expression sends the error and then returns true, so a bad argument counts as
    // handled, not as an unknown command.
    if (!text) return call.reply.err(text.error()), true;
    auto cols = args.get<std::uint16_t>("cols");
    if (!cols) return call.reply.err(cols.error()), true;
    auto flag = args.get<std::optional<bool>>("flag");
    if (!flag) return call.reply.err(flag.error()), true;
    // An absent or null flag is sent back as JSON null, a present one as its boolean.
    json::Json out = {{"text", *text}, {"cols", *cols}, {"flag", flag->has_value() ? json::Json(**flag) : json::Json()}};
    call.reply.ok_json(out);
  } else if (name == "task") {
    auto main_id = std::this_thread::get_id();
    // The call is moved into the task and answered from there after 100 ms. main_id lets the reply
    // show whether the task ran on another thread.
    app.spawn_task(std::move(call), [main_id](Invoke& inv) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      bool other = std::this_thread::get_id() != main_id;
      inv.reply.ok_json(json::Json{{"worker", other}});
    });
  } else if (name == "task_throws") {
    // The task throws instead of replying, so a test can watch how the app reports it.
    app.spawn_task(std::move(call), [](Invoke&) { throw std::runtime_error("the task broke"); });
  } else if (name == "stream") {
    auto args = call.args();
    auto id = args.get<ChannelId>("events");
    if (!id) return call.reply.err(id.error()), true;
    auto count = args.get<std::uint32_t>("count");
    auto size = args.get<std::uint32_t>("size");
    if (!count || !size) return call.reply.err(!count ? count.error() : size.error()), true;
    // The channel is taken before the reply and copied into the background thread, so the call
    // returns null at once while the chunks still flow. Byte j of chunk i is (i + j) & 0xff, so
    // with size 3 chunk 1 is 1, 2, 3 and order can be checked. A final {"exit":0} message ends the
    // stream.
    Channel channel = call.channel(*id);
    app.spawn([channel, n = *count, s = *size] {
      std::string chunk(s, '\0');
      for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < s; ++j) chunk[j] = static_cast<char>((i + j) & 0xff);
        channel.send_bytes(chunk);
      }
      channel.send_json("{\"exit\":0}");
    });
    call.reply.ok("null");
  } else if (name == "emit") {
    auto event = call.args().get<std::string>("event");
    auto payload = call.args().get<AnyJson>("payload");
    if (!event || !payload) return call.reply.err(!event ? event.error() : payload.error()), true;
    // A payload that cannot be compacted is emitted as null.
    app.emit_all(*event, json::compact(payload->value).value_or("null"));
    call.reply.ok("null");
  } else if (name == "open_window") {
    auto label = call.args().get<std::string>("label");
    auto url = call.args().get<std::string>("url");
    if (!label || !url) return call.reply.err(!label ? label.error() : url.error()), true;
    WindowConfig w;
    w.label = *label;
    w.url = *url;
    w.title = *label;
    w.width = 400;
    w.height = 300;
    auto made = app.create_window(w);
    if (!made) call.reply.err(made.error());
    else call.reply.ok("null");
  } else if (name == "tray_text") {
    auto id = call.args().get<std::string>("id");
    auto text = call.args().get<std::string>("text");
    if (!id || !text) return call.reply.err("bad args"), true;
    // The "main" tray exists only when OVIK_TEST_TRAY built it in setup; otherwise the call gets
    // "no tray".
    Tray* tray = app.tray("main");
    if (!tray) return call.reply.err("no tray"), true;
    auto r = tray->set_item_text(*id, *text);
    if (!r) call.reply.err(r.error());
    else call.reply.ok("null");
  } else if (name == "close_window") {
    auto label = call.args().get<std::string>("label");
    if (!label) return call.reply.err(label.error()), true;
    auto w = app.window(*label);
    if (!w) return call.reply.err("no window " + *label), true;
    w->close();
    call.reply.ok("null");
  } else if (name == "exit") {
    // The reply goes out before exit so the page receives its answer.
    call.reply.ok("null");
    app.exit(0);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  App app(config());
  app.on_invoke([&app](Invoke& call) { return handle(app, call); });
  // Each close request and destruction is printed. With OVIK_TEST_KEEP_MAIN, closing main is
  // cancelled, the window is hidden and closed-without-tray is emitted to every window.
  app.on_window_event([](App& a, WindowEvent& e) {
    const char* kind = e.kind == WindowEvent::Kind::close_requested ? "close_requested" : "destroyed";
    note(std::string("window ") + kind + " " + e.window.label());
    if (e.kind == WindowEvent::Kind::close_requested && e.window.label() == "main" && env_on("OVIK_TEST_KEEP_MAIN")) {
      e.prevent_close();
      e.window.hide();
      a.emit_all("closed-without-tray", "null");
    }
  });
  // Prints the second instance's arguments and working directory, then brings the main window
  // forward if it exists.
  app.on_second_instance([](App& a, std::vector<std::string> args, std::string cwd) {
    std::string joined;
    for (auto& s : args) joined += " " + s;
    note("second-instance" + joined + " cwd=" + cwd);
    if (auto w = a.window("main")) {
      w->show();
      w->focus();
    }
  });
  app.on_tray_menu_event([](App& a, const TrayMenuEvent& e) {
    note("menu " + e.id);
    if (e.id == "quit") a.exit(0);
  });
  // Only a left-button click on release is printed.
  app.on_tray_icon_event([](App&, const TrayIconEvent& e) {
    if (e.kind == TrayIconEvent::Kind::click && e.button == TrayIconEvent::Button::left &&
        e.state == TrayIconEvent::State::up)
      note("tray left-up");
  });
  // An error from building the tray is returned from setup; without OVIK_TEST_TRAY only "setup" is
  // printed.
  app.on_setup([](App& a) -> std::expected<void, std::string> {
    note("setup");
    if (env_on("OVIK_TEST_TRAY")) {
      TrayConfig t;
      t.id = "main";
      t.tooltip = "ovik";
      t.show_menu_on_left_click = false;
      t.menu = {{"open", "Open ovik", true}, {"quit", "Quit", true}};
      t.icon = Icon{2, 2, std::vector<std::uint8_t>(16, 255)};
      auto r = a.build_tray(t);
      if (!r) return std::unexpected(r.error());
      note("tray built");
    }
    return {};
  });
  int status = app.run(argc, argv);
  // The exit status is printed as the last event line.
  note("exit " + std::to_string(status));
  return status;
}
